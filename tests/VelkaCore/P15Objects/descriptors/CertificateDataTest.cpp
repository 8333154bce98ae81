/*
 * Feeds hand-built DER entries to the certificate and data object descriptors and checks both
 * directions of the mapping. Reading decodes an entry and lets InitFromP15ToP11 fill the card
 * object behind the descriptor, while writing calls GetP15Content and searches the bytes for
 * expected fragments. Each descriptor holds a pointer to a local object declared before it, so
 * results are checked on that object. File paths matter most: a read takes the EFID from the
 * path's last two octets, and a write emits just those two.
 */
#include "P15TestSupport.h"

#include <memory>

#include "Objects/CAttributeCertificate.h"
#include "Objects/CCardData.h"
#include "Objects/CCertificate.h"
#include "P15Objects/CP15AttributeCertificateObject.h"
#include "P15Objects/CP15CardDataObject.h"
#include "P15Objects/CP15X509CertificateObject.h"
#include "asn1/CertificateChoice.h"
#include "asn1/DataContainerObjectDO.h"

namespace
{

// Builds three parts in order: common attributes, a SEQUENCE holding the identifier, and the [1]
// element whose inner SEQUENCE carries the value. The caller's value sits one level deeper than
// the [1] tag, so it may be a path or any other choice.
Bytes x509Entry(const Bytes& id, const Bytes& value)
{
    return seq({commonAttributes("Cert", {0x06, 0x40}), seq({tlv(0x04, id)}), tlv(0xA1, seq({value}))});
}

Bytes pathValue(const Bytes& path)
{
    return seq({tlv(0x04, path)});
}

// The descriptor is temporary, but the certificate belongs to the caller and keeps what was read.
// The choice is checked with EXPECT because a fatal gtest assertion cannot be used in a function
// that returns a value.
unsigned int readX509(CCertificate& certificate, const Bytes& entry)
{
    CP15X509CertificateObject descriptor(&certificate);
    CAsn1Value<CertificateChoice_t> record = decoded<CertificateChoice_t>(asn_DEF_CertificateChoice, entry);
    EXPECT_EQ(CertificateChoice_PR_x509Certificate, record->present);
    return descriptor.InitFromP15ToP11(&record->choice.x509Certificate);
}

// A certificate whose identifier comes from its module.
class CComputedIdCertificate : public CCertificate
{
public:
    CComputedIdCertificate() : CCertificate(nullptr) {}
    void manageGetId(CBuffer& id) override { id = CBuffer(CString("C0FFEE")); }
};

} // namespace

TEST(CertificateDescriptors, PathGivesTheEfid)
{
    struct Case
    {
        Bytes value;
        // 0x1111 is the number set before the read, so expecting it means the entry gave no usable
        // path and the old EFID stayed.
        unsigned int efid;
    } cases[] = {
        {pathValue({0x3F, 0x00, 0x50, 0x15, 0x43, 0x01}), 0x4301},
        {pathValue({0x43, 0x02}), 0x4302},
        {pathValue({0x43}), 0x1111},                                                             // one octet
        {seq({tlv(0xA1, cat({tlv(0x4F, Bytes{0xA0}), tlv(0x04, Bytes{0x43, 0x01})}))}), 0x1111}, // appFileRef
        {tlv(0xA0, seq({tlv(0x02, Bytes{0x01})})), 0x1111}, // direct value
    };
    for (const Case& c : cases)
    {
        CCertificate certificate(nullptr);
        certificate.setEFID(0x1111);
        // A value set beforehand must be gone after the read, even in the cases where the EFID is
        // kept.
        certificate.setValue(CBuffer(CString("3003020101")));
        ASSERT_EQ(0u, readX509(certificate, x509Entry({0x11, 0x22}, c.value)));
        EXPECT_EQ(c.efid, certificate.getEFID());
        CBuffer value(0);
        certificate.getValue(value);
        EXPECT_EQ(0, value.GetLength());
        CBuffer id(0);
        certificate.getID(id);
        EXPECT_EQ((Bytes{0x11, 0x22}), bytesOf(id));
    }
}

