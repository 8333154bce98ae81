// The virtual Sorvan 2.2 card's key files: PUT KEY of components, DES PUT
// KEY with its check value, READ COMPONENT, MSE and PSO (RSA through the
// CRT components, DES and 3DES ECB, CBC and CBC-MAC).
#include "cards/sorvan22/CSorvan22Card.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

namespace sorvan22card
{

using pcsctest::CCardFile;
using pcsctest::CCardResponse;
using pcsctest::CCommandApdu;
namespace sw = pcsctest::sw;

namespace
{

const std::uint8_t kDesKey = 0x11;
const std::uint8_t kPublicKey = 0x12;
const std::uint8_t kPrivateKey = 0x14;
const std::uint8_t kPrivateTag = 0xA3;
const std::uint8_t kPublicTag = 0xA1;
const std::size_t kBlock = 8;
const std::uint8_t kRsaPkcs1 = 0x11;
const std::uint8_t kRsaRaw = 0x12;
const std::uint8_t kDesEcb = 0x01;
const std::uint8_t kDesCbc = 0x02;
// p, q, qInv, dP, dQ.
const unsigned kCrtComponents = 5;
// Limit in bytes for the input that rsaOperation gathers over chained links. 512 bytes hold one
// block of a 4096-bit key, the largest size generateKeyPair accepts.
const std::size_t kLongestRsaInput = 512;

// Wipes a number before releasing it, since these hold private key parts. BN_clear_free accepts
// null, so a failed allocation needs no special case.
struct BnFree
{
    void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Reads the bytes as an unsigned big-endian number. The result is null when OpenSSL fails, so
// callers test it before use.
Bn bn(const Bytes& bytes)
{
    return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

Bn fresh()
{
    return Bn(BN_new());
}

// The private operation through the CRT components; empty on failure.
Bytes rsaPrivate(const std::vector<Bytes>& c, const Bytes& input, std::size_t& modulusLength)
{
    // The caller must pass at least five components in the order p, q, qInv, dP, dQ, because the
    // indexes are not checked here. rsaOperation makes sure of it first.
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    Bn p = bn(c[0]), q = bn(c[1]), qInv = bn(c[2]), dP = bn(c[3]), dQ = bn(c[4]);
    Bn n = fresh(), x = bn(input), m1 = fresh(), m2 = fresh(), h = fresh(), m = fresh();
    // The private key file holds no modulus, so n is rebuilt as p times q.
    if (!ctx || !p || !q || !qInv || !dP || !dQ || !n || !x || !m1 || !m2 || !h || !m ||
        BN_mul(n.get(), p.get(), q.get(), ctx.get()) != 1)
        return Bytes();
    // Set before the input is judged, so a caller can pass a single zero byte just to learn the
    // modulus length. If an earlier step failed, the caller's value stays as it was.
    modulusLength = static_cast<std::size_t>(BN_num_bytes(n.get()));
    // RSA is defined only for inputs below the modulus. A larger one would be silently reduced and
    // give the answer for another input.
    if (BN_cmp(x.get(), n.get()) >= 0)
        return Bytes();
    // Garner's recombination: m1 = x^dP mod p, m2 = x^dQ mod q, h = (m1 - m2) * qInv mod p, m = m2
    // + h * q. With p=11, q=3, dP=7, dQ=1, qInv=4 and x=2: m1=7, m2=2, h=20 mod 11=9, m=29, which
    // equals 2^7 mod 33.
    if (BN_mod_exp(m1.get(), x.get(), dP.get(), p.get(), ctx.get()) != 1 ||
        BN_mod_exp(m2.get(), x.get(), dQ.get(), q.get(), ctx.get()) != 1 ||
        BN_mod_sub(h.get(), m1.get(), m2.get(), p.get(), ctx.get()) != 1 ||
        BN_mod_mul(h.get(), h.get(), qInv.get(), p.get(), ctx.get()) != 1 ||
        BN_mul(m.get(), h.get(), q.get(), ctx.get()) != 1 || BN_add(m.get(), m.get(), m2.get()) != 1)
        return Bytes();
    // The result is padded on the left with zeros to the full modulus length. rsaOperation depends
    // on this when it looks for the leading 00 of a padded block.
    Bytes out(modulusLength);
    if (BN_bn2binpad(m.get(), out.data(), static_cast<int>(out.size())) < 0)
        return Bytes();
    return out;
}

// One DES block, the key spread to three-key 3DES (the default provider has
// no single DES).
bool desBlock(const Bytes& key, const std::uint8_t* in, std::uint8_t* out, bool encrypt)
{
    // An 8-byte key K grows in two steps to K K K, which makes encrypt-decrypt-encrypt equal to
    // single DES. A 16-byte key K1 K2 becomes K1 K2 K1, a 24-byte key stays as it is, and other
    // lengths are refused.
    Bytes full = key;
    if (key.size() == 8)
        full.insert(full.end(), key.begin(), key.end());
    if (full.size() == 16)
        full.insert(full.end(), key.begin(), key.begin() + 8);
    if (full.size() != 24)
        return false;
    // Padding is switched off so that one block in gives exactly one block out. With padding on, a
    // decryption would hold the block back and the written count would not be 8.
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    const bool done =
        context != nullptr &&
        EVP_CipherInit_ex(context, EVP_des_ede3_ecb(), nullptr, full.data(), nullptr, encrypt) == 1 &&
        EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
        EVP_CipherUpdate(context, out, &written, in, static_cast<int>(kBlock)) == 1 &&
        written == static_cast<int>(kBlock);
    EVP_CIPHER_CTX_free(context);
    return done;
}

// The key check value: the first 3 bytes of the key's encryption of zeros.
Bytes checkValue(const Bytes& key)
{
    const std::uint8_t zeros[kBlock] = {};
    Bytes out(kBlock);
    // On failure the result is empty, which can't equal the three bytes that putDesKey compares it
    // with.
    if (!desBlock(key, zeros, out.data(), true))
        return Bytes();
    out.resize(3);
    return out;
}

} // namespace

// Runs ECB when cbcIv is null and CBC from that 8-byte value otherwise. The caller's IV is not
// changed, so desOperation carries the chain forward itself. Data that is not whole blocks and a
// refused key both give an empty result, as does empty data.
Bytes CSorvan22Card::des(const Bytes& key, const Bytes& data, bool encrypt, const Bytes* cbcIv)
{
    if (data.size() % kBlock != 0)
        return Bytes();
    Bytes chain = cbcIv != nullptr ? *cbcIv : Bytes(kBlock, 0);
    Bytes out(data.size());
    for (std::size_t i = 0; i < data.size(); i += kBlock)
    {
        // CBC encryption mixes the previous ciphertext block in before the cipher; for decryption
        // the block goes in unchanged and the mixing comes afterwards.
        std::uint8_t block[kBlock];
        for (std::size_t j = 0; j < kBlock; ++j)
            block[j] = encrypt && cbcIv != nullptr ? data[i + j] ^ chain[j] : data[i + j];
        if (!desBlock(key, block, &out[i], encrypt))
            return Bytes();
        if (cbcIv == nullptr)
            continue;
        // The next chain value is the ciphertext block in both directions: the output just written
        // when encrypting, the input block when decrypting.
        if (encrypt)
        {
            std::copy(out.begin() + static_cast<std::ptrdiff_t>(i),
                      out.begin() + static_cast<std::ptrdiff_t>(i + kBlock), chain.begin());
        }
        else
        {
            for (std::size_t j = 0; j < kBlock; ++j)
                out[i + j] ^= chain[j];
            std::copy(data.begin() + static_cast<std::ptrdiff_t>(i),
                      data.begin() + static_cast<std::ptrdiff_t>(i + kBlock), chain.begin());
        }
    }
    return out;
}

// Gives a test a copy of a stored component, taken under the card's lock. Numbers start at 1, like
// P1 in PUT KEY, and an unknown file or number gives an empty result.
Bytes CSorvan22Card::getKeyComponent(const std::string& path, unsigned number)
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    const CCardFile* file = findFile(path);
    if (file == nullptr || number == 0 || number > file->records.size())
        return Bytes();
    return file->records[number - 1];
}

// Afterwards no PSO can run until the next MSE, because performSecurityOperation never accepts
// Operation::None. A PUT KEY component that is still pending is left alone.
void CSorvan22Card::clearEnvironment()
{
    m_operation = Operation::None;
    m_algorithm = 0;
    m_environmentDf = nullptr;
    m_environmentFid = 0;
    m_iv.clear();
    m_chainState.clear();
    m_rsaLinks.clear();
}

// These are the two instructions whose handlers keep data between links: PSO in m_rsaLinks and
// m_chainState, PUT KEY in m_pendingBytes.
bool CSorvan22Card::answersChainLinks(const CCommandApdu& command) const
{
    return command.ins == 0x2A || command.ins == 0xD8;
}

// Picks the handler by class, instruction and parameters. On false the response is untouched.
// Class 90 is taken only for PUT KEY with P2 04 and class 10 only for PSO, the two chained forms.
bool CSorvan22Card::processKeyCommand(const CCommandApdu& command, CCardResponse& response)
{
    if ((command.cla == 0x80 || command.cla == 0x90) && command.ins == 0xD8 && command.p2 == 0x04)
        response = putKey(command);
    else if (command.cla == 0x80 && command.ins == 0xD8 && command.p1 == 0x00 &&
             (command.p2 == 0x00 || command.p2 == 0x48))
        response = putDesKey(command);
    else if (command.cla == 0x80 && command.ins == 0xB4)
        response = readComponent(command);
    else if (command.cla == 0x00 && command.ins == 0x46 && command.p1 == 0x00 && command.p2 == 0x00)
        response = generateKeyPair(command);
    else if (command.cla == 0x00 && command.ins == 0x22)
        response = manageSecurityEnvironment(command);
    else if ((command.cla == 0x00 || command.cla == 0x10) && command.ins == 0x2A)
        response = performSecurityOperation(command);
    else
        return false;
    return true;
}

// Stores one component of an RSA key, P1 being its number. A command of class 90 parks its bytes,
// and the class 80 command with the same P1 puts them in front of its own and writes the record.
CCardResponse CSorvan22Card::putKey(const CCommandApdu& command)
{
    CCardFile* file = getCurrentEf();
    const bool link = command.cla == 0x90;
    const Bytes& data = command.data;
    // A final command for another component drops the parked part, so that a link for component 1
    // can't end up in component 2.
    if (!link && m_pendingComponent != 0 && m_pendingComponent != command.p1)
    {
        m_pendingComponent = 0;
        m_pendingBytes.clear();
    }
    if (file == nullptr)
        return CCardResponse(sw::NO_CURRENT_EF);
    const std::uint8_t descriptor = descriptorOf(*file);
    // The layout is tag, length, value, 00. For A1 03 01 00 01 00 the size is 6, the length byte 3
    // is 6 - 3, and the value is 01 00 01.
    if (data.size() < 3 || data[1] != data.size() - 3 || data.back() != 0x00 ||
        (data[0] != kPrivateTag && data[0] != kPublicTag))
        return CCardResponse(sw::WRONG_DATA);
    // Tag and file kind must agree both ways: A3 goes only into a private key file and A1 only
    // into a public one. A DES key file fails with either tag.
    if ((data[0] == kPrivateTag) != (descriptor == kPrivateKey) ||
        (data[0] == kPublicTag) != (descriptor == kPublicKey))
        return CCardResponse(sw::INCOMPATIBLE_FILE);
    const unsigned limit = data[0] == kPrivateTag ? kCrtComponents : 2;
    if (command.p1 == 0 || command.p1 > limit)
        return CCardResponse(sw::WRONG_P1P2);
    if (!grants(securityOf(*file)[0]))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    Bytes value(data.begin() + 2, data.end() - 1);
    if (link)
    {
        m_pendingComponent = command.p1;
        m_pendingBytes = value;
        return CCardResponse(sw::OK);
    }
    if (m_pendingComponent == command.p1)
        value.insert(value.begin(), m_pendingBytes.begin(), m_pendingBytes.end());
    m_pendingComponent = 0;
    m_pendingBytes.clear();
    // Components may come in any order. Writing number 3 to an empty file makes three records with
    // the first two empty, and readComponent and rsaOperation answer REF_NOT_FOUND for such gaps.
    if (file->records.size() < command.p1)
        file->records.resize(command.p1);
    file->records[command.p1 - 1] = value;
    return CCardResponse(sw::OK);
}

CCardResponse CSorvan22Card::putDesKey(const CCommandApdu& command)
{
    CCardFile* file = getCurrentEf();
    if (file == nullptr)
        return CCardResponse(sw::NO_CURRENT_EF);
    if (descriptorOf(*file) != kDesKey)
        return CCardResponse(sw::INCOMPATIBLE_FILE);
    if (!grants(securityOf(*file)[0]))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    const Bytes& data = command.data;
    if (data.size() < 2 || data[0] != 0x80)
        return CCardResponse(sw::WRONG_DATA);
    const std::size_t n = data[1];
    // The layout is 80, key length, key, 03, three check bytes. For a 16-byte key that is 22
    // bytes, with the 03 at index 18 and the check value at 19 to 21.
    if ((n != 8 && n != 16 && n != 24) || data.size() != 2 + n + 4 || data[2 + n] != 0x03)
        return CCardResponse(sw::WRONG_DATA);
    const Bytes key(data.begin() + 2, data.begin() + static_cast<std::ptrdiff_t>(2 + n));
    // The check value is recomputed from the received key before anything is stored, so a mismatch
    // leaves the old key in place.
    if (Bytes(data.end() - 3, data.end()) != checkValue(key))
        return CCardResponse(sw::WRONG_DATA);
    file->records.assign(1, key);
    // P2 48: the administrator key of EF 0009, which EXTERNAL AUTHENTICATE uses.
    if (command.p2 == 0x48)
    {
        if (!file->fid || *file->fid != 0x0009)
            return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
        file->content = key;
    }
    return CCardResponse(sw::OK);
}

// Reads a slice of a public key component: P1 is its number, P2 the offset of the first byte.
// Private and DES key files are refused by their descriptor.
CCardResponse CSorvan22Card::readComponent(const CCommandApdu& command)
{
    CCardFile* file = getCurrentEf();
    if (file == nullptr)
        return CCardResponse(sw::NO_CURRENT_EF);
    if (descriptorOf(*file) != kPublicKey)
        return CCardResponse(sw::INCOMPATIBLE_FILE);
    if (!grants(securityOf(*file)[0]))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    if (!command.hasLe || !command.data.empty())
        return CCardResponse(sw::WRONG_LENGTH);
    if (command.p1 == 0 || command.p1 > file->records.size() || file->records[command.p1 - 1].empty())
        return CCardResponse(sw::REF_NOT_FOUND);
    const Bytes& component = file->records[command.p1 - 1];
    // Keeps the subtraction below from wrapping around, and means that a slice starts inside the
    // component.
    if (command.p2 >= component.size())
        return CCardResponse(sw::OFFSET_OUTSIDE);
    // A read past the end is shortened. For a 256-byte modulus with offset 200 and 100 bytes
    // expected, 56 come back.
    const std::size_t n = std::min(command.ne, component.size() - command.p2);
    return CCardResponse(Bytes(component.begin() + command.p2,
                               component.begin() + static_cast<std::ptrdiff_t>(command.p2 + n)),
                         sw::OK);
}

CCardResponse CSorvan22Card::generateKeyPair(const CCommandApdu& command)
{
    const Bytes& d = command.data;
    // The data is the public file's id, the private file's id, the exponent's length and the
    // exponent. With the exponent 01 00 01 the length byte is 3 and the total is 8.
    if (d.size() < 6 || d[4] == 0 || d.size() != 5u + d[4])
        return CCardResponse(sw::WRONG_DATA);
    CCardFile* df = getCurrentDf();
    CCardFile* publicFile = df->findChild(static_cast<std::uint16_t>(d[0] << 8 | d[1]));
    CCardFile* privateFile = df->findChild(static_cast<std::uint16_t>(d[2] << 8 | d[3]));
    if (publicFile == nullptr || privateFile == nullptr || descriptorOf(*publicFile) != kPublicKey ||
        descriptorOf(*privateFile) != kPrivateKey)
        return CCardResponse(sw::REF_NOT_FOUND);
    if (!grants(securityOf(*privateFile)[0]))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    Bytes size;
    const Bytes fcp =
        privateFile->fcp.size() > 2 ? Bytes(privateFile->fcp.begin() + 2, privateFile->fcp.end()) : Bytes();
    // Walks the tag-length-value entries of the private file's FCP, after its two-byte outer
    // header, to the first 85 entry of length 2. The i + 4 test keeps the value inside the buffer.
    std::size_t i = 0;
    while (i + 2 <= fcp.size() && size.empty())
    {
        if (fcp[i] == 0x85 && fcp[i + 1] == 2 && i + 4 <= fcp.size())
            size = Bytes(fcp.begin() + static_cast<std::ptrdiff_t>(i + 2),
                         fcp.begin() + static_cast<std::ptrdiff_t>(i + 4));
        i += 2u + fcp[i + 1];
    }
    // The two bytes are the key size in bits, high byte first: 08 00 gives 2048. When no entry was
    // found the size is 0, which the range test refuses.
    const unsigned bits = size.size() == 2 ? static_cast<unsigned>(size[0] << 8 | size[1]) : 0;
    if (bits < 512 || bits > 4096)
        return CCardResponse(sw::WRONG_DATA);
    Bn exponent = bn(Bytes(d.begin() + 5, d.end()));
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    // The chain stops at the first step that fails, and key is set only by the last one. Both
    // files keep their old records on failure, as they are written only after success.
    const bool made = context != nullptr && exponent && EVP_PKEY_keygen_init(context) == 1 &&
                      EVP_PKEY_CTX_set_rsa_keygen_bits(context, static_cast<int>(bits)) == 1 &&
                      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context, exponent.get()) == 1 &&
                      EVP_PKEY_generate(context, &key) == 1;
    EVP_PKEY_CTX_free(context);
    if (!made)
        return CCardResponse(sw::WRONG_DATA);
    // Copies one number out of the generated key. OpenSSL allocates it, so it must be freed here;
    // a parameter that can't be read gives empty bytes.
    auto part = [key](const char* name)
    {
        BIGNUM* number = nullptr;
        Bytes bytes;
        if (EVP_PKEY_get_bn_param(key, name, &number) == 1)
        {
            bytes.resize(static_cast<std::size_t>(BN_num_bytes(number)));
            BN_bn2bin(number, bytes.data());
        }
        BN_clear_free(number);
        return bytes;
    };
    // The order is a contract: n and e are components 1 and 2 for readComponent, and the private
    // list must match the order in which rsaPrivate reads it. The key is freed only after the last
    // part is copied.
    publicFile->records = {part("n"), part("e")};
    privateFile->records = {part("rsa-factor1"), part("rsa-factor2"), part("rsa-coefficient1"),
                            part("rsa-exponent1"), part("rsa-exponent2")};
    EVP_PKEY_free(key);
    return CCardResponse(sw::OK);
}

CCardResponse CSorvan22Card::manageSecurityEnvironment(const CCommandApdu& command)
{
    Operation operation = Operation::None;
    if (command.p1 == 0x41 && command.p2 == 0xB6)
        operation = Operation::Sign;
    else if (command.p1 == 0x41 && command.p2 == 0xB8)
        operation = Operation::Decipher;
    else if (command.p1 == 0x81 && command.p2 == 0xB8)
        operation = Operation::Encipher;
    else if (command.p1 == 0x41 && command.p2 == 0xB4)
        operation = Operation::Mac;
    else
        return CCardResponse(sw::WRONG_P1P2);
    const Bytes& d = command.data;
    // 7 bytes are 80 01 algorithm 81 02 file id. 17 bytes add 87 08 and an 8-byte IV, since 7 + 2
    // + 8 = 17.
    const bool withIv = d.size() == 17;
    if ((d.size() != 7 && !withIv) || d[0] != 0x80 || d[1] != 0x01 || d[3] != 0x81 || d[4] != 0x02 ||
        (withIv && (d[7] != 0x87 || d[8] != 0x08)))
        return CCardResponse(sw::WRONG_DATA);
    // From here on a refusal leaves no environment set, while a malformed command above keeps the
    // previous one.
    clearEnvironment();
    const std::uint8_t algorithm = d[2];
    const std::uint16_t fid = static_cast<std::uint16_t>(d[5] << 8 | d[6]);
    CCardFile* key = getCurrentDf()->findChild(fid);
    if (key == nullptr || !isKeyFile(*key))
        return CCardResponse(sw::REF_NOT_FOUND);
    if (!grants(securityOf(*key)[0]))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    const std::uint8_t kind = descriptorOf(*key);
    // The key's kind and the algorithm must suit the operation: signing takes only PKCS#1 with a
    // private key, a MAC only DES CBC, enciphering only DES, and deciphering either family.
    const bool rsa = kind == kPrivateKey && (algorithm == kRsaPkcs1 || algorithm == kRsaRaw);
    const bool des = kind == kDesKey && (algorithm == kDesEcb || algorithm == kDesCbc);
    const bool fits = operation == Operation::Sign       ? kind == kPrivateKey && algorithm == kRsaPkcs1
                      : operation == Operation::Decipher ? rsa || des
                      : operation == Operation::Encipher ? des
                                                         : kind == kDesKey && algorithm == kDesCbc;
    if (!fits)
        return CCardResponse(sw::WRONG_DATA);
    m_operation = operation;
    m_algorithm = algorithm;
    // The key is remembered by folder and file id, not by pointer, so each PSO looks it up again.
    m_environmentDf = getCurrentDf();
    m_environmentFid = fid;
    // Without an IV in the command, chaining starts from eight zero bytes. m_iv stays fixed as the
    // restart value while m_chainState moves on with the data.
    m_iv = withIv ? Bytes(d.begin() + 9, d.end()) : Bytes(kBlock, 0x00);
    m_chainState = m_iv;
    return CCardResponse(sw::OK);
}

// Finds the key that MSE chose and checks its access condition again, so a right lost since then
// stops the next operation. Null comes with the reason in status.
CCardFile* CSorvan22Card::environmentKey(std::uint16_t& status)
{
    CCardFile* key = m_environmentDf != nullptr ? m_environmentDf->findChild(m_environmentFid) : nullptr;
    status = key == nullptr                 ? sw::CONDITIONS_NOT_SATISFIED
             : !grants(securityOf(*key)[0]) ? sw::SECURITY_NOT_SATISFIED
                                            : sw::OK;
    return status == sw::OK ? key : nullptr;
}

CCardResponse CSorvan22Card::performSecurityOperation(const CCommandApdu& command)
{
    const Operation wanted = command.p1 == 0x9E && command.p2 == 0x9A   ? Operation::Sign
                             : command.p1 == 0x80 && command.p2 == 0x86 ? Operation::Decipher
                             : command.p1 == 0x86 && command.p2 == 0x80 ? Operation::Encipher
                             : (command.p1 == 0x00 || command.p1 == 0x8E) && command.p2 == 0x80
                                 ? Operation::Mac
                                 : Operation::None;
    if (wanted == Operation::None)
        return CCardResponse(sw::WRONG_P1P2);
    // A MAC goes as links 00 80 and a last command 8E 80.
    if (wanted == Operation::Mac && (command.p1 == 0x8E) != (command.cla == 0x00))
        return CCardResponse(sw::WRONG_P1P2);
    // Only the operation set up by MSE may run; another one is refused without disturbing the
    // environment.
    if (wanted != m_operation)
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    std::uint16_t status = sw::OK;
    CCardFile* key = environmentKey(status);
    if (key == nullptr)
    {
        // Links gathered so far must not become the start of a later decipher command.
        m_rsaLinks.clear();
        return CCardResponse(status);
    }
    return descriptorOf(*key) == kPrivateKey ? rsaOperation(command, *key) : desOperation(command, *key);
}

CCardResponse CSorvan22Card::rsaOperation(const CCommandApdu& command, CCardFile& key)
{
    if (command.cla == 0x10)
    {
        // Only deciphering may be chained for RSA. A refused link also drops the earlier ones, so
        // the host has to start again from the first.
        if (m_operation != Operation::Decipher || m_rsaLinks.size() + command.data.size() > kLongestRsaInput)
        {
            m_rsaLinks.clear();
            return CCardResponse(sw::WRONG_LENGTH);
        }
        m_rsaLinks.insert(m_rsaLinks.end(), command.data.begin(), command.data.end());
        return CCardResponse(sw::OK);
    }
    // The links are taken out of the member before any check, so a refusal below leaves nothing
    // behind for the next command.
    Bytes input = m_rsaLinks;
    m_rsaLinks.clear();
    input.insert(input.end(), command.data.begin(), command.data.end());
    // Each CRT component must be present and filled, because a key loaded part by part may still
    // have gaps.
    if (key.records.size() < kCrtComponents ||
        std::any_of(key.records.begin(), key.records.end(), [](const Bytes& c) { return c.empty(); }))
        return CCardResponse(sw::REF_NOT_FOUND);
    std::size_t k = 0;
    if (m_operation == Operation::Sign)
    {
        // PKCS#1 type 1 over the DigestInfo.
        rsaPrivate(key.records, Bytes{0x00}, k);
        // The 11 bytes are 00 01, at least eight FF and the closing 00. Testing k first keeps k -
        // 11 from wrapping, and also refuses a k left at 0.
        if (k < 11 || input.size() > k - 11)
            return CCardResponse(sw::WRONG_LENGTH);
        Bytes block{0x00, 0x01};
        // Fills the block to the modulus length: with k = 128 and 35 input bytes there are 90 FF,
        // and 2 + 90 + 1 + 35 = 128. The leading 00 keeps the number below the modulus.
        block.insert(block.end(), k - 3 - input.size(), 0xFF);
        block.push_back(0x00);
        block.insert(block.end(), input.begin(), input.end());
        const Bytes signature = rsaPrivate(key.records, block, k);
        return signature.empty() ? CCardResponse(sw::WRONG_DATA) : CCardResponse(signature, sw::OK);
    }
    rsaPrivate(key.records, Bytes{0x00}, k);
    // Links and last command together must be exactly one modulus long.
    if (input.size() != k)
        return CCardResponse(sw::WRONG_LENGTH);
    const Bytes plain = rsaPrivate(key.records, input, k);
    if (plain.empty())
        return CCardResponse(sw::WRONG_DATA);
    // The raw algorithm returns the whole block, with padding and leading zeros, for the host to
    // take apart.
    if (m_algorithm == kRsaRaw)
        return CCardResponse(plain, sw::OK);
    // 00 02, at least eight non-zero bytes, 00, the message.
    if (plain.size() < 11 || plain[0] != 0x00 || plain[1] != 0x02)
        return CCardResponse(sw::WRONG_DATA);
    // The search starts after 00 02, so the separator must be at index 10 or later to leave eight
    // padding bytes. At index 10 the message begins at 11; a separator in the last place gives an
    // empty message.
    const auto zero = std::find(plain.begin() + 2, plain.end(), 0x00);
    if (zero == plain.end() || zero - plain.begin() < 10)
        return CCardResponse(sw::WRONG_DATA);
    return CCardResponse(Bytes(zero + 1, plain.end()), sw::OK);
}

CCardResponse CSorvan22Card::desOperation(const CCommandApdu& command, CCardFile& key)
{
    if (key.records.empty() || key.records[0].empty())
        return CCardResponse(sw::REF_NOT_FOUND);
    const Bytes& value = key.records[0];
    // No padding is added or removed here, so the host must send whole blocks. An empty command
    // passes.
    if (command.data.size() % kBlock != 0)
        return CCardResponse(sw::WRONG_LENGTH);
    const bool last = command.cla == 0x00;
    CCardResponse response(sw::OK);
    if (m_operation == Operation::Mac)
    {
        // The MAC is CBC encryption of which only the last block is kept. A command without data
        // leaves the chain as it is, so an empty last command returns the MAC of the links before
        // it.
        const Bytes out = des(value, command.data, true, &m_chainState);
        if (out.size() >= kBlock)
            m_chainState.assign(out.end() - static_cast<std::ptrdiff_t>(kBlock), out.end());
        // The MAC must be copied out before the chain is reset below.
        if (last)
            response.data = m_chainState;
    }
    else
    {
        const bool cbc = m_algorithm == kDesCbc;
        response.data =
            des(value, command.data, m_operation == Operation::Encipher, cbc ? &m_chainState : nullptr);
        if (cbc && !command.data.empty())
        {
            // CBC continues from the last ciphertext block, which is the output when enciphering
            // and the input when deciphering. This lets a long text be split over several commands
            // with the same result.
            const Bytes& cipher = m_operation == Operation::Encipher ? response.data : command.data;
            m_chainState.assign(cipher.end() - static_cast<std::ptrdiff_t>(kBlock), cipher.end());
        }
    }
    // A last command ends the chain: the next one starts from the IV.
    if (last)
        m_chainState = m_iv;
    return response;
}

} // namespace sorvan22card
