// The minidriver profile reads the virtual card's containers through the
// private pcscd: the key list, the certificate data objects and the file
// directory become the logical card view.
#include "Cryptoki/CryptokiTypes.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "MsftCertificateObject.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CKeyPair.h"
#include "Objects/CPrivateKey.h"
#include "card/MsftCardFixture.h"
#include "objects/CSelfSignedCertificate.h"

#include <map>

using minidrivercard::MinidriverCardDescription;
using pcsctest::Bytes;

namespace
{

// Places two certificates and one directory entry on the virtual card, lets the profile initialize
// itself, and checks the logical card view that results. The description has to be complete before
// insert, which builds the card from it. The view is read by container first and then walked as a
// flat list of objects.
class MsftDiscoveryOnCardTest : public MsftCardFixture
{
};

TEST_F(MsftDiscoveryOnCardTest, ContainersKeysAndCertificatesOfTheCard)
{
    // Slots 01 RSA-2048, 02 RSA-1024, 03 P-256; the first container's
    // certificate at the tag base, a listed one as mscp/ksc05.
    const CSelfSignedCertificate exchange(CSelfSignedCertificate::RSA_KEY);
    const CSelfSignedCertificate listed(CSelfSignedCertificate::EC_KEY);
    MinidriverCardDescription description;
    description.piv.objects[0xFE0100] = msfttest::certificateObject(exchange.der());
    description.piv.objects[0xFE0205] = msfttest::certificateObject(listed.der());
    // The directory is already part of the description; the writes below index it without resizing
    // it.
    Bytes& directory = description.files[0x15];
    directory[1] = 1;
    // The entry starts at offset 4: 35 is 0x30 plus the number 5, and F8 05 encodes the path
    // mscp/ksc05.
    directory[4] = 0x35;
    directory[6] = 0xF8;
    directory[7] = 0x05;
    insert(description);
    ASSERT_EQ(m_module->_selectApplication(), 0u);
    ASSERT_EQ(m_module->instanciatePersoDesc(), 0u);
    MSFTPersonalisationDesc* profile = m_module->getMSFTPersoDesc();
    ASSERT_EQ(profile->initialize(m_module.get(), 0), 0u);

    CLogicalCardView* view = profile->getLogicalCardView();
    // The listed certificate 05 has no key slot and adds no container, though it shows up among
    // the objects below.
    EXPECT_EQ(view->countContainer(), 3);
    CKeyContainer* first = view->getContainer(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->getExchangeKey(), nullptr);
    ASSERT_NE(first->getExchangeCertificate(), nullptr);
    // The modulus is counted in bytes, the key in bits: 256 * 8 is 2048.
    EXPECT_EQ(first->getExchangeKey()->getPrivateKey()->getSize(), exchange.modulus().size() * 8);
    std::map<unsigned long, int> counts;
    std::map<Bytes, int> certificateIds;
    for (CCryptoObject* object = view->getAllObject(); object != nullptr; object = view->getNextObject())
    {
        ++counts[object->getObjectClass()];
        if (object->getObjectClass() != CKO_CERTIFICATE)
            continue;
        CBuffer id(0);
        object->getID(id);
        ++certificateIds[Bytes(id.GetLPBYTE(), id.GetLPBYTE() + id.GetLength())];
    }
    EXPECT_EQ(counts[CKO_PRIVATE_KEY], 3);
    EXPECT_EQ(counts[CKO_PUBLIC_KEY], 3);
    // The count of 1 for each ID shows that neither certificate was loaded twice.
    EXPECT_EQ(certificateIds, (std::map<Bytes, int>{{{0x00}, 1}, {{0x05}, 1}}));
}

} // namespace
