/*
 * Turns the content of a certificate object into a DER certificate and answers questions about its
 * public key. setInfo unpacks the content, inflates it where marked, stores it and calls
 * extractInformation, which parses it with OpenSSL into m_parsed and derives the algorithm. The
 * key queries read m_parsed, so they describe the certificate only after that step. Framework
 * calls with no work to do here return 0.
 */
#include "PIVLibrary/PIVCertificateBody.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdio>
#include <vector>

#include "CardModule/AutoUncompress.h"
#include "CardModule/BerTlv.h"
#include "Cryptoki/CryptokiTypes.h"
#include "Toolbox/CUtils.h"

namespace
{

const unsigned char TAG_TEMPLATE = 0x53;
const unsigned char TAG_DER = 0x30;
const uint32_t TAG_CERTIFICATE = 0x70;
const uint32_t TAG_CERT_INFO = 0x71;
const uint32_t TAG_MSCUID = 0x72;
const unsigned int ALGORITHM_RSA_1024 = 0x06;
const unsigned int ALGORITHM_RSA_OTHER = 0x07;
const unsigned int ALGORITHM_EC_P224 = 0x0E;
const unsigned int ALGORITHM_EC_P256 = 0x11;
const unsigned int ALGORITHM_EC_P384 = 0x14;

// The value offset of the template 53 at data; 0 when its length does not fit.
size_t templateValueOffset(const unsigned char* data, size_t length)
{
    if (length < 2)
        return 0;
    // 53 20 gives 2, 53 81 C8 gives 3 and 53 82 05 DC gives 4.
    if (data[1] < 0x80)
        return 2;
    if (data[1] == 0x81)
        return length >= 3 ? 3 : 0;
    if (data[1] == 0x82)
        return length >= 4 ? 4 : 0;
    // Reached by 0x80 and by longer length forms. With 0 the loop in setInfo does not run, and the
    // certificate stays empty.
    return 0;
}

} // namespace

PIVCertificateBody::PIVCertificateBody(ICardModuleBase* module)
    : CCertificate(module), m_compressed(0), m_parsed(nullptr), m_algorithm(ALGORITHM_UNKNOWN)
{
    setPrivate(0);
    setToken(1);
}

PIVCertificateBody::~PIVCertificateBody()
{
    // This object owns the parsed certificate; X509_free accepts null.
    X509_free(m_parsed);
}

void PIVCertificateBody::setEFID(unsigned int efid)
{
    m_efid = efid;
}

void PIVCertificateBody::copyObject(CCardObject* source)
{
    PIVCertificateBody* other = dynamic_cast<PIVCertificateBody*>(source);
    if (other != nullptr && other != this)
    {
        // m_parsed is left out: it belongs to the source, and a shared pointer would be freed by
        // both destructors.
        m_compressed = other->m_compressed;
        m_containerName = other->m_containerName;
    }
    CCertificate::copyObject(source);
}

unsigned int PIVCertificateBody::getValueSize()
{
    CBuffer value(0);
    getValue(value);
    return static_cast<unsigned int>(value.GetLength());
}

unsigned int PIVCertificateBody::getObjectDefaultSize()
{
    return getValueSize();
}

unsigned int PIVCertificateBody::createObjectValue()
{
    return updateValue();
}

// The layout reads the value and hands it in through setInfo; there is no
// attribute file.
unsigned int PIVCertificateBody::createFileAttrib()
{
    return 0;
}

unsigned int PIVCertificateBody::readObjectValue()
{
    return 0;
}

unsigned int PIVCertificateBody::readFileAttrib()
{
    return 0;
}

unsigned int PIVCertificateBody::updateAttrib()
{
    return 0;
}

