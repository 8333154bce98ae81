// A layer between the wire and an IAS-ECC virtual card's commands: secure
// messaging unwraps a protected command, lets the card run the plain one
// and wraps its answer. The card offers every complete (de-chained)
// command to its layer first.
#pragma once

#include <functional>

#include "CCardResponse.h"
#include "CCommandApdu.h"

namespace pcsctest
{

class IIasCardLayer
{
public:
    using Inner = std::function<CCardResponse(const CCommandApdu&)>;

    virtual ~IIasCardLayer() = default;

    // Answers the command, running plain commands through inner.
    virtual CCardResponse process(const CCommandApdu& command, const Inner& inner) = 0;
    // Power-up and reset: the layer's session ends with the card's.
    virtual void reset() = 0;
};

} // namespace pcsctest
