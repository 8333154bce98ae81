/*
 * Fills in and answers the PKCS#11 attributes of an X.509 certificate object by decoding its DER
 * bytes with OpenSSL. The FromDER methods work on bytes they are handed, while the instance
 * methods first fetch the stored CKA_VALUE and then take the same route. Decoding passes through
 * decodeCertificate, which trims the input to the size in its DER header and asks a mutex-guarded
 * cache shared by all certificate objects. A decoded X509 comes back as a counted reference that
 * the receiver must free. When a value is set it has to be stored first, because the modulus that
 * yields the default CKA_ID is read back from the stored attribute.
 */
#include "Objects/CCertificate.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "Objects/RsaMechanism.h"
#include "Toolbox/CSettingKey.h"
#include "Toolbox/CVelkaSettings.h"

namespace
{
// Stored as the label when a certificate offers no usable name, so that the label is still not
// empty.
const char kNullLabel[] = "{null}";

// The last certificates decoded, by their DER bytes. Building a token asks
// one certificate for its key, names, serial, dates and usages in turn, and
// each decode (the public key above all) costs far more than comparing the
// bytes. Users only read the shared X509 and free their own reference.
class DecodedCertificates
{
public:
    // Drops only the cache's own references; an X509 that a caller still holds stays alive until
    // that caller frees it.
    ~DecodedCertificates()
    {
        for (Entry& entry : m_entries)
            X509_free(entry.certificate);
    }

    // Returns a reference the caller must free, or null when the bytes do not parse. Entries are
    // kept most recently used first, and a failed parse leaves the list as it was.
    X509* decode(const unsigned char* der, unsigned int size)
    {
        // Held across lookup, parse and insertion, so two threads asking for the same bytes cannot
        // both add an entry, and no entry is evicted before the caller's reference has been taken.
        std::lock_guard<std::mutex> guard(m_mutex);
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].der.size() == size && memcmp(m_entries[i].der.data(), der, size) == 0)
            {
                // Moves entry i to the front and shifts those before it back by one: A B C D with
                // i = 2 becomes C A B D.
                std::rotate(m_entries.begin(), m_entries.begin() + static_cast<long>(i),
                            m_entries.begin() + static_cast<long>(i) + 1);
                // The extra reference belongs to the caller, so the certificate survives a later
                // eviction of its entry.
                X509_up_ref(m_entries.front().certificate);
                return m_entries.front().certificate;
            }
        // d2i_X509 advances the pointer it is given, so it gets a copy and der still marks the
        // start for the insertion below.
        const unsigned char* p = der;
        X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(size));
        if (certificate == nullptr)
            return nullptr;
        // Room is made only after a successful parse, so malformed input never pushes out a good
        // entry. The back of the list is the least recently used one.
        if (m_entries.size() == kKept)
        {
            X509_free(m_entries.back().certificate);
            m_entries.pop_back();
        }
        // The parse gave one reference; two are needed, one for the entry and one for the caller.
        X509_up_ref(certificate);
        m_entries.insert(m_entries.begin(), Entry{std::vector<unsigned char>(der, der + size), certificate});
        return certificate;
    }