unsigned int PIVCertificateBody::setInfo(CBuffer& content)
{
    const int length = content.GetLength();
    if (length <= 0)
        return 0;
    unsigned char* data = content.GetLPBYTE();
    CBuffer certificate(0);
    if (data[0] == TAG_DER)
    {
        certificate.SetBuffer(data, length);
    }
    else if (data[0] == TAG_TEMPLATE)
    {
        const uint32_t end = static_cast<uint32_t>(length);
        // The position always stands at the start of an element. With the template's value at
        // offset 4 and an element 70 82 03 E8, that element's value begins at 4 + 1 + 3 = 8 and
        // the next element at 1008.
        for (uint32_t at = static_cast<uint32_t>(templateValueOffset(data, end)); at != 0 && at < end;)
        {
            uint32_t tagBytes = 0;
            uint32_t valueLength = 0;
            uint32_t lengthBytes = 0;
            const uint32_t tag = getTagLength(data + at, end - at, tagBytes, valueLength, lengthBytes);
            if (tag == 0)
                break;
            unsigned char* value = data + at + tagBytes + lengthBytes;
            // The value of 70 is the certificate, while a 30 found directly in the template is the
            // certificate itself, so its tag and length bytes are kept. An odd value in 71 marks
            // compression.
            if (tag == TAG_CERTIFICATE)
                certificate.SetBuffer(value, static_cast<int>(valueLength));
            else if (tag == TAG_DER)
                certificate.SetBuffer(data + at, static_cast<int>(tagBytes + lengthBytes + valueLength));
            else if (tag == TAG_CERT_INFO && valueLength > 0 &&
                     (tlvIntegerValue(value, valueLength) & 0x01) != 0)
                m_compressed = 1;
            else if (tag == TAG_MSCUID)
                m_containerName =
                    CString(std::string(reinterpret_cast<const char*>(value), valueLength).c_str());
            at += tagBytes + lengthBytes + valueLength;
        }
        // Waits for the end of the loop because 71 follows 70. If inflating fails, the bytes stay
        // as they were read.
        if (m_compressed && certificate.GetLength() > 0)
        {
            std::vector<unsigned char> inflated(MAX_INFLATED_CERTIFICATE);
            // Goes in as the buffer's capacity and comes back as the inflated length.
            size_t inflatedLength = inflated.size();
            if (auto_uncompress(inflated.data(), &inflatedLength, certificate.GetLPBYTE(),
                                static_cast<size_t>(certificate.GetLength())) == 0)
                certificate.SetBuffer(inflated.data(), static_cast<int>(inflatedLength));
        }
    }
    // extractInformation reads the certificate back through getValue, so the value must be set
    // first. Content that begins with neither 30 nor 53 sets an empty one.
    setValue(certificate);
    extractInformation();
    return 0;
}

void PIVCertificateBody::extractInformation()
{
    // The earlier result is freed and cleared first, so an empty value leaves no old key behind.
    X509_free(m_parsed);
    m_parsed = nullptr;
    CBuffer value(0);
    getValue(value);
    if (value.GetLength() > 0)
    {
        m_parsed = decode(value.GetLPBYTE(), static_cast<unsigned int>(value.GetLength()));
    }
    if (isECC())
    {
        // An EC certificate gets the SHA-1 of its uncompressed point as its identifier, 20 bytes;
        // for P-256 the digest covers 65 bytes.
        CBuffer point(0);
        getECPointRawEncoding(point);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        if (point.GetLength() > 0 && EVP_Digest(point.GetLPBYTE(), static_cast<size_t>(point.GetLength()),
                                                digest, &digestLength, EVP_sha1(), nullptr) == 1)
            setID(CBuffer(digest, static_cast<int>(digestLength)));
        // Called for its effect on m_algorithm; the parameters are dropped.
        CBuffer params(0);
        getECParams(params);
    }
    else if (isRSA())
    {
        CBuffer modulus(0);
        getModulus(modulus);
        // 256 bytes are a 2048-bit modulus, 128 bytes a 1024-bit one.
        if (modulus.GetLength() == 256)
            m_algorithm = ALGORITHM_RSA_OTHER;
        else if (modulus.GetLength() == 128)
            m_algorithm = ALGORITHM_RSA_1024;
    }
}

EVP_PKEY* PIVCertificateBody::getParsedKey() const
{
    // Borrowed from m_parsed: callers must not free it, and the next extractInformation ends its
    // life.
    return m_parsed != nullptr ? X509_get0_pubkey(m_parsed) : nullptr;
}

bool PIVCertificateBody::isRSA()
{
    EVP_PKEY* key = getParsedKey();
    // Without a parsed key the answer is true, so code that branches on isECC and isRSA takes the
    // RSA path.
    return key == nullptr || EVP_PKEY_is_a(key, "RSA");
}

bool PIVCertificateBody::isECC()
{
    EVP_PKEY* key = getParsedKey();
    return key != nullptr && EVP_PKEY_is_a(key, "EC");
}

CString PIVCertificateBody::getEcCurveName()
{
    char name[80] = {0};
    size_t nameLength = 0;
    // An EC key whose group has no name also gives an empty string, which getECParams answers by
    // encoding the key's own parameters.
    if (!isECC() || EVP_PKEY_get_utf8_string_param(getParsedKey(), OSSL_PKEY_PARAM_GROUP_NAME, name,
                                                   sizeof(name), &nameLength) != 1)
        return CString();
    return CString(name);
}

