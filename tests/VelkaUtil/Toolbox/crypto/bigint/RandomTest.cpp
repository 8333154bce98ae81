// Random sources: the StackRandom pool with an injected entropy source, its
// rejection draws and refusals, the factory and the deterministic source.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "BnBridge.h"
#include "Toolbox/crypto/exceptions/CCryptoException.h"
#include "Toolbox/crypto/exceptions/CInvalidDataValue.h"
#include "Toolbox/crypto/random/CSystemEntropy.h"
#include "Toolbox/crypto/random/IEntropySource.h"
#include "Toolbox/crypto/random/NumerRandom.h"
#include "Toolbox/crypto/random/Random.h"
#include "Toolbox/crypto/random/StackRandom.h"

using Algos::CCryptoException;
using Algos::CInvalidDataValue;
using Algos::NumerRandom;
using Algos::Random;
using Algos::StackRandom;

namespace
{

// Delivers a fixed budget of bytes, then fails like a broken kernel source.
class BudgetEntropy : public Algos::IEntropySource
{
public:
    explicit BudgetEntropy(size_t budget) : m_budget(budget) {}
    bool getEntropy(unsigned char* out, size_t n) override
    {
        // A request that does not fit is refused whole and leaves the budget as it was; nothing is
        // delivered in part.
        if (n > m_budget)
            return false;
        m_budget -= n;
        // A constant fill is enough for the failure tests, which depend on how many bytes are
        // granted and not on their values.
        std::memset(out, 0x5A, n);
        return true;
    }

private:
    size_t m_budget;
};

// A StackRandom whose draws read a script instead of the pool, to check the
// rejection rules of getShort and getLong.
class ScriptedStackRandom : public StackRandom
{
public:
    // The base constructor runs first and takes its entropy from the source. The script does not
    // exist yet at that point, and a virtual getByte call there would not reach the override
    // below.
    ScriptedStackRandom(Algos::IEntropySource& source, std::vector<unsigned char> script)
        : StackRandom(source), m_script(script.begin(), script.end()), m_drawn(0)
    {
    }
    unsigned char getByte() override
    {
        // Counted before the script is looked at, so draws after its end count too. Those return
        // 0, which lets a rejection loop that reads too far finish and show up in the count.
        ++m_drawn;
        if (m_script.empty())
            return 0;
        unsigned char b = m_script.front();
        m_script.pop_front();
        return b;
    }
    unsigned getDrawn() const { return m_drawn; }

private:
    std::deque<unsigned char> m_script;
    unsigned m_drawn;
};

// Returns a copy of the 16 output bytes, so that a test can compare them with the block after a
// refill.
std::vector<unsigned char> block(const StackRandom& r)
{
    return std::vector<unsigned char>(r.getOutputBlock(), r.getOutputBlock() + 16);
}

TEST(StackRandom, EntropyFailureIsReported)
{
    BudgetEntropy none(0);
    EXPECT_THROW(StackRandom r(none), CCryptoException);

    // 32 bytes are enough to construct the object and leave nothing, so the first refill fails,
    // whether getByte or mix asks for it.
    BudgetEntropy constructionOnly(32);
    StackRandom r(constructionOnly);
    EXPECT_THROW(r.getByte(), CCryptoException);
    EXPECT_THROW(r.mix(), CCryptoException);

    // Construction plus one refill: the 16 bytes of that block can be read, and the 17th needs
    // entropy that is no longer there.
    BudgetEntropy oneBlock(32 + 256);
    StackRandom s(oneBlock);
    for (int i = 0; i < 16; ++i)
        s.getByte();
    EXPECT_THROW(s.getByte(), CCryptoException);
}

TEST(StackRandom, BlocksAreHandedOutFromTheLastByte)
{
    StackRandom r;
    unsigned char first = r.getByte();
    // Copied after the first read, which works because reading lowers the unread count and leaves
    // the block itself alone.
    std::vector<unsigned char> b = block(r);
    EXPECT_EQ(first, b[15]);
    EXPECT_EQ(r.getUnreadCount(), 15u);
    for (int i = 14; i >= 1; --i)
        EXPECT_EQ(r.getByte(), b[i]);
    EXPECT_EQ(r.getByte(), b[0]);
    // An empty block is not refilled at once; the refill waits for the next read.
    EXPECT_EQ(r.getUnreadCount(), 0u);
    unsigned char seventeenth = r.getByte();
    EXPECT_NE(block(r), b) << "the 17th byte refills the block";
    EXPECT_EQ(seventeenth, block(r)[15]);

    r.mix();
    std::vector<unsigned char> mixed = block(r);
    // mix makes a new block and restarts the reading at index 15. The read that follows must not
    // refill again, or the block would no longer match the copy.
    EXPECT_EQ(r.getByte(), mixed[15]);
    EXPECT_EQ(block(r), mixed);
}

TEST(StackRandom, ObjectsMadeTogetherDiffer)
{
    // Made directly after one another, so seeding from a coarse clock alone could give both the
    // same stream.
    StackRandom a, b;
    std::vector<unsigned char> sa(64), sb(64);
    a.getBlock(sa.data(), 64);
    b.getBlock(sb.data(), 64);
    EXPECT_NE(sa, sb);
    std::set<unsigned char> distinct(sa.begin(), sa.end());
    // 64 random bytes hold about 57 distinct values on average, so 20 leaves a wide margin.
    EXPECT_GT(distinct.size(), 20u);
}

TEST(StackRandom, ResetAndFinal)
{
    StackRandom r;
    r.getByte();
    r.reset();
    const unsigned char zeros[16] = {};
    EXPECT_EQ(std::memcmp(r.getPool(), zeros, 16), 0);
    // reset discards the unread bytes, which forces the next getByte to refill both pool and
    // block.
    EXPECT_EQ(r.getUnreadCount(), 0u);
    std::vector<unsigned char> before = block(r);
    r.getByte();
    EXPECT_EQ(r.getUnreadCount(), 15u);
    EXPECT_NE(block(r), before);
    EXPECT_NE(std::memcmp(r.getPool(), zeros, 16), 0);

    r.final();
    EXPECT_EQ(std::memcmp(r.getPool(), zeros, 16), 0);
    // final clears the output block as well, so bytes already handed out do not stay in the
    // object.
    EXPECT_EQ(std::memcmp(r.getOutputBlock(), zeros, 16), 0);
    EXPECT_EQ(r.getUnreadCount(), 0u);
}

TEST(StackRandom, RangesByRejection)
{
    StackRandom real;
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(real.getShort(5, 6), 5);
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 2000; ++i)
    {
        std::uint64_t v = real.getLong(1000, 1010);
        ASSERT_GE(v, 1000u);
        ASSERT_LT(v, 1010u);
        seen.insert(v);
    }
    // The chance that one of the ten values is missing after 2000 draws is about 10 * 0.9^2000,
    // which is negligible.
    EXPECT_EQ(seen.size(), 10u);

