// The IAS-ECC objects and the write side of the IAS-ECC profile against the
// virtual IAS-ECC card (plain link): certificate and data-object files,
// their PKCS#15 entries, the object factory, token initialisation and
// cleaning, and a fresh read of what was written.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Codec/CAsn1Codec.h"
#include "Cryptoki/CryptokiTypes.h"
#include "IASLibrary/CIASAttributeCertificate.h"
#include "IASLibrary/CIASAuthenticationObjectPwd.h"
#include "IASLibrary/CIASCardData.h"
#include "IASLibrary/CIASCardModule.h"
#include "IASLibrary/CIASCertificate.h"
#include "IASLibrary/CIASECPrivateKey.h"
#include "IASLibrary/CIASECPublicKey.h"
#include "IASLibrary/CIASKeyContainer.h"
#include "IASLibrary/CIASObjectFactory.h"
#include "IASLibrary/CIASRSAPrivateKey.h"
#include "IASLibrary/CIASRSAPublicKey.h"
#include "IASLibrary/IasTestSettings.h"
#include "IasModuleTestSupport.h"
#include "IasObjectImage.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CAttribute.h"
#include "Objects/CKeyPair.h"
#include "Objects/CTemplate.h"
#include "P15Objects/AccessControlRuleWrapperList.h"
#include "P15Objects/CDirRecordList.h"
#include "TestHex.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "asn1/CertificateObjectX509.h"
#include "asn1/CertificatesList.h"
#include "asn1/DataContainerObjectsList.h"
#include "asn1/FileSystem.h"

using pcsctest::Bytes;
using pcsctest::CIasCardImage;
using pcsctest::CIasEccCard;
using velkatest::fromHex;
using namespace iasobjects;

