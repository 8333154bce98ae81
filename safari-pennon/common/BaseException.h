/*
 * Defines the host's errors as exception classes that carry a result code beside the message given
 * by what(). The subclasses add no members; their constructors fix the code, the message or both,
 * so a handler for BaseException can read code without knowing which one was thrown. Some types
 * share a code and differ only in type and message.
 */
#ifndef PENNON_BASEEXCEPTION_H
#define PENNON_BASEEXCEPTION_H

#include <stdexcept>
#include <string>

// The host's errors: each carries the result code the page receives.
class BaseException : public std::runtime_error
{
public:
    // In code(code) the outer name is the member and the inner one the parameter.
    BaseException(const std::string& code, const std::string& message)
        : std::runtime_error(message), code(code)
    {
    }
    std::string code;
};

class DriverException : public BaseException
{
public:
    DriverException() : BaseException("driver_error", "Failed to load driver") {}
};

class UserCancelledException : public BaseException
{
public:
    UserCancelledException() : BaseException("user_cancel", "User cancelled") {}
};

class AuthenticationError : public BaseException
{
public:
    AuthenticationError() : BaseException("pin_invalid", "Authentication error") {}
};

class AuthenticationBadInput : public BaseException
{
public:
    AuthenticationBadInput() : BaseException("pin_format_error", "Authentication Bad Input") {}
};

class PinBlockedException : public BaseException
{
public:
    PinBlockedException()
        : BaseException("pin_blocked", "Maximum number of PIN entry attempts has been reached")
    {
    }
};

// The token errors derived from this keep its technical_error, so only type and message tell them
// apart.
class PKCS11Exception : public BaseException
{
public:
    explicit PKCS11Exception(const std::string& message) : BaseException("technical_error", message) {}
};

class PKCS11TokenNotRecognized : public PKCS11Exception
{
public:
    PKCS11TokenNotRecognized() : PKCS11Exception("Token not recognized.") {}
};

class PKCS11TokenNotPresent : public PKCS11Exception
{
public:
    PKCS11TokenNotPresent() : PKCS11Exception("Token not present.") {}
};

// Has the code of InvalidArgumentException but does not derive from it, so a handler for that type
// does not catch this one.
class InvalidHashException : public BaseException
{
public:
    InvalidHashException() : BaseException("invalid_argument", "Invalid Hash") {}
};

class InvalidArgumentException : public BaseException
{
public:
    explicit InvalidArgumentException(const std::string& message) : BaseException("invalid_argument", message)
    {
    }
};

#endif
