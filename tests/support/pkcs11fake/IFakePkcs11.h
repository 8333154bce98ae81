#ifndef VELKA_TEST_IFAKEPKCS11_H
#define VELKA_TEST_IFAKEPKCS11_H

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "Cryptoki/CryptokiTypes.h"

// The script and the record of the fake PKCS#11 module, reached through
// its extra export FakePkcs11_Control by the program that loaded it (or
// loaded a library that loads it).
namespace p11fake
{

struct Slot
{
    CK_SLOT_ID id;
    std::string label; // padded with blanks to 32 bytes
    bool tokenPresent;
    // C_GetTokenInfo's answer for a present token; anything but CKR_OK
    // makes it fail.
    CK_RV tokenInfoAnswer;
    // C_GetTokenInfo's flags and ulMinPinLen.
    CK_FLAGS flags = 0;
    CK_ULONG minPinLen = 0;
};

using Bytes = std::vector<unsigned char>;

// A token object of a slot: what C_FindObjects matches a template against
// and C_GetAttributeValue reads. Handles are given in the order added.
struct Object
{
    CK_SLOT_ID slot;
    std::map<CK_ATTRIBUTE_TYPE, Bytes> attributes;
};

// An attribute value as the module holds it.
template <typename T> Bytes valueOf(T value)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&value);
    return Bytes(bytes, bytes + sizeof(value));
}

// An argument as the record keeps it.
template <typename T> std::uintptr_t word(T value)
{
    if constexpr (std::is_pointer<T>::value)
        return reinterpret_cast<std::uintptr_t>(value);
    else
        return static_cast<std::uintptr_t>(value);
}

// One call: the function's name and each argument as a machine word.
struct Call
{
    std::string name;
    std::vector<std::uintptr_t> arguments;
};

class IFakePkcs11
{
public:
    // No slots, no scripted answers, no calls recorded.
    virtual void reset() = 0;
    virtual void addSlot(const Slot& slot) = 0;
    // The function answers this, after recording the call, whatever it
    // would do otherwise.
    virtual void setAnswer(const std::string& function, CK_RV rv) = 0;
    // Each of the next count C_GetSlotList calls that fill a list first sees
    // a slot appear (ids counted on from 100) or the last slot vanish.
    virtual void appearOnFill(int count) = 0;
    virtual void vanishOnFill(int count) = 0;
    // The next C_GetSlotList call that fills a list answers rv and fills nothing.
    virtual void failFill(CK_RV rv) = 0;
    virtual std::vector<Call> calls() const = 0;

    // Sessions open on present slots; C_FindObjects gives the objects of
    // the session's slot that carry every attribute of the template.
    virtual CK_OBJECT_HANDLE addObject(const Object& object) = 0;
    // Unlike setAnswer, the function does its work (and records what it was
    // given) before it answers rv.
    virtual void setOutcome(const std::string& function, CK_RV rv) = 0;
    // What C_Sign answers for the signature (both for the length query and
    // the filled buffer).
    virtual void setSignature(const Bytes& signature) = 0;
    // The bytes of each C_Login's PIN (empty for a null PIN) and of each
    // C_Sign's data, and each C_SignInit's mechanism, in call order.
    virtual std::vector<Bytes> pinsGiven() const = 0;
    virtual std::vector<Bytes> dataSigned() const = 0;
    virtual std::vector<CK_MECHANISM_TYPE> mechanismsGiven() const = 0;
    // While held, C_Login waits (after it is recorded) until released.
    virtual void holdLogin() = 0;
    virtual void releaseLogin() = 0;
    // True once a C_Login waits, false when none did within the time.
    virtual bool awaitHeldLogin(int milliseconds) = 0;

protected:
    ~IFakePkcs11() = default;
};

} // namespace p11fake

#define FAKE_PKCS11_CONTROL "FakePkcs11_Control"
typedef p11fake::IFakePkcs11* (*FakePkcs11Control)();

#endif
