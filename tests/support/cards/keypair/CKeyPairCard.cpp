#include "cards/keypair/CKeyPairCard.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdio.h>

#include "CCommandApdu.h"

namespace pcsctest
{

namespace
{

const std::uint8_t kGetData = 0xCA;
const std::uint8_t kPso = 0x2A;

Bytes bigNumber(EVP_PKEY* key, const char* name)
{
    BIGNUM* value = nullptr;
    Bytes out;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1)
        return out;
    out.resize(static_cast<size_t>(BN_num_bytes(value)));
    BN_bn2bin(value, out.data());
    BN_free(value);
    return out;
}

bool isSignature(const CCommandApdu& c)
{
    return c.cla == 0x00 && c.ins == kPso && c.p1 == 0x9E && c.p2 == 0x9A;
}

bool isDecipher(const CCommandApdu& c)
{
    return c.cla == 0x00 && c.ins == kPso && c.p1 == 0x80 && c.p2 == 0x86;
}

} // namespace

CKeyPairCard::CKeyPairCard(const CIsoCardDescription& description, Bytes cplcData, Bytes freeMemoryAnswer,
                           EVP_PKEY* key)
    : CIdentificationCard(description, std::move(cplcData), std::move(freeMemoryAnswer)), m_key(key)
{
    if (m_key != nullptr)
    {
        EVP_PKEY_up_ref(m_key);
        m_modulus = bigNumber(m_key, OSSL_PKEY_PARAM_RSA_N);
        m_exponent = bigNumber(m_key, OSSL_PKEY_PARAM_RSA_E);
    }
}

CKeyPairCard::~CKeyPairCard()
{
    EVP_PKEY_free(m_key);
}

EVP_PKEY* CKeyPairCard::loadKey(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr)
        return nullptr;
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    fclose(file);
    if (key != nullptr && EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
    {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    return key;
}

bool CKeyPairCard::privateOperation(const Bytes& block, Bytes& out) const
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(m_key, nullptr);
    if (context == nullptr)
        return false;
    size_t length = m_modulus.size();
    out.assign(length, 0);
    const bool ok = EVP_PKEY_decrypt_init(context) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(context, RSA_NO_PADDING) == 1 &&
                    EVP_PKEY_decrypt(context, out.data(), &length, block.data(), block.size()) == 1;
    EVP_PKEY_CTX_free(context);
    if (!ok)
        return false;
    // The raw result is as long as the modulus, leading zeros included.
    if (length < m_modulus.size())
        out.insert(out.begin(), m_modulus.size() - length, 0);
    out.resize(m_modulus.size());
    return true;
}

bool CKeyPairCard::processSpecific(const CCommandApdu& command, CCardResponse& response)
{
    if (CIdentificationCard::processSpecific(command, response))
        return true;
    if (m_key == nullptr)
        return false;
    if (command.cla == 0x80 && command.ins == kGetData && command.p1 == 0x01 &&
        (command.p2 == 0x81 || command.p2 == 0x82))
    {
        response = CCardResponse(command.p2 == 0x81 ? m_modulus : m_exponent, sw::OK);
        return true;
    }
    if (!isSignature(command) && !isDecipher(command))
        return false;
    if (!isVerified(kUserPin))
    {
        response = CCardResponse(sw::SECURITY_NOT_SATISFIED);
        return true;
    }
    Bytes out;
    if (command.data.size() != m_modulus.size() || !privateOperation(command.data, out))
    {
        response = CCardResponse(sw::WRONG_DATA);
        return true;
    }
    response = CCardResponse(out, sw::OK);
    return true;
}

bool CKeyPairCard::isSecretResponse(const Bytes& command) const
{
    if (command.size() >= 4 && command[1] == kPso && command[2] == 0x80 && command[3] == 0x86)
        return true;
    return CIdentificationCard::isSecretResponse(command);
}

} // namespace pcsctest
