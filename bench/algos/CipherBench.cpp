// Symmetric ciphers: Algos against OpenSSL, encrypting 64 KiB per iteration.
#include "Toolbox/crypto/cipher/SecretKey.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <vector>

namespace
{

const size_t k64k = 64 * 1024;

// Seed 1 gives 1, 74, 147, 220, 37 and so on, modulo 256. As 73 is odd, the bytes repeat only
// after 256 positions, so the three 8-byte parts of a DES key differ.
std::vector<unsigned char> input(size_t n, unsigned seed)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(i * 73 + seed);
    return v;
}

// RC4 lives in OpenSSL's legacy provider.
void loadProviders()
{
    // The initializer of a static local runs once, so later benchmarks skip the loading.
    static bool loaded = []
    {
        OSSL_PROVIDER_load(nullptr, "legacy");
        // Loading any provider explicitly turns off OpenSSL's automatic loading of the default
        // one, so AES and DES would be lost without this line.
        OSSL_PROVIDER_load(nullptr, "default");
        return true;
    }();
    (void)loaded;
}

// Key setup happens before the loop, so only the encryption and, for CBC, the reset of the IV are
// timed.
void algosEncrypt(benchmark::State& state, const char* name, long bits, size_t keyLen, bool cbc)
{
    std::vector<unsigned char> key = input(keyLen, 1);
    std::vector<unsigned char> iv = input(16, 2);
    std::vector<unsigned char> data = input(k64k, 3);
    std::vector<unsigned char> out(k64k);
    std::unique_ptr<Algos::SecretKey> c(Algos::SecretKey::getInstance(name, bits));
    c->init(key.data(), static_cast<long>(key.size()));
    if (cbc)
        c->setMode(Algos::SecretKey::CBC);
    for (auto _ : state)
    {
        // CBC chaining would otherwise carry on from the previous iteration; with the reset, each
        // one encrypts the same data under the same IV.
        if (cbc)
            c->setICV(iv.data());
        c->encrypt(data.data(), static_cast<long>(data.size()), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(k64k));
}

void opensslEncrypt(benchmark::State& state, const char* name, size_t keyLen, bool cbc)
{
    loadProviders();
    std::vector<unsigned char> key = input(keyLen, 1);
    std::vector<unsigned char> iv = input(16, 2);
    std::vector<unsigned char> data = input(k64k, 3);
    // One spare block, as EVP_EncryptUpdate may in general write more than its input length.
    std::vector<unsigned char> out(k64k + 16);
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The cipher is set first without a key, because the key length has to be fixed before the key
    // itself is read.
    EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(keyLen));
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), cbc ? iv.data() : nullptr);
    // 64 KiB is a whole number of 8-byte and 16-byte blocks, so nothing needs padding and the loop
    // can do without a final call.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int len = 0;
    for (auto _ : state)
    {
        // Null cipher and key keep the key schedule already in the context; only the IV is
        // replaced.
        if (cbc)
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv.data());
        EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(k64k));
}

void aes128Algos(benchmark::State& s)
{
    algosEncrypt(s, "aes", 128, 16, true);
}
void aes128Openssl(benchmark::State& s)
{
    opensslEncrypt(s, "AES-128-CBC", 16, true);
}
void aes256Algos(benchmark::State& s)
{
    algosEncrypt(s, "aes", 256, 32, true);
}
void aes256Openssl(benchmark::State& s)
{
    opensslEncrypt(s, "AES-256-CBC", 32, true);
}
// Three 8-byte DES keys, parity bits included, make the 192 bits and 24 bytes.
void des3Algos(benchmark::State& s)
{
    algosEncrypt(s, "des", 192, 24, true);
}
void des3Openssl(benchmark::State& s)
{
    opensslEncrypt(s, "DES-EDE3-CBC", 24, true);
}
// RC4 is a stream cipher without an IV, hence no CBC setup. Neither library is keyed again between
// iterations.
void rc4Algos(benchmark::State& s)
{
    algosEncrypt(s, "rc4", 128, 16, false);
}
void rc4Openssl(benchmark::State& s)
{
    opensslEncrypt(s, "RC4", 16, false);
}

} // namespace

// Both runs of a pair share the name before the slash, so a filter such as aes128_cbc_64k selects
// them together.
BENCHMARK(aes128Algos)->Name("aes128_cbc_64k/algos");
BENCHMARK(aes128Openssl)->Name("aes128_cbc_64k/openssl");
BENCHMARK(aes256Algos)->Name("aes256_cbc_64k/algos");
BENCHMARK(aes256Openssl)->Name("aes256_cbc_64k/openssl");
BENCHMARK(des3Algos)->Name("des3_cbc_64k/algos");
BENCHMARK(des3Openssl)->Name("des3_cbc_64k/openssl");
BENCHMARK(rc4Algos)->Name("rc4_64k/algos");
BENCHMARK(rc4Openssl)->Name("rc4_64k/openssl");