private:
    // More than a card's key containers hold certificates.
    static constexpr size_t kKept = 8;
    struct Entry
    {
        // A copy of the bytes, since the caller's buffer may be gone by the next lookup.
        std::vector<unsigned char> der;
        X509* certificate;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// Decodes no further than both the DER header and the buffer allow.
X509* decodeCertificate(const unsigned char* der, unsigned int length)
{
    // Built on first use, which C++ makes thread-safe, and then shared for the life of the
    // process.
    static DecodedCertificates decoded;
    // Trimming also makes padded copies match: a 904-byte certificate in a 1024-byte buffer is
    // looked up by its 904 bytes alone.
    unsigned int size = CCertificate::getCertificateSize(der, length);
    if (size == 0)
        return nullptr;
    return decoded.decode(der, size);
}

// Loads CKA_VALUE into the caller's buffer and decodes it. The caller frees the result, which is
// null for an empty or malformed value.
X509* decodeValue(CCertificate* certificate, CBuffer& value)
{
    certificate->getValue(value);
    return decodeCertificate(value.GetLPBYTE(), static_cast<unsigned int>(value.GetLength()));
}

// Writes the DER encoding of a name; out ends up empty when the name is null or cannot be encoded.
void nameToBuffer(const X509_NAME* name, CBuffer& out)
{
    out.Empty();
    if (name == nullptr)
        return;
    unsigned char* der = nullptr;
    // Given a null pointer, OpenSSL allocates the output itself, hence the OPENSSL_free below,
    // which also accepts null after a failure.
    int len = i2d_X509_NAME(name, &der);
    if (len > 0 && der != nullptr)
        out.SetBuffer(der, len);
    OPENSSL_free(der);
}

// The DER name getName reads from a certificate, empty when it does not decode.
void nameFromDER(X509_NAME* (*getName)(const X509*), const unsigned char* der, unsigned int derLength,
                 CBuffer& out)
{
    out.Empty();
    X509* x = decodeCertificate(der, derLength);
    if (x == nullptr)
        return;
    // getName returns a pointer into x, so the name must be encoded before x is freed.
    nameToBuffer(getName(x), out);
    X509_free(x);
}

// Writes the magnitude big-endian, without sign or leading zero bytes: 65537 gives 01 00 01. Zero
// has no bytes at all and gives an empty buffer, as null does.
void bignumToBuffer(const BIGNUM* bn, CBuffer& out)
{
    out.Empty();
    if (bn == nullptr)
        return;
    int n = BN_num_bytes(bn);
    if (n <= 0)
        return;
    out.SetLength(n);
    BN_bn2bin(bn, out.GetLPBYTE());
}

// True for plain RSA keys only; a key declared as RSA-PSS has another base id and is refused.
bool isRsa(EVP_PKEY* key)
{
    return key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
}

// The certificate's named curve or explicit parameters as an EC group, or
// null when its key is not an EC key.
EC_GROUP* ecGroupOf(X509* x)
{
    // A borrowed pointer that belongs to x and must not be freed here, unlike the group this
    // function returns, which the caller frees.
    EVP_PKEY* key = X509_get0_pubkey(x);
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC)
        return nullptr;
    // The curve is taken from the parameters of the key's algorithm identifier, which hold either
    // an object identifier or a full parameter sequence.
    X509_PUBKEY* spki = X509_get_X509_PUBKEY(x);
    X509_ALGOR* algorithm = nullptr;
    if (spki == nullptr || !X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &algorithm, spki) || !algorithm)
        return nullptr;
    int type = 0;
    const void* value = nullptr;
    X509_ALGOR_get0(nullptr, &type, &value, algorithm);
    if (type == V_ASN1_OBJECT)
    {
        // An identifier OpenSSL does not know maps to NID_undef and gives null.
        int nid = OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(value));
        return nid != NID_undef ? EC_GROUP_new_by_curve_name(nid) : nullptr;
    }
    if (type == V_ASN1_SEQUENCE)
    {
        // For a sequence the string holds the whole encoding, tag and length included, so it can
        // be parsed as it stands.
        const ASN1_STRING* params = static_cast<const ASN1_STRING*>(value);
        const unsigned char* p = ASN1_STRING_get0_data(params);
        return d2i_ECPKParameters(nullptr, &p, ASN1_STRING_length(params));
    }
    return nullptr;
}

// Returns a zero-terminated copy that the caller releases with delete[]. A negative length counts
// as zero and gives an empty string, not null.
char* newString(const unsigned char* bytes, int length)
{
    if (length < 0)
        length = 0;
    char* s = new char[length + 1];
    if (length > 0)
        memcpy(s, bytes, length);
    s[length] = 0;
    return s;
}
} // namespace

