#ifndef VELKA_TEST_PARVISTESTSUPPORT_H
#define VELKA_TEST_PARVISTESTSUPPORT_H

#include <string>
#include <vector>

#include "CParvisClassicCardModule.h"
#include "cards/common/CVirtualCardReader.h"
#include "cards/parvis/CParvisClassicCard.h"

namespace parvistest
{

using parviscard::ParvisClassicCardDescription;
using pcsctest::Bytes;

Bytes bytesOf(const CBuffer& buffer);

// Card, the engine's reader and the module, initialised as the engine
// leaves a token: applet selected, profile made, DF 5011 current. The
// settings are those of the fixture folder.
struct CParvisBench
{
    explicit CParvisBench(const ParvisClassicCardDescription& description = ParvisClassicCardDescription(),
                          const std::string& settings = "kek");
    ~CParvisBench();

    // The sent commands but the reader's zero-filled SELECTs that overwrite
    // a PIN left in the PC/SC buffers.
    std::vector<std::string> commands() const;
    // The sent commands whose hex text starts with the prefix.
    std::vector<std::string> sentWith(const std::string& prefix) const;

    parviscard::CParvisClassicCard card;
    CVirtualCardReader reader;
    CParvisClassicCardModule module;
};

} // namespace parvistest

#endif
