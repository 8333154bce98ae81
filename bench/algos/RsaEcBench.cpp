// RSA and ECDSA: Algos against OpenSSL on the same keys and inputs.
#include "Toolbox/crypto/bigint/BigInteger.h"
#include "Toolbox/crypto/ec/CEcCurveBase.h"
#include "Toolbox/crypto/ec/ECCPrivateKey.h"
#include "Toolbox/crypto/pad/OaepPadder.h"
#include "Toolbox/crypto/random/Random.h"
#include "Toolbox/crypto/rsa/RSACipher.h"
#include "Toolbox/crypto/rsa/RSAKeyPair.h"
#include "Toolbox/crypto/rsa/RSAPrivateKey.h"
#include "Toolbox/crypto/rsa/RSAPublicKey.h"

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <memory>
#include <vector>

namespace
{

using Bytes = std::vector<unsigned char>;

// Copies one key component out of an OpenSSL key as big-endian bytes and rebuilds it as an Algos
// number.
Algos::BigInteger param(EVP_PKEY* key, const char* name)
{
    // Must start as null, so that OpenSSL allocates the number; it then belongs to this function.
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    Bytes b(BN_num_bytes(bn));
    BN_bn2bin(bn, b.data());
    // The clearing form of free wipes the number, as the primes of the private key pass through
    // here.
    BN_clear_free(bn);
    return Algos::BigInteger(b.data(), static_cast<unsigned int>(b.size()));
}

// One 2048-bit key for every RSA pair, in both libraries' forms.
struct RsaFixture
{
    EVP_PKEY* ossl = nullptr;
    std::unique_ptr<Algos::RSAPrivateKey> priv;
    std::unique_ptr<Algos::RSAPublicKey> pub;
    Bytes input; // a value below n, modulus length

    RsaFixture()
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048);
        EVP_PKEY_keygen(ctx, &ossl);
        EVP_PKEY_CTX_free(ctx);
        // Only p, q and e are handed over, which selects the CRT form of the private key.
        priv.reset(new Algos::RSAPrivateKey(param(ossl, OSSL_PKEY_PARAM_RSA_FACTOR1),
                                            param(ossl, OSSL_PKEY_PARAM_RSA_FACTOR2),
                                            param(ossl, OSSL_PKEY_PARAM_RSA_E)));
        // Takes n and e from the finished private key, so priv has to be built first.
        pub.reset(new Algos::RSAPublicKey(priv->n, priv->e));
        input.resize(256);
        RAND_bytes(input.data(), 256);
        // A 2048-bit modulus has its top bit set. Clearing that bit in the input keeps it below
        // 2^2047 and therefore below n, as both libraries require of an unpadded value.
        input[0] &= 0x7F;
    }
    ~RsaFixture() { EVP_PKEY_free(ossl); }
};

// The key is generated on the first call, which the benchmarks make before their timed loop, and
// is then shared by all RSA runs except key generation.
RsaFixture& rsa()
{
    static RsaFixture f;
    return f;
}