// Registers the attribute types that setAttribute accepts once the object is initialized, then
// gives them their starting values.
CCertificate::CCertificate(ICardModuleBase* module)
    : CCryptoObject(module), m_certificateBuffer(nullptr), m_idSet(0), m_attributesFromCertificate(0)
{
    addValidAttribute(CKA_CERTIFICATE_TYPE);
    addValidAttribute(CKA_TRUSTED);
    addValidAttribute(CKA_SUBJECT);
    addValidAttribute(CKA_ID);
    addValidAttribute(CKA_ISSUER);
    addValidAttribute(CKA_SERIAL_NUMBER);
    addValidAttribute(CKA_VALUE);
    addValidAttribute(CKA_URL);
    addValidAttribute(CKA_HASH_OF_SUBJECT_PUBLIC_KEY);
    addValidAttribute(CKA_HASH_OF_ISSUER_PUBLIC_KEY);
    addValidAttribute(CKA_JAVA_MIDP_SECURITY_DOMAIN);

    m_attributes.setInteger(CKA_CLASS, CKO_CERTIFICATE);
    m_attributes.setInteger(CKA_CERTIFICATE_TYPE, CKC_X_509);
    m_attributes.setBool(CKA_TRUSTED, 0);
    m_attributes.setInteger(CKA_JAVA_MIDP_SECURITY_DOMAIN, 0);
    // These start with zero length, which setValue takes to mean "not supplied" when it decides
    // whether to derive issuer, subject and serial number.
    m_attributes.setAttribute(CAttribute(CKA_SUBJECT, nullptr, 0));
    m_attributes.setAttribute(CAttribute(CKA_ID, nullptr, 0));
    m_attributes.setAttribute(CAttribute(CKA_ISSUER, nullptr, 0));
    m_attributes.setAttribute(CAttribute(CKA_SERIAL_NUMBER, nullptr, 0));
    m_attributes.setAttribute(CAttribute(CKA_VALUE, nullptr, 0));
    m_attributes.setAttribute(CAttribute(CKA_URL, nullptr, 0));
    m_attributes.setAttribute(CAttribute(CKA_HASH_OF_SUBJECT_PUBLIC_KEY, nullptr, 0));
    m_attributes.setAttribute(CAttribute(CKA_HASH_OF_ISSUER_PUBLIC_KEY, nullptr, 0));

    // Read once per object, so a changed setting affects only certificates constructed afterwards.
    m_attributesFromCertificate = VelkaSettings.getBool(VelkaKeys::Pkcs11AttributeFromCertificate);
}

CCertificate::~CCertificate()
{
    delete[] m_certificateBuffer;
}

// The caller owns the returned copy, which uses the same card module.
CCardObject* CCertificate::clone()
{
    CCertificate* copy = new CCertificate(m_cardModule);
    copy->copyObject(this);
    return copy;
}

// Before initialization no type is refused here; afterwards the checks below apply. Setting
// CKA_VALUE also derives other attributes from the certificate before the base class gets the
// attribute.
unsigned int CCertificate::setAttribute(const CAttribute& attribute)
{
    unsigned int type = attribute.getType();
    if (isInitialize())
    {
        // Fixed once the object is initialized, whether or not it is modifiable. CKA_ID is not
        // among them.
        switch (type)
        {
        case CKA_CERTIFICATE_TYPE:
        case CKA_JAVA_MIDP_SECURITY_DOMAIN:
        case CKA_URL:
        case CKA_HASH_OF_SUBJECT_PUBLIC_KEY:
        case CKA_HASH_OF_ISSUER_PUBLIC_KEY:
        case CKA_VALUE:
        case CKA_SUBJECT:
            return kReadOnly;
        default:
            break;
        }
        // Issuer and serial number stay open to change only while the object is modifiable and not
        // trusted.
        if ((!isModifiable() || isTrusted()) &&
            (type == CKA_ISSUER || type == CKA_SERIAL_NUMBER || type == CKA_VALUE))
            return kReadOnly;
        // Tested last, so a fixed attribute is reported as read-only rather than as an invalid
        // type.
        if (!m_validAttributes.isAttributePresent(type))
            return kTypeInvalid;
    }

    // Reached only before initialization, because the switch above refuses CKA_VALUE afterwards.
    if (type == CKA_VALUE)
    {
        CBuffer value(0);
        attribute.asBuffer(value);
        // Must come before getModulus, which decodes the stored CKA_VALUE and not the local
        // buffer.
        m_attributes.setBuffer(CKA_VALUE, value);
        setSize(static_cast<unsigned int>(value.GetLength()));
        CBuffer modulus(0);
        getModulus(modulus);
        // Non-empty only when the value decodes and carries an RSA key.
        if (modulus.GetLength() > 0)
        {
            manageID(modulus);
            const unsigned char* der = value.GetLPBYTE();
            unsigned int derLength = static_cast<unsigned int>(value.GetLength());
            CBuffer part(0);
            getIssuerFromDER(part, der, derLength);
            setIssuer(part);
            getSubjectFromDER(part, der, derLength);
            setSubject(part);
            getSerialNumberFromDER(part, der, derLength);
            setSerialNumber(part);
        }
    }
    else if (type == CKA_ID)
    {
        // Marks the identifier as chosen by the caller, so manageID no longer replaces it with one
        // derived from the modulus.
        m_idSet = 1;
    }
    return CCryptoObject::setAttribute(attribute);
}

