// The sandbox and the vpcd card framework seen through the raw SCard* API.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <thread>

#include "CHex.h"
#include "CIsoCard.h"
#include "CPcscClient.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"

using namespace pcsctest;

namespace
{

// Formats the status word as four upper-case hex digits, so a failed comparison prints a familiar
// code such as 6982 instead of a decimal number.
std::string sw(const CCardResponse& r)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", r.status);
    return text;
}

// Returns the target of a symbolic link, or an empty string if it cannot be read. readlink writes
// no terminator, so the buffer starts zeroed and its last byte is withheld from the call.
std::string link(const std::string& path)
{
    char target[256] = {};
    return ::readlink(path.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

// Builds a card with one file, 0001 under the MF, holding the six bytes "secret" and readable only
// after PIN 81 ("1234") is verified. The parse check is non-fatal, so after a parse error the
// description is still returned and the calling test carries on.
CIsoCardDescription protectedFileCard()
{
    CIsoCardDescription d;
    std::string error;
    EXPECT_TRUE(CIsoCardDescription::parse(R"(
        ef 3F00/0001 data="secret" read=pin:81
        pin 81 value="1234"
    )",
                                           d, &error))
        << error;
    return d;
}

class PcscSandboxTest : public ::testing::Test
{
protected:
    // Notes the size of the trace before the test inserts any card, so traceOfThisTest can skip
    // what earlier tests wrote.
    void SetUp() override
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 3);
        std::error_code ec;
        m_traceStart = std::filesystem::file_size(m_sandbox->getTracePath(), ec);
    }

    // What the cards traced during this test (the trace is shared by the process).
    std::string traceOfThisTest() const
    {
        std::ifstream trace(m_sandbox->getTracePath());
        trace.seekg(static_cast<std::streamoff>(m_traceStart));
        return std::string((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
    }

    // Shared with the other tests of this process; the fixture never deletes it.
    CPcscSandbox* m_sandbox = nullptr;
    // Byte offset into the trace file at which this test's own output begins.
    std::uintmax_t m_traceStart = 0;
};

TEST_F(PcscSandboxTest, ListsItsOwnReadersOnly)
{
    // Three readers asked, four made: vpcd has two slots per driver entry.
    const std::vector<std::string> expected = {"Velka Virtual Reader 0 00 00", "Velka Virtual Reader 0 00 01",
                                               "Velka Virtual Reader 1 00 00",
                                               "Velka Virtual Reader 1 00 01"};
    EXPECT_EQ(m_sandbox->getReaderNames(), expected);
    // Asks again through the PC/SC API: a reader of the host showing up there would make the two
    // lists differ.
    CPcscClient client;
    ASSERT_EQ(client.getContextResult(), SCARD_S_SUCCESS);
    std::vector<std::string> listed;
    ASSERT_EQ(client.listReaders(listed), SCARD_S_SUCCESS);
    EXPECT_EQ(listed, expected);
}

TEST_F(PcscSandboxTest, PcscdRunsInPrivateNamespacesWithoutUsbDrivers)
{
    const std::string proc = "/proc/" + std::to_string(m_sandbox->getPcscdPid());
    // Namespace links read like "net:[number]", and two processes share a namespace exactly when
    // these texts match.
    EXPECT_NE(link(proc + "/ns/net"), link("/proc/self/ns/net"));
    EXPECT_NE(link(proc + "/ns/mnt"), link("/proc/self/ns/mnt"));
    // Seen from inside: its /run is the sandbox's folder, its drivers folder empty.
    struct stat inside
    {
    }, outside{};
    // A path through /proc/<pid>/root is resolved in that process's mount namespace. Finding the
    // same inode by both routes shows that pcscd's socket is the file the test sees in the
    // sandbox's folder.
    ASSERT_EQ(::stat((proc + "/root/run/pcscd/pcscd.comm").c_str(), &inside), 0);
    ASSERT_EQ(::stat(m_sandbox->getSocketPath().c_str(), &outside), 0);
    EXPECT_EQ(inside.st_ino, outside.st_ino);
    const std::filesystem::path drivers = proc + "/root/usr/lib/pcsc/drivers";
    // A host without this folder has no drivers to hide, so there is nothing to compare.
    if (std::filesystem::exists("/usr/lib/pcsc/drivers"))
    {
        EXPECT_TRUE(std::filesystem::is_empty(drivers));
    }
    // The readers' ports exist only in there.
    CIsoCard card{CIsoCardDescription()};
    // This connection is attempted from the test process, in the host's network namespace, so the
    // port that pcscd listens on must be out of reach.
    CVpcdConnection outsideCard(card);
    std::string error;
    EXPECT_FALSE(outsideCard.connect(m_sandbox->getPort(0), -1, &error, std::chrono::milliseconds(0)));
}

TEST_F(PcscSandboxTest, CardAtrAndProtocolThroughSCardStatus)
{
    CIsoCardDescription t1; // the default ATR offers T=1
    CIsoCardDescription t0;
    // The second byte, 0A, is T0: its high digit 0 announces no interface bytes, its low digit A
    // ten historical bytes, which are the ten that follow. With only T=0 on offer the ATR carries
    // no check byte.
    t0.atr = CHex::bytes("3B 0A 56 45 4C 4B 41 2D 54 30 43 44"); // no TD1: T=0 only
    CIsoCard cardT1(t1), cardT0(t0);
    auto a = m_sandbox->insertCard(0, cardT1);
    ASSERT_TRUE(a) << m_sandbox->getError();
    // Using readers 0 and 3 leaves 1 and 2 free for the emptiness check at the end, and covers
    // both driver entries.
    auto b = m_sandbox->insertCard(3, cardT0);
    ASSERT_TRUE(b) << m_sandbox->getError();

    // The table refers to t1 and t0 instead of copying them, so both must outlive it.
    const struct
    {
        unsigned reader;
        const CIsoCardDescription& description;
        DWORD protocol;
    } cases[] = {{0, t1, SCARD_PROTOCOL_T1}, {3, t0, SCARD_PROTOCOL_T0}};
    for (const auto& c : cases)
    {
        CPcscClient client;
        ASSERT_EQ(client.connect(m_sandbox->getReaderName(c.reader)), SCARD_S_SUCCESS);
        // The protocol is checked twice: here as agreed on connecting, below as SCardStatus
        // reports it.
        EXPECT_EQ(client.getProtocol(), c.protocol);
        Bytes atr;
        DWORD state = 0, protocol = 0;
        ASSERT_EQ(client.status(atr, &state, &protocol), SCARD_S_SUCCESS);
        // Compared as hex text so that a mismatch prints readable bytes.
        EXPECT_EQ(CHex::toString(atr), CHex::toString(c.description.atr));
        EXPECT_EQ(protocol, c.protocol);
    }
    // The two empty readers stay empty.
    EXPECT_TRUE(m_sandbox->waitForCard(1, false, std::chrono::milliseconds(0)));
    EXPECT_TRUE(m_sandbox->waitForCard(2, false, std::chrono::milliseconds(0)));
}

TEST_F(PcscSandboxTest, ShortAndExtendedApdus)
{
    CIsoCardDescription d;
    // 65,000 bytes is far beyond what a short APDU can carry, which forces the extended length
    // forms below.
    d.mf->addChild(CCardFile::makeTransparent(0x0100, {}, 65000));
    CIsoCard card(d);
    auto inserted = m_sandbox->insertCard(0, card);
    ASSERT_TRUE(inserted) << m_sandbox->getError();
    CPcscClient client;
    ASSERT_EQ(client.connect(m_sandbox->getReaderName(0)), SCARD_S_SUCCESS);

    EXPECT_EQ(sw(client.exchange(CHex::bytes("00 A4 00 0C 02 01 00"))), "9000");
    // Instruction 42 is one the card does not implement, and 6D00 is the status for that.
    EXPECT_EQ(sw(client.exchange(CHex::bytes("00 42 00 00"))), "6D00");
    // After the four header bytes come 00 02. The leading 00 announces an extended length, which
    // needs two more bytes, but only one follows.
    EXPECT_EQ(sw(client.exchange(CHex::bytes("00 B0 00 00 00 02"))), "6700"); // malformed

    // 65,000 bytes each way: extended Lc out, extended Le back.
    Bytes payload(65000);
    // The term i * 7 alone would repeat every 256 bytes; adding i >> 8 shifts each block by one,
    // so swapped or repeated blocks are noticed. Byte 0 is 00, while byte 256 is 1792 + 1 = 1793,
    // cut to 01.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    // UPDATE BINARY at offset 0: the 00 after the header marks the extended form, and FD E8 is
    // 65,000.
    Bytes update = CHex::bytes("00 D6 00 00 00 FD E8");
    update.insert(update.end(), payload.begin(), payload.end());
    EXPECT_EQ(sw(client.exchange(update)), "9000");
    const CCardResponse read = client.exchange(CHex::bytes("00 B0 00 00 00 FD E8"));
    EXPECT_EQ(sw(read), "9000");
    EXPECT_TRUE(read.data == payload) << "read back " << read.data.size() << " bytes";
    // Extended Le 0000: everything that is there.
    const CCardResponse tail = client.exchange(CHex::bytes("00 B0 7D 00 00 00 00"));
    EXPECT_EQ(sw(tail), "9000");
    // The offset 7D00 is 32,000, so 33,000 bytes remain. That is more than a short Le could ask
    // for, and the offset still fits the 15 bits that P1 and P2 provide.
    EXPECT_TRUE(tail.data == Bytes(payload.begin() + 0x7D00, payload.end()));
}

TEST_F(PcscSandboxTest, GetStatusChangeSeesInsertionAndRemoval)
{
    CIsoCard card{CIsoCardDescription()};
    CPcscClient client;
    SCARD_READERSTATE state{};
    const std::string reader = m_sandbox->getReaderName(1);
    state.szReader = reader.c_str();
    // SCARD_STATE_UNAWARE makes the call report the present state at once, which gives a baseline
    // to wait from.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    ASSERT_EQ(SCardGetStatusChange(client.getContext(), 0, &state, 1), SCARD_S_SUCCESS);
    EXPECT_TRUE(state.dwEventState & SCARD_STATE_EMPTY);
    // pcsc-lite keeps a count of card events in the upper 16 bits; the low half holds the state
    // flags.
    const DWORD emptyCount = state.dwEventState >> 16;

    // Handing the reported state back as the known one makes the next call block until something
    // differs from it.
    state.dwCurrentState = state.dwEventState;
    // The waiting thread writes to state, so this thread must not touch it before get() returns.
    // It does not matter whether the card goes in before or after the wait begins: a difference
    // from the known state ends the call either way. If an assertion leaves the test early, the
    // future's destructor still waits for the call, which its 5-second timeout bounds.
    auto insertion = std::async(std::launch::async,
                                [&] { return SCardGetStatusChange(client.getContext(), 5000, &state, 1); });
    auto inserted = m_sandbox->insertCard(1, card);
    ASSERT_TRUE(inserted) << m_sandbox->getError();
    ASSERT_EQ(insertion.get(), SCARD_S_SUCCESS);
    EXPECT_TRUE(state.dwEventState & SCARD_STATE_PRESENT);
    EXPECT_TRUE(state.dwEventState & SCARD_STATE_CHANGED);
    EXPECT_GT(state.dwEventState >> 16, emptyCount);
    EXPECT_EQ(CHex::toString(state.rgbAtr, state.cbAtr), CHex::toString(card.getAtr()));

    // The new baseline has the card present, so this time the removal ends the wait.
    state.dwCurrentState = state.dwEventState;
    auto removal = std::async(std::launch::async,
                              [&] { return SCardGetStatusChange(client.getContext(), 5000, &state, 1); });
    ASSERT_TRUE(m_sandbox->removeCard(1, inserted)) << m_sandbox->getError();
    ASSERT_EQ(removal.get(), SCARD_S_SUCCESS);
    EXPECT_TRUE(state.dwEventState & SCARD_STATE_EMPTY);
    EXPECT_TRUE(state.dwEventState & SCARD_STATE_CHANGED);
}

TEST_F(PcscSandboxTest, HandleOfARemovedCardStaysRemovedUntilReconnect)
{
    CIsoCard card{CIsoCardDescription()};
    auto inserted = m_sandbox->insertCard(0, card);
    ASSERT_TRUE(inserted) << m_sandbox->getError();
    CPcscClient client;
    ASSERT_EQ(client.connect(m_sandbox->getReaderName(0)), SCARD_S_SUCCESS);
    const Bytes selectMf = CHex::bytes("00 A4 00 0C 02 3F 00");
    EXPECT_EQ(sw(client.exchange(selectMf)), "9000");

    ASSERT_TRUE(m_sandbox->removeCard(0, inserted)) << m_sandbox->getError();
    // Receives the PC/SC result of the call, which is separate from the card's status word: with
    // the card gone there is no status word to judge.
    LONG rv = 0;
    client.exchange(selectMf, &rv);
    EXPECT_EQ(rv, SCARD_W_REMOVED_CARD);
    Bytes atr;
    EXPECT_EQ(client.status(atr), SCARD_W_REMOVED_CARD);

    // Back in, the old handle still reports the removal until it reconnects.
    inserted = m_sandbox->insertCard(0, card);
    ASSERT_TRUE(inserted) << m_sandbox->getError();
    // A card is present again, yet the handle belongs to the earlier insertion. Answering here
    // would hide from a program that the card's state was lost in between.
    client.exchange(selectMf, &rv);
    EXPECT_EQ(rv, SCARD_W_REMOVED_CARD);
    EXPECT_EQ(client.reconnect(SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
    EXPECT_EQ(sw(client.exchange(selectMf, &rv)), "9000");
}

TEST_F(PcscSandboxTest, ResetAndPowerCycleClearVerifiedPinAndSelection)
{
    CIsoCard card(protectedFileCard());
    auto inserted = m_sandbox->insertCard(0, card);
    ASSERT_TRUE(inserted) << m_sandbox->getError();
    CPcscClient client;
    ASSERT_EQ(client.connect(m_sandbox->getReaderName(0)), SCARD_S_SUCCESS);
    const Bytes selectEf = CHex::bytes("00 A4 00 0C 02 00 01");
    // Le is 06, the length of "secret".
    const Bytes read = CHex::bytes("00 B0 00 00 06");
    // VERIFY for PIN reference 81 with four bytes of data, the ASCII digits of "1234".
    const Bytes verify = CHex::bytes("00 20 00 81 04 31 32 33 34");
    // VERIFY without data spends no try and only asks: 9000 means already verified, 63Cx means not
    // verified with x tries left.
    const Bytes askCounter = CHex::bytes("00 20 00 81");

    const struct
    {
        const char* name;
        std::function<LONG()> action;
        // Whether the action is expected to lose the selected file and the verified PIN.
        bool clears;
    } cases[] = {
        {"reconnect leaving the card", [&] { return client.reconnect(SCARD_LEAVE_CARD); }, false},
        {"reconnect resetting the card", [&] { return client.reconnect(SCARD_RESET_CARD); }, true},
        {"reconnect unpowering the card", [&] { return client.reconnect(SCARD_UNPOWER_CARD); }, true},
        {"disconnect resetting, connect again",
         [&]
         {
             // A failed disconnect is returned as it is, so the assertion in the loop reports it
             // instead of the result of a later connect.
             const LONG rv = client.disconnect(SCARD_RESET_CARD);
             return rv != SCARD_S_SUCCESS ? rv : client.connect(m_sandbox->getReaderName(0));
         },
         true},
    };
    // The cases share one connection and card, so each round first verifies, selects and reads.
    // This restores the full state whatever the previous action cleared, and proves there is
    // something to lose.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sw(client.exchange(verify)), "9000");
        ASSERT_EQ(sw(client.exchange(selectEf)), "9000");
        ASSERT_EQ(sw(client.exchange(read)), "9000");
        ASSERT_EQ(c.action(), SCARD_S_SUCCESS);
        if (c.clears)
        {
            // The order of these four checks separates the two losses. Reading first gives 6986
            // because no file is selected; after selecting again, the same read gives 6982 because
            // the PIN is no longer verified. Selecting before the first read would hide the lost
            // selection.
            EXPECT_EQ(sw(client.exchange(read)), "6986"); // no current EF after power-up
            EXPECT_EQ(sw(client.exchange(askCounter)), "63C3");
            EXPECT_EQ(sw(client.exchange(selectEf)), "9000");
            EXPECT_EQ(sw(client.exchange(read)), "6982");
        }
        else
        {
            // No new SELECT or VERIFY is sent here, so success shows that both survived.
            EXPECT_EQ(sw(client.exchange(read)), "9000");
            EXPECT_EQ(sw(client.exchange(askCounter)), "9000");
        }
    }
    // Persistent state survives: the counter was never spent.
    EXPECT_EQ(card.getTriesLeft(0x81), 3);
}

TEST_F(PcscSandboxTest, CardExecutableIsInsertedAndRemoved)
{
    // The card runs as a process of its own, and its pid is what killCard needs later.
    const pid_t pid = m_sandbox->spawnCard(2, VELKA_VCARD_EXE, {VELKA_TEST_DATA_DIR "/data/sample.card"});
    ASSERT_GT(pid, 0) << m_sandbox->getError();
    {
        CPcscClient client;
        ASSERT_EQ(client.connect(m_sandbox->getReaderName(2)), SCARD_S_SUCCESS);
        Bytes atr;
        ASSERT_EQ(client.status(atr), SCARD_S_SUCCESS);
        EXPECT_EQ(CHex::toString(atr), "3B 8A 80 01 56 45 4C 4B 41 2D 45 58 45 31 1A");
        const CCardResponse fci = client.exchange(CHex::bytes("00 A4 04 00 07 A0 00 00 00 01 02 03 00"));
        EXPECT_EQ(sw(fci), "9000");
        // Nested TLV: 6F with length 7 wraps 84 with length 5, two bytes of tag and length plus
        // five of value.
        EXPECT_EQ(CHex::toString(fci.data), "6F 07 84 05 00 01 02 03 FF");
        const CCardResponse data = client.exchange(CHex::bytes("00 A4 02 0C 02 00 01"));
        EXPECT_EQ(sw(data), "9000");
        // A short Le of 00 asks for up to 256 bytes, so the shorter file comes back whole.
        const CCardResponse text = client.exchange(CHex::bytes("00 B0 00 00 00"));
        EXPECT_EQ(std::string(text.data.begin(), text.data.end()), "from a card process");
    }
    EXPECT_TRUE(m_sandbox->killCard(2, pid)) << m_sandbox->getError();
    // Its trace went to the sandbox's APDU log, under the reader's name.
    const std::string log = traceOfThisTest();
    // Index 2 is the third reader in the list, which is slot 0 of the second driver entry, hence
    // "Reader 1 00 00".
    EXPECT_NE(log.find("[Velka Virtual Reader 1 00 00] > 00 A4 04 00 07"), std::string::npos) << log;
}

TEST_F(PcscSandboxTest, ProgramsRunInTheSandboxsNetworkAndEndWithTheirGroup)
{
    const std::string output = m_sandbox->getDirectory() + "/program.out";
    // The shell reports its child; the child is of the same group.
    const pid_t pid = m_sandbox->spawnProgram({"sh", "-c", "sleep 60 & echo $!; wait"}, output);
    ASSERT_GT(pid, 0) << m_sandbox->getError();
    // The program leads its own process group, so its descendants can be ended together with it,
    // without touching the test process.
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_EQ(link("/proc/" + std::to_string(pid) + "/ns/net"),
              link("/proc/" + std::to_string(m_sandbox->getPcscdPid()) + "/ns/net"));
    EXPECT_NE(link("/proc/" + std::to_string(pid) + "/ns/net"), link("/proc/self/ns/net"));
    pid_t child = 0;
    // The shell may not have created or filled the file yet, in which case child stays 0. Polls
    // for about two seconds at most: 100 times 20 ms.
    for (int i = 0; i < 100 && child == 0; ++i)
    {
        std::ifstream(output) >> child;
        if (child == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(child, 0);
    EXPECT_TRUE(m_sandbox->stopProgram(pid));
    // Once stopped, the pid is no longer a running program of the sandbox, so a second stop must
    // report false.
    EXPECT_FALSE(m_sandbox->stopProgram(pid));
    // Gone, or a zombie left for init to reap.
    auto running = [child]
    {
        // The stat file starts with the pid, the name in parentheses and the state letter.
        // Splitting at blanks works because the name "sleep" contains none. For a process that is
        // gone the file does not open and the extraction fails, which counts as not running.
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pidField, name, state;
        return static_cast<bool>(stat >> pidField >> name >> state) && state != "Z";
    };
    // The child was started by the shell, so this process cannot wait for it and has to poll.
    for (int i = 0; i < 100 && running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(running());

    // A failure to exec is reported by spawnProgram itself, not left to be found in the output
    // file.
    EXPECT_EQ(m_sandbox->spawnProgram({"velka-no-such-program"}, output), -1);
    EXPECT_EQ(m_sandbox->getError(), "velka-no-such-program: exec failed: No such file or directory");
}

TEST_F(PcscSandboxTest, TraceShowsPinCommandsByHeaderOnly)
{
    CIsoCard card(protectedFileCard());
    auto inserted = m_sandbox->insertCard(0, card);
    ASSERT_TRUE(inserted) << m_sandbox->getError();
    CPcscClient client;
    ASSERT_EQ(client.connect(m_sandbox->getReaderName(0)), SCARD_S_SUCCESS);
    EXPECT_EQ(sw(client.exchange(CHex::bytes("00 20 00 81 04 31 32 33 34"))), "9000");
    // CHANGE REFERENCE DATA carries the old PIN followed by the new one: 1234, then 9876, eight
    // bytes in all.
    EXPECT_EQ(sw(client.exchange(CHex::bytes("00 24 00 81 08 31 32 33 34 39 38 37 36"))), "9000");
    EXPECT_EQ(sw(client.exchange(CHex::bytes("00 20 00 81"))), "9000");
    const std::string log = traceOfThisTest();
    // The header and the length byte stay readable, and the data is replaced by dots.
    EXPECT_NE(log.find("> 00 20 00 81 04 ...\n"), std::string::npos) << log;
    EXPECT_NE(log.find("> 00 24 00 81 08 ...\n"), std::string::npos) << log;
    // The line break right after 81 matters: without it, the longer VERIFY line above would match
    // as well.
    EXPECT_NE(log.find("> 00 20 00 81\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("31 32 33 34"), std::string::npos) << log;
}

TEST_F(PcscSandboxTest, MedianRoundTripOfAShortApdu)
{
    CIsoCard card{CIsoCardDescription()};
    auto inserted = m_sandbox->insertCard(0, card);
    ASSERT_TRUE(inserted) << m_sandbox->getError();
    CPcscClient client;
    ASSERT_EQ(client.connect(m_sandbox->getReaderName(0)), SCARD_S_SUCCESS);
    const Bytes selectMf = CHex::bytes("00 A4 00 0C 02 3F 00");
    std::vector<double> micros;
    for (int i = 0; i < 1000; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        const CCardResponse r = client.exchange(selectMf);
        // The clock is read again before the status is checked, so formatting and comparing stay
        // out of the measurement.
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        ASSERT_EQ(sw(r), "9000");
    }
    std::sort(micros.begin(), micros.end());
    // With 1000 sorted samples this is element 500; the p90 below is element 900. A few slow
    // exchanges on a busy machine hardly move the median.
    const double median = micros[micros.size() / 2];
    std::cout << "short APDU round trip: median " << median << " us, p90 " << micros[micros.size() * 9 / 10]
              << " us" << std::endl;
    // Adds the figure to the test's entry in GoogleTest's XML report.
    RecordProperty("median_us", static_cast<int>(median));
    // Without TCP_QUICKACK on the card side every exchange costs about 44 ms.
    EXPECT_LT(median, 5000.0);
}

// Runs pcsc_sandbox_probe with a pipe on each side.
class CProbe
{
public:
    // The pipe "in" becomes the child's standard input and "out" its standard output; the parent
    // keeps the opposite ends as streams. If a pipe cannot be made, m_pid stays -1 and both
    // streams stay null, so readLine gives an empty string.
    CProbe(const std::vector<std::string>& args)
    {
        int in[2], out[2];
        if (::pipe(in) || ::pipe(out))
            return;
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<char*> argv;
            // The strings must all be in place before their addresses go into argv, since growing
            // the vector could move them, and they must live until execv.
            std::vector<std::string> all = {VELKA_SANDBOX_PROBE_EXE};
            all.insert(all.end(), args.begin(), args.end());
            for (auto& a : all)
                argv.push_back(a.data());
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = ::fdopen(in[1], "w");
        m_out = ::fdopen(out[0], "r");
    }
    // Closes the pipes before waiting, so a probe still reading its input can see the end of it
    // and finish. The wait is left out if wait() has already collected the child.
    ~CProbe()
    {
        if (m_in)
            std::fclose(m_in);
        if (m_out)
            std::fclose(m_out);
        if (m_pid > 0 && !m_waited)
            ::waitpid(m_pid, nullptr, 0);
    }
    // Blocks until the probe writes a line or closes its output. At the end of the output it
    // returns an empty string, the same as for an empty line; the line break is removed.
    std::string readLine()
    {
        char line[1024] = {};
        if (!m_out || !std::fgets(line, sizeof line, m_out))
            return "";
        std::string text = line;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    void writeLine(const char* text)
    {
        std::fputs(text, m_in);
        std::fputc('\n', m_in);
        // A stream on a pipe is fully buffered, so without the flush the probe would not receive
        // the line while both sides wait for each other.
        std::fflush(m_in);
    }
    // Returns the exit code, or -1 if the probe ended by a signal.
    int wait()
    {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_waited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    bool m_waited = false;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
};

TEST_F(PcscSandboxTest, SandboxesRunningAtOnceDoNotInterfere)
{
    // This process's sandbox, and two more in child processes, all with
    // the same reader names and ports.
    CIsoCardDescription own;
    own.mf->addChild(CCardFile::makeTransparent(0x0101, {}, 64));
    CIsoCard card(own);
    auto inserted = m_sandbox->insertCard(0, card);
    ASSERT_TRUE(inserted) << m_sandbox->getError();

    CProbe sixteen({"16", "15", "3B 8A 80 01 56 45 4C 4B 41 2D 50 52 42 31 0E", "300"});
    CProbe four({"3", "0", "3B 8A 80 01 56 45 4C 4B 41 2D 50 52 42 32 0D", "300"});
    // Each call blocks until that probe has printed its first line, so both have answered before
    // either is told to go.
    const std::string a = sixteen.readLine(), b = four.readLine();
    // rfind with position 0 tests for a prefix: the probe's reason may follow the word.
    if (a.rfind("unavailable", 0) == 0 || b.rfind("unavailable", 0) == 0)
        GTEST_SKIP() << a << b;
    ASSERT_EQ(a, "ready");
    ASSERT_EQ(b, "ready");
    // Both probes are released together, just before this process begins its own rounds, so that
    // the three sandboxes are busy at the same time.
    sixteen.writeLine("go");
    four.writeLine("go");

    CPcscClient client;
    ASSERT_EQ(client.connect(m_sandbox->getReaderName(0)), SCARD_S_SUCCESS);
    ASSERT_EQ(sw(client.exchange(CHex::bytes("00 A4 00 0C 02 01 01"))), "9000");
    for (int round = 0; round < 300; ++round)
    {
        Bytes update = CHex::bytes("00 D6 00 00 40");
        // The pattern changes with the round, so data left from the previous one is noticed: the
        // first byte is A5 in round 0 and A4 in round 1.
        for (int i = 0; i < 64; ++i)
            update.push_back(static_cast<std::uint8_t>(0xA5 ^ (round + i)));
        ASSERT_EQ(sw(client.exchange(update)), "9000");
        const CCardResponse r = client.exchange(CHex::bytes("00 B0 00 00 40"));
        // Skips the five bytes of header and Lc, leaving the 64 that were written.
        ASSERT_TRUE(r.data == Bytes(update.begin() + 5, update.end())) << "round " << round;
    }
    Bytes atr;
    ASSERT_EQ(client.status(atr), SCARD_S_SUCCESS);
    // The reader still holds the card inserted here, not one from a probe that uses the same
    // reader names.
    EXPECT_EQ(atr, own.atr);
    EXPECT_EQ(sixteen.readLine(), "ok");
    EXPECT_EQ(four.readLine(), "ok");
    // The exit code is checked as well as the "ok" line, so a probe that fails while shutting down
    // is also caught.
    EXPECT_EQ(sixteen.wait(), 0);
    EXPECT_EQ(four.wait(), 0);
}

TEST(PcscSandboxPermissionTest, SaysWhyWhereNamespacesAreNotPermitted)
{
    // A child that is not root may not make namespaces: its sandbox must
    // report "unavailable" with the reason, so that tests skip.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // Groups go first and the user id last, because a process that has given up root may no
        // longer change its groups. Setting the real, effective and saved ids leaves no way back.
        // Exit code 3 tells a failure to drop root apart from a wrong result of the sandbox, which
        // is 1.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                 ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(3);
        // A new sandbox, not the shared one, because its start must happen without privileges.
        CPcscSandbox sandbox;
        // All three must hold: the start fails, it counts as unavailable and not as an ordinary
        // error, and the text names the reason.
        const bool ok = !sandbox.start() && sandbox.isUnavailable() &&
                        sandbox.getError().find("not permitted") != std::string::npos;
        if (!ok)
            std::fprintf(stderr, "state %d: %s\n", static_cast<int>(sandbox.getState()),
                         sandbox.getError().c_str());
        ::_exit(ok ? 0 : 1);
    }
    // An assertion failing in the child would not reach the parent's test result, so the verdict
    // travels in the exit code. The child leaves by _exit, which skips the exit handlers inherited
    // from the test process.
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
