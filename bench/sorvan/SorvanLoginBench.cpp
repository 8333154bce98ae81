// C_Login on the virtual Sorvan V3 card through the provider and the private
// pcscd: the user PIN's VERIFY inside an SCP01 channel (INITIALIZE UPDATE,
// EXTERNAL AUTHENTICATE, the wrapped VERIFY, the channel's end) next to the
// same card with the PIN in clear; each round logs in and out.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "CBenchProvider.h"
#include "CPcscSandbox.h"
#include "CVpcdConnection.h"
#include "Cryptoki/CryptokiTypes.h"
#include "cards/sorvan/CSorvanV3Card.h"

using namespace pcsctest;
using sorvancard::CSorvanV3Card;

namespace
{

// Reader 0: the card whose PINs travel under SCP01; reader 1: in clear.
struct Bench
{
    std::unique_ptr<CPcscSandbox> sandbox;
    std::unique_ptr<CSorvanV3Card> cards[2];
    std::unique_ptr<CVpcdConnection> inserted[2];
    CBenchProvider provider;
    CK_FUNCTION_LIST* f = nullptr;
    CK_SESSION_HANDLE sessions[2] = {0, 0};
    std::string error;

    bool start()
    {
        CSorvanV3Card::Options secure;
        secure.smPins = {CSorvanV3Card::USER, CSorvanV3Card::SIGNATURE, CSorvanV3Card::ADMIN};
        cards[0] = std::make_unique<CSorvanV3Card>(secure);
        cards[1] = std::make_unique<CSorvanV3Card>(CSorvanV3Card::Options());
        CPcscSandbox::Options options;
        options.readers = 2;
        sandbox = std::make_unique<CPcscSandbox>(options);
        if (!sandbox->start() || !(inserted[0] = sandbox->insertCard(0, *cards[0])) ||
            !(inserted[1] = sandbox->insertCard(1, *cards[1])))
        {
            error = sandbox->getError();
            return false;
        }
        if (provider.load(VELKA_QELCRYPTOKI_PATH))
            f = provider.f;
        CK_SLOT_ID slots[2];
        CK_ULONG count = 2;
        if (f == nullptr || f->C_Initialize(nullptr) != CKR_OK ||
            f->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK || count != 2)
        {
            error = "the provider did not show both tokens";
            return false;
        }
        for (int i = 0; i < 2; ++i)
            if (f->C_OpenSession(slots[i], CKF_SERIAL_SESSION, nullptr, nullptr, &sessions[i]) != CKR_OK)
            {
                error = "no session";
                return false;
            }
        return true;
    }

    ~Bench()
    {
        provider.finalizeAndUnload();
        for (int i = 0; i < 2; ++i)
            if (inserted[i])
                sandbox->removeCard(static_cast<unsigned>(i), inserted[i]);
    }
};

Bench& bench()
{
    static Bench instance;
    static bool started = instance.start();
    (void)started;
    return instance;
}

void login(benchmark::State& state, int reader)
{
    Bench& b = bench();
    if (b.sessions[reader] == 0)
    {
        state.SkipWithError(b.error.c_str());
        return;
    }
    CK_BYTE pin[] = "1234";
    for (auto _ : state)
    {
        if (b.f->C_Login(b.sessions[reader], CKU_USER, pin, 4) != CKR_OK ||
            b.f->C_Logout(b.sessions[reader]) != CKR_OK)
        {
            state.SkipWithError("C_Login failed");
            return;
        }
    }
}

void BM_LoginUnderScp01(benchmark::State& state)
{
    login(state, 0);
}
BENCHMARK(BM_LoginUnderScp01)->Unit(benchmark::kMillisecond);

void BM_LoginWithClearVerify(benchmark::State& state)
{
    login(state, 1);
}
BENCHMARK(BM_LoginWithClearVerify)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