void CCertificate::setLabel(const CBuffer& label)
{
    CCryptoObject::setLabel(label);
}

// May read the card: if no identifier was set and the object has not been read, it is loaded
// first. The isCurrentlyReading test keeps a call made during that load from starting another one.
// The status of the read is ignored, and whatever is stored is returned.
void CCertificate::getID(CBuffer& id)
{
    if (!m_idSet && !isRead() && !isCurrentlyReading())
        readObject();
    readBuffer(CKA_ID, id);
}

bool CCertificate::isTrusted()
{
    return readBool(CKA_TRUSTED);
}

void CCertificate::getValue(CBuffer& value)
{
    readBuffer(CKA_VALUE, value);
}

void CCertificate::getIssuer(CBuffer& issuer)
{
    readBuffer(CKA_ISSUER, issuer);
}

void CCertificate::getSubject(CBuffer& subject)
{
    readBuffer(CKA_SUBJECT, subject);
}

void CCertificate::getSerialNumber(CBuffer& serial)
{
    readBuffer(CKA_SERIAL_NUMBER, serial);
}

// Fills date with ASCII digits, without terminators. It stays untouched when the certificate does
// not decode or the time has neither of the two forms below.
void CCertificate::readDate(bool notAfter, _CRYPTO_DATE& date)
{
    CBuffer value(0);
    X509* x = decodeValue(this, value);
    if (x == nullptr)
        return;
    const ASN1_TIME* t = notAfter ? X509_get0_notAfter(x) : X509_get0_notBefore(x);
    const unsigned char* s = t ? ASN1_STRING_get0_data(t) : nullptr;
    int len = t ? ASN1_STRING_length(t) : 0;
    // This form begins with a four-digit year: 20500131120000Z gives 2050, 01 and 31. The length
    // test guarantees the eight digits that are copied.
    if (s != nullptr && ASN1_STRING_type(t) == V_ASN1_GENERALIZEDTIME && len >= 8)
    {
        memcpy(date.year, s, 4);
        memcpy(date.month, s + 4, 2);
        memcpy(date.day, s + 6, 2);
    }
    else if (s != nullptr && ASN1_STRING_type(t) == V_ASN1_UTCTIME && len >= 6)
    {
        int yy = (s[0] - '0') * 10 + (s[1] - '0');
        const char* century = (yy <= 69) ? "20" : "19";
        date.year[0] = static_cast<CK_CHAR>(century[0]);
        date.year[1] = static_cast<CK_CHAR>(century[1]);
        date.year[2] = s[0];
        date.year[3] = s[1];
        memcpy(date.month, s + 2, 2);
        memcpy(date.day, s + 4, 2);
    }
    X509_free(x);
}

void CCertificate::getDateNotBefore(_CRYPTO_DATE& date)
{
    readDate(false, date);
}

void CCertificate::getDateNotAfter(_CRYPTO_DATE& date)
{
    readDate(true, date);
}

