// The module's PIN cache: values kept apart from the caller's bytes,
// replaced, forgotten and enumerated by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CardModule/CPinCache.h"
#include "CardModule/CPinObject.h"
#include "Toolbox/CBuffer.h"

namespace
{

std::string valueOf(CPinObject* object)
{
    CBuffer value;
    object->getValue(value);
    // Copies by length, since the buffer is not relied on to end in a zero.
    return std::string(reinterpret_cast<const char*>(value.GetLPBYTE()),
                       static_cast<size_t>(value.GetLength()));
}

std::vector<unsigned char> bytes(const char* text)
{
    return std::vector<unsigned char>(text, text + std::char_traits<char>::length(text));
}

TEST(PinCache, AddKeepsTheValueAndWipesTheCallersBytes)
{
    CPinCache cache;
    std::vector<unsigned char> pin = bytes("123456");
    cache.add("user", pin.data(), static_cast<unsigned int>(pin.size()));
    // The zeros in the caller's vector and the value read back below together show that the cache
    // holds a copy of its own. A caller cannot use its bytes after add.
    EXPECT_EQ(pin, std::vector<unsigned char>(6, 0));
    CPinObject* cached = cache.getPIN("user");
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(valueOf(cached), "123456");
    EXPECT_EQ(std::string(static_cast<const char*>(cached->getType())), "user");
    EXPECT_NE(cache.findObject("user"), nullptr);
    EXPECT_EQ(cache.getPIN("admin"), nullptr);
    EXPECT_EQ(cache.findObject("admin"), nullptr);
}

TEST(PinCache, AddingUnderACachedNameReplacesTheEntry)
{
    CPinCache cache;
    std::vector<unsigned char> first = bytes("1111"), second = bytes("22222");
    cache.add("user", first.data(), 4);
    cache.add("user", second.data(), 5);
    EXPECT_EQ(valueOf(cache.getPIN("user")), "22222");
    EXPECT_EQ(second, std::vector<unsigned char>(5, 0));
    // getAllObject starts the walk and gives its first entry; a null from getNextObject then
    // proves that the second add left one entry, not two.
    EXPECT_EQ(cache.getAllObject(), cache.getPIN("user"));
    EXPECT_EQ(cache.getNextObject(), nullptr);
}

TEST(PinCache, AnEmptyValueForgetsTheNameAndAnEmptyNameChangesNothing)
{
    CPinCache cache;
    std::vector<unsigned char> pin = bytes("1234");
    cache.add("user", pin.data(), 4);
    std::vector<unsigned char> other = bytes("9999");
    // A length of 0 with a good pointer, and below a null pointer with a length of 4, both remove
    // the entry instead of storing one.
    cache.add("user", other.data(), 0);
    EXPECT_EQ(cache.getPIN("user"), nullptr);
    EXPECT_EQ(other, bytes("9999")); // nothing was stored, nothing wiped

    // Refilled before being used again, because the earlier add wiped it to zeros.
    pin = bytes("1234");
    cache.add("admin", pin.data(), 4);
    cache.add("admin", nullptr, 4);
    EXPECT_EQ(cache.getPIN("admin"), nullptr);

    pin = bytes("1234");
    cache.add("user", pin.data(), 4);
    // Forgetting a name that is not cached and adding without a name must both leave user as it
    // is.
    cache.add("unknown", nullptr, 0);
    std::vector<unsigned char> unnamed = bytes("5678");
    cache.add("", unnamed.data(), 4);
    EXPECT_EQ(unnamed, bytes("5678"));
    EXPECT_EQ(valueOf(cache.getPIN("user")), "1234");
    EXPECT_EQ(cache.getPIN(""), nullptr);
}

TEST(PinCache, EnumeratesInNameOrderAndEmptiesOnRequest)
{
    CPinCache cache;
    EXPECT_EQ(cache.getAllObject(), nullptr);
    EXPECT_EQ(cache.removeAllObject(), 0);
    for (const char* name : {"user", "admin", "signature", "signature_puk"})
    {
        // A fresh vector per round, as add overwrites it; the name itself serves as the value.
        std::vector<unsigned char> pin = bytes(name);
        cache.add(name, pin.data(), static_cast<unsigned int>(pin.size()));
    }
    std::vector<std::string> seen;
    for (CPinObject* o = cache.getAllObject(); o != nullptr; o = cache.getNextObject())
        seen.push_back(static_cast<const char*>(o->getType()));
    // Sorted by name, not by time of adding: user went in first and comes out last, and signature
    // precedes signature_puk, of which it is the beginning.
    EXPECT_EQ(seen, (std::vector<std::string>{"admin", "signature", "signature_puk", "user"}));
    EXPECT_EQ(cache.getNextObject(), nullptr);

    cache.remove("signature");
    cache.remove("never");
    EXPECT_EQ(cache.getPIN("signature"), nullptr);
    EXPECT_EQ(cache.removeAllObject(), 1);
    EXPECT_EQ(cache.getAllObject(), nullptr);
}

TEST(PinCache, AnObjectWithoutAValueGivesAnEmptyBuffer)
{
    CPinObject object("user");
    // Made with a size of 4, so the check shows that getValue empties the buffer instead of
    // leaving it as it was.
    CBuffer value(4);
    object.getValue(value);
    EXPECT_EQ(value.GetLength(), 0);
}

} // namespace