    BudgetEntropy plenty(1 << 20);
    // Range 255 takes one byte per attempt. 0xFF is 255 and not below the range, so it is rejected
    // twice before 0x10 is accepted.
    ScriptedStackRandom oneByte(plenty, {0xFF, 0xFF, 0x10});
    EXPECT_EQ(oneByte.getLong(0, 255), 0x10u);
    EXPECT_EQ(oneByte.getDrawn(), 3u);

    // Range 256: two bytes per attempt, nine bits kept.
    ScriptedStackRandom twoBytes(plenty, {0x01, 0x00, 0x03, 0xFF, 0xFE, 0xFF});
    EXPECT_EQ(twoBytes.getLong(0, 256), 0xFFu);
    EXPECT_EQ(twoBytes.getDrawn(), 6u);

    ScriptedStackRandom shortDraw(plenty, {0x07, 0x02});
    EXPECT_EQ(shortDraw.getShort(100, 104), 102); // 7 & 7 rejected, then 2
}

TEST(StackRandom, EmptyAndOversizedRangesAreRefused)
{
    StackRandom r;
    EXPECT_THROW(r.getShort(5, 5), CInvalidDataValue);
    EXPECT_THROW(r.getShort(9, 3), CInvalidDataValue);
    EXPECT_THROW(r.getLong(7, 7), CInvalidDataValue);
    EXPECT_THROW(r.getLong(9, 3), CInvalidDataValue);
    // A span of 2^32 is one too many; the call with 2^32 - 1 below is the widest that is accepted.
    EXPECT_THROW(r.getLong(0, 0x100000000ull), CInvalidDataValue);
    EXPECT_THROW(r.makeWord(4, 4), CInvalidDataValue);
    EXPECT_LT(r.getLong(0, 0xFFFFFFFFull), 0xFFFFFFFFull);

    bnbridge::ScriptedRandom base({});
    // The script is empty and the range is checked all the same: the base class must refuse it
    // too.
    EXPECT_THROW(base.getShort(3, 3), CInvalidDataValue);
    EXPECT_THROW(base.getLong(3, 3), CInvalidDataValue);
}