// The result is empty when the value does not decode or has no key usage extension.
std::vector<CCertificate::KeyUsage> CCertificate::getKeyUsage()
{
    std::vector<KeyUsage> usages;
    CBuffer value(0);
    getValue(value);
    getKeyUsageFromDER(usages, value.GetLPBYTE(), static_cast<unsigned int>(value.GetLength()));
    return usages;
}

// On an initialized object, a true value also makes setAttribute refuse a new issuer or serial
// number.
void CCertificate::setTrusted(short value)
{
    writeBool(CKA_TRUSTED, value);
}

// An identifier set here takes precedence over the one derived from the modulus, even if the value
// is set later.
void CCertificate::setID(const CBuffer& id)
{
    m_idSet = 1;
    m_attributes.setBuffer(CKA_ID, id);
}

void CCertificate::setSubject(const CBuffer& subject)
{
    m_attributes.setBuffer(CKA_SUBJECT, subject);
}

void CCertificate::setIssuer(const CBuffer& issuer)
{
    m_attributes.setBuffer(CKA_ISSUER, issuer);
}

void CCertificate::setSerialNumber(const CBuffer& serial)
{
    m_attributes.setBuffer(CKA_SERIAL_NUMBER, serial);
}

// Does none of setAttribute's read-only checks. Issuer, subject and serial number already present
// are kept unless the setting read in the constructor says that the certificate prevails.
void CCertificate::setValue(const CBuffer& value)
{
    // Stored first because getModulus below reads it back.
    m_attributes.setBuffer(CKA_VALUE, value);
    CBuffer modulus(0);
    getModulus(modulus);
    if (modulus.GetLength() > 0)
        manageID(modulus);
    setSize(static_cast<unsigned int>(value.GetLength()));

    const unsigned char* der = value.GetLPBYTE();
    unsigned int derLength = static_cast<unsigned int>(value.GetLength());
    CBuffer stored(0), derived(0);

    getIssuer(stored);
    // With the setting off, a stored issuer stays and an empty one is filled in; with it on, the
    // certificate's issuer replaces it. Subject and serial number follow the same rule.
    if (m_attributesFromCertificate || stored.GetLength() == 0)
    {
        getIssuerFromDER(derived, der, derLength);
        setIssuer(derived);
    }
    getSubject(stored);
    if (m_attributesFromCertificate || stored.GetLength() == 0)
    {
        getSubjectFromDER(derived, der, derLength);
        setSubject(derived);
    }
    getSerialNumber(stored);
    if (m_attributesFromCertificate || stored.GetLength() == 0)
    {
        getSerialNumberFromDER(derived, der, derLength);
        setSerialNumber(derived);
    }

    // A label that is already there is kept whatever the setting.
    CBuffer label(0);
    getLabel(label);
    if (label.GetLength() == 0)
        extractLabel(value);
}

// Takes the label from the subject, which the final 0 passed to getNameType selects.
void CCertificate::extractLabel(const CBuffer& value)
{
    char* name = getNameType(value.GetLPBYTE(), static_cast<unsigned int>(value.GetLength()), 0);
    const char* text = name ? name : kNullLabel;
    CBuffer label(reinterpret_cast<const unsigned char*>(text), static_cast<int>(strlen(text)));
    m_attributes.setBuffer(CKA_LABEL, label);
    // Frees name and not text, because text may point at the constant; delete[] accepts the null
    // that name holds then.
    delete[] name;
}

// Can be called twice, first with a null out to learn the size. If out is null or too small
// nothing is written and *length receives the size needed, 256 for a 2048-bit key. A key that is
// not RSA sets *length to 0, but a certificate that does not decode leaves it unchanged, so
// callers should start it at 0.
void CCertificate::getModulus(const unsigned char* der, unsigned int derLength, unsigned char* out,
                              unsigned int* length)
{
    if (length == nullptr)
        return;
    X509* x = decodeCertificate(der, derLength);
    if (x == nullptr)
        return;
    EVP_PKEY* key = X509_get0_pubkey(x);
    BIGNUM* n = nullptr;
    // n starts as null, so OpenSSL allocates the number and it has to be freed below.
    if (isRsa(key) && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) && n != nullptr)
    {
        unsigned int needed = static_cast<unsigned int>(BN_num_bytes(n));
        if (out != nullptr && *length >= needed)
            BN_bn2bin(n, out);
        *length = needed;
    }
    else
    {
        *length = 0;
    }
    BN_free(n);
    X509_free(x);
}

