// The contract's operations keep their virtual slots: the engine and the
// module libraries are built apart and meet only through these positions.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include "ICardModuleBase.h"

namespace
{

// Itanium C++ ABI: a pointer to a virtual member holds 1 + the slot's byte
// offset in the virtual table.
template <typename Member> long slotOf(Member member)
{
    struct Representation
    {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    } bits;
    static_assert(sizeof(member) == sizeof(bits), "not an Itanium member pointer");
    memcpy(&bits, &member, sizeof(bits));
    if ((bits.pointer & 1) == 0)
        return -1;
    return static_cast<long>((bits.pointer - 1) / sizeof(void*));
}

typedef ICardModuleBase M;

TEST(ContractOrder, OperationsKeepTheirSlots)
{
    // Slots 0 and 1 are the destructor pair.
    EXPECT_EQ(slotOf(&M::AddRef), 2);
    EXPECT_EQ(slotOf(&M::Release), 3);
    EXPECT_EQ(slotOf(&M::initialize), 28);
    EXPECT_EQ(slotOf(&M::getReader), 32);
    EXPECT_EQ(slotOf(&M::getTokenInfo), 42);
    EXPECT_EQ(slotOf(&M::authenticatePin), 50);
    EXPECT_EQ(slotOf(&M::updateObjectContainerList), 68);
    EXPECT_EQ(slotOf(&M::createObject), 77);
    EXPECT_EQ(slotOf(static_cast<unsigned int (M::*)(unsigned int)>(&M::_selectDF)), 94);
    EXPECT_EQ(slotOf(static_cast<unsigned int (M::*)(CString)>(&M::_selectDF)), 95);
    EXPECT_EQ(slotOf(static_cast<unsigned int (M::*)(char*)>(&M::_selectDF)), 96);
    EXPECT_EQ(slotOf(static_cast<unsigned int (M::*)(char*)>(&M::_selectFile)), 97);
    EXPECT_EQ(slotOf(static_cast<unsigned int (M::*)(unsigned int, unsigned int&)>(&M::_selectFile)), 100);
    EXPECT_EQ(slotOf(static_cast<unsigned int (M::*)(unsigned int, unsigned char*, unsigned int, short)>(
                  &M::_updateBinary)),
              105);
    EXPECT_EQ(
        slotOf(static_cast<unsigned int (M::*)(unsigned int, unsigned char**, unsigned int&, unsigned int)>(
            &M::_readFile)),
        116);
    EXPECT_EQ(slotOf(&M::_reAuthenticate), 119);
    EXPECT_EQ(slotOf(&M::_generateRandom), 133);
    EXPECT_EQ(slotOf(&M::_initializeSecureSession), 142);
    EXPECT_EQ(slotOf(&M::setAtr), 179);
    EXPECT_EQ(slotOf(&M::cleanWinscardCache), 180);
    EXPECT_EQ(slotOf(&M::isRSAPSSSupported), 185);
    // The last one: module classes add their own operations from slot 188 on.
    EXPECT_EQ(slotOf(&M::getAdf), 187);
}

} // namespace
