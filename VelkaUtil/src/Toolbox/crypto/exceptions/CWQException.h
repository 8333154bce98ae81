#ifndef ALGOS_CWQEXCEPTION_H
#define ALGOS_CWQEXCEPTION_H

#include "Toolbox/crypto/CryptoString.h"

namespace Algos
{

// Root of every failure the crypto library throws. Callers tell failures
// apart by class; the message is informational only.
class CWQException
{
public:
    CWQException() = default;
    CWQException(const CWQException&) = default;
    CWQException& operator=(const CWQException&) = default;
    virtual ~CWQException() = default;

    const CryptoString& getMessage() const { return m_message; }

protected:
    explicit CWQException(const char* message) : m_message(message) {}

private:
    CryptoString m_message;
};

} // namespace Algos

#endif