// exponent changes only when the certificate decodes and its key is RSA.
void CCertificate::getPublicExponent(CBuffer& exponent, const unsigned char* der, unsigned int derLength)
{
    X509* x = decodeCertificate(der, derLength);
    if (x == nullptr)
        return;
    EVP_PKEY* key = X509_get0_pubkey(x);
    BIGNUM* e = nullptr;
    if (isRsa(key) && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) && e != nullptr)
        bignumToBuffer(e, exponent);
    BN_free(e);
    X509_free(x);
}

// Asks for the size, then fills the buffer. The result is empty for a key that is not RSA or a
// value that does not decode.
void CCertificate::getModulus(CBuffer& modulus)
{
    modulus.Empty();
    CBuffer value(0);
    getValue(value);
    unsigned int derLength = static_cast<unsigned int>(value.GetLength());
    // Starting at zero matters: the sized form does not touch it when decoding fails, and zero
    // then ends the method.
    unsigned int length = 0;
    getModulus(value.GetLPBYTE(), derLength, nullptr, &length);
    if (length == 0)
        return;
    modulus.SetLength(static_cast<int>(length));
    getModulus(value.GetLPBYTE(), derLength, modulus.GetLPBYTE(), &length);
}

void CCertificate::getPublicExponent(CBuffer& exponent)
{
    CBuffer value(0);
    getValue(value);
    getPublicExponent(exponent, value.GetLPBYTE(), static_cast<unsigned int>(value.GetLength()));
}

void CCertificate::getSubjectFromDER(CBuffer& subject, const unsigned char* der, unsigned int derLength)
{
    nameFromDER(X509_get_subject_name, der, derLength, subject);
}

void CCertificate::getIssuerFromDER(CBuffer& issuer, const unsigned char* der, unsigned int derLength)
{
    nameFromDER(X509_get_issuer_name, der, derLength, issuer);
}

// Gives the bare big-endian magnitude, without DER tag, length or padding: content bytes 00 8F 12
// become 8F 12.
void CCertificate::getSerialNumberFromDER(CBuffer& serial, const unsigned char* der, unsigned int derLength)
{
    serial.Empty();
    X509* x = decodeCertificate(der, derLength);
    if (x == nullptr)
        return;
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get_serialNumber(x), nullptr);
    bignumToBuffer(bn, serial);
    BN_free(bn);
    X509_free(x);
}

// Takes the first common name in the subject and leaves name empty if there is none. Text beyond
// 4095 bytes is cut off to fit the buffer and its terminator.
void CCertificate::getCommonName(CBuffer& name, const unsigned char* der, unsigned int derLength)
{
    name.Empty();
    X509* x = decodeCertificate(der, derLength);
    if (x == nullptr)
        return;
    char text[4096] = {0};
    int len = X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, text, sizeof(text));
    if (len > 0)
        name.SetBuffer(reinterpret_cast<unsigned char*>(text), static_cast<int>(strlen(text)));
    X509_free(x);
}

void CCertificate::getKeyUsageFromDER(std::vector<KeyUsage>& usages, const unsigned char* der,
                                      unsigned int derLength)
{
    X509* x = decodeCertificate(der, derLength);
    if (x == nullptr)
    {
        usages.clear();
        return;
    }
    ASN1_BIT_STRING* bits =
        static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(x, NID_key_usage, nullptr, nullptr));
    if (bits == nullptr)
    {
        usages.clear();
    }
    else
    {
        // The enumerators double as bit numbers in the extension, where bit 0 is the top bit of
        // the first byte: A0 has bits 0 and 2 set. Bits past the end of a short string read as
        // zero.
        for (int bit = digitalSignature; bit <= decipherOnly; ++bit)
            if (ASN1_BIT_STRING_get_bit(bits, bit))
                usages.push_back(static_cast<KeyUsage>(bit));
        ASN1_BIT_STRING_free(bits);
    }
    X509_free(x);
}

