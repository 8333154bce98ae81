/*
 * Runs CKeyPair::setCertificate against a fake card, profile and reader, and checks what it leaves
 * in the key container, in the logical card view and in the sequence of card operations. The fakes
 * share one recorder, so a trace shows the order of calls across all layers. The key specification
 * of the private half picks the container slot. From there a call takes one of three routes:
 * create when the slot is empty, rewrite in place when it is filled, remove when the bytes are
 * null.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Objects/CKeyPair.h"
#include "TestHex.h"
#include "Toolbox/CAPDUResponse.h"
#include "objects/CCallRecorder.h"
#include "objects/CFakeCardModule.h"
#include "objects/CFakePersoDesc.h"
#include "objects/CFakePrivateKey.h"
#include "objects/CFakePublicKey.h"
#include "objects/CFakeReader.h"
#include "objects/CSelfSignedCertificate.h"

namespace
{

typedef std::vector<std::string> Calls;
using velkatest::Bytes;

// A certificate of the module's class whose card hooks record themselves;
// creating its value answers a scripted status.
class RecordingCertificate : public CCertificate
{
public:
    // The recorder is borrowed and must outlive the certificate. The default status 0 lets a
    // certificate made without a script succeed.
    RecordingCertificate(ICardModuleBase* module, CCallRecorder* recorder, unsigned int createStatus = 0)
        : CCertificate(module), m_recorder(recorder), m_createStatus(createStatus)
    {
    }
    // Does not call the base class, so the scripted status is all the caller learns about the
    // write.
    unsigned int createObjectValue() override
    {
        recordCall(m_recorder, "certificate.createObjectValue");
        return m_createStatus;
    }
    unsigned int removeObject() override
    {
        recordCall(m_recorder, "certificate.removeObject");
        return 0;
    }
    // Unlike the other two hooks this one goes on to the base class, so the real update logic
    // runs. The flag becomes part of the recorded name: any nonzero force is logged as "(1)".
    unsigned int updateObject(short force) override
    {
        recordCall(m_recorder, std::string("certificate.updateObject(") + (force ? "1" : "0") + ")");
        return CCertificate::updateObject(force);
    }

private:
    CCallRecorder* m_recorder;
    unsigned int m_createStatus;
};

// Copies the value into a vector so that gtest can compare it and print differences byte by byte.
Bytes valueOf(CCertificate* certificate)
{
    CBuffer value(0);
    certificate->getValue(value);
    return Bytes(value.GetLPBYTE(), value.GetLPBYTE() + value.GetLength());
}

// Builds the string from the explicit length, so the label needs no terminating zero.
std::string labelOf(CCryptoObject* object)
{
    CBuffer label(0);
    object->getLabel(label);
    return std::string(reinterpret_cast<const char*>(label.GetLPBYTE()),
                       static_cast<size_t>(label.GetLength()));
}

// A card with its PKCS#15 profile, a container and a pair of the given key
// specification (1 exchange, 2 signature) in it.
class KeyPairCertificateTest : public ::testing::Test
{
protected:
    // Members are initialised in declaration order: the recorder comes first because the others
    // take its address, and the pair last because it points to both halves.
    KeyPairCertificateTest()
        : reader(&recorder), module(&reader, nullptr, &recorder), profile(&module, &recorder),
          container(&module), privateKey(&module), publicKey(&module), pair(&module, &privateKey, &publicKey)
    {
        // The profile needs the module in its constructor, so the link back to it can only be set
        // here.
        module.setPersoDesc(&profile);
        // The lambda reads createStatus each time it makes a certificate, so a test may still
        // change the status after the fixture is built.
        profile.setCertificateFactory([this]()
                                      { return new RecordingCertificate(&module, &recorder, createStatus); });
    }

    CLogicalCardView* view() { return profile.getLogicalCardView(); }

    // A stored certificate of the slot, with a file on the card.
    RecordingCertificate* storedCertificate(const Bytes& der, unsigned int efid)
    {
        RecordingCertificate* certificate = new RecordingCertificate(&module, &recorder);
        certificate->setValue(CBuffer(der.data(), static_cast<int>(der.size())));
        certificate->setEFID(efid);
        view()->addObject(certificate);
        return certificate;
    }

    // Built on first use and then shared by the tests that follow in the process. The true
    // argument is what sets it apart from the plain one: storing this certificate is expected to
    // report smart card logon as 1.
    static const CSelfSignedCertificate& logonCertificate()
    {
        static CSelfSignedCertificate certificate(CSelfSignedCertificate::RSA_KEY, true, "Logon Holder");
        return certificate;
    }
    // The counterpart for which the profile must report smart card logon as 0.
    static const CSelfSignedCertificate& plainCertificate()
    {
        static CSelfSignedCertificate certificate(CSelfSignedCertificate::RSA_KEY, false, "Plain Holder");
        return certificate;
    }

    CCallRecorder recorder;
    CFakeReader reader;
    CFakeCardModule module;
    CFakePersoDesc profile;
    CKeyContainer container;
    CFakePrivateKey privateKey;
    CFakePublicKey publicKey;
    CKeyPair pair;
    // Answer of the next certificate the factory makes; set it before calling setCertificate.
    unsigned int createStatus = 0;
};

TEST_F(KeyPairCertificateTest, NewCertificateIsWrittenRecordedAndListed)
{
    privateKey.setKeySpec(2);
    const Bytes& der = logonCertificate().der();

    // No length is passed, so it has to come from the DER encoding itself. The comparison of the
    // stored value with der below would fail if even one byte too many or too few were taken.
    EXPECT_EQ(0u, pair.setCertificate(der.data(), &container));
    // The certificate goes to the card before any container record mentions it. The container list
    // is then written inside a reader transaction, and the directory change made before it is
    // undone at the end.
    EXPECT_EQ(Calls({"profile.createCertificate", "profile.createObject", "certificate.createObjectValue",
                     "profile.updateObjectPublicList(1)", "profile.goFromDefaultDFToVELKADF",
                     "module.updateObjectContainerList", "reader.beginTransaction",
                     "profile.updateObjectContainerList", "reader.endTransaction",
                     "profile.goFromVELKADFToDefaultDF"}),
              recorder.calls());
    CCertificate* certificate = container.getSignatureCertificate();
    ASSERT_NE(nullptr, certificate);
    EXPECT_EQ(nullptr, container.getExchangeCertificate());
    EXPECT_EQ(der, valueOf(certificate));
    // The object index doubles as the handle under which the view finds the certificate.
    EXPECT_EQ(certificate, view()->getObject(certificate->getObjectIndex()));
    EXPECT_EQ(&container, profile.lastContainer());
    EXPECT_EQ(1, profile.lastContainerUpdate());
    EXPECT_EQ(1, profile.lastSmartCardLogon());
}

TEST_F(KeyPairCertificateTest, NewCertificateOfAnExchangePairGoesToTheExchangeSlot)
{
    privateKey.setKeySpec(1);
    EXPECT_EQ(0u, pair.setCertificate(plainCertificate().der().data(), &container));
    ASSERT_NE(nullptr, container.getExchangeCertificate());
    EXPECT_EQ(nullptr, container.getSignatureCertificate());
    EXPECT_EQ(0, profile.lastSmartCardLogon());
}

TEST_F(KeyPairCertificateTest, RefusedCertificateIsNeitherRecordedNorListed)
{
    privateKey.setKeySpec(2);
    // The certificate from the factory will refuse its own creation, after setCertificate has
    // already built it.
    createStatus = SW_6A84;
    EXPECT_EQ(SW_6A84, pair.setCertificate(plainCertificate().der().data(), &container));
    EXPECT_EQ(nullptr, container.getSignatureCertificate());
    // A null first object means the view is empty, so the refused certificate was not left behind
    // there.
    EXPECT_EQ(nullptr, view()->getAllObject());
    EXPECT_EQ(0u, recorder.count("module.updateObjectContainerList"));
}

TEST_F(KeyPairCertificateTest, StoredCertificateOfTheSlotIsRewritten)
{
    privateKey.setKeySpec(1);
    RecordingCertificate* stored = storedCertificate(plainCertificate().der(), 0x3401);
    container.assignExchangeCertificate(stored);
    // Drops whatever the setup recorded, so the trace holds only the calls of setCertificate.
    recorder.clear();

    const Bytes& der = logonCertificate().der();
    EXPECT_EQ(0u, pair.setCertificate(der.data(), &container));
    // The slot keeps the same object, so neither the container list nor the public list is written
    // again.
    EXPECT_EQ(Calls({"certificate.updateObject(1)"}), recorder.calls());
    EXPECT_EQ(stored, container.getExchangeCertificate());
    EXPECT_EQ(der, valueOf(stored));
    // The label follows the new certificate's holder; the one stored before belonged to "Plain
    // Holder".
    EXPECT_EQ("Logon Holder", labelOf(stored));
    // No new object.
    EXPECT_EQ(stored, view()->getAllObject());
    // getAllObject starts the walk and getNextObject continues it, so null here proves that
    // exactly one object is listed.
    EXPECT_EQ(nullptr, view()->getNextObject());
}

TEST_F(KeyPairCertificateTest, NoBytesRemoveTheSlotCertificateFromCardContainerAndView)
{
    privateKey.setKeySpec(2);
    RecordingCertificate* stored = storedCertificate(plainCertificate().der(), 0x3402);
    // Taken before the removal, because the certificate must not be touched through its pointer
    // afterwards.
    unsigned int handle = stored->getObjectIndex();
    container.assignSignatureCertificate(stored);
    recorder.clear();

    EXPECT_EQ(0u, pair.setCertificate(nullptr, &container));
    // The object leaves the card first, then the lists are rewritten. The public list is updated
    // with 0 here, where creation passes 1, and no directory change surrounds the container
    // update.
    EXPECT_EQ(Calls({"profile.removeObject", "certificate.removeObject", "profile.updateObjectPublicList(0)",
                     "module.updateObjectContainerList", "reader.beginTransaction",
                     "profile.updateObjectContainerList", "reader.endTransaction"}),
              recorder.calls());
    EXPECT_EQ(nullptr, container.getSignatureCertificate());
    EXPECT_EQ(nullptr, view()->getObject(handle));
    EXPECT_EQ(0, profile.lastSmartCardLogon());
}

TEST_F(KeyPairCertificateTest, ContainerUpdateFailureIsTheResult)
{
    privateKey.setKeySpec(2);
    // Fails a late step, when the certificate itself has already been created with status 0.
    profile.scriptStatus("updateObjectContainerList", SW_6581);
    EXPECT_EQ(SW_6581, pair.setCertificate(plainCertificate().der().data(), &container));
    // The card holds the certificate: it stays recorded and listed.
    ASSERT_NE(nullptr, container.getSignatureCertificate());
    EXPECT_NE(nullptr, view()->getObject(container.getSignatureCertificate()->getObjectIndex()));
}

TEST_F(KeyPairCertificateTest, NothingToRemoveOrNoContainerTouchesNothing)
{
    privateKey.setKeySpec(2);
    // Null bytes with an empty slot count as success: there is nothing to remove.
    EXPECT_EQ(0u, pair.setCertificate(nullptr, &container));
    // Without a container there is no slot to fill, so the call is refused before any card
    // operation.
    EXPECT_EQ(CKey::kBadType, pair.setCertificate(plainCertificate().der().data(), nullptr));
    EXPECT_TRUE(recorder.calls().empty());
    // A key of the base classes has no certificate operation.
    CFakePrivateKey key;
    EXPECT_EQ(CKey::kBadType, key.setCertificate(plainCertificate().der().data(), &container));
}

} // namespace