// Without padding, decrypting is the bare private operation and encrypting the bare public one,
// which correspond to sign and recover on the Algos keys.
void rawOpenssl(benchmark::State& state, bool privateOp)
{
    RsaFixture& f = rsa();
    Bytes out(256);
    for (auto _ : state)
    {
        // The context is created and freed inside the loop, so its setup counts toward each
        // operation.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, f.ossl, nullptr);
        // Holds the buffer size on entry and the output length on return, so it is set anew for
        // each call.
        size_t len = out.size();
        if (privateOp)
        {
            EVP_PKEY_decrypt_init(ctx);
            // The padding can be set only after the init call has chosen the operation.
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
            EVP_PKEY_decrypt(ctx, out.data(), &len, f.input.data(), f.input.size());
        }
        else
        {
            EVP_PKEY_encrypt_init(ctx);
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
            EVP_PKEY_encrypt(ctx, out.data(), &len, f.input.data(), f.input.size());
        }
        EVP_PKEY_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
}

void privateCrtAlgos(benchmark::State& state)
{
    RsaFixture& f = rsa();
    const Algos::ByteArray in(f.input.data(), static_cast<long>(f.input.size()));
    Algos::ByteArray out(256, 32);
    for (auto _ : state)
    {
        // f.priv was built from p and q, so this measures the private operation on a CRT key.
        f.priv->sign(in, out);
        benchmark::DoNotOptimize(out.getData());
    }
}

void privateCrtOpenssl(benchmark::State& state)
{
    rawOpenssl(state, true);
}

void publicAlgos(benchmark::State& state)
{
    RsaFixture& f = rsa();
    const Algos::ByteArray in(f.input.data(), static_cast<long>(f.input.size()));
    Algos::ByteArray out(256, 32);
    for (auto _ : state)
    {
        // The 256-byte input just meets the length limit of recover, 2048 / 8 = 256, and is below
        // n, so the call does not throw.
        f.pub->recover(in, out);
        benchmark::DoNotOptimize(out.getData());
    }
}

void publicOpenssl(benchmark::State& state)
{
    rawOpenssl(state, false);
}

// Prime search time varies a lot from key to key, so one iteration is a
// batch of keys; the time column is per batch, "s_per_key" per key.
const int kKeysPerBatch = 16;

// The rate is keys per batch times iterations over the elapsed time, and kInvert turns it into
// time per key. Ten iterations in 80 s are 160 keys, or 2 per second, which is shown as 0.5 s.
void perKey(benchmark::State& state)
{
    state.counters["s_per_key"] = benchmark::Counter(
        kKeysPerBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void keygenAlgos(benchmark::State& state)
{
    for (auto _ : state)
    {
        for (int i = 0; i < kKeysPerBatch; ++i)
        {
            // A new generator for each key, so its creation is part of the measured time.
            std::unique_ptr<Algos::Random> rng(Algos::Random::getInstance(0));
            Algos::RSAKeyPair pair(2048);
            if (!pair.generate(*rng))
                state.SkipWithError("generation failed");
            benchmark::DoNotOptimize(&pair);
        }
    }
    perKey(state);
}

void keygenOpenssl(benchmark::State& state)
{
    for (auto _ : state)
    {
        for (int i = 0; i < kKeysPerBatch; ++i)
        {
            EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
            // Null makes EVP_PKEY_keygen allocate a new key, which is freed before the next one.
            EVP_PKEY* key = nullptr;
            EVP_PKEY_keygen_init(ctx);
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048);
            EVP_PKEY_keygen(ctx, &key);
            EVP_PKEY_free(key);
            EVP_PKEY_CTX_free(ctx);
        }
    }
    perKey(state);
}

// Encrypts once, outside any timing, so that both decrypt benchmarks start from ciphertexts made
// the same way. SHA-256 serves as the OAEP digest and for MGF1.
Bytes oaepCiphertext()
{
    RsaFixture& f = rsa();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, f.ossl, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256());
    EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256());
    // OAEP with SHA-256 leaves room for 256 - 2 * 32 - 2 = 190 bytes, so 32 fit easily. The
    // decrypt runs check for this length.
    const Bytes msg(32, 0x5A);
    Bytes out(256);
    size_t len = out.size();
    EVP_PKEY_encrypt(ctx, out.data(), &len, msg.data(), msg.size());
    EVP_PKEY_CTX_free(ctx);
    out.resize(len);
    return out;
}

void oaepDecryptAlgos(benchmark::State& state)
{
    RsaFixture& f = rsa();
    const Bytes ct = oaepCiphertext();
    const Algos::ByteArray in(ct.data(), static_cast<long>(ct.size()));
    // These settings have to agree with those in oaepCiphertext, or the decryption would not yield
    // the 32-byte message.
    Algos::OaepPadder padder(0x800C, 0x800C, nullptr, 0);
    // Decryption needs the private key alone, so no public key is given. The cipher gets plain
    // pointers to the key and the padder, both of which outlive it here.
    Algos::RSACipher cipher(f.priv.get(), nullptr, &padder);
    Algos::ByteArray out(256, 32);
    for (auto _ : state)
    {
        // The check runs inside the timed loop, so a failing decryption is reported and not taken
        // for a fast one.
        if (cipher.decrypt(in, out) != 32)
            state.SkipWithError("decryption failed");
        benchmark::DoNotOptimize(out.getData());
    }
}

