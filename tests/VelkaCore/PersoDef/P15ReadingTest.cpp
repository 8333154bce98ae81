/*
 * Runs a PKCS#15 profile against an in-memory smart card and checks what initialize() leaves
 * behind: the objects, credentials and containers of the logical card view, the PIN references and
 * the status code. The fixture wires card, object factory, profile and module together; a test
 * alters the card or one of the collaborators, calls read() and then walks the view. The module
 * stands between profile and card, so it can refuse reads of EF.OD and record which applications
 * get selected. Changed card entries need rebuild() before the read, while a replaced file has to
 * come after it.
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CKey.h"
#include "Objects/CPrivateKey.h"
#include "Objects/CRSAPrivateKey.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "P15Objects/CP15KeyContainer.h"
#include "TestHex.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"
#include "p15card/CMemoryCardModule.h"
#include "p15card/CP15TestCard.h"
#include "p15card/CP15TestObjects.h"

namespace
{

using velkatest::Bytes;

// The memory card module with a card that can lose the application's
// selection: the next EF.OD reads answer a security status.
class CForgetfulModule : public CMemoryCardModule
{
public:
    using CMemoryCardModule::CMemoryCardModule;
    // Refuses only while the counter is positive and EF.OD is the current file, and counts down
    // once per refusal. With odRefusals = 1 the first read of EF.OD fails and the second goes
    // through; reads of other files neither fail nor use up the counter.
    unsigned int _readBinary(unsigned char** buffer, unsigned int* length) override
    {
        CMemoryCard::Node* file = getCard()->getCurrentFile();
        if (odRefusals > 0 && file != nullptr && file->fileId == CP15TestCard::kEFOD)
        {
            --odRefusals;
            return kSecurity;
        }
        return CMemoryCardModule::_readBinary(buffer, length);
    }
    // The reference is recorded before the call is passed on, so a selection that fails is listed
    // too.
    unsigned int _selectDF(CString reference) override
    {
        selections.push_back(std::string(reference));
        return CMemoryCardModule::_selectDF(reference);
    }
    // Refusals still to come; at zero, reads behave as in the base class.
    int odRefusals = 0;
    // References in call order, repeats included, so a second selection of the same application
    // shows up as a second entry.
    std::vector<std::string> selections;
};

// Copies by pointer and length, so zero bytes inside the buffer survive; a null pointer gives an
// empty string instead of being read.
std::string text(const CBuffer& buffer)
{
    const unsigned char* p = buffer.GetLPBYTE();
    return p == nullptr ? std::string() : std::string(p, p + buffer.GetLength());
}

class P15Reading : public ::testing::Test
{
protected:
    // Members are built in the order of their declaration, so card and profile already exist when
    // module takes their addresses. Moving module above them would break this.
    P15Reading() : module(&card.getCard(), &profile)
    {
        module.setObjectFactory(&factory);
        // The key descriptors take two-octet key references.
        for (CP15TestCard::KeyEntry& key : card.privateKeys)
            key.keyReference |= 0x80;
        // Setting bit 7 is what lengthens the reference: a positive DER INTEGER with its top bit
        // set needs a leading zero octet, so 0x01 takes one octet but 0x81 is written as 00 81.
        for (CP15TestCard::SecretKeyEntry& key : card.secretKeys)
            key.keyReference |= 0x80;
        // Carries the changed entries into the encoded files; without it the profile would read
        // the old references.
        card.rebuild();
    }

    // Returns the status of initialize(), 0 for success. A test may call it more than once on the
    // same profile.
    unsigned int read() { return profile.initialize(&module, 0); }

    CLogicalCardView* view() { return profile.getLogicalCardView(); }

    // getAllObject() starts the walk and getNextObject() continues it until null. The caller
    // passes no position, so one walk has to end before another starts on the same view.
    std::vector<CCryptoObject*> objects(unsigned long objectClass)
    {
        std::vector<CCryptoObject*> found;
        for (CCryptoObject* o = view()->getAllObject(); o != nullptr; o = view()->getNextObject())
            if (o->getObjectClass() == objectClass)
                found.push_back(o);
        return found;
    }

    // Returns the first object with this label, or null. A label used twice would hide the later
    // object, so the lookups below depend on distinct labels. It restarts the view's walk and must
    // not be called from inside another one.
    CCryptoObject* byLabel(const std::string& label)
    {
        for (CCryptoObject* o = view()->getAllObject(); o != nullptr; o = view()->getNextObject())
        {
            CBuffer l(0);
            o->getLabel(l);
            if (text(l) == label)
                return o;
        }
        return nullptr;
    }

    // A container of another type would enter the list as null, so the size counts it all the
    // same.
    std::vector<CP15KeyContainer*> containers()
    {
        std::vector<CP15KeyContainer*> found;
        for (CKeyContainer* c = view()->getAllContainer(); c != nullptr; c = view()->getNextContainer())
            found.push_back(dynamic_cast<CP15KeyContainer*>(c));
        return found;
    }

    // Puts raw content under the given identifier in the default application. It has to follow
    // rebuild(), which would bring the built content back.
    void setFile(unsigned int fileId, const Bytes& content)
    {
        card.getCard().addFile(card.getDefaultApplication(), fileId, "replaced", content);
    }

    CP15TestCard card;
    CP15TestObjectFactory factory;
    CP15TestProfile profile;
    CForgetfulModule module;
};

TEST_F(P15Reading, FillsTheViewFromBothApplications)
{
    ASSERT_EQ(0u, read());
    EXPECT_TRUE(profile.isInitialized());

    // Every record of both applications, the qualified ones marked so.
    const std::map<std::string, std::pair<unsigned long, int>> expected = {
        {"RSA key", {CKO_PRIVATE_KEY, ADF_DEFAULT}},
        {"EC key", {CKO_PRIVATE_KEY, ADF_DEFAULT}},
        {"Holder", {CKO_CERTIFICATE, ADF_DEFAULT}},
        {"Role", {CKO_CERTIFICATE, ADF_DEFAULT}},
        {"Container 0", {CKO_DATA, ADF_DEFAULT}},
        {"Container 1", {CKO_DATA, ADF_DEFAULT}},
        {"AES key", {CKO_SECRET_KEY, ADF_DEFAULT}},
        {"DES3 key", {CKO_SECRET_KEY, ADF_DEFAULT}},
        {"Signature key", {CKO_PRIVATE_KEY, ADF_QUALIFIED}},
        {"Signature", {CKO_CERTIFICATE, ADF_QUALIFIED}},
    };
    for (const auto& entry : expected)
    {
        CCryptoObject* object = byLabel(entry.first);
        ASSERT_NE(nullptr, object) << entry.first;
        EXPECT_EQ(entry.second.first, object->getObjectClass()) << entry.first;
        EXPECT_EQ(entry.second.second, object->getAdfType()) << entry.first;
        EXPECT_TRUE(object->isToken()) << entry.first;
    }
    // Two private keys come from the default application and one from the qualified one. The
    // counts also cover objects the table above does not name: it lists two of the three secret
    // keys and no public key.
    EXPECT_EQ(3u, objects(CKO_PRIVATE_KEY).size());
    EXPECT_EQ(2u, objects(CKO_PUBLIC_KEY).size());
    EXPECT_EQ(3u, objects(CKO_SECRET_KEY).size());
    int credentials = 0;
    for (CCryptoObject* c = view()->getAllCredential(); c != nullptr; c = view()->getNextCredential())
        ++credentials;
    // One credential for each of the card's four PIN entries.
    EXPECT_EQ(4, credentials);

    // Directory files of the default application only, the AODF's too.
    EXPECT_EQ(std::string("4401"), std::string(profile.getAODEfid()));
    EXPECT_EQ(std::string("4402"), std::string(profile.getPrKDEfid()));
    EXPECT_EQ(std::string("4404"), std::string(profile.getCDEfid()));
    EXPECT_EQ(std::string("4405"), std::string(profile.getDCODEfid()));
    EXPECT_EQ(0x4406u, profile.getP15ObjectFileEfidAsDWORD(CKO_SECRET_KEY));
    EXPECT_EQ(0x4401u, profile._getAODID());
    // A class without a directory file answers 0 rather than an error.
    EXPECT_EQ(0u, profile.getP15ObjectFileEfidAsDWORD(CKO_VENDOR_DEFINED));
    // The qualified application is read as well, yet the profile must end up on the default one.
    EXPECT_EQ(ADF_DEFAULT, static_cast<int>(profile.getCurrentAdfType()));

    // The "CSP" data objects became containers 0 and 1 with their keys;
    // the qualified key matched none and got its own, uniquely named.
    std::vector<CP15KeyContainer*> all = containers();
    // Stops the test here if a container is missing, since the lines below index the list up to 2.
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ(0u, all[0]->getIndex());
    EXPECT_EQ(3u, all[0]->getFlags());
    EXPECT_EQ(std::string("Container 0"), std::string(all[0]->getName()));
    // Compares addresses: the container has to refer to the very object listed in the view, not to
    // an equal copy.
    EXPECT_EQ(byLabel("RSA key"), static_cast<CCryptoObject*>(all[0]->getExchangePrivateKey()));
    EXPECT_EQ(1u, all[1]->getIndex());
    EXPECT_EQ(std::string("Container 1"), std::string(all[1]->getName()));
    EXPECT_EQ(byLabel("EC key"), static_cast<CCryptoObject*>(all[1]->getSignaturePrivateKey()));
    // The EC key is also a key-agreement key: its certificate goes with it.
    CCertificate* holder = all[1]->getSignatureCertificate() != nullptr ? all[1]->getSignatureCertificate()
                                                                        : all[1]->getExchangeCertificate();
    EXPECT_EQ(byLabel("Holder"), static_cast<CCryptoObject*>(holder));
    EXPECT_EQ(byLabel("Signature key"), static_cast<CCryptoObject*>(all[2]->getSignaturePrivateKey()));
    // Only the length of the generated name is checked, not its text.
    EXPECT_EQ(40, all[2]->getName().GetLength());

    // The separate signature PIN protects signing.
    EXPECT_EQ(0x81u, profile.GetPinSignatureId());
    EXPECT_EQ(1, profile.isSignaturePinSeparate());
}

// A second initialize() on the same profile has to replace what the first one stored. If it added
// to it, there would be 6 private keys, 8 credentials and 6 containers instead of 3, 4 and 3.
TEST_F(P15Reading, ReadingAgainListsEachObjectOnce)
{
    ASSERT_EQ(0u, read());
    ASSERT_EQ(0u, read());
    EXPECT_EQ(3u, objects(CKO_PRIVATE_KEY).size());
    EXPECT_EQ(3u, objects(CKO_CERTIFICATE).size());
    int credentials = 0;
    for (CCryptoObject* c = view()->getAllCredential(); c != nullptr; c = view()->getNextCredential())
        ++credentials;
    EXPECT_EQ(4, credentials);
    EXPECT_EQ(3, view()->countContainer());
}

TEST_F(P15Reading, SignaturePinFallsBackToTheUserPin)
{
    // Index 2 is the PIN with reference 0x81. Once it is gone, the signature reference has to fall
    // back to 0x01, the first entry.
    card.pins.erase(card.pins.begin() + 2);
    card.rebuild();
    ASSERT_EQ(0u, read());
    EXPECT_EQ(0x01u, profile.getSignaturePinReference());
    EXPECT_EQ(0, profile.isSignaturePinSeparate());
    card.pins.clear();
    card.rebuild();
    // A new profile and module make sure that no PIN reference from the first read can answer for
    // a card without PINs, where 0 is expected.
    CP15TestProfile fresh;
    CForgetfulModule other(&card.getCard(), &fresh);
    other.setObjectFactory(&factory);
    ASSERT_EQ(0u, fresh.initialize(&other, 0));
    EXPECT_EQ(0u, fresh.GetPinSignatureId());
}

// A private key of a given key specification.
class CSpecKey : public CRSAPrivateKey
{
public:
    CSpecKey(ICardModuleBase* module, unsigned int spec) : CRSAPrivateKey(module), m_spec(spec) {}
    // Answers with the constructor's number whatever the key's other attributes are, so the
    // container pass sees exactly the value of the test case.
    unsigned int getKeySpec() override { return m_spec; }

private:
    unsigned int m_spec;
};

TEST_F(P15Reading, EachUnmatchedKeyGetsAtMostOneContainer)
{
    ASSERT_EQ(0u, read());
    ASSERT_EQ(3, view()->countContainer());
    // A key whose specification names no slot (0, above 8) gets no
    // container and the pass ends; another gets a single one, however
    // often the pass runs.
    struct Case
    {
        unsigned int keySpec;
        const char* id;
        int containers;
    } cases[] = {{0, "4577", 3}, {9, "4578", 3}, {2, "4579", 4}, {7, "457A", 5}};
    // The cases share one view, so the counts build up: 3 containers from the card, still 3 after
    // specifications 0 and 9, then 4 after 2 and 5 after 7. The test removes no key, so the later
    // ones must get their container although earlier ones are left without.
    for (const Case& c : cases)
    {
        // Allocated with new because the key has to outlive this pass of the loop: the view goes
        // on using it in the later cases.
        CSpecKey* key = new CSpecKey(&module, c.keySpec);
        // Each case has its own ID, so a new key is not paired with the container of an earlier
        // case.
        key->setID(CBuffer((CString(c.id))));
        view()->addObject(key);
        profile.matchContainerWithKeyAndCertificate();
        // The second run must recognise the container made by the first. Otherwise specification 2
        // would leave 5 containers, not 4.
        profile.matchContainerWithKeyAndCertificate();
        EXPECT_EQ(c.containers, view()->countContainer()) << c.keySpec;
    }
}

// Each case breaks one thing on its own card and compares the status with what still reached the
// view. A broken CDF costs the default application its two certificates, so only the qualified one
// is left, while all 3 containers are made. The broken AODF case skips the qualified application
// and so expects 2 certificates and 2 containers.
TEST_F(P15Reading, ResilienceToBrokenFiles)
{
    // A well-framed element of the wrong type.
    const Bytes garbage = {0x04, 0x01, 0x00};
    struct Case
    {
        const char* name;
        unsigned int fileId; // replaced by garbage, 0 none
        bool qualified;      // read the qualified application too
        bool emptyDir;
        bool refuseDefault;
        unsigned int status;
        size_t certificates;
        size_t containers;
    } cases[] = {
        // A CDF that fails: the rest is read, the result is 0.
        {"cdf", CP15TestCard::kCDF, true, false, false, 0, 1, 3},
        // An AODF that fails: its status, and no container pass (only the
        // "CSP" containers, no signature PIN).
        {"aodf", CP15TestCard::kAODF, false, false, false, ERROR_SHARING_VIOLATION, 2, 2},
        // EF.OD itself.
        {"od", CP15TestCard::kEFOD, false, false, false, ERROR_SHARING_VIOLATION, 0, 0},
        // No default application.
        {"no records", 0, true, true, false, static_cast<unsigned int>(SCARD_F_UNKNOWN_ERROR), 0, 0},
        {"refused", 0, true, false, true, static_cast<unsigned int>(SCARD_F_UNKNOWN_ERROR), 0, 0},
    };
    for (const Case& c : cases)
    {
        // A card of its own for each case, so the damage done by one cannot reach the next.
        CP15TestCard fresh;
        for (CP15TestCard::KeyEntry& key : fresh.privateKeys)
            key.keyReference |= 0x80;
        fresh.rebuild();
        // Has to come after rebuild(), which would put the intact file back.
        if (c.fileId != 0)
            fresh.getCard().addFile(fresh.getDefaultApplication(), c.fileId, "broken", garbage);
        // An EF.DIR without content leaves no application record to find, not even that of the
        // default application.
        if (c.emptyDir)
            fresh.getCard().addFile(fresh.getCard().getRoot(), CP15TestCard::kEFDir, "EF.DIR", Bytes());
        CP15TestProfile reader;
        reader.refuseDefault = c.refuseDefault;
        // No application on the card has this name, so the qualified one is left out of the read
        // and of the counts.
        if (!c.qualified)
            reader.qualifiedName = "Nothing";
        CForgetfulModule cardModule(&fresh.getCard(), &reader);
        cardModule.setObjectFactory(&factory);
        EXPECT_EQ(c.status, reader.initialize(&cardModule, 0)) << c.name;
        // The view is examined even after a failed initialize(): what was stored before the
        // failure stays there, such as the two certificates of the "aodf" case.
        CLogicalCardView* v = reader.getLogicalCardView();
        size_t certificates = 0;
        // The comparison adds 1 for a certificate and 0 for anything else.
        for (CCryptoObject* o = v->getAllObject(); o != nullptr; o = v->getNextObject())
            certificates += o->getObjectClass() == CKO_CERTIFICATE;
        EXPECT_EQ(c.certificates, certificates) << c.name;
        EXPECT_EQ(static_cast<int>(c.containers), v->countContainer()) << c.name;
        if (c.fileId == CP15TestCard::kAODF)
        {
            EXPECT_EQ(0u, reader.getSignaturePinReference()) << c.name;
        }
    }
}

TEST_F(P15Reading, BrokenDirectoryIsLoggedAndSkipped)
{
    // mkstemp() writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal. It also opens the file; only the name is needed, hence the
    // close().
    char path[] = "/tmp/velka-p15-read-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    CLogger::close();
    CLogger* log = CLogger::getInstance(__FILE__, __LINE__);
    log->openLogs(path);
    log->setLogLevel(SEV_DEBUG);
    setFile(CP15TestCard::kCDF, Bytes{0x04, 0x01, 0x00});
    // The read reports success although the CDF is broken, so the log is where the failure shows.
    EXPECT_EQ(0u, read());
    // The logger is closed before the file is read back, so that no text is still waiting to be
    // written.
    CLogger::close();
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    // Removed before the expectations, so a failing one leaves no file behind.
    std::remove(path);
    // From here on this local string hides the text() helper of the same name.
    const std::string text = all.str();
    EXPECT_NE(std::string::npos, text.find("Fails during certificateChoice object parsing"));
    EXPECT_NE(std::string::npos,
              text.find("smart card analysing : Smart card not yet usable. Please reinit it"));
    EXPECT_NE(std::string::npos, text.find("AOD file"));
}

TEST_F(P15Reading, PaddingAfterTheRecordsIsNotRead)
{
    // Both fill values are tried, because the reader has to stop after the last record whichever
    // one follows it.
    for (unsigned char pad : {0xFF, 0x00})
    {
        CP15TestCard padded;
        // resize() appends the fill byte up to 1200 bytes. It would cut a longer file, so the
        // built content has to stay below that size. The files are changed in place, with no
        // rebuild() afterwards to undo it.
        for (unsigned int fileId : {CP15TestCard::kEFOD, CP15TestCard::kCDF, CP15TestCard::kAODF})
            padded.getFile(padded.getDefaultApplication(), fileId)->content.resize(1200, pad);
        CP15TestProfile reader;
        reader.qualifiedName = "Nothing";
        CForgetfulModule cardModule(&padded.getCard(), &reader);
        cardModule.setObjectFactory(&factory);
        // The cast prints the fill value as a number; an unsigned char would be printed as a raw
        // character.
        ASSERT_EQ(0u, reader.initialize(&cardModule, 0)) << int(pad);
        size_t certificates = 0;
        for (CCryptoObject* o = reader.getLogicalCardView()->getAllObject(); o != nullptr;
             o = reader.getLogicalCardView()->getNextObject())
            certificates += o->getObjectClass() == CKO_CERTIFICATE;
        EXPECT_EQ(2u, certificates) << int(pad);
        EXPECT_EQ(0x81u, reader.getSignaturePinReference()) << int(pad);
    }
}

// With one refusal, the first read of EF.OD fails, the profile selects the default application
// again and the second read succeeds. Objects and containers must then be the same as without the
// incident.
TEST_F(P15Reading, LostSelectionOfEFODIsRecoveredOnce)
{
    // Leaves out the qualified application, whose selection would otherwise add to the recorded
    // list.
    profile.qualifiedName = "Nothing";
    module.odRefusals = 1;
    ASSERT_EQ(0u, read());
    EXPECT_EQ(2u, objects(CKO_CERTIFICATE).size());
    EXPECT_EQ(2, view()->countContainer());
    // The default application, then once more after the refusal.
    const std::string aid = "A000000063504B43532D3135";
    ASSERT_EQ(2u, module.selections.size());
    EXPECT_EQ(aid, module.selections[0]);
    EXPECT_EQ(aid, module.selections[1]);

    // A card that keeps refusing: the second answer is returned.
    CP15TestProfile again;
    again.qualifiedName = "Nothing";
    CForgetfulModule stubborn(&card.getCard(), &again);
    stubborn.setObjectFactory(&factory);
    // Two refusals use up both the first read and the single retry, so initialize() gives up with
    // the security status.
    stubborn.odRefusals = 2;
    EXPECT_EQ(static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION), again.initialize(&stubborn, 0));
}

// When the factory makes no certificate, the CDF yields nothing, but the private keys are still
// read and the result stays 0.
TEST_F(P15Reading, ObjectsTheFactoryCannotMakeStopTheirDirectory)
{
    factory.refusedClass = CKO_CERTIFICATE;
    profile.qualifiedName = "Nothing";
    ASSERT_EQ(0u, read());
    EXPECT_TRUE(objects(CKO_CERTIFICATE).empty());
    EXPECT_EQ(2u, objects(CKO_PRIVATE_KEY).size());

    Bytes cdf = card.getFile(card.getDefaultApplication(), CP15TestCard::kCDF)->content;
    // Calling the parser directly shows the status that initialize() does not pass on.
    EXPECT_EQ(static_cast<unsigned int>(ERROR_INVALID_DATA),
              profile.parseAndStoreCertificateChoice(cdf.data(), static_cast<unsigned int>(cdf.size())));
    // Lifts the refusal, so that the next failure comes from bareClass alone.
    factory.refusedClass = 0xFFFFFFFF;
    factory.bareClass = CKO_CERTIFICATE;
    EXPECT_EQ(static_cast<unsigned int>(ERROR_INVALID_DATA),
              profile.parseAndStoreCertificateChoice(cdf.data(), static_cast<unsigned int>(cdf.size())));
}

// Uses no fixture, as there is no card or module to set up. A null module must be turned down with
// a status, and the profile must not count as initialised.
TEST(P15ReadingNoModule, InitializeWithoutModule)
{
    CP15TestProfile profile;
    EXPECT_EQ(static_cast<unsigned int>(SCARD_E_INVALID_TARGET), profile.initialize(nullptr, 0));
    EXPECT_FALSE(profile.isInitialized());
}

} // namespace
