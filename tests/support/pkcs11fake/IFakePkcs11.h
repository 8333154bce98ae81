#ifndef VELKA_TEST_IFAKEPKCS11_H
#define VELKA_TEST_IFAKEPKCS11_H

#include <cstdint>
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
};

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

protected:
    ~IFakePkcs11() = default;
};

} // namespace p11fake

#define FAKE_PKCS11_CONTROL "FakePkcs11_Control"
typedef p11fake::IFakePkcs11* (*FakePkcs11Control)();

#endif