void oaepDecryptOpenssl(benchmark::State& state)
{
    RsaFixture& f = rsa();
    const Bytes ct = oaepCiphertext();
    Bytes out(256);
    for (auto _ : state)
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, f.ossl, nullptr);
        EVP_PKEY_decrypt_init(ctx);
        // The padding mode comes before the two digests, because OpenSSL accepts those only for an
        // OAEP context.
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256());
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256());
        // Reset in each iteration, as the previous decryption left 32 in it.
        size_t len = out.size();
        if (EVP_PKEY_decrypt(ctx, out.data(), &len, ct.data(), ct.size()) != 1 || len != 32)
            state.SkipWithError("decryption failed");
        EVP_PKEY_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
}

// P-256 key made by OpenSSL; Algos gets the same scalar.
struct EcFixture
{
    EVP_PKEY* ossl = EVP_EC_gen("prime256v1");
    std::unique_ptr<Algos::ECCPrivateKey> priv;
    Bytes hash = Bytes(32, 0xA5);

    // The scalar goes from the OpenSSL key to the Algos key, so both sign with the same private
    // value on the same curve.
    EcFixture()
    {
        static const unsigned char oid[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
        std::unique_ptr<Algos::CEcCurveBase> curve(Algos::CEcCurveBase::getInstance(oid, sizeof(oid)));
        BIGNUM* d = nullptr;
        EVP_PKEY_get_bn_param(ossl, OSSL_PKEY_PARAM_PRIV_KEY, &d);
        // The minimal length: a scalar with a zero top byte gives fewer than 32 bytes.
        Bytes scalar(BN_num_bytes(d));
        BN_bn2bin(d, scalar.data());
        BN_clear_free(d);
        priv.reset(new Algos::ECCPrivateKey(
            *curve, Algos::ByteArray(scalar.data(), static_cast<long>(scalar.size()))));
    }
    ~EcFixture() { EVP_PKEY_free(ossl); }
};

// Built on first use, like rsa(), so the key setup stays outside the timed loops.
EcFixture& ec()
{
    static EcFixture f;
    return f;
}

void ecdsaAlgos(benchmark::State& state)
{
    EcFixture& f = ec();
    const Algos::ByteArray hash(f.hash.data(), static_cast<long>(f.hash.size()));
    Algos::ByteArray sig(64, 32);
    for (auto _ : state)
    {
        f.priv->sign(hash, sig);
        benchmark::DoNotOptimize(sig.getData());
    }
}

void ecdsaOpenssl(benchmark::State& state)
{
    EcFixture& f = ec();
    // A DER-encoded P-256 signature takes at most 72 bytes, so 80 are enough.
    unsigned char sig[80];
    for (auto _ : state)
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, f.ossl, nullptr);
        size_t len = sizeof(sig);
        EVP_PKEY_sign_init(ctx);
        // No digest is configured, so the 32 bytes are signed as a finished hash, and no hashing
        // is timed.
        EVP_PKEY_sign(ctx, sig, &len, f.hash.data(), f.hash.size());
        EVP_PKEY_CTX_free(ctx);
        benchmark::DoNotOptimize(sig);
    }
}

} // namespace

BENCHMARK(privateCrtAlgos)->Name("rsa2048_private_crt/algos")->Unit(benchmark::kMicrosecond);
BENCHMARK(privateCrtOpenssl)->Name("rsa2048_private_crt/openssl")->Unit(benchmark::kMicrosecond);
BENCHMARK(publicAlgos)->Name("rsa2048_public/algos")->Unit(benchmark::kMicrosecond);
BENCHMARK(publicOpenssl)->Name("rsa2048_public/openssl")->Unit(benchmark::kMicrosecond);
// The time column of both keygen runs covers 16 keys; compare s_per_key with other single
// operations.
BENCHMARK(keygenAlgos)->Name("rsa2048_keygen/algos")->Unit(benchmark::kMillisecond);
BENCHMARK(keygenOpenssl)->Name("rsa2048_keygen/openssl")->Unit(benchmark::kMillisecond);
BENCHMARK(oaepDecryptAlgos)->Name("rsa2048_oaep_decrypt/algos")->Unit(benchmark::kMicrosecond);
BENCHMARK(oaepDecryptOpenssl)->Name("rsa2048_oaep_decrypt/openssl")->Unit(benchmark::kMicrosecond);
BENCHMARK(ecdsaAlgos)->Name("ecdsa_p256_sign/algos")->Unit(benchmark::kMicrosecond);
BENCHMARK(ecdsaOpenssl)->Name("ecdsa_p256_sign/openssl")->Unit(benchmark::kMicrosecond);