TEST(Random, BaseDraws)
{
    // Pairs are read high byte first, but a long takes its low half first: 00 01 00 00 gives 1,
    // where plain big-endian order would give 65536 and so 536 modulo 1000.
    bnbridge::ScriptedRandom r({0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x07});
    EXPECT_EQ(r.getShort(10, 20), 18);   // 258 mod 10
    EXPECT_EQ(r.getLong(0, 1000), 615u); // -1 widened to 2^64 - 1
    EXPECT_EQ(r.getLong(0, 1000), 1u);
    EXPECT_EQ(r.getBit(), 1); // parity of 0x07
    unsigned char buf[3];
    r.getBlock(buf, 3);
    // 2 + 4 + 4 + 1 bytes use up the script, and the 3 bytes of getBlock come on top.
    EXPECT_EQ(r.getCount(), 14u);
}

TEST(Random, FactoryAndDeterministicSource)
{
    std::unique_ptr<Random> numeric(Random::getInstance(0x4E554D52));
    std::unique_ptr<Random> numeric2(Random::getInstance(0x4E554D52));
    std::unique_ptr<Random> stack(Random::getInstance(0x5354434B));
    // A tag the factory does not know yields a StackRandom, not a null pointer.
    std::unique_ptr<Random> other(Random::getInstance(0));
    EXPECT_NE(dynamic_cast<NumerRandom*>(numeric.get()), nullptr);
    EXPECT_NE(dynamic_cast<StackRandom*>(stack.get()), nullptr);
    EXPECT_NE(dynamic_cast<StackRandom*>(other.get()), nullptr);

    std::vector<unsigned char> a(4000), b(4000);
    numeric->getBlock(a.data(), 4000);
    numeric2->getBlock(b.data(), 4000);
    // Two separate objects give the same 4000 bytes, so this source is for repeatable data and
    // must not supply keys.
    EXPECT_EQ(a, b);
    std::set<unsigned char> distinct(a.begin(), a.end());
    EXPECT_GT(distinct.size(), 200u);

    // Both are initialised at the same point of their streams and must stay in step; whether init
    // returns to the start is not checked.
    numeric->init();
    numeric2->init();
    numeric->getBlock(a.data(), 100);
    numeric2->getBlock(b.data(), 100);
    EXPECT_EQ(a, b);
}

TEST(Random, SystemEntropyAndSubrand)
{
    // Filled with zeros first, so a source that reports success without writing leaves one
    // distinct value and fails.
    std::vector<unsigned char> buf(4096, 0);
    ASSERT_TRUE(Algos::CSystemEntropy::getInstance().getEntropy(buf.data(), buf.size()));
    std::set<unsigned char> distinct(buf.begin(), buf.end());
    EXPECT_GT(distinct.size(), 200u);

    EXPECT_EQ(StackRandom::subrand(12345), StackRandom::subrand(12345));
    // Adjacent inputs must not collapse to one output, as they would if the low bits were dropped.
    EXPECT_NE(StackRandom::subrand(12345), StackRandom::subrand(12346));
}

} // namespace