TEST(CertificateDescriptors, X509EntryIsWrittenWithItsFileAndIdentifier)
{
    CComputedIdCertificate certificate;
    certificate.setEFID(0x4301);
    CP15X509CertificateObject descriptor(&certificate);
    CBuffer content(0);
    ASSERT_EQ(0u, descriptor.GetP15Content(content));
    Bytes out = bytesOf(content);
    EXPECT_EQ(0x30, out[0]);
    // Nested lengths around the two-octet path: 04 02 43 01 is four octets, 30 04 makes six, 30 06
    // makes eight, hence A1 08.
    EXPECT_TRUE(contains(out, Bytes{0xA1, 0x08, 0x30, 0x06, 0x30, 0x04, 0x04, 0x02, 0x43, 0x01}));
    // The identifier was never set on the certificate; it comes from the manageGetId override.
    EXPECT_TRUE(contains(out, seq({tlv(0x04, Bytes{0xC0, 0xFF, 0xEE})})));
    CBuffer id(0);
    certificate.getID(id);
    EXPECT_EQ((Bytes{0xC0, 0xFF, 0xEE}), bytesOf(id));

    // Read back into a new certificate: the same file and identifier.
    CCertificate again(nullptr);
    ASSERT_EQ(0u, readX509(again, out));
    EXPECT_EQ(0x4301u, again.getEFID());
    EXPECT_EQ(0x3400u, descriptor.getObjectKind());
    // The clone comes back as a raw pointer that the caller must delete.
    std::unique_ptr<CObjectDesc> clone(descriptor.clone());
    EXPECT_NE(nullptr, dynamic_cast<CP15X509CertificateObject*>(clone.get()));
}

TEST(CertificateDescriptors, AttributeCertificateEntry)
{
    // The [0] tag takes the place of the outer SEQUENCE tag and selects the attribute certificate
    // choice, so the three parts follow it directly.
    Bytes entry = tlv(0xA0, cat({commonAttributes("AC", {0x07, 0x00}), seq({tlv(0x04, Bytes{0x77})}),
                                 tlv(0xA1, seq({pathValue({0x3F, 0x00, 0x43, 0x10})}))}));
    CAttributeCertificate certificate(nullptr);
    CP15AttributeCertificateObject descriptor(&certificate);
    CAsn1Value<CertificateChoice_t> record = decoded<CertificateChoice_t>(asn_DEF_CertificateChoice, entry);
    ASSERT_EQ(CertificateChoice_PR_x509AttributeCertificate, record->present);
    ASSERT_EQ(0u, descriptor.InitFromP15ToP11(&record->choice.x509AttributeCertificate));
    EXPECT_EQ(0x4310u, certificate.getEFID());

    CBuffer content(0);
    ASSERT_EQ(0u, descriptor.GetP15Content(content));
    Bytes out = bytesOf(content);
    EXPECT_EQ(0xA0, out[0]);
    // Identifier of zero octets, whatever the certificate's.
    EXPECT_TRUE(contains(out, Bytes{0x30, 0x02, 0x04, 0x00, 0xA1}));
    // Four path octets were read, 3F 00 43 10, and two are written.
    EXPECT_TRUE(contains(out, Bytes{0x04, 0x02, 0x43, 0x10}));
    EXPECT_EQ(0x3400u, descriptor.getObjectKind());
}

TEST(CertificateDescriptors, DataObjectIdentifierAndApplication)
{
    Bytes entry = seq({commonAttributes("CSP", {0x06, 0x40}),
                       seq({tlv(0x0C, text("CSP")), tlv(0x06, Bytes{0x2A, 0x03}), tlv(0x04, Bytes{0x01})}),
                       tlv(0xA1, seq({tlv(0x04, Bytes{0x3F, 0x00, 0x50, 0x15, 0x50, 0x77})}))});
    CCardData data(nullptr);
    CP15CardDataObject descriptor(&data);
    CAsn1Value<DataContainerObjectDO_t> record =
        decoded<DataContainerObjectDO_t>(asn_DEF_DataContainerObjectDO, entry);
    ASSERT_EQ(0u, descriptor.InitFromP15ToP11(record.get()));
    CBuffer oid(0);
    data.getObjectID(oid);
    // The identifier is the OCTET STRING 01, not the OBJECT IDENTIFIER 2A 03 that precedes it in
    // the entry.
    EXPECT_EQ((Bytes{0x01}), bytesOf(oid));
    CBuffer name(0);
    data.getApplicationName(name);
    EXPECT_EQ(text("CSP"), bytesOf(name));
    EXPECT_EQ(0x5077u, data.getEFID());

    CBuffer content(0);
    ASSERT_EQ(0u, descriptor.GetP15Content(content));
    Bytes out = bytesOf(content);
    // The SEQUENCE length covers just the name and the identifier, so this match also shows that
    // the OBJECT IDENTIFIER is not written back.
    EXPECT_TRUE(contains(out, seq({tlv(0x0C, text("CSP")), tlv(0x04, Bytes{0x01})})));
    EXPECT_TRUE(contains(out, tlv(0xA1, seq({tlv(0x04, Bytes{0x50, 0x77})}))));

    // An object without name or identifier writes both empty.
    CCardData empty(nullptr);
    empty.setEFID(0x5001);
    CP15CardDataObject emptyDescriptor(&empty);
    ASSERT_EQ(0u, emptyDescriptor.GetP15Content(content));
    EXPECT_TRUE(contains(bytesOf(content), Bytes{0x30, 0x04, 0x0C, 0x00, 0x04, 0x00}));
}