// Finds a display name for the subject, or for the issuer when that argument is non-zero. It
// returns a string the caller releases with delete[], or null when neither the name nor the
// alternative names offer one.
char* CCertificate::getNameType(const unsigned char* der, unsigned int derLength, short issuer)
{
    X509* x = decodeCertificate(der, derLength);
    if (x == nullptr)
        return nullptr;
    char* result = nullptr;
    const X509_NAME* name = issuer ? X509_get_issuer_name(x) : X509_get_subject_name(x);
    // In order of preference; the first kind present wins, even if its text is empty.
    const int order[] = {NID_commonName, NID_organizationalUnitName, NID_organizationName};
    for (int nid : order)
    {
        // The -1 starts the search at the beginning, so the first entry of this kind is used.
        int pos = X509_NAME_get_index_by_NID(name, nid, -1);
        if (pos < 0)
            continue;
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, pos));
        // Copied because the entry belongs to x, which is freed before the method returns.
        result = newString(ASN1_STRING_get0_data(data), ASN1_STRING_length(data));
        break;
    }
    if (result == nullptr)
    {
        int nid = issuer ? NID_issuer_alt_name : NID_subject_alt_name;
        GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, nid, nullptr, nullptr));
        if (names != nullptr)
        {
            // Runs from last to first, so the last e-mail address that converts is the one used.
            for (int i = sk_GENERAL_NAME_num(names) - 1; i >= 0 && result == nullptr; --i)
            {
                const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
                if (gn->type != GEN_EMAIL)
                    continue;
                unsigned char* utf8 = nullptr;
                // Allocates utf8 on success; on failure the length is negative, utf8 stays null
                // and the search goes on.
                int len = ASN1_STRING_to_UTF8(&utf8, gn->d.rfc822Name);
                if (len >= 0)
                    result = newString(utf8, len);
                OPENSSL_free(utf8);
            }
            GENERAL_NAMES_free(names);
        }
    }
    X509_free(x);
    return result;
}

// Gives outside callers access to the shared cache. They must free the result and only read it,
// since others may hold the same X509.
X509* CCertificate::decode(const unsigned char* der, unsigned int derLength)
{
    return decodeCertificate(der, derLength);
}

EVP_PKEY* CCertificate::getPublicKey(const unsigned char* der, unsigned int derLength)
{
    X509* x = decodeCertificate(der, derLength);
    if (x == nullptr)
        return nullptr;
    // Takes a reference of its own, so the key outlives x; the caller releases it with
    // EVP_PKEY_free.
    EVP_PKEY* key = X509_get_pubkey(x);
    X509_free(x);
    return key;
}

// Goes through getID, so it too may read the card.
void CCertificate::manageGetId(CBuffer& id)
{
    getID(id);
}

// Does not set m_idSet, so a later value with another modulus derives a new identifier, while one
// set explicitly stays.
void CCertificate::manageID(CBuffer& modulus)
{
    if (m_idSet)
        return;
    // The same identifier as the key of that modulus, so that the two pair.
    m_attributes.setBuffer(CKA_ID, RsaMechanism::idOfModulus(modulus));
}

void CCertificate::UpdateIDFromKeyId(CRSAPublicKey*) {}

// True only if the extended key usage lists Microsoft smart card logon by name; a certificate
// without that extension gives false.
bool CCertificate::isSmartCardLogonKeyUsage(const unsigned char* der, unsigned int derLength)
{
    X509* x = decodeCertificate(der, derLength);
    if (x == nullptr)
        return false;
    bool found = false;
    EXTENDED_KEY_USAGE* usages =
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr));
    if (usages != nullptr)
    {
        for (int i = 0; i < sk_ASN1_OBJECT_num(usages) && !found; ++i)
            found = OBJ_obj2nid(sk_ASN1_OBJECT_value(usages, i)) == NID_ms_smartcard_login;
        EXTENDED_KEY_USAGE_free(usages);
    }
    X509_free(x);
    return found;
}