void PIVCertificateBody::getECPointRawEncoding(CBuffer& point)
{
    point.Empty();
    const CString curve = getEcCurveName();
    EVP_PKEY* key = getParsedKey();
    if (!isECC())
        return;
    size_t encodedLength = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0,
                                        &encodedLength) != 1 ||
        encodedLength == 0)
        return;
    std::vector<unsigned char> encoded(encodedLength);
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, encoded.data(),
                                        encoded.size(), &encodedLength) != 1)
        return;
    encoded.resize(encodedLength);
    if (encoded[0] == 0x04)
    {
        point.SetBuffer(encoded.data(), static_cast<int>(encoded.size()));
        return;
    }
    // A compressed point, from a named curve: write it out in full.
    const int nid = curve.GetLength() > 0 ? OBJ_sn2nid(static_cast<const char*>(curve)) : NID_undef;
    EC_GROUP* group = nid != NID_undef ? EC_GROUP_new_by_curve_name(nid) : nullptr;
    EC_POINT* p = group != nullptr ? EC_POINT_new(group) : nullptr;
    if (p != nullptr && EC_POINT_oct2point(group, p, encoded.data(), encoded.size(), nullptr) == 1)
    {
        // A compressed P-256 point of 33 bytes grows to 65 here: the mark 04 and two 32-byte
        // coordinates. The first call gives the size.
        const size_t n = EC_POINT_point2oct(group, p, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr);
        if (n > 0)
        {
            point.SetLength(static_cast<int>(n));
            EC_POINT_point2oct(group, p, POINT_CONVERSION_UNCOMPRESSED, point.GetLPBYTE(), n, nullptr);
        }
    }
    EC_POINT_free(p);
    EC_GROUP_free(group);
}

void PIVCertificateBody::getECPointDerEncoding(CBuffer& point)
{
    point.Empty();
    CBuffer raw(0);
    getECPointRawEncoding(raw);
    const int n = raw.GetLength();
    if (n == 0)
        return;
    // Wraps the point as a DER OCTET STRING. A P-256 point of 65 bytes becomes 04 41 and the
    // point, 67 bytes; from 0x80 on, the length needs the form with 81 or 82.
    std::vector<unsigned char> der{0x04};
    if (n < 0x80)
    {
        der.push_back(static_cast<unsigned char>(n));
    }
    else if (n <= 0xFF)
    {
        der.push_back(0x81);
        der.push_back(static_cast<unsigned char>(n));
    }
    else
    {
        der.push_back(0x82);
        der.push_back(static_cast<unsigned char>(n >> 8));
        der.push_back(static_cast<unsigned char>(n & 0xFF));
    }
    der.insert(der.end(), raw.GetLPBYTE(), raw.GetLPBYTE() + n);
    point.SetBuffer(der.data(), static_cast<int>(der.size()));
}

void PIVCertificateBody::getECParams(CBuffer& params)
{
    params.Empty();
    if (!isECC())
        return;
    const CString curve = getEcCurveName();
    if (curve.GetLength() > 0)
    {
        const int nid = OBJ_sn2nid(static_cast<const char*>(curve));
        const ASN1_OBJECT* object = nid != NID_undef ? OBJ_nid2obj(nid) : nullptr;
        const int n = object != nullptr ? i2d_ASN1_OBJECT(object, nullptr) : 0;
        if (n > 0)
        {
            params.SetLength(n);
            // i2d_ASN1_OBJECT moves the pointer it is given past the written bytes, so a local one
            // is passed.
            unsigned char* out = params.GetLPBYTE();
            i2d_ASN1_OBJECT(object, &out);
        }
        // Sets m_algorithm as a side effect that extractInformation relies on; another curve
        // leaves it unchanged.
        if (nid == NID_X9_62_prime256v1)
            m_algorithm = ALGORITHM_EC_P256;
        else if (nid == NID_secp224r1)
            m_algorithm = ALGORITHM_EC_P224;
        else if (nid == NID_secp384r1)
            m_algorithm = ALGORITHM_EC_P384;
    }
    // No object identifier could be written, so OpenSSL encodes the parameters from the key
    // itself.
    if (params.GetLength() == 0)
    {
        const int n = i2d_KeyParams(getParsedKey(), nullptr);
        if (n > 0)
        {
            params.SetLength(n);
            unsigned char* out = params.GetLPBYTE();
            i2d_KeyParams(getParsedKey(), &out);
        }
    }
}

void PIVCertificateBody::setContainerName(CString name)
{
    m_containerName = name;
}

CString PIVCertificateBody::getContainerName()
{
    return m_containerName;
}

unsigned int PIVCertificateBody::getKeyAlgoId()
{
    return m_algorithm;
}
