// The provider's own host time on the virtual PIV card in the private pcscd,
// beside bare APDU round trips to the same card in the same run:
//   - own time per further C_Sign (C_SignInit + C_Sign), ECDSA P-256 and
//     RSA-2048, against the same commands sent bare;
//   - the first C_GetTokenInfo with four certificates, split at the card
//     into module start-up (PIV SELECT to first GET DATA) and the time
//     after each certificate is read;
//   - C_Initialize + C_GetSlotList + C_Finalize with two empty readers;
//   - APDUs per pkcs11-tool job, counted at the card, and with the card
//     cache on, what a second process still reads from the card.
// Host time is wall time less card processing and transport: transport is
// the bare round trip of a short command less its time inside the card.
// The summary after the table prints the derived figures.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CBenchProvider.h"
#include "CPcscClient.h"
#include "CPcscSandbox.h"
#include "CVpcdConnection.h"
#include "Cryptoki/CryptokiTypes.h"
#include "cards/piv/CPivCard.h"

using pcsctest::Bytes;
using pivcard::CPivCard;
using pivcard::PivCardDescription;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace
{

double ms(Clock::duration d)
{
    // The double representation keeps fractions, so a gap of 250 microseconds comes out as 0.25
    // rather than 0.
    return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of the whole process (every thread), in ms.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User and system time are added; seconds are scaled up and microseconds down, so 1 s of user
    // time and 250000 us of system time give 1250 ms. RUSAGE_SELF leaves child processes out.
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Takes the samples by value, so sorting leaves the caller's vector in order. An even count yields
// the upper of the two middle values: with 200 samples it is index 100. With no samples the result
// is 0, which is what a run that failed on its first pass shows in the summary.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Every command the card sees, with the time it came in and went out.
struct Exchange
{
    Bytes command;
    Clock::time_point in;
    Clock::time_point out;
};

// A PIV card that records each command with its arrival and departure time. The mutex guards the
// log alone, so the thread answering the card's commands and the benchmark calling take() may
// differ.
class CTimedPivCard : public CPivCard
{
public:
    using CPivCard::CPivCard;

    std::vector<Exchange> take()
    {
        std::lock_guard<std::mutex> guard(m_logMutex);
        std::vector<Exchange> log;
        // The swap hands over the log and leaves an empty one, so each call starts a new measuring
        // window. Callers that ignore the result do so to drop the commands sent before the part
        // they measure.
        log.swap(m_log);
        return log;
    }

protected:
    Bytes processApdu(const Bytes& command) override
    {
        // Both clock readings happen before the lock is taken, so waiting for the mutex or copying
        // the command into the log never counts as card time.
        const Clock::time_point in = Clock::now();
        Bytes answer = CPivCard::processApdu(command);
        const Clock::time_point out = Clock::now();
        std::lock_guard<std::mutex> guard(m_logMutex);
        m_log.push_back({command, in, out});
        return answer;
    }

private:
    std::mutex m_logMutex;
    std::vector<Exchange> m_log;
};

// Matches on INS, P1 and the first five AID bytes, so a SELECT with a longer PIV AID matches too.
// The AID starts at offset 5, after the header and the length byte; the size check for 10 bytes
// must come first to keep the comparison inside the command.
bool isPivSelect(const Bytes& c)
{
    static const Bytes aid{0xA0, 0x00, 0x00, 0x03, 0x08};
    return c.size() >= 10 && c[1] == 0xA4 && c[2] == 0x04 &&
           std::equal(aid.begin(), aid.end(), c.begin() + 5);
}

// The tag a GET DATA asks for (5C 01..03 tag); 0 for other commands.
std::uint32_t getDataTag(const Bytes& c)
{
    // The checks run left to right: c[6] is read once seven bytes are known to exist, and the last
    // test makes sure that the whole tag is there.
    if (c.size() < 7 || c[1] != 0xCB || c[5] != 0x5C || c[6] == 0 || c[6] > 3 ||
        c.size() < static_cast<size_t>(7 + c[6]))
        return 0;
    // Builds the tag big-endian: 5C 03 5F C1 02 gives 0x5FC102, and 5C 01 7E gives 0x7E.
    std::uint32_t tag = 0;
    for (unsigned i = 0; i < c[6]; ++i)
        tag = (tag << 8) | c[7 + i];
    return tag;
}

// The key references that get a certificate in Bench::insert() and by which isCertificateRead()
// recognises certificate traffic. Both must use the same list, or reads would be missed in the
// counts.
const std::uint8_t CERTIFIED[] = {0x9A, 0x9C, 0x9D, 0x9E};

bool isCertificateRead(const Bytes& c)
{
    const std::uint32_t tag = getDataTag(c);
    // A tag of 0 means the command was no GET DATA, so it is ruled out before the comparison.
    for (std::uint8_t reference : CERTIFIED)
        if (tag != 0 && tag == CPivCard::certificateTag(reference))
            return true;
    return false;
}

// Counts commands, not distinct certificates: one certificate read twice counts as two. The GET
// RESPONSE commands that fetch the rest of a long answer are not counted.
size_t certificateReads(const std::vector<Exchange>& log)
{
    return static_cast<size_t>(std::count_if(log.begin(), log.end(),
                                             [](const Exchange& e) { return isCertificateRead(e.command); }));
}

// With VELKA_BENCH_TIMELINE set: each command's header, the gap before it
// and its time inside the card.
void printTimeline(const std::vector<Exchange>& log, Clock::time_point begin, Clock::time_point end)
{
    // Starting from begin makes the first gap the time the provider spent before its first
    // command; the last line shows what it spent after the final answer. The gaps still contain
    // the transport.
    Clock::time_point previous = begin;
    for (const Exchange& e : log)
    {
        fprintf(stderr, "  gap %8.3f ms  card %6.3f ms  %02X %02X %02X %02X tag %06X\n", ms(e.in - previous),
                ms(e.out - e.in), e.command[0], e.command[1], e.command[2], e.command[3],
                getDataTag(e.command));
        previous = e.out;
    }
    fprintf(stderr, "  gap %8.3f ms  end\n", ms(end - previous));
}

using Provider = CBenchProvider;

// The sandbox with two readers; the card goes into reader 0 once the empty
// readers have been measured.
struct Bench
{
    // Declared first so that it is destroyed last, after the connection and the card.
    std::unique_ptr<pcsctest::CPcscSandbox> sandbox;
    std::unique_ptr<CTimedPivCard> card;
    std::unique_ptr<pcsctest::CVpcdConnection> inserted;
    // Doubles as the failure flag: once start() or insert() has put a text here, insert() refuses
    // to go on and the benchmarks skip with this text.
    std::string error;

    // Filled by the runs, read by the summary.
    double transportMs = 0;
    // Keyed by the label printed in the summary, which therefore comes out in alphabetical order.
    // Writing the same label again replaces the value.
    std::map<std::string, double> figures;
    std::vector<std::string> notes;

    bool start()
    {
        pcsctest::CPcscSandbox::Options options;
        options.readers = 2;
        sandbox = std::make_unique<pcsctest::CPcscSandbox>(options);
        if (!sandbox->start())
        {
            error = sandbox->getError();
            return false;
        }
        return true;
    }

    // Safe to call from every benchmark that needs the card: the first call builds and inserts it,
    // later ones return at once. The card then stays in reader 0 until the process ends, so
    // anything that needs empty readers has to run before the first call.
    bool insert()
    {
        if (inserted)
            return true;
        if (!sandbox || !error.empty())
            return false;
        PivCardDescription description;
        description.atr = PivCardDescription::makeAtr(0x08);
        // One RSA key and three EC keys: signRun() and ecKeyId() search by key type and take the
        // first match. The keys under Rule::Pin are the reason the signing runs log in first.
        description.keys = {{0x9A, pivcard::alg::RSA2048, pivcard::Rule::Pin},
                            {0x9C, pivcard::alg::ECC256, pivcard::Rule::Pin},
                            {0x9D, pivcard::alg::ECC256, pivcard::Rule::Pin},
                            {0x9E, pivcard::alg::ECC256, pivcard::Rule::Always}};
        // A card of its own per run, so that the card cache of another run
        // (or of a test on the same machine) is never this card's.
        Bytes guid(16);
        // The random identity has to be complete before the card is constructed from the
        // description below.
        description.cplc.resize(42);
        RAND_bytes(guid.data(), static_cast<int>(guid.size()));
        RAND_bytes(description.cplc.data(), static_cast<int>(description.cplc.size()));
        description.objects[0x5FC102] = CPivCard::chuidObject(guid);
        card = std::make_unique<CTimedPivCard>(description);
        card->addCertificates({std::begin(CERTIFIED), std::end(CERTIFIED)}, {});
        inserted = sandbox->insertCard(0, *card);
        if (!inserted)
        {
            error = sandbox->getError();
            return false;
        }
        return true;
    }

    ~Bench()
    {
        // The destructor body runs before the members are destroyed, so the sandbox and the card
        // still exist while the card is taken out.
        if (inserted)
            sandbox->removeCard(0, inserted);
    }
};

Bench& bench()
{
    static Bench instance;
    // The initialiser of this second static runs start() once, on the first call, after the
    // instance has been constructed. Its result is dropped because a failure is kept in
    // Bench::error, which the callers check.
    static bool started = instance.start();
    (void)started;
    return instance;
}

// Inserts the card on demand. On false the benchmark has already been marked as skipped, and the
// caller must return without entering its loop.
bool needCard(benchmark::State& state)
{
    Bench& b = bench();
    if (b.insert())
        return true;
    state.SkipWithError(b.error.empty() ? "no card" : b.error.c_str());
    return false;
}

// (c) Two empty readers: the provider loaded once, then start and stop.
void BM_EmptyReaders(benchmark::State& state)
{
    Bench& b = bench();
    // Checks the sandbox alone and does not go through needCard(), which would insert the card and
    // spoil the measurement.
    if (!b.error.empty())
    {
        state.SkipWithError(b.error.c_str());
        return;
    }
    Provider p;
    if (!p.load(VELKA_QELCRYPTOKI_PATH))
    {
        state.SkipWithError("provider not loaded");
        return;
    }
    std::vector<double> times, initialize, slotList, finalize;
    // No card yet: the process's CPU time is the provider's and its PC/SC
    // client's, the watcher thread included.
    const double cpuBefore = processCpuMs();
    for (auto _ : state)
    {
        const Clock::time_point begin = Clock::now();
        CK_SLOT_ID slots[8];
        CK_ULONG count = 8;
        // The results are kept and checked after the last call, so C_Finalize runs even when
        // C_GetSlotList fails, and the checks fall outside the measured time.
        const bool initialized = p.f->C_Initialize(nullptr) == CKR_OK;
        const Clock::time_point afterInitialize = Clock::now();
        // CK_FALSE asks for slots without a token as well. The count goes in as the capacity of
        // the array, 8, and must come back as the sandbox's two readers.
        const bool listed = p.f->C_GetSlotList(CK_FALSE, slots, &count) == CKR_OK && count == 2;
        const Clock::time_point afterSlotList = Clock::now();
        const bool finalized = p.f->C_Finalize(nullptr) == CKR_OK;
        const Clock::time_point end = Clock::now();
        if (!initialized || !listed || !finalized)
        {
            state.SkipWithError("C_Initialize, C_GetSlotList or C_Finalize failed");
            break;
        }
        // Neighbouring steps share a time stamp, so the three parts of one cycle add up to its
        // total. Their medians need not, since each is taken on its own.
        times.push_back(ms(end - begin));
        initialize.push_back(ms(afterInitialize - begin));
        slotList.push_back(ms(afterSlotList - afterInitialize));
        finalize.push_back(ms(end - afterSlotList));
    }
    // Averaged over the completed cycles rather than taken per cycle; the lower bound of 1 avoids
    // a division by zero when the first cycle fails.
    const double cpu = (processCpuMs() - cpuBefore) / static_cast<double>(std::max<size_t>(times.size(), 1));
    p.unload();
    b.figures["empty readers: C_Initialize to C_Finalize, ms"] = median(times);
    b.figures["empty readers: process CPU per cycle (host time), ms"] = cpu;
    b.figures["empty readers: C_Initialize, ms"] = median(initialize);
    b.figures["empty readers: C_GetSlotList, ms"] = median(slotList);
    b.figures["empty readers: C_Finalize, ms"] = median(finalize);
}
// Registered ahead of the benchmarks that insert the card, because Google Benchmark by default
// runs them in the order of registration.
BENCHMARK(BM_EmptyReaders)->Unit(benchmark::kMillisecond)->Iterations(30);

// The transport: a short GET DATA (the discovery object) bare, less its
// time inside the card.
void BM_BareShortApdu(benchmark::State& state)
{
    Bench& b = bench();
    if (!needCard(state))
        return;
    pcsctest::CPcscClient client;
    if (client.connect(b.sandbox->getReaderName(0)) != SCARD_S_SUCCESS)
    {
        state.SkipWithError("no connection to the card");
        return;
    }
    // SELECT with the nine-byte PIV AID (length byte 09) and a closing Le of 00. It makes the PIV
    // application current, without which the GET DATA below would not reach it.
    const Bytes select{0x00, 0xA4, 0x04, 0x00, 0x09, 0xA0, 0x00, 0x00,
                       0x03, 0x08, 0x00, 0x00, 0x10, 0x00, 0x00};
    const Bytes discovery{0x00, 0xCB, 0x3F, 0xFF, 0x03, 0x5C, 0x01, 0x7E, 0x00};
    Bytes response;
    client.transmit(select, response);
    // Drops the SELECT from the log, so that the card times collected after the loop belong to the
    // GET DATA commands alone.
    b.card->take();
    std::vector<double> roundTrips;
    for (auto _ : state)
    {
        const Clock::time_point begin = Clock::now();
        if (client.transmit(discovery, response) != SCARD_S_SUCCESS)
        {
            state.SkipWithError("transmit failed");
            break;
        }
        roundTrips.push_back(ms(Clock::now() - begin));
    }
    std::vector<double> inCard;
    for (const Exchange& e : b.card->take())
        inCard.push_back(ms(e.out - e.in));
    client.disconnect();
    // Difference of two medians: a round trip of 1.0 ms with 0.2 ms inside the card leaves 0.8 ms
    // for the way there and back. BM_FirstGetTokenInfo deducts this value, so it has to run after
    // this benchmark; if a filter leaves this one out, the value stays 0 and the transport remains
    // in those host figures.
    b.transportMs = median(roundTrips) - median(inCard);
    b.figures["bare short APDU round trip, ms"] = median(roundTrips);
    b.figures["transport per APDU (round trip less card), ms"] = b.transportMs;
}
BENCHMARK(BM_BareShortApdu)->Unit(benchmark::kMillisecond)->Iterations(200);

// (b) The first C_GetTokenInfo of a freshly loaded provider.
void BM_FirstGetTokenInfo(benchmark::State& state)
{
    Bench& b = bench();
    if (!needCard(state))
        return;
    std::vector<double> walls, hosts, startups, perCertificate;
    size_t apdus = 0, certificates = 0;
    for (auto _ : state)
    {
        // Loading, C_Initialize and the teardown stay out of the reported time. Each pass uses a
        // fresh Provider and initialises it anew, since the first C_GetTokenInfo is the one of
        // interest.
        state.PauseTiming();
        Provider p;
        if (!p.load(VELKA_QELCRYPTOKI_PATH) || p.f->C_Initialize(nullptr) != CKR_OK)
        {
            state.SkipWithError("provider not started");
            break;
        }
        // Drops whatever C_Initialize sent to the card, so the log starts with the measured call.
        b.card->take();
        CK_TOKEN_INFO info;
        state.ResumeTiming();
        const Clock::time_point begin = Clock::now();
        const CK_RV rv = p.f->C_GetTokenInfo(0, &info);
        const Clock::time_point end = Clock::now();
        state.PauseTiming();
        // Taken before C_Finalize, so that closing traffic does not enter the counts.
        std::vector<Exchange> log = b.card->take();
        p.f->C_Finalize(nullptr);
        p.unload();
        // Resumed before a possible break and before the next pass, which pauses again. The
        // evaluation below thus adds to the time in the benchmark's table, but not to the figures,
        // which use begin and end.
        state.ResumeTiming();
        if (rv != CKR_OK)
        {
            state.SkipWithError("C_GetTokenInfo failed");
            break;
        }
        if (getenv("VELKA_BENCH_TIMELINE") != nullptr)
            printTimeline(log, begin, end);
        // Everything that is not the provider's own time: per command, its time in the card plus
        // one transport. With 20 commands of 1.0 ms in the card and 0.5 ms transport, 30 ms are
        // deducted, and a wall time of 50 ms leaves 20 ms for the host.
        double card = 0;
        for (const Exchange& e : log)
            card += ms(e.out - e.in) + b.transportMs;
        walls.push_back(ms(end - begin));
        hosts.push_back(ms(end - begin) - card);
        // Overwritten on each pass, as is the certificate count, so the reported numbers are those
        // of the last pass.
        apdus = log.size();
        certificates = 0;
        // Start-up: from the answer of the last PIV SELECT before the first
        // GET DATA to that GET DATA.
        for (size_t i = 1; i < log.size(); ++i)
            if (getDataTag(log[i].command) != 0)
            {
                // Walks back from i - 1 to 0; testing before the decrement lets the unsigned index
                // stop at 0 without wrapping. If no PIV SELECT comes earlier, this pass adds no
                // start-up sample.
                for (size_t j = i; j-- > 0;)
                    if (isPivSelect(log[j].command))
                    {
                        // From one answer leaving the card to the next command arriving there lie
                        // the way back and the way out, together one transport, which is deducted.
                        startups.push_back(ms(log[i].in - log[j].out) - b.transportMs);
                        break;
                    }
                break;
            }
        // After each certificate: from the answer of its last GET RESPONSE
        // to the next command.
        for (size_t i = 0; i < log.size(); ++i)
            if (isCertificateRead(log[i].command))
            {
                ++certificates;
                // Follows the chain of GET RESPONSE commands (INS C0) that fetch the rest of the
                // certificate. With the read at index 4 and C0 at 5 and 6, last ends at 6 and the
                // time runs from the answer of 6 to the arrival of 7.
                size_t last = i;
                while (last + 1 < log.size() && log[last + 1].command[1] == 0xC0)
                    ++last;
                // When the certificate was the last thing read, the time runs to the end of the
                // call instead and no transport is deducted.
                const bool more = last + 1 < log.size();
                perCertificate.push_back(ms((more ? log[last + 1].in : end) - log[last].out) -
                                         (more ? b.transportMs : 0));
            }
    }
    state.counters["apdus"] = static_cast<double>(apdus);
    state.counters["certificates"] = static_cast<double>(certificates);
    b.figures["first C_GetTokenInfo: wall, ms"] = median(walls);
    b.figures["first C_GetTokenInfo: host, ms"] = median(hosts);
    b.figures["first C_GetTokenInfo: start-up (PIV SELECT to first GET DATA), host ms"] = median(startups);
    b.figures["first C_GetTokenInfo: after each certificate, host ms"] = median(perCertificate);
    b.figures["first C_GetTokenInfo: APDUs"] = static_cast<double>(apdus);
    b.figures["first C_GetTokenInfo: certificates read"] = static_cast<double>(certificates);
}
BENCHMARK(BM_FirstGetTokenInfo)->Unit(benchmark::kMillisecond)->Iterations(10);

// (a) Further signatures on a logged-in session, then the same commands bare.
void signRun(benchmark::State& state, CK_KEY_TYPE type)
{
    Bench& b = bench();
    if (!needCard(state))
        return;
    const std::string name = type == CKK_EC ? "ECDSA P-256" : "RSA-2048";
    Provider p;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG found = 0;
    CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
    // The attributes point at local variables, which have to stay alive until the search has been
    // started.
    CK_ATTRIBUTE wanted[] = {{CKA_CLASS, &privateKey, sizeof(privateKey)},
                             {CKA_KEY_TYPE, &type, sizeof(type)}};
    CK_BYTE pin[] = "123456";
    // The chain stops at the first failure. C_FindObjects is asked for one handle, so with several
    // EC keys the first is taken, and found is 0 only if there is no match.
    if (!p.load(VELKA_QELCRYPTOKI_PATH) || p.f->C_Initialize(nullptr) != CKR_OK ||
        p.f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK ||
        p.f->C_Login(session, CKU_USER, pin, 6) != CKR_OK ||
        p.f->C_FindObjectsInit(session, wanted, 2) != CKR_OK ||
        p.f->C_FindObjects(session, &key, 1, &found) != CKR_OK ||
        p.f->C_FindObjectsFinal(session) != CKR_OK || found != 1)
    {
        state.SkipWithError("the provider did not reach the card's key");
        p.unload();
        return;
    }
    CK_MECHANISM mechanism = {type == CKK_EC ? CKM_ECDSA : CKM_RSA_PKCS, nullptr, 0};
    // A SHA-256 DigestInfo for RSA, the bare hash for ECDSA.
    CK_BYTE data[51] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                        0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20, 1,    2,    3};
    // The DigestInfo prefix is 19 bytes long, so data + 19 is where the 32-byte hash begins: 19 +
    // 32 = 51. The hash is 1, 2, 3 followed by zeros, since the signature is timed and not
    // verified.
    CK_BYTE* input = type == CKK_EC ? data + 19 : data;
    const CK_ULONG inputLength = type == CKK_EC ? 32 : sizeof(data);
    CK_BYTE signature[512];
    // One signature first: later ones are the "further" ones.
    CK_ULONG length = sizeof(signature);
    p.f->C_SignInit(session, &mechanism, key);
    p.f->C_Sign(session, input, inputLength, signature, &length);
    // Takes the first signature's commands out of the log, so that they count neither as further
    // ones nor in the replay.
    b.card->take();
    std::vector<double> walls;
    std::vector<Exchange> last;
    size_t commands = 0;
    for (auto _ : state)
    {
        // C_Sign takes the buffer's capacity here and writes back the signature's length, so the
        // capacity is set again before each call.
        length = sizeof(signature);
        const Clock::time_point begin = Clock::now();
        if (p.f->C_SignInit(session, &mechanism, key) != CKR_OK ||
            p.f->C_Sign(session, input, inputLength, signature, &length) != CKR_OK)
        {
            state.SkipWithError("C_Sign failed");
            break;
        }
        walls.push_back(ms(Clock::now() - begin));
        // Replaced on each pass, so after the loop it holds the commands of the last signature,
        // ready for the replay. It is taken after the wall time has been recorded.
        last = b.card->take();
        commands += last.size();
    }
    state.counters["apdus"] = static_cast<double>(commands) / static_cast<double>(state.iterations());
    // The same commands bare, from a client of its own (the PIN stays
    // verified on the card), as many times.
    pcsctest::CPcscClient client;
    std::vector<double> bare;
    // The provider is finalized after this block, so its logged-in session stays open while the
    // commands are replayed.
    if (client.connect(b.sandbox->getReaderName(0)) == SCARD_S_SUCCESS)
    {
        for (int i = 0; i < 100; ++i)
        {
            const Clock::time_point begin = Clock::now();
            for (const Exchange& e : last)
            {
                Bytes response;
                client.transmit(e.command, response);
            }
            bare.push_back(ms(Clock::now() - begin));
        }
        client.disconnect();
    }
    // Clears the replayed commands from the log, so that they do not leak into the next
    // measurement.
    b.card->take();
    p.f->C_Finalize(nullptr);
    p.unload();
    b.figures["C_Sign " + name + ": wall, ms"] = median(walls);
    b.figures["C_Sign " + name + ": bare APDUs, ms"] = median(bare);
    // With a median of 30 ms through the provider and 28 ms bare, the own time is 2 ms. Noise can
    // make a small result negative.
    b.figures["C_Sign " + name + ": own time, ms"] = median(walls) - median(bare);
    b.figures["C_Sign " + name + ": APDUs"] = static_cast<double>(last.size());
}

void BM_SignEcdsa(benchmark::State& state)
{
    signRun(state, CKK_EC);
}
BENCHMARK(BM_SignEcdsa)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_SignRsa(benchmark::State& state)
{
    signRun(state, CKK_RSA);
}
BENCHMARK(BM_SignRsa)->Unit(benchmark::kMillisecond)->Iterations(100);

// A folder holding a copy of pkcs11-tool, the provider's libraries and the
// settings, so the provider finds them next to the program, as installed.
struct ToolHost
{
    // Empty until the folder has been created; the destructor relies on this to know whether there
    // is anything to remove.
    fs::path root;

    bool make(const std::string& configuration)
    {
        std::string pattern = (fs::temp_directory_path() / "velka-token-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer
        // with a terminating zero.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr)
            return false;
        // Set as soon as the folder exists, so the destructor also removes it when a later step
        // returns false.
        root = name.data();
        const fs::path host = fs::path(VELKA_QELCRYPTOKI_PATH).parent_path();
        std::error_code failed;
        fs::copy_file("/usr/bin/pkcs11-tool", root / "pkcs11-tool", failed);
        if (failed)
            return false;
        std::ifstream in(host / "QELMiddlewareConf.xml");
        std::string settings((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string element = "<Configuration>";
        // Puts the extra settings right behind the opening tag, which must appear in the file
        // exactly as spelled here. With an empty text the settings are copied unchanged.
        settings.insert(settings.find(element) + element.size(), configuration);
        std::ofstream(root / "QELMiddlewareConf.xml") << settings;
        for (const fs::directory_entry& entry : fs::directory_iterator(host))
        {
            const std::string file = entry.path().filename().string();
            // A name must start with lib and contain .so anywhere, so versioned names such as
            // libx.so.1 are linked too. The canonical path is absolute, which keeps the link valid
            // from the temporary folder.
            if (file.rfind("lib", 0) == 0 && file.find(".so") != std::string::npos)
                fs::create_symlink(fs::canonical(entry.path()), root / file);
        }
        return true;
    }

    // Runs the tool through the shell and waits for it. The result is -1 if no pipe could be
    // opened, otherwise the status from pclose: 0 for success, while an exit code of 1 appears as
    // 256 on Linux. The options reach the shell unquoted, so callers quote any paths in them.
    // Output is appended, error messages included, so a caller reusing the string clears it first.
    int run(const std::string& options, std::string& output) const
    {
        const std::string command = "'" + (root / "pkcs11-tool").string() + "' --module '" +
                                    (root / "libQelCryptoki.so").string() + "' " + options + " 2>&1";
        int status = -1;
        if (FILE* pipe = popen(command.c_str(), "r"))
        {
            char chunk[512];
            size_t got;
            // Reads until the tool closes its end; otherwise a long output could fill the pipe and
            // block the tool.
            while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
                output.append(chunk, got);
            status = pclose(pipe);
        }
        return status;
    }

    ~ToolHost()
    {
        std::error_code ignored;
        if (!root.empty())
            fs::remove_all(root, ignored);
    }
};

// Reads the CKA_ID of the first EC private key through the provider in this process, without
// logging in, and returns it as lower-case hex for the tool's --id option. Any failure on the way
// gives an empty string.
std::string ecKeyId()
{
    Provider p;
    std::string id;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG found = 0;
    CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
    CK_KEY_TYPE type = CKK_EC;
    CK_ATTRIBUTE wanted[] = {{CKA_CLASS, &privateKey, sizeof(privateKey)},
                             {CKA_KEY_TYPE, &type, sizeof(type)}};
    CK_BYTE value[64];
    CK_ATTRIBUTE idAttribute = {CKA_ID, value, sizeof(value)};
    if (p.load(VELKA_QELCRYPTOKI_PATH) && p.f->C_Initialize(nullptr) == CKR_OK &&
        p.f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session) == CKR_OK &&
        p.f->C_FindObjectsInit(session, wanted, 2) == CKR_OK &&
        p.f->C_FindObjects(session, &key, 1, &found) == CKR_OK && found == 1 &&
        p.f->C_GetAttributeValue(session, key, &idAttribute, 1) == CKR_OK)
    {
        static const char digits[] = "0123456789abcdef";
        for (CK_ULONG i = 0; i < idAttribute.ulValueLen; ++i)
        {
            // High half first, two digits per byte: 0x0A becomes "0a".
            id += digits[value[i] >> 4];
            id += digits[value[i] & 0xF];
        }
    }
    // Runs wherever the chain above stopped, so the results of the cleanup calls do not matter.
    // The check covers a provider whose functions were not obtained.
    if (p.f != nullptr)
    {
        p.f->C_FindObjectsFinal(session);
        p.f->C_Finalize(nullptr);
    }
    p.unload();
    return id;
}

// (d) One pkcs11-tool job per iteration; its APDUs at the card.
void toolJob(benchmark::State& state, const std::string& label, const std::string& options)
{
    Bench& b = bench();
    if (!needCard(state))
        return;
    ToolHost host;
    if (!host.make(""))
    {
        state.SkipWithError("no pkcs11-tool host folder");
        return;
    }
    std::string resolved = options;
    const std::string marker = "@ID@";
    if (resolved.find(marker) != std::string::npos)
    {
        // Looked up before the log is emptied below, so these commands are not counted as the
        // tool's.
        const std::string id = ecKeyId();
        if (id.empty())
        {
            state.SkipWithError("no EC key id");
            return;
        }
        resolved.replace(resolved.find(marker), marker.size(), id);
        // CKM_ECDSA signs a ready-made hash, so the input is 32 bytes, the size of a SHA-256
        // value. The signature goes to a file, which keeps binary data out of the captured output.
        std::ofstream(host.root / "hash.bin", std::ios::binary) << std::string(32, '\x5A');
        resolved += " --input-file '" + (host.root / "hash.bin").string() + "' --output-file '" +
                    (host.root / "signature.bin").string() + "'";
    }
    b.card->take();
    size_t apdus = 0;
    std::vector<double> walls;
    for (auto _ : state)
    {
        std::string output;
        const Clock::time_point begin = Clock::now();
        const int status = host.run(resolved, output);
        // Covers the whole process: its start, loading the libraries and the work with the card.
        walls.push_back(ms(Clock::now() - begin));
        apdus = b.card->take().size();
        if (status != 0)
        {
            state.SkipWithError(("pkcs11-tool " + resolved + " failed: " + output).c_str());
            break;
        }
    }
    state.counters["apdus"] = static_cast<double>(apdus);
    b.figures["pkcs11-tool " + label + ": APDUs"] = static_cast<double>(apdus);
    b.figures["pkcs11-tool " + label + ": wall, ms"] = median(walls);
}

void BM_ToolList(benchmark::State& state)
{
    toolJob(state, "-L", "-L");
}
BENCHMARK(BM_ToolList)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ToolObjects(benchmark::State& state)
{
    toolJob(state, "-O", "-O");
}
BENCHMARK(BM_ToolObjects)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ToolLoginObjects(benchmark::State& state)
{
    toolJob(state, "--login -O", "--login --pin 123456 -O");
}
BENCHMARK(BM_ToolLoginObjects)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ToolLoginSign(benchmark::State& state)
{
    // The label is separate from the options because the real command line holds a key id and
    // temporary paths; the figure's name thus stays the same from run to run.
    toolJob(state, "--login --sign (ECDSA)", "--login --pin 123456 --sign -m ECDSA --id @ID@");
}
BENCHMARK(BM_ToolLoginSign)->Unit(benchmark::kMillisecond)->Iterations(3);

// Card cache on: the first process fills it, each later one on the same
// card must take its certificates from it.
void BM_ToolObjectsCached(benchmark::State& state)
{
    Bench& b = bench();
    if (!needCard(state))
        return;
    ToolHost host;
    if (!host.make("<CacheData Activate=\"1\"/>"))
    {
        state.SkipWithError("no pkcs11-tool host folder");
        return;
    }
    // Names present before the tool first runs. The cleanup compares against them, so segments
    // that already existed are left alone.
    std::set<std::string> before;
    for (const fs::directory_entry& entry : fs::directory_iterator("/dev/shm"))
        before.insert(entry.path().filename().string());
    std::string output;
    b.card->take();
    // The filling run stays outside the loop, so its time and commands do not mix with those of
    // the later processes.
    host.run("-O", output);
    const std::vector<Exchange> first = b.card->take();
    size_t apdus = 0, certificates = 0;
    std::vector<double> walls;
    for (auto _ : state)
    {
        // ToolHost::run() appends, so without this an error message would also carry the output of
        // earlier runs.
        output.clear();
        const Clock::time_point begin = Clock::now();
        const int status = host.run("-O", output);
        walls.push_back(ms(Clock::now() - begin));
        const std::vector<Exchange> log = b.card->take();
        apdus = log.size();
        certificates = certificateReads(log);
        if (status != 0)
        {
            state.SkipWithError(("pkcs11-tool -O failed: " + output).c_str());
            break;
        }
    }
    // This run's card segments go; the shared header stays for others.
    for (const fs::directory_entry& entry : fs::directory_iterator("/dev/shm"))
    {
        const std::string name = entry.path().filename().string();
        if (before.count(name) == 0 && getenv("VELKA_BENCH_TIMELINE") != nullptr)
            fprintf(stderr, "  new shared memory: %s\n", name.c_str());
        if (before.count(name) == 0 && name.rfind("Velka_", 0) == 0)
        {
            std::error_code ignored;
            // The error code overload lets the cleanup go on if an entry has vanished or cannot be
            // removed.
            fs::remove(entry.path(), ignored);
        }
    }
    state.counters["apdus"] = static_cast<double>(apdus);
    state.counters["certificates"] = static_cast<double>(certificates);
    b.figures["cache on, pkcs11-tool -O, first process: APDUs"] = static_cast<double>(first.size());
    b.figures["cache on, pkcs11-tool -O, first process: certificates read"] =
        static_cast<double>(certificateReads(first));
    b.figures["cache on, pkcs11-tool -O, later process: APDUs"] = static_cast<double>(apdus);
    b.figures["cache on, pkcs11-tool -O, later process: certificates read"] =
        static_cast<double>(certificates);
    b.figures["cache on, pkcs11-tool -O, later process: wall, ms"] = median(walls);
}
BENCHMARK(BM_ToolObjectsCached)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // An unknown argument ends the program here, before the sandbox is started by the first call
    // of bench().
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Normally returns the instance the benchmarks have filled. If a filter matched none of them,
    // this call starts the sandbox and the table below stays empty.
    Bench& b = bench();
    printf("\nSummary (medians)\n");
    for (const auto& [name, value] : b.figures)
        printf("  %-78s %10.3f\n", name.c_str(), value);
    // A skipped benchmark shows up in its own result row and does not change the exit code. The
    // card is removed after this return, when the static Bench is destroyed.
    return 0;
}