// Gives the public point in uncompressed form, 04 followed by X and Y, which is 65 bytes on P-256.
// It is empty when the key is not an EC key or the point cannot be decoded.
void CCertificate::getECPoint(CBuffer& point)
{
    point.Empty();
    CBuffer value(0);
    X509* x = decodeValue(this, value);
    if (x == nullptr)
        return;
    EC_GROUP* group = ecGroupOf(x);
    X509_PUBKEY* spki = X509_get_X509_PUBKEY(x);
    const unsigned char* raw = nullptr;
    int rawLength = 0;
    if (group != nullptr && X509_PUBKEY_get0_param(nullptr, &raw, &rawLength, nullptr, spki))
    {
        EC_POINT* p = EC_POINT_new(group);
        // Decoding and encoding again turns a compressed point into the uncompressed form and
        // rejects one that is not on the curve.
        if (p != nullptr && EC_POINT_oct2point(group, p, raw, static_cast<size_t>(rawLength), nullptr))
        {
            // With a null buffer this only returns the size needed; the second call writes the
            // bytes.
            size_t n = EC_POINT_point2oct(group, p, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr);
            if (n > 0)
            {
                point.SetLength(static_cast<int>(n));
                EC_POINT_point2oct(group, p, POINT_CONVERSION_UNCOMPRESSED, point.GetLPBYTE(), n, nullptr);
            }
        }
        EC_POINT_free(p);
    }
    EC_GROUP_free(group);
    X509_free(x);
}

// Gives the DER object identifier of a named curve, ten bytes for P-256 (06 08 and eight more), or
// else the explicit parameters. It is empty when there is no usable EC key.
void CCertificate::getECParams(CBuffer& params)
{
    params.Empty();
    CBuffer value(0);
    X509* x = decodeValue(this, value);
    if (x == nullptr)
        return;
    EC_GROUP* group = ecGroupOf(x);
    if (group != nullptr)
    {
        unsigned char* der = nullptr;
        int len = 0;
        int nid = EC_GROUP_get_curve_name(group);
        if (nid != NID_undef)
            len = i2d_ASN1_OBJECT(OBJ_nid2obj(nid), &der);
        else
            len = i2d_ECPKParameters(group, &der);
        if (len > 0 && der != nullptr)
            params.SetBuffer(der, len);
        OPENSSL_free(der);
        EC_GROUP_free(group);
    }
    X509_free(x);
}

// Returns the total size, header included, or 0 when the header is not an acceptable DER sequence.
// It reads up to six bytes without knowing the buffer's length, so the caller must guarantee they
// exist. Header 30 82 03 84 has two length bytes worth 900, plus four of header, which makes 904.
unsigned int CCertificate::getCertificateSize(const unsigned char* der)
{
    if (der == nullptr || der[0] != 0x30)
        return 0;
    unsigned int first = der[1];
    if (first <= 0x7F)
        return first + 2;
    // 80 is the indefinite form, which DER forbids; above 84 the length would take more than four
    // bytes.
    if (first == 0x80 || first > 0x84)
        return 0;
    unsigned int count = first & 0x7F;
    // Wider than the result so that adding the header cannot wrap: four FF bytes plus 6 make
    // 4294967301, which is refused below.
    unsigned long long length = 0;
    for (unsigned int i = 0; i < count; ++i)
        length = (length << 8) | der[2 + i];
    length += 2 + count;
    return length > 0xFFFFFFFFull ? 0 : static_cast<unsigned int>(length);
}

// Bounded form for buffers of known length; it returns 0 unless the whole certificate fits in
// them.
unsigned int CCertificate::getCertificateSize(const unsigned char* der, unsigned int length)
{
    if (der == nullptr || length < 2)
        return 0;
    unsigned int first = der[1];
    // Makes sure the length bytes themselves are present before the other form reads them: 82
    // needs at least 4 bytes in the buffer.
    if (first >= 0x81 && first <= 0x84 && length < 2 + (first & 0x7F))
        return 0;
    unsigned int size = getCertificateSize(der);
    // A declared size beyond the buffer means a truncated certificate: 904 is accepted in 1024
    // bytes but gives 0 in 800.
    return size <= length ? size : 0;
}
