// C_Sign on the test card's key through the provider and the private pcscd,
// against the same number of bare APDU round trips to the same card: what
// the engine, the module and the transport add to the card's own traffic.
// Counters: apdus (card commands per signature) on the signature run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

#include "CBenchProvider.h"
#include "CIsoCardDescription.h"
#include "CPcscClient.h"
#include "CPcscSandbox.h"
#include "CVpcdConnection.h"
#include "Cryptoki/CryptokiTypes.h"
#include "cards/keypair/CKeyPairCard.h"

using namespace pcsctest;

namespace
{

// The card, the sandbox and the provider, made once for the whole run.
struct Bench
{
    std::unique_ptr<CPcscSandbox> sandbox;
    std::unique_ptr<CKeyPairCard> card;
    std::unique_ptr<CVpcdConnection> inserted;
    CBenchProvider provider;
    CK_FUNCTION_LIST* f = nullptr;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;
    double apdusPerSignature = 0;
    std::string error;

    bool start()
    {
        EVP_PKEY* pair = EVP_RSA_gen(2048);
        CIsoCardDescription description;
        if (pair == nullptr ||
            !CIsoCardDescription::parse("df 3F00/aid:A000000077010800\npin 80 value=\"1234\"\n", description,
                                        &error))
            return false;
        card = std::make_unique<CKeyPairCard>(description,
                                              makeCplc(0x4790, 0x6B64, 0x8231, 0x6090, 0x009B, 0x012AB3FF),
                                              Bytes{0xDF, 0x64, 0x02, 0x12, 0x34}, pair);
        EVP_PKEY_free(pair);
        CPcscSandbox::Options options;
        options.readers = 1;
        sandbox = std::make_unique<CPcscSandbox>(options);
        if (!sandbox->start() || !(inserted = sandbox->insertCard(0, *card)))
        {
            error = sandbox->getError();
            return false;
        }
        if (provider.load(VELKA_QELCRYPTOKI_PATH))
            f = provider.f;
        CK_BYTE pin[] = "1234";
        CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE wanted = {CKA_CLASS, &privateKey, sizeof(privateKey)};
        CK_ULONG found = 0;
        if (f == nullptr || f->C_Initialize(nullptr) != CKR_OK ||
            f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK ||
            f->C_Login(session, CKU_USER, pin, 4) != CKR_OK ||
            f->C_FindObjectsInit(session, &wanted, 1) != CKR_OK ||
            f->C_FindObjects(session, &key, 1, &found) != CKR_OK ||
            f->C_FindObjectsFinal(session) != CKR_OK || found != 1)
        {
            error = "the provider did not reach the card's key";
            return false;
        }
        return true;
    }

    ~Bench()
    {
        provider.finalizeAndUnload();
        if (inserted)
            sandbox->removeCard(0, inserted);
    }
};

Bench& bench()
{
    static Bench instance;
    static bool started = instance.start();
    (void)started;
    return instance;
}

void BM_Sign(benchmark::State& state)
{
    Bench& b = bench();
    if (b.key == 0)
    {
        state.SkipWithError(b.error.c_str());
        return;
    }
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_BYTE data[32] = {1, 2, 3};
    CK_BYTE signature[256];
    const size_t before = b.card->getCommands().size();
    for (auto _ : state)
    {
        CK_ULONG length = sizeof(signature);
        if (b.f->C_SignInit(b.session, &mechanism, b.key) != CKR_OK ||
            b.f->C_Sign(b.session, data, sizeof(data), signature, &length) != CKR_OK)
        {
            state.SkipWithError("C_Sign failed");
            return;
        }
    }
    b.apdusPerSignature =
        static_cast<double>(b.card->getCommands().size() - before) / static_cast<double>(state.iterations());
    state.counters["apdus"] = b.apdusPerSignature;
}
BENCHMARK(BM_Sign)->Unit(benchmark::kMillisecond);

// As many bare round trips as a signature costs, each one the card's own
// signing command on a padded block, from a PC/SC client of its own (the
// PIN the provider presented is still verified on the card).
void BM_BareApdus(benchmark::State& state)
{
    Bench& b = bench();
    if (b.key == 0 || b.apdusPerSignature == 0)
    {
        state.SkipWithError("no signature run to compare with");
        return;
    }
    CPcscClient client;
    if (client.connect(b.sandbox->getReaderName(0)) != SCARD_S_SUCCESS)
    {
        state.SkipWithError("no connection to the card");
        return;
    }
    // 00 2A 9E 9A, extended Lc 256, a PKCS #1 type 1 block, extended Le.
    Bytes sign = {0x00, 0x2A, 0x9E, 0x9A, 0x00, 0x01, 0x00, 0x00, 0x01};
    sign.resize(sign.size() + 253, 0xFF);
    sign.push_back(0x00);
    sign.push_back(0x00);
    sign.push_back(0x00);
    const int count = static_cast<int>(b.apdusPerSignature + 0.5);
    for (auto _ : state)
    {
        for (int i = 0; i < count; ++i)
        {
            Bytes response;
            if (client.transmit(sign, response) != SCARD_S_SUCCESS || response.size() != 258)
            {
                state.SkipWithError("transmit failed");
                return;
            }
        }
    }
    state.counters["apdus"] = count;
    client.disconnect();
}
BENCHMARK(BM_BareApdus)->Unit(benchmark::kMillisecond);

} // namespace
