// X.509 certificate object and attribute certificate on arbitrary DER.
#include <cstdint>
#include <vector>

#include <openssl/evp.h>

#include "Objects/CAttributeCertificate.h"
#include "Objects/CCertificate.h"
#include "P15Objects/AttributeCertificate/AttributeCertificate.h"
#include "Toolbox/CBuffer.h"

// Bit 0 of the first byte picks the class, 0 for a certificate and 1 for an attribute certificate;
// the remaining bytes are the DER. Results are mostly dropped, since making the calls on such
// input is the point.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool attributeCertificate = data[0] & 1;
    std::vector<unsigned char> der(data + 1, data + size);
    const unsigned char* p = der.empty() ? nullptr : der.data();
    unsigned int n = static_cast<unsigned int>(der.size());

    if (!attributeCertificate)
    {
        CCertificate::getCertificateSize(p, n);
        CCertificate cert(nullptr);
        CBuffer value(p, static_cast<int>(n));
        // Has to come before the getters without a p and n argument, which have only the object's
        // stored value to work from.
        cert.setValue(value);
        CBuffer out(0);
        cert.getID(out);
        cert.getModulus(out);
        cert.getPublicExponent(out);
        cert.getECPoint(out);
        cert.getECParams(out);
        _CRYPTO_DATE date;
        cert.getDateNotBefore(date);
        cert.getDateNotAfter(date);
        cert.getKeyUsage();
        // From here on the bytes are passed in with each call instead of being taken from the
        // object.
        cert.getCommonName(out, p, n);
        cert.isSmartCardLogonKeyUsage(p, n);
        // The returned array is the caller's to release; delete[] accepts null, so no check is
        // needed.
        delete[] cert.getNameType(p, n, 1);
        unsigned int modulusLength = 0;
        cert.getModulus(p, n, nullptr, &modulusLength);
        // The key is owned here too, and EVP_PKEY_free ignores null when no key could be read.
        EVP_PKEY_free(cert.getPublicKey(p, n));
    }
    else
    {
        AttributeCertificate ac(der);
        // The fields are read only after a successful parse.
        if (ac.isValid())
        {
            ac.getSignature();
            AttributeCertificateInfo info = ac.getInfo();
            info.getVersion();
            info.getSerial();
            info.getSerialString();
            info.getIssuer().getEntries();
            info.getIssuerValue();
            info.getSignature().getOidStr();
            ACValidity validity = info.getValidity();
            validity.getNotBefore();
            validity.getNotAfter();
            for (const ACAttribute& a : info.getAttributes())
            {
                a.getOid().getName();
            }
            for (const ACExtension& e : info.getExtensions())
            {
                e.getOid().getLongName();
                e.isCritical();
                e.getValue();
            }
            ACHolder holder = info.getHolder();
            holder.getValue();
            // Base certificate ID, entity name and object digest are each optional in a Holder,
            // yet all three are asked for, so the getters also meet absent ones.
            IssuerSerial base = holder.getHolderBaseCertId();
            base.getIssuer().getLabel();
            base.getSerial();
            base.getSerialString();
            base.getIssuerUid();
            holder.getHolderEntityName().getFirstEntry();
            ObjectDigestInfo odi = holder.getHolderObjectDigestInfo();
            odi.getDigestedObjectType();
            odi.getDigestAlgorithm().getNid();
            odi.getObjectDigest();
        }
        // Outside the validity check, so bytes the parser above rejected reach this object as
        // well.
        CAttributeCertificate object(nullptr);
        object.setValue(CBuffer(p, static_cast<int>(n)));
    }
    return 0;
}
