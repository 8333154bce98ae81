// Digests and HMAC: Algos against OpenSSL on the same buffers.
#include "Toolbox/crypto/hash/CHMac.h"
#include "Toolbox/crypto/hash/MD5.h"
#include "Toolbox/crypto/hash/SHA1.h"
#include "Toolbox/crypto/hash/SHA256.h"
#include "Toolbox/crypto/hash/SHA512.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <vector>

namespace
{

// A repeatable pattern, 7, 138, 13 and so on modulo 256, so both libraries hash the same bytes.
std::vector<unsigned char> input(size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(i * 131 + 7);
    return v;
}

const size_t k64k = 64 * 1024;

// The caller constructs the hash, so one that needs a constructor argument, such as SHA512, fits
// the same loop. H has to offer reset, insert and compute.
template <class H> void algosDigest(benchmark::State& state, H& hash)
{
    std::vector<unsigned char> data = input(k64k);
    // 64 bytes hold the longest digest measured here, that of SHA-512.
    char out[64];
    for (auto _ : state)
    {
        // Each iteration is a complete message: without the reset, the state of the previous
        // digest would carry over.
        hash.reset();
        hash.insert(data.data(), static_cast<long>(data.size()));
        hash.compute(out);
        benchmark::DoNotOptimize(out);
    }
    // Total bytes over all iterations, from which the library reports the throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void opensslDigest(benchmark::State& state, const char* name)
{
    std::vector<unsigned char> data = input(k64k);
    // The digest is fetched once outside the loop, so the cost of looking it up by name is not
    // timed. The context is reused as well, and EVP_DigestInit_ex restarts it in each iteration.
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state)
    {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, out, &len);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void md5Algos(benchmark::State& s)
{
    Algos::MD5 h;
    algosDigest(s, h);
}
void sha1Algos(benchmark::State& s)
{
    Algos::SHA1 h;
    algosDigest(s, h);
}
void sha256Algos(benchmark::State& s)
{
    Algos::SHA256 h;
    algosDigest(s, h);
}
void sha512Algos(benchmark::State& s)
{
    Algos::SHA512 h(Algos::SHA512::MODE_SHA512);
    algosDigest(s, h);
}
void md5Openssl(benchmark::State& s)
{
    opensslDigest(s, "MD5");
}
void sha1Openssl(benchmark::State& s)
{
    opensslDigest(s, "SHA1");
}
void sha256Openssl(benchmark::State& s)
{
    opensslDigest(s, "SHA256");
}
void sha512Openssl(benchmark::State& s)
{
    opensslDigest(s, "SHA512");
}

// A fresh key per message, as a caller computing one MAC would.
void hmacSha256Algos(benchmark::State& state)
{
    std::vector<unsigned char> key = input(32);
    std::vector<unsigned char> data = input(1024);
    Algos::CHMac mac(new Algos::SHA256());
    char out[32];
    for (auto _ : state)
    {
        // Passing the key again makes the key setup part of each measured MAC. On a 1 KiB message
        // this is a visible share of the work.
        mac.reset(key.data(), static_cast<long>(key.size()));
        mac.insert(data.data(), static_cast<long>(data.size()));
        mac.compute(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}

void hmacSha256Openssl(benchmark::State& state)
{
    std::vector<unsigned char> key = input(32);
    std::vector<unsigned char> data = input(1024);
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(hmac);
    // A writable array, because the parameter constructor takes a non-const pointer. The size 0
    // below makes it measure the string with strlen.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    // HMAC has to know its digest before it is keyed, so the parameters go in ahead of
    // EVP_MAC_init. They stay in the context for all iterations.
    EVP_MAC_CTX_set_params(ctx, params);
    unsigned char out[32];
    size_t len = 0;
    for (auto _ : state)
    {
        // Giving the key here again, rather than null, matches the keyed reset in hmacSha256Algos.
        // With null, OpenSSL would restart from the key it already holds.
        EVP_MAC_init(ctx, key.data(), key.size(), nullptr);
        EVP_MAC_update(ctx, data.data(), data.size());
        // out has exactly the 32 bytes of a SHA-256 MAC, and its size is passed as the limit.
        EVP_MAC_final(ctx, out, &len, sizeof(out));
        benchmark::DoNotOptimize(out);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(hmac);
    // 1024 is the length of data; the key is not counted.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}

} // namespace

BENCHMARK(md5Algos)->Name("md5_64k/algos");
BENCHMARK(md5Openssl)->Name("md5_64k/openssl");
BENCHMARK(sha1Algos)->Name("sha1_64k/algos");
BENCHMARK(sha1Openssl)->Name("sha1_64k/openssl");
BENCHMARK(sha256Algos)->Name("sha256_64k/algos");
BENCHMARK(sha256Openssl)->Name("sha256_64k/openssl");
BENCHMARK(sha512Algos)->Name("sha512_64k/algos");
BENCHMARK(sha512Openssl)->Name("sha512_64k/openssl");
// These process 1 KiB per iteration, not 64 KiB, so their throughput includes far more fixed cost
// than that of the plain digests.
BENCHMARK(hmacSha256Algos)->Name("hmac_sha256_1k/algos");
BENCHMARK(hmacSha256Openssl)->Name("hmac_sha256_1k/openssl");