namespace
{

// A DER SEQUENCE of the given total length (not a certificate).
Bytes derOf(std::size_t total)
{
    // The length field counts what follows the four header bytes: a total of 300 gives 30 82 01
    // 28, since 296 is 0x0128. The long form is kept for small totals, so 40 gives 30 82 00 24.
    // The total must be at least 4 and at most 65539.
    Bytes der = {0x30, 0x82, static_cast<std::uint8_t>((total - 4) >> 8),
                 static_cast<std::uint8_t>(total - 4)};
    // The filler follows the position, so shifted or missing bytes show up in a comparison.
    for (std::size_t i = 4; i < total; ++i)
        der.push_back(static_cast<std::uint8_t>(i));
    return der;
}

// The curve's object identifier in DER, tag 06 and length 08 first, as the EC parameters of a key
// carry it.
const Bytes P256 = fromHex("06082A8648CE3D030107");

CBuffer bufferOf(const Bytes& bytes)
{
    return CBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

Bytes bytesOf(const CBuffer& buffer)
{
    return Bytes(buffer.GetLPBYTE(), buffer.GetLPBYTE() + buffer.GetLength());
}

Bytes bnParam(EVP_PKEY* key, const char* name)
{
    // Null on entry makes OpenSSL allocate the number, which is why it is freed below.
    BIGNUM* value = nullptr;
    EVP_PKEY_get_bn_param(key, name, &value);
    // Sized by the number itself, without leading zero bytes: a 2048-bit modulus gives 256 bytes,
    // while a CRT exponent may come out shorter than its prime.
    Bytes out(static_cast<std::size_t>(BN_num_bytes(value)));
    BN_bn2bin(value, out.data());
    BN_free(value);
    return out;
}

// The reader in front of the card refuses the next resizes as an expired
// PIN would (6982), without telling the card.
class CExpiringWire : public CCardWire
{
public:
    using CCardWire::CCardWire;
    unsigned int transmitData(LPCBYTE command, DWORD commandLength, LPBYTE response,
                              LPDWORD responseLength) override
    {
        // The length is tested before the header bytes are read. Other commands, and resizes once
        // the count is used up, go on to the card.
        if (refusals > 0 && commandLength >= 4 && command[1] == 0x01 && command[2] == 0x00 &&
            command[3] == 0x00)
        {
            --refusals;
            // The refused command is recorded like the rest, so sent() counts both the refusal and
            // the repeat.
            wire.push_back(Bytes(command, command + commandLength));
            response[0] = 0x69;
            response[1] = 0x82;
            *responseLength = 2;
            return 0;
        }
        return CCardWire::transmitData(command, commandLength, response, responseLength);
    }
    // How many resizes are still to be refused; 0 passes everything through.
    int refusals = 0;
};

// The profile reading the card for real: the applications come from EF.DIR.
using CReadingProfile = CIasTestProfile;

class IasObjectsTest : public ::testing::Test
{
protected:
    void make(bool minidriver = true)
    {
        // The order follows the dependencies: image, settings, card, wire, module. A test that
        // needs another file on the card has to add it to the image before the card is made, and
        // so builds these parts itself.
        m_image = makeObjectImage(minidriver);
        ASSERT_TRUE(loadIasSettings(""));
        m_card = std::make_unique<CIasEccCard>(m_image);
        m_wire = std::make_unique<CExpiringWire>(*m_card);
        m_module = newModule();
        // The cast holds because newModule() installs this very type. The pointer is borrowed from
        // the module.
        m_profile = static_cast<CReadingProfile*>(m_module->getPersoDesc());
        ASSERT_EQ(m_profile->listObjects(0), 0u);
        // The listing's own commands are forgotten, so that sent() starts from the test's first
        // action.
        m_wire->wire.clear();
    }
    std::unique_ptr<CIASCardModule> newModule()
    {
        // A further module shares the wire and the card but has its own profile and view. What it
        // shows of certificates, data objects and keys has therefore been read from the card, not
        // left over in memory.
        auto module = std::make_unique<CIASCardModule>();
        module->setAid(CString(hexOf(CIasCardImage::DEFAULT_AID).c_str()));
        module->setReader(m_wire.get());
        module->setPersoDesc(new CReadingProfile(module.get(), m_image));
        return module;
    }
    void TearDown() override
    {
        // Containers, keys and objects were made for the module and go before it.
        m_containers.clear();
        m_keys.clear();
        m_objects.clear();
        m_module.reset();
    }

    // A file of the default application as the card holds it, read with
    // plain commands.
    Bytes cardFile(std::uint16_t id)
    {
        // The length byte 0F fixes the application identifier at 15 bytes. These commands use
        // exchange(), so they do not appear in sent(), but they do change what is selected on the
        // card.
        Bytes select = fromHex("00A4040C0F" + hexOf(CIasCardImage::DEFAULT_AID));
        EXPECT_EQ(hexOf(m_wire->exchange(select)), "9000");
        Bytes byFid = fromHex("00A4020C02");
        byFid.push_back(static_cast<std::uint8_t>(id >> 8));
        byFid.push_back(static_cast<std::uint8_t>(id));
        Bytes answer = m_wire->exchange(byFid);
        // P2 0C asks for no data, so a successful answer is the bare status. A file that cannot be
        // selected gives an empty result.
        if (hexOf(answer) != "9000")
            return {};
        Bytes content;
        for (;;)
        {
            const std::size_t offset = content.size();
            // The offset goes into P1 and P2, and Le 00 asks for 256 bytes. Offsets must stay
            // below 0x8000, where P1 would take on another meaning.
            Bytes read = {0x00, 0xB0, static_cast<std::uint8_t>(offset >> 8),
                          static_cast<std::uint8_t>(offset), 0x00};
            Bytes part = m_wire->exchange(read);
            if (part.size() < 2)
                break;
            const std::uint16_t sw = static_cast<std::uint16_t>(part[part.size() - 2] << 8 | part.back());
            content.insert(content.end(), part.begin(), part.end() - 2);
            // A short part ends the file. With 300 bytes, the read at 0 gives 256 and the read at
            // 0x0100 gives 44, which stops the loop. Status 6282 is accepted because it comes with
            // the data before the end of the file.
            if ((sw != 0x9000 && sw != 0x6282) || part.size() - 2 < 256)
                break;
        }
        return content;
    }
    std::string sentStatus(std::uint16_t id)
    {
        // The application is selected first, since the file identifier is looked up below it. The
        // result is "9000" when the file exists and "6A82" when it does not.
        m_wire->exchange(fromHex("00A4040C0F" + hexOf(CIasCardImage::DEFAULT_AID)));
        Bytes byFid = fromHex("00A4020C02");
        byFid.push_back(static_cast<std::uint8_t>(id >> 8));
        byFid.push_back(static_cast<std::uint8_t>(id));
        return hexOf(m_wire->exchange(byFid));
    }
    std::vector<Bytes> sent(unsigned char ins) const
    {
        // Matches on the instruction byte alone, in sending order, over what was recorded since
        // wire was last cleared. Commands sent with exchange() are not among them.
        std::vector<Bytes> out;
        for (const Bytes& command : m_wire->wire)
            if (command.size() >= 4 && command[1] == ins)
                out.push_back(command);
        return out;
    }
    // A token object made by the module's factory from a template.
    template <typename T> T* build(CTemplate& values)
    {
        // The caller owns the object returned until create() takes it over. One of an unexpected
        // class is deleted here and reported as null.
        CCardObject* made = m_module->getObjectFactory()->getInstance(values, m_module.get());
        T* object = dynamic_cast<T*>(made);
        if (object == nullptr)
            delete made;
        return object;
    }
    // Created on the card and then kept by the view, as the engine does.
    unsigned int create(CCryptoObject* object)
    {
        // Ownership passes here whatever the outcome: to the view after a success, otherwise to
        // m_objects, which TearDown empties. A test must not delete the object afterwards.
        unsigned int status = m_profile->createObject(object);
        if (status == 0)
            m_profile->getLogicalCardView()->addObject(object);
        else
            m_objects.emplace_back(object);
        return status;
    }
    static CTemplate dataTemplate(const Bytes& value, bool isPrivate, const char* application)
    {
        CTemplate values;
        values.setAttribute(CAttribute(CKA_CLASS, CKO_DATA, false));
        values.setAttribute(CAttribute(CKA_TOKEN, 1, true));
        values.setAttribute(CAttribute(CKA_PRIVATE, isPrivate ? 1 : 0, true));
        // The terminating null is left out, so "CSP" is stored as three bytes. The application
        // must not be null.
        values.setAttribute(
            CAttribute(CKA_APPLICATION, application, static_cast<int>(std::strlen(application))));
        values.setAttribute(CAttribute(CKA_VALUE, value.data(), static_cast<int>(value.size())));
        return values;
    }
    static CTemplate certificateTemplate(const Bytes& der, bool isPrivate)
    {
        CTemplate values;
        values.setAttribute(CAttribute(CKA_CLASS, CKO_CERTIFICATE, false));
        values.setAttribute(CAttribute(CKA_CERTIFICATE_TYPE, CKC_X_509, false));
        values.setAttribute(CAttribute(CKA_TOKEN, 1, true));
        values.setAttribute(CAttribute(CKA_PRIVATE, isPrivate ? 1 : 0, true));
        // Certificates from this template share the identifier 01 02; where several exist, tests
        // tell them apart by file.
        values.setAttribute(CAttribute(CKA_ID, "\x01\x02", 2));
        values.setAttribute(CAttribute(CKA_VALUE, der.data(), static_cast<int>(der.size())));
        return values;
    }
    // The objects of the view, by class.
    std::vector<CCryptoObject*> viewObjects(CIASCardModule& module, unsigned long objectClass)
    {
        std::vector<CCryptoObject*> out;
        CLogicalCardView* view = module.getPersoDesc()->getLogicalCardView();
        // The view keeps the position of the walk itself, so walks must not be nested. The
        // pointers collected still belong to the view.
        for (CCryptoObject* o = view->getAllObject(); o != nullptr; o = view->getNextObject())
            if (o->getObjectClass() == objectClass)
                out.push_back(o);
        return out;
    }
    // The PIN objects of the view, each an IAS-ECC PIN object.
    int credentials(CIASCardModule& module)
    {
        int count = 0;
        CLogicalCardView* view = module.getPersoDesc()->getLogicalCardView();
        for (CCryptoObject* o = view->getAllCredential(); o != nullptr; o = view->getNextCredential())
            count += dynamic_cast<CIASAuthenticationObjectPwd*>(o) != nullptr ? 1 : 100;
        return count;
    }

    // A container of the profile with one pair of new keys, not yet on the card.
    template <typename Public, typename Private>
    CKeyContainer* container(unsigned int keySpec, unsigned int number, Public*& publicKey,
                             Private*& privateKey, unsigned int bits = 2048)
    {
        // The keys are owned by m_keys and the container by m_containers until keep() moves them.
        // Reusing the same two pointer variables for a later pair leaks nothing for that reason.
        publicKey = new Public(m_module.get());
        privateKey = new Private(m_module.get());
        for (CKey* key : {static_cast<CKey*>(publicKey), static_cast<CKey*>(privateKey)})
        {
            key->setToken(1);
            key->setAdfType(ADF_DEFAULT);
            // The identifier is 42 followed by the number: pair 3 gets 42 03, which the RSA test
            // looks for after a fresh read.
            key->setID(bufferOf({0x42, static_cast<std::uint8_t>(number)}));
            // Both halves get the same number, because key generation refuses a pair whose numbers
            // differ.
            key->initializeEFID(number);
        }
        CKeyContainer* made = m_profile->createContainer(0, bits);
        made->setName(CString("ias-container"));
        made->createKeyPair(keySpec, bits, publicKey, privateKey);
        m_containers.emplace_back(made);
        m_keys.emplace_back(publicKey);
        m_keys.emplace_back(privateKey);
        return made;
    }
    // After a success the view holds what the engine would put there.
    void keep(CKeyContainer* container)
    {
        CLogicalCardView* view = m_profile->getLogicalCardView();
        // This moves the keys of all containers made so far, not just of the one named. Call it
        // before building the next pair.
        for (auto& key : m_keys)
            view->addObject(key.release());
        // Drops the null pointers that release() left behind.
        m_keys.clear();
        for (auto& owned : m_containers)
            if (owned.get() == container)
                view->addKeyContainer(owned.release());
    }

    CIasCardImage m_image;
    std::vector<std::unique_ptr<CKeyContainer>> m_containers;
    std::vector<std::unique_ptr<CCryptoObject>> m_keys;
    std::unique_ptr<CIasEccCard> m_card;
    // After make() this is a CExpiringWire, which the expiry test relies on when it casts; the
    // test that builds its fixture by hand puts a plain CCardWire here.
    std::unique_ptr<CCardWire> m_wire;
    std::unique_ptr<CIASCardModule> m_module;
    // Set by make() and valid while m_module lives; null in a test that does not call make().
    CReadingProfile* m_profile = nullptr;
    std::vector<std::unique_ptr<CCryptoObject>> m_objects;
};

// The security attributes as CREATE FILE carried them (8C then 9C).
std::string createdAccess(const Bytes& command)
{
    // Takes the text from the first 8C to the end of the command, so anything after the access
    // strings would be compared too. Without an 8C the result is empty.
    const std::string hex = hexOf(command);
    const std::size_t at = hex.find("8C");
    return at == std::string::npos ? std::string() : hex.substr(at);
}

TEST_F(IasObjectsTest, CertificatesAndDataObjectsGetTheirFilesAccessStringsAndRules)
{
    // The cases run on one card and one view, so the directories read after the loop hold the
    // entries of all five objects.
    make();
    // index is what initializeEFID() receives and file what must come out: a certificate's 1
    // becomes 3401, while a data object keeps its identifier. In access, a length and a mode byte
    // precede one condition for each bit set in the mode: 43 has three bits and 7B six, giving
    // lengths 04 and 07. userRules is apart from isPrivate because the private "CSP" object does
    // not name the user PIN.
    struct Case
    {
        unsigned long objectClass;
        bool isPrivate;
        const char* application;
        unsigned int index;
        std::uint16_t file;
        const char* access;
        bool userRules;
    } cases[] = {
        {CKO_CERTIFICATE, false, nullptr, 1, 0x3401,
         "8C0443000000"
         "9C0443000000",
         false},
        {CKO_CERTIFICATE, true, nullptr, 2, 0x3402,
         "8C0443121212"
         "9C0443121212",
         true},
        {CKO_DATA, true, "CSP", 0xF001, 0xF001,
         "8C077B12FFFFFF1212"
         "9C077B12FFFFFF1212",
         false},
        {CKO_DATA, false, "app", 0xF002, 0xF002,
         "8C077B00FFFFFF0000"
         "9C077B00FFFFFF0000",
         false},
        {CKO_DATA, true, "app", 0xF003, 0xF003,
         "8C077B12FFFFFF1212"
         "9C077B12FFFFFF1212",
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const Bytes value = derOf(300);
        // The application is null in the certificate rows, and is passed on for data objects only.
        CTemplate values = c.objectClass == CKO_CERTIFICATE ? certificateTemplate(value, c.isPrivate)
                                                            : dataTemplate(value, c.isPrivate, c.application);
        CCryptoObject* object = build<CCryptoObject>(values);
        ASSERT_NE(object, nullptr);
        object->initializeEFID(c.index);
        EXPECT_EQ(object->getEFID(), c.file);
        // Cleared for each case, so that the single CREATE FILE counted below belongs to this
        // object.
        m_wire->wire.clear();
        ASSERT_EQ(create(object), 0u);

        std::vector<Bytes> creates = sent(0xE0);
        ASSERT_EQ(creates.size(), 1u);
        EXPECT_EQ(createdAccess(creates[0]), c.access);
        EXPECT_EQ(cardFile(c.file), value);

        AccessControlRuleWrapperList rules;
        ASSERT_TRUE(object->getAccessControlRules(rules));
        // Three rules are expected in a fixed order of access modes. Kind 2 carries the identifier
        // of the user PIN; kind 1 has none to check.
        ASSERT_EQ(rules.count, 3);
        const unsigned char modes[] = {0x80, 0x40, 0x10};
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(rules.rules[i].accessMode[0], modes[i]);
            EXPECT_EQ(rules.rules[i].condition.kind, c.userRules ? 2u : 1u);
            if (c.userRules)
            {
                EXPECT_EQ(rules.rules[i].condition.authId, 0x01);
            }
        }
    }

    // Each directory file holds its entries, FF-padded; grown by 231-byte steps.
    const Bytes cdf = cardFile(CDF);
    ASSERT_GT(cdf.size(), DIRECTORY_SIZE);
    // The starting size of 32 is no multiple of 231, so this also shows that the file was resized
    // and not merely filled.
    EXPECT_EQ(cdf.size() % CIASCardModule::IAS_MAX_BINARY_READ_LENGTH, 0u);
    EXPECT_EQ(cdf.back(), 0xFF);
    const Bytes dodf = cardFile(DODF);
    EXPECT_EQ(dodf.size() % CIASCardModule::IAS_MAX_BINARY_READ_LENGTH, 0u);

    // A fresh read gives back the same objects, with their values.
    std::unique_ptr<CIASCardModule> again = newModule();
    // The first module and its view stay alive meanwhile, but this one starts from the card.
    ASSERT_EQ(again->getPersoDesc()->initialize(again.get(), 0), 0u);
    std::vector<CCryptoObject*> certificates = viewObjects(*again, CKO_CERTIFICATE);
    ASSERT_EQ(certificates.size(), 2u);
    for (CCryptoObject* certificate : certificates)
    {
        EXPECT_NE(dynamic_cast<CIASCertificate*>(certificate), nullptr);
        EXPECT_TRUE(certificate->getEFID() == 0x3401 || certificate->getEFID() == 0x3402);
        EXPECT_EQ(certificate->isPrivate(), certificate->getEFID() == 0x3402);
        // The listing brings the entries; the value is asked for separately, from the object's own
        // file.
        ASSERT_EQ(certificate->readObjectValue(), 0u);
        CBuffer read(0);
        static_cast<CCertificate*>(certificate)->getValue(read);
        EXPECT_EQ(Bytes(read.GetLPBYTE(), read.GetLPBYTE() + read.GetLength()), derOf(300));
    }
    std::vector<CCryptoObject*> data = viewObjects(*again, CKO_DATA);
    ASSERT_EQ(data.size(), 3u);
    for (CCryptoObject* object : data)
        EXPECT_NE(dynamic_cast<CIASCardData*>(object), nullptr);
    // Both applications' PINs.
    EXPECT_EQ(credentials(*again), 3);
}

TEST_F(IasObjectsTest, ACertificateFileReadsBackItsDerValueAndADataObjectTheWholeFile)
{
    // Built by hand, as file 3405 has to be in the image before the card is made.
    m_image = makeObjectImage(false);
    Bytes content = derOf(1000);
    // 1000 bytes of DER followed by 200 zero bytes, so that the length of the value and that of
    // the file differ.
    content.resize(1200, 0x00);
    m_image.description.mf->findChildByAid(CIasCardImage::DEFAULT_AID)
        ->addChild(pcsctest::CCardFile::makeTransparent(0x3405, content));
    ASSERT_TRUE(loadIasSettings(""));
    m_card = std::make_unique<CIasEccCard>(m_image);
    m_wire = std::make_unique<CCardWire>(*m_card);
    m_module = newModule();

    CIASCertificate certificate(m_module.get());
    // Number 5 leads to file 3405, the same one the data object below names in full.
    certificate.initializeEFID(5);
    certificate.setAdfType(ADF_DEFAULT);
    ASSERT_EQ(certificate.readObjectValue(), 0u);
    CBuffer value(0);
    certificate.getValue(value);
    // The DER header gives the end: 0x03E4 is 996, and four header bytes make 1000. The padding is
    // left out.
    EXPECT_EQ(value.GetLength(), 1000);
    EXPECT_EQ(certificate.getValueSize(), 1000u);

    CIASCardData data(m_module.get());
    data.initializeEFID(0x3405);
    data.setAdfType(ADF_DEFAULT);
    ASSERT_EQ(data.readObjectValue(), 0u);
    data.getObjectValue(value);
    // A data object's content has no length of its own, so the padding belongs to the value.
    EXPECT_EQ(value.GetLength(), 1200);

    // A missing file leaves the value alone.
    CIASCertificate missing(m_module.get());
    // Number 9 would be file 3409, which this image does not hold.
    missing.initializeEFID(9);
    EXPECT_NE(missing.readObjectValue(), 0u);
}

TEST_F(IasObjectsTest, RemovingAndRewritingACertificateKeepsItsEntryInStep)
{
    make();
    CTemplate values = certificateTemplate(derOf(200), false);
    CIASCertificate* certificate = build<CIASCertificate>(values);
    ASSERT_NE(certificate, nullptr);
    certificate->initializeEFID(1);
    ASSERT_EQ(create(certificate), 0u);
    // Kept to be compared byte for byte after the rewrite.
    const Bytes withEntry = cardFile(CDF);

    // A longer value: the file is resized first, the entry is not touched.
    certificate->setValue(CBuffer(derOf(400).data(), 400));
    // Without this the commands of the creation would be among those counted.
    m_wire->wire.clear();
    ASSERT_EQ(certificate->updateValue(), 0u);
    EXPECT_EQ(sent(0x01).size(), 1u);
    EXPECT_EQ(cardFile(0x3401), derOf(400));
    EXPECT_EQ(cardFile(CDF), withEntry);

    ASSERT_EQ(m_profile->removeObject(certificate), 0u);
    // Removal takes both the file and its entry. The directory itself remains, filled with FF.
    EXPECT_EQ(sentStatus(0x3401), "6A82");
    const Bytes empty = cardFile(CDF);
    EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](std::uint8_t b) { return b == 0xFF; }));
    // removeObject() on the profile worked on the card; the view is told separately.
    m_profile->getLogicalCardView()->removeObject(certificate);
}

TEST_F(IasObjectsTest, RewritingADataObjectPresentsThePinAgainOnceWhenItExpired)
{
    make();
    PinHolder pin("1234");
    unsigned int tries = 0;
    // The login comes first so that there is a PIN to present again: the test supplies none later,
    // yet a VERIFY is expected.
    ASSERT_EQ(m_module->authenticatePin(L"user", &pin, 4, &tries), 0u);
    CTemplate values = dataTemplate(derOf(40), true, "app");
    CIASCardData* data = build<CIASCardData>(values);
    ASSERT_NE(data, nullptr);
    data->initializeEFID(0xF010);
    ASSERT_EQ(create(data), 0u);

    CExpiringWire& wire = static_cast<CExpiringWire&>(*m_wire);
    // 80 bytes instead of 40, so the update has to resize the file.
    data->setObjectValue(bufferOf(derOf(80)));
    wire.refusals = 1;
    wire.wire.clear();
    ASSERT_EQ(data->updateValue(), 0u);
    std::vector<Bytes> resizes = sent(0x01);
    // The refused resize and its repeat; the repeat reaches the card because the count has dropped
    // to 0.
    EXPECT_EQ(resizes.size(), 2u);
    EXPECT_FALSE(sent(0x20).empty());
    EXPECT_EQ(cardFile(0xF010), derOf(80));

    // Expired twice: the second refusal is the answer.
    wire.refusals = 2;
    // The first refusal leads to the PIN and a repeat, and the repeat is refused as well. There is
    // no third attempt, and the caller gets the status.
    EXPECT_EQ(data->updateValue(), static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
}

TEST_F(IasObjectsTest, CreatingOverAnExistingFileReplacesIt)
{
    make();
    m_wire->exchange(fromHex("00A4040C0F" + hexOf(CIasCardImage::DEFAULT_AID)));
    // A file of four bytes (80 02 00 04) with the identifier 3401 (83 02 34 01), made without the
    // module's knowledge. The literal is split in the middle of a byte and makes sense only when
    // joined.
    m_wire->exchange(fromHex("00E000001962178002000482010183023401880"
                             "0A1088C0243009C024300"));
    ASSERT_EQ(sentStatus(0x3401), "9000");
    CTemplate values = certificateTemplate(derOf(120), false);
    CIASCertificate* certificate = build<CIASCertificate>(values);
    ASSERT_NE(certificate, nullptr);
    certificate->initializeEFID(1);
    ASSERT_EQ(create(certificate), 0u);
    // 120 bytes, not the four of the file that was there before.
    EXPECT_EQ(cardFile(0x3401), derOf(120));
}

TEST_F(IasObjectsTest, TheFactoryMakesTheIasClassesByClassAndType)
{
    make();
    CIASObjectFactory factory;
    ICardModuleBase* module = m_module.get();
    auto kind = [&](CCardObject* made) -> std::string
    {
        // Takes ownership before the first return, so the object is deleted on each path. A null
        // pointer is harmless here.
        std::unique_ptr<CCardObject> owned(made);
        if (made == nullptr)
            return "none";
        // Asked before the plain certificate, so that an attribute certificate would keep its own
        // name even if the one class derived from the other.
        if (dynamic_cast<CIASAttributeCertificate*>(made) != nullptr)
            return "attribute";
        if (dynamic_cast<CIASCertificate*>(made) != nullptr)
            return "certificate";
        if (dynamic_cast<CIASCardData*>(made) != nullptr)
            return "data";
        if (dynamic_cast<CIASAuthenticationObjectPwd*>(made) != nullptr)
            return "pin";
        return "other";
    };
    // Class numbers are passed directly here. A certificate class without a type gives a plain
    // certificate, while a template without a type gives nothing, as the table below shows. For
    // class 16 the second number makes no difference.
    EXPECT_EQ(kind(factory.getInstance(module, 0u)), "data");
    EXPECT_EQ(kind(factory.getInstance(module, 1u)), "certificate");
    EXPECT_EQ(kind(factory.getInstance(module, 16u)), "pin");
    EXPECT_EQ(kind(factory.getInstance(module, 4u)), "none");
    EXPECT_EQ(kind(factory.getInstance(module, 1u, 1u)), "attribute");
    EXPECT_EQ(kind(factory.getInstance(module, 1u, 0u)), "certificate");
    EXPECT_EQ(kind(factory.getInstance(module, 2u, 1u)), "none");
    EXPECT_EQ(kind(factory.getInstance(module, 16u, 7u)), "pin");
    EXPECT_EQ(kind(factory.getInstance(module, nullptr, 0)), "none");

    // -1 leaves the attribute out of the template. Zero could not mark absence, because CKO_DATA
    // and CKC_X_509 are both 0.
    struct Case
    {
        long objectClass; // -1: none
        long subtype;     // -1: none
        const char* expected;
    } cases[] = {
        {-1, -1, "none"},
        {CKO_DATA, -1, "data"},
        {CKO_CERTIFICATE, CKC_X_509, "certificate"},
        {CKO_CERTIFICATE, CKC_X_509_ATTR_CERT, "attribute"},
        {CKO_CERTIFICATE, 2, "none"},
        {CKO_CERTIFICATE, -1, "none"},
        {CKO_SECRET_KEY, CKK_AES, "none"},
        {CKO_PUBLIC_KEY, -1, "none"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        CTemplate values;
        values.setAttribute(CAttribute(CKA_TOKEN, 1, true));
        if (c.objectClass >= 0)
            values.setAttribute(CAttribute(CKA_CLASS, static_cast<unsigned long>(c.objectClass), false));
        if (c.subtype >= 0)
            values.setAttribute(
                CAttribute(c.objectClass == CKO_CERTIFICATE ? CKA_CERTIFICATE_TYPE : CKA_KEY_TYPE,
                           static_cast<unsigned long>(c.subtype), false));
        EXPECT_EQ(kind(factory.instanciateObject(values, module)), c.expected);
    }
    // A session certificate is the object model's own.
    CTemplate session = certificateTemplate(derOf(100), false);
    // Replaces the value 1 that the template helper has set.
    session.setAttribute(CAttribute(CKA_TOKEN, 0, true));
    EXPECT_EQ(kind(factory.instanciateObject(session, module)), "other");
}

TEST_F(IasObjectsTest, ObjectsCompareByFileAndCertificatesByIdentifierToo)
{
    make();
    ICardModuleBase* module = m_module.get();
    CIASCertificate first(module), second(module);
    // Same file and different identifiers: the pair must count as unequal until the identifiers
    // agree.
    first.initializeEFID(3);
    second.initializeEFID(3);
    first.setID(CBuffer(reinterpret_cast<const unsigned char*>("\x01"), 1));
    second.setID(CBuffer(reinterpret_cast<const unsigned char*>("\x02"), 1));
    EXPECT_FALSE(first.isEqual(&second));
    second.setID(CBuffer(reinterpret_cast<const unsigned char*>("\x01"), 1));
    EXPECT_TRUE(first.isEqual(&second));

    CIASCardData one(module), other(module);
    one.initializeEFID(0x1234);
    other.initializeEFID(0x1234);
    // The labels differ, and that does not matter to the comparison.
    other.setLabel(CBuffer(reinterpret_cast<const unsigned char*>("x"), 1));
    EXPECT_TRUE(one.isEqual(&other));

    // A certificate without an RSA key is named by the application, 01 and its file.
    CIASCertificate nameless(module);
    nameless.initializeEFID(0x25);
    CBuffer id(0);
    nameless.manageGetId(id);
    // 0x25 keeps its low five bits, so the last byte is 05.
    EXPECT_EQ(hexOf(Bytes(id.GetLPBYTE(), id.GetLPBYTE() + id.GetLength())),
              hexOf(CIasCardImage::DEFAULT_AID) + "0105");

    // A private data object names the user PIN; a public one nothing.
    char authId = 0;
    one.setPrivate(1);
    EXPECT_TRUE(one.getCrossRefAutId(authId));
    EXPECT_EQ(authId, 0x01);
    one.setPrivate(0);
    EXPECT_FALSE(one.getCrossRefAutId(authId));
    // This certificate was not marked private, so it names no PIN either.
    EXPECT_FALSE(first.getCrossRefAutId(authId));
}

TEST_F(IasObjectsTest, InitTokenDeletesEveryKeyNumberAndEveryFileIdWhateverExists)
{
    make();
    m_wire->exchange(fromHex("00A4040C0F" + hexOf(CIasCardImage::DEFAULT_AID)));
    // Gives the token one file and, with the next command, one key SDO to lose, both unknown to
    // the view.
    m_wire->exchange(fromHex("00E000001962178002000482010183023401880"
                             "0A1088C0243009C024300"));
    m_wire->exchange(fromHex("00DB3FFF0C700ABF9005067F4803800100"));
    ASSERT_FALSE(m_card->getSdo(0xBF9005).empty());
    m_wire->wire.clear();

    ASSERT_EQ(m_profile->initToken(), 0u);
    int sdoDeletions = 0;
    // A deletion is an 11-byte PUT DATA: five header bytes, then 70 04, a three-byte tag beginning
    // with BF, and length 00. What is counted is commands sent, whether or not the object existed.
    for (const Bytes& command : sent(0xDB))
        if (command.size() == 11 &&
            hexOf(Bytes(command.begin() + 5, command.end())).substr(0, 6) == "7004BF" &&
            command.back() == 0x00)
            ++sdoDeletions;
    EXPECT_EQ(sdoDeletions, 124);
    int fileDeletions = 0;
    // File deletions are counted by their SELECT with P1 01 and a two-byte identifier. The
    // fixture's own selections use other P1 values and are not recorded.
    for (const Bytes& command : sent(0xA4))
        if (command.size() == 7 && command[2] == 0x01 && command[3] == 0x0C)
            ++fileDeletions;
    EXPECT_EQ(fileDeletions, 390);
    EXPECT_TRUE(m_card->getSdo(0xBF9005).empty());
    EXPECT_EQ(sentStatus(0x3401), "6A82");
    // The object directory must outlive the initialisation.
    EXPECT_EQ(sentStatus(CDF), "9000");
}

TEST_F(IasObjectsTest, CleaningKeepsTheMinidriverFilesAndThePins)
{
    make();
    CTemplate values = certificateTemplate(derOf(200), true);
    CIASCertificate* certificate = build<CIASCertificate>(values);
    ASSERT_NE(certificate, nullptr);
    certificate->initializeEFID(1);
    ASSERT_EQ(create(certificate), 0u);
    // The view forgets the certificate while its file stays on the card, so cleaning has to find
    // the file there.
    m_profile->getLogicalCardView()->removeObject(certificate);
    // Taken before cleaning, to show that these two files come through unchanged.
    const Bytes cardId = cardFile(CARD_ID);
    const Bytes cardApps = cardFile(CARD_APPS);

    ASSERT_EQ(m_profile->cleanToken(nullptr, 0), 0u);
    EXPECT_EQ(cardFile(CARD_ID), cardId);
    EXPECT_EQ(cardFile(CARD_APPS), cardApps);
    // The header 30 08 04 06 stays and the six bytes 01 to 06 become zero.
    EXPECT_EQ(hexOf(cardFile(CARD_CF)), "30080406000000000000");
    EXPECT_EQ(sentStatus(OTHER_MINIDRIVER_FILE), "6A82");
    EXPECT_EQ(sentStatus(0x3401), "6A82");
    for (std::uint16_t directory : {PRKDF, PUKDF, CDF, DODF})
    {
        const Bytes content = cardFile(directory);
        EXPECT_FALSE(content.empty());
        EXPECT_TRUE(std::all_of(content.begin(), content.end(), [](std::uint8_t b) { return b == 0xFF; }));
    }
    // The description names the minidriver's base files only.
    const Bytes description = cardFile(FILE_SYSTEM);
    CAsn1Value<FileSystem_t> fileSystem(asn_DEF_FileSystem);
    ASSERT_TRUE(CAsn1Codec::decode(description.data(), description.size(), fileSystem));
    // Four entries before, three now: the one for the deleted fourth file has gone too.
    EXPECT_EQ(fileSystem->files.list.count, 3);
    // The PINs are in the view once each.
    EXPECT_EQ(credentials(*m_module), 2);
}

TEST_F(IasObjectsTest, ATokenCleanedThroughTheModuleListsEachPinOnce)
{
    make();
    // The card takes the new user PIN once its unblocking code is verified.
    PinHolder so("12345678");
    ASSERT_EQ(m_module->authenticatePin(L"admin", &so, 8, nullptr), 0u);
    // Here the PIN goes along, unlike in the tests that call the profile with null and 0.
    ASSERT_EQ(m_module->cleanToken(&so, 8), 0u);
    // As a fresh read has them: both applications' PINs, once each.
    EXPECT_EQ(credentials(*m_module), 3);
}

TEST_F(IasObjectsTest, CleaningACardWithoutMinidriverFilesWipesTheDirectories)
{
    // No file-system description on this card, so cleaning has no list of minidriver files to go
    // by.
    make(false);
    CTemplate values = certificateTemplate(derOf(100), false);
    CIASCertificate* certificate = build<CIASCertificate>(values);
    ASSERT_NE(certificate, nullptr);
    certificate->initializeEFID(1);
    ASSERT_EQ(create(certificate), 0u);
    m_profile->getLogicalCardView()->removeObject(certificate);
    m_wire->wire.clear();

    ASSERT_EQ(m_profile->cleanToken(nullptr, 0), 0u);
    // The directories are overwritten in place; no file is created anew.
    EXPECT_TRUE(sent(0xE0).empty());
    const Bytes cdf = cardFile(CDF);
    EXPECT_TRUE(std::all_of(cdf.begin(), cdf.end(), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(credentials(*m_module), 2);
}

TEST_F(IasObjectsTest, AnRsaPairGeneratedInAContainerGetsItsEntriesAndReadsBack)
{
    make();
    CIASRSAPublicKey* publicKey = nullptr;
    CIASRSAPrivateKey* privateKey = nullptr;
    // Number 3 fixes the SDO tags used below: BFA003 for the public half and BF9003 for the
    // private one.
    CKeyContainer* made = container(2, 3, publicKey, privateKey);
    ASSERT_EQ(m_profile->createContainerKeyGen(made, 0, nullptr), 0u);

    // No exponent given: 01 00 01; the private half takes the card's modulus.
    std::map<std::uint32_t, Bytes> publicSdo = m_card->getSdo(0xBFA003);
    // Indexing the map with a tag the card does not hold gives an empty value, which fails the
    // comparison.
    EXPECT_EQ(hexOf(publicSdo[0x82]), "010001");
    ASSERT_EQ(publicSdo[0x81].size(), 256u);
    CBuffer modulus(0);
    privateKey->getModulus(modulus);
    EXPECT_EQ(bytesOf(modulus), publicSdo[0x81]);
    EXPECT_FALSE(m_card->getSdo(0xBF9003).empty());
    EXPECT_TRUE(privateKey->isPrivate());
    EXPECT_FALSE(publicKey->isPrivate());
    // From here on the view owns both keys and the container.
    keep(made);

    // Each directory grows by 231-byte steps and ends in FF.
    for (std::uint16_t directory : {PRKDF, PUKDF, DODF})
    {
        SCOPED_TRACE(directory);
        const Bytes content = cardFile(directory);
        ASSERT_GT(content.size(), DIRECTORY_SIZE);
        EXPECT_EQ(content.size() % CIASCardModule::IAS_MAX_BINARY_READ_LENGTH, 0u);
        EXPECT_EQ(content.back(), 0xFF);
    }

    std::unique_ptr<CIASCardModule> again = newModule();
    ASSERT_EQ(again->getPersoDesc()->initialize(again.get(), 0), 0u);
    std::vector<CCryptoObject*> privateKeys = viewObjects(*again, CKO_PRIVATE_KEY);
    std::vector<CCryptoObject*> publicKeys = viewObjects(*again, CKO_PUBLIC_KEY);
    ASSERT_EQ(privateKeys.size(), 1u);
    ASSERT_EQ(publicKeys.size(), 1u);
    EXPECT_NE(dynamic_cast<CIASRSAPrivateKey*>(privateKeys[0]), nullptr);
    EXPECT_NE(dynamic_cast<CIASRSAPublicKey*>(publicKeys[0]), nullptr);
    // The low five bits of the file identifier are the SDO number.
    EXPECT_EQ(privateKeys[0]->getEFID() & 0x1F, 3u);
    EXPECT_EQ(publicKeys[0]->getEFID() & 0x1F, 3u);
    CBuffer id(0);
    privateKeys[0]->getID(id);
    EXPECT_EQ(hexOf(bytesOf(id)), "4203");
    // The two keys must come back as one container, not as two unrelated objects.
    EXPECT_EQ(again->getPersoDesc()->getLogicalCardView()->countContainer(), 1);
}

TEST_F(IasObjectsTest, AnEcPairIsGeneratedAndASessionPublicHalfLeavesNoSdo)
{
    make();
    CIASECPublicKey* publicKey = nullptr;
    CIASECPrivateKey* privateKey = nullptr;
    CKeyContainer* made = container(2, 4, publicKey, privateKey, 256);
    // Both halves need the curve before the pair is generated; the size of 256 does not carry it.
    publicKey->setAsn1Params(bufferOf(P256));
    privateKey->setAsn1Params(bufferOf(P256));
    ASSERT_TRUE(privateKey->instantiateKey());
    ASSERT_EQ(m_profile->createContainerKeyGen(made, 0, nullptr), 0u);
    CBuffer point(0);
    publicKey->getECPointRawEncoding(point);
    // Tag 86 of the public SDO holds the point, which must equal the raw encoding kept by the key
    // object.
    EXPECT_EQ(bytesOf(point), m_card->getSdo(0xBFA204)[0x86]);
    CBuffer parameters(0);
    privateKey->getAsn1Params(parameters);
    EXPECT_EQ(bytesOf(parameters), P256);
    // Called before the next pair is built, because it would move that pair's keys too.
    keep(made);

    // A session public key: its SDO goes once the pair is made.
    CIASRSAPublicKey* rsaPublic = nullptr;
    CIASRSAPrivateKey* rsaPrivate = nullptr;
    CKeyContainer* second = container(1, 5, rsaPublic, rsaPrivate);
    // Overrides the token flag that container() has set; the private half remains a token object.
    rsaPublic->setToken(0);
    ASSERT_EQ(m_profile->createContainerKeyGen(second, 0, nullptr), 0u);
    EXPECT_TRUE(m_card->getSdo(0xBFA005).empty());
    EXPECT_FALSE(m_card->getSdo(0xBF9005).empty());
    CBuffer modulus(0);
    rsaPrivate->getModulus(modulus);
    // The public SDO is gone, but the private key still has its modulus, so it was taken over
    // before the deletion.
    EXPECT_EQ(modulus.GetLength(), 256);
}

TEST_F(IasObjectsTest, KeyGenerationRefusesInconsistentPairsAndCleansUpAfterAFailure)
{
    make();
    EXPECT_EQ(m_profile->createContainerKeyGen(nullptr, 0, nullptr),
              static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    // A container without a key pair is reported with a status of its own.
    CKeyContainer* empty = m_profile->createContainer(1, 2048);
    m_containers.emplace_back(empty);
    EXPECT_EQ(m_profile->createContainerKeyGen(empty, 0, nullptr), 31u);

    CIASRSAPublicKey* publicKey = nullptr;
    CIASRSAPrivateKey* privateKey = nullptr;
    CKeyContainer* numbers = container(2, 6, publicKey, privateKey);
    // The public half keeps number 6, so the two no longer point at the same SDO number.
    privateKey->initializeEFID(7);
    EXPECT_EQ(m_profile->createContainerKeyGen(numbers, 0, nullptr), 0x80090004u);
    CKeyContainer* sizes = container(2, 8, publicKey, privateKey);
    privateKey->setSize(1024);
    EXPECT_EQ(m_profile->createContainerKeyGen(sizes, 0, nullptr), 0x80090004u);
    CKeyContainer* small = container(2, 9, publicKey, privateKey);
    // The halves agree here, and the size itself is what gets refused.
    publicKey->setSize(160);
    privateKey->setSize(160);
    EXPECT_EQ(m_profile->createContainerKeyGen(small, 0, nullptr), 0x80090004u);
    // Nothing has cleared the wire since make(), so this covers all the refusals above: they
    // happened before the card was asked to generate.
    EXPECT_TRUE(sent(0x47).empty());

    // The card refuses to generate (no size it takes): both SDOs go again.
    CKeyContainer* refused = container(2, 10, publicKey, privateKey);
    // This size gets past the profile's own checks, and the refusal comes from the card.
    publicKey->setSize(8192);
    privateKey->setSize(8192);
    EXPECT_NE(m_profile->createContainerKeyGen(refused, 0, nullptr), 0u);
    EXPECT_EQ(sent(0x47).size(), 1u);
    // Number 10 is 0A in the tag.
    EXPECT_TRUE(m_card->getSdo(0xBF900A).empty());
    EXPECT_TRUE(m_card->getSdo(0xBFA00A).empty());
}

TEST_F(IasObjectsTest, ImportTakesTheNextFreeSdoNumberAndRefusesWhenNoneIsLeft)
{
    make();
    // An SDO on the card that the view does not know.
    m_wire->exchange(fromHex("00DB3FFF0C700ABF9001067F4803800100"));
    // Kept to show later that the import did not touch this SDO.
    const std::map<std::uint32_t, Bytes> before = m_card->getSdo(0xBF9001);
    ASSERT_FALSE(before.empty());

    EVP_PKEY* pair = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    ASSERT_NE(pair, nullptr);
    auto fill = [&](CIASRSAPublicKey* publicKey, CIASRSAPrivateKey* privateKey)
    {
        // The private half gets the modulus, the public exponent and the five CRT values; the
        // private exponent is not passed. The public half gets the modulus and the exponent.
        CBuffer modulus = bufferOf(bnParam(pair, OSSL_PKEY_PARAM_RSA_N));
        CBuffer exponent = bufferOf(bnParam(pair, OSSL_PKEY_PARAM_RSA_E));
        privateKey->setModulus(modulus);
        privateKey->setPublicExponent(exponent);
        privateKey->setPrimeP(bufferOf(bnParam(pair, OSSL_PKEY_PARAM_RSA_FACTOR1)));
        privateKey->setPrimeQ(bufferOf(bnParam(pair, OSSL_PKEY_PARAM_RSA_FACTOR2)));
        privateKey->setExponentP(bufferOf(bnParam(pair, OSSL_PKEY_PARAM_RSA_EXPONENT1)));
        privateKey->setExponentQ(bufferOf(bnParam(pair, OSSL_PKEY_PARAM_RSA_EXPONENT2)));
        privateKey->setCoefficient(bufferOf(bnParam(pair, OSSL_PKEY_PARAM_RSA_COEFFICIENT1)));
        privateKey->setSize(2048);
        publicKey->setModulus(modulus);
        publicKey->setPublicExponent(exponent);
        publicKey->setSize(2048);
    };
    CIASRSAPublicKey* publicKey = nullptr;
    CIASRSAPrivateKey* privateKey = nullptr;
    CKeyContainer* made = container(1, 1, publicKey, privateKey);
    fill(publicKey, privateKey);
    ASSERT_EQ(m_profile->createContainerKeyImport(1, made, 0), 0u);
    // Asked for number 1, which the card already uses; 2 is the next free one, and both halves
    // must move to it together.
    EXPECT_EQ(publicKey->getEFID() & 0x1F, 2u);
    EXPECT_EQ(privateKey->getEFID() & 0x1F, 2u);
    EXPECT_EQ(m_card->getSdo(0xBF9001), before);
    // Half the length of the modulus, as for a prime of a 2048-bit key.
    EXPECT_EQ(m_card->getSdo(0xBF9002)[0x92].size(), 128u);
    EXPECT_EQ(m_card->getSdo(0xBFA002)[0x81].size(), 256u);
    keep(made);

    // Every other number in use on the card: refused, nothing written.
    for (unsigned int number = 3; number <= 31; ++number)
    {
        char command[64];
        // Two hex digits, so 31 becomes 1F.
        std::snprintf(command, sizeof(command), "00DB3FFF0C700ABFA0%02X067F4903800100", number);
        m_wire->exchange(fromHex(command));
    }
    CKeyContainer* full = container(2, 1, publicKey, privateKey);
    fill(publicKey, privateKey);
    // Removes the writes of the first import, so that a PUT DATA found below could come only from
    // the refused one.
    m_wire->wire.clear();
    EXPECT_EQ(m_profile->createContainerKeyImport(2, full, 0), 0x80090004u);
    EXPECT_TRUE(sent(0xDB).empty());
    // The pair is freed last because fill() reads from it for both imports.
    EVP_PKEY_free(pair);
}

} // namespace
