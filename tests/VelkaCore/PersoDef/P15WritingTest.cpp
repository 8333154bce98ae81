/*
 * Runs a PKCS#15 card profile against a card held in memory and checks what its write operations
 * leave in the card's files. The fixture joins card, object factory, profile and module; read()
 * fills the profile's view from the card. A test then changes objects or calls an update method
 * and looks at the file bytes, the decoded ASN.1 or a second profile's reading. The card's write
 * counter and the module's resize count and PIN record show when an operation was refused or had
 * nothing to do.
 */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Codec/CAsn1Codec.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCardData.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CKey.h"
#include "Objects/CPrivateKey.h"
#include "P15Objects/CP15KeyContainer.h"
#include "TestHex.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/Win32Status.h"
#include "asn1/AuthenticationObjectsList.h"
#include "asn1/CIAInfo.h"
#include "asn1/CertificatesList.h"
#include "asn1/DataContainerObjectsList.h"
#include "asn1/FileSystem.h"
#include "p15card/CMemoryCardModule.h"
#include "p15card/CP15TestCard.h"
#include "p15card/CP15TestObjects.h"

namespace
{

using velkatest::Bytes;

// An absent ASN.1 string, or one without a buffer, becomes an empty string. The length comes from
// size and not from a terminator, so blank padding stays in the comparison.
std::string text(const OCTET_STRING_t* s)
{
    return s != nullptr && s->buf != nullptr ? std::string(s->buf, s->buf + s->size) : std::string();
}

std::string text(const CBuffer& buffer)
{
    const unsigned char* p = buffer.GetLPBYTE();
    return p == nullptr ? std::string() : std::string(p, p + buffer.GetLength());
}

Bytes bytesOf(const CBuffer& buffer)
{
    const unsigned char* p = buffer.GetLPBYTE();
    return p == nullptr ? Bytes() : Bytes(p, p + buffer.GetLength());
}

// The memory card module, recording the PIN roles presented.
class CWritableModule : public CMemoryCardModule
{
public:
    using CMemoryCardModule::CMemoryCardModule;
    // The PIN itself is ignored and pinStatus decides the outcome. The role is recorded before the
    // status is returned, so refused presentations are in the list too. A null name is recorded as
    // an empty string.
    unsigned int authenticatePin(const wchar_t* name, PinHolder*, unsigned int, unsigned int*) override
    {
        presented.push_back(name != nullptr ? name : L"");
        return pinStatus;
    }
    std::vector<std::wstring> presented;
    unsigned int pinStatus = 0;
};

class P15Writing : public ::testing::Test
{
protected:
    // Members are built in declaration order, so card and profile exist by the time module takes
    // their addresses. Keep module declared after both.
    P15Writing() : module(&card.getCard(), &profile)
    {
        module.setObjectFactory(&factory);
        // Sets the top bit of each key reference, so 0x01 would become 0x81. The rebuild comes
        // after both loops because the card's files have to be made again from the changed
        // entries.
        for (CP15TestCard::KeyEntry& key : card.privateKeys)
            key.keyReference |= 0x80;
        for (CP15TestCard::SecretKeyEntry& key : card.secretKeys)
            key.keyReference |= 0x80;
        card.rebuild();
    }

    void read() { ASSERT_EQ(0u, profile.initialize(&module, 0)); }

    CLogicalCardView* view() { return profile.getLogicalCardView(); }

    // The view keeps the position of the walk: getAllObject starts it and getNextObject moves it
    // on, so this must not be called inside another walk of the same view. The first object with
    // the label wins; null means none has it.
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

    // Gives a reference to the card's own bytes, so assigning to it changes the file without the
    // profile taking part. The file has to exist in the default application.
    Bytes& file(unsigned int fileId) { return card.getFile(card.getDefaultApplication(), fileId)->content; }

    // A fresh profile's reading of the card.
    struct Fresh
    {
        // Shares the test's card and factory but has its own profile and module, so it sees only
        // what reached the card. The status is kept for the test to check, because a fatal gtest
        // assertion cannot be used in a constructor.
        explicit Fresh(P15Writing* test) : module(&test->card.getCard(), &profile)
        {
            module.setObjectFactory(&test->factory);
            status = profile.initialize(&module, 0);
        }
        CP15TestProfile profile;
        CWritableModule module;
        unsigned int status;
    };

    CP15TestCard card;
    CP15TestObjectFactory factory;
    CP15TestProfile profile;
    CWritableModule module;
};

// Returns the labels in file order. Each entry is read as an opaqueDO without looking at the
// choice, so the content must hold only that kind.
std::vector<std::string> dataLabels(const CBuffer& content)
{
    std::vector<std::string> labels;
    CAsn1Value<DataContainerObjectsList_t> list(asn_DEF_DataContainerObjectsList);
    EXPECT_TRUE(CAsn1Codec::decodeFileContent(content.GetLPBYTE(), content.GetLength(), list));
    for (int i = 0; list.get() != nullptr && i < list->list.count; ++i)
        labels.push_back(text(list->list.array[i]->choice.opaqueDO.commonObjectAttributes.label));
    return labels;
}

std::vector<std::string> certificateLabels(const CBuffer& content)
{
    std::vector<std::string> labels;
    CAsn1Value<CertificatesList_t> list(asn_DEF_CertificatesList);
    EXPECT_TRUE(CAsn1Codec::decodeFileContent(content.GetLPBYTE(), content.GetLength(), list));
    for (int i = 0; list.get() != nullptr && i < list->list.count; ++i)
    {
        // The two kinds of certificate keep their common attributes in different union members, so
        // the choice is looked at before the label. Whatever is not an x509Certificate is read as
        // an attribute certificate.
        CertificateChoice* c = list->list.array[i];
        labels.push_back(text(c->present == CertificateChoice_PR_x509Certificate
                                  ? c->choice.x509Certificate.commonObjectAttributes.label
                                  : c->choice.x509AttributeCertificate.commonObjectAttributes.label));
    }
    return labels;
}

// Asks for the directory content that follows from adding (1) or removing (0) one object. The
// cases share one profile, and "New" from the first case is absent from the later ones: the call
// works out content and leaves the view as it was. Adding "Container 1", which the view already
// holds, does not list it twice.
TEST_F(P15Writing, DirectoryContentFromTheView)
{
    read();
    CCardData* fresh =
        dynamic_cast<CCardData*>(factory.getInstance(&module, static_cast<unsigned int>(CKO_DATA)));
    ASSERT_NE(nullptr, fresh);
    fresh->setToken(1);
    fresh->setAdfType(ADF_DEFAULT);
    fresh->setEFID(0xF005);
    fresh->setLabel(CBuffer(reinterpret_cast<const unsigned char*>("New"), 3));
    fresh->setApplicationName(CBuffer(reinterpret_cast<const unsigned char*>("CSP"), 3));
    // The object is not added to the view, so the test has to free it.
    std::unique_ptr<CCardData> owned(fresh);

    struct Case
    {
        unsigned long objectClass;
        CCryptoObject* object;
        short add;
        std::vector<std::string> labels;
    } cases[] = {
        {CKO_DATA, fresh, 1, {"Container 0", "Container 1", "New"}},
        {CKO_DATA, byLabel("Container 0"), 0, {"Container 1"}},
        {CKO_DATA, byLabel("Container 1"), 1, {"Container 0", "Container 1"}},
        {CKO_CERTIFICATE, byLabel("Holder"), 0, {"Role"}},
        // The other application's certificates never enter.
        {CKO_CERTIFICATE, byLabel("Role"), 1, {"Holder", "Role"}},
        {CKO_CERTIFICATE, byLabel("Signature"), 1, {"Signature"}},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(nullptr, c.object);
        CBuffer content(0);
        ASSERT_EQ(0u, profile.NewGetEFListContent(content, c.objectClass, c.object, c.add));
        EXPECT_EQ(c.labels, c.objectClass == CKO_DATA ? dataLabels(content) : certificateLabels(content));
    }
}

TEST_F(P15Writing, AodfMarkedInitialisedInPlaceOrResized)
{
    // PKCS#15 password flags count from the top bit down, so the initialized flag, number 4, is
    // 0x08 in the first octet. The entries get only flag 5, which leaves that bit for updateAod to
    // set.
    for (CP15TestCard::PinEntry& pin : card.pins)
        pin.flags = {5};
    card.rebuild();
    const Bytes original = file(CP15TestCard::kAODF);
    const size_t records = original.size();
    // The encoding's header: tag and length octets.
    const size_t header = records < 0x80 ? 2 : records < 0x100 ? 3 : 4;
    struct Case
    {
        const char* name;
        size_t fileSize; // 0: the records alone
        bool deny;
        unsigned int status;
        size_t expectedSize; // file size afterwards
        int resizes;
    } cases[] = {
        // The content octets, then FF up to the file size less the header.
        {"larger file", records + 100, false, 0, records + 100, 0},
        // Shorter than the encoding with its header: resized first.
        {"exact file", 0, false, 0, records + header, 1},
        // Rights refused: treated as done, nothing changed.
        {"no rights", 0, true, 0, records, 0},
        // Larger than the read buffer: the read's failure, nothing written.
        {"huge file", 6000, false, static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER), 6000, 0},
    };
    for (const Case& c : cases)
    {
        card.rebuild();
        Bytes& aodf = file(CP15TestCard::kAODF);
        // The added bytes are 0x00 so that they can be told from the 0xFF padding of the update.
        if (c.fileSize != 0)
            aodf.resize(c.fileSize, 0x00);
        const Bytes before = aodf;
        CP15TestProfile writer;
        CWritableModule cardModule(&card.getCard(), &writer);
        cardModule.setObjectFactory(&factory);
        ASSERT_EQ(0u, writer.initialize(&cardModule, 0)) << c.name;
        card.getCard().setWritesDenied(c.deny);
        EXPECT_EQ(c.status, writer.updateAod(1)) << c.name;
        card.getCard().setWritesDenied(false);
        Bytes& written = file(CP15TestCard::kAODF);
        EXPECT_EQ(c.resizes, cardModule.resizeCount) << c.name;
        EXPECT_EQ(c.expectedSize, written.size()) << c.name;
        if (c.deny || c.status != 0)
        {
            EXPECT_EQ(before, written) << c.name;
            continue;
        }
        // Setting one more bit in a flag octet that is already there does not lengthen the
        // records, so the length must be the original one. Only that part goes to the decoder,
        // without the padding.
        unsigned int length = IP15PersonalisationDesc::recordsLength(written.data(), written.size());
        EXPECT_EQ(records, length) << c.name;
        CAsn1Value<AuthenticationObjectsList_t> list(asn_DEF_AuthenticationObjectsList);
        ASSERT_TRUE(CAsn1Codec::decodeFileContent(written.data(), length, list)) << c.name;
        ASSERT_EQ(4, list->list.count);
        for (int i = 0; i < list->list.count; ++i)
            EXPECT_EQ(0x08, list->list.array[i]->choice.pwd.typeAttributesPwd.pwdFlags.buf[0] & 0x08)
                << c.name;
        for (size_t i = length; i < written.size(); ++i)
        {
            // With 200 bytes of records, a 3 byte header and a 300 byte file, 0xFF is expected at
            // 200 to 296 and the old 0x00 at 297 to 299. After a resize to 203 bytes there is no
            // room for 0xFF, and the last 3 bytes are 0x00.
            unsigned char expected = i < written.size() - header ? 0xFF : 0x00;
            if (written[i] != expected)
            {
                ADD_FAILURE() << c.name << " byte " << i << " is " << int(written[i]);
                break;
            }
        }
    }

    // Already initialised: nothing is written.
    card.rebuild();
    CP15TestProfile again;
    CWritableModule cardModule(&card.getCard(), &again);
    cardModule.setObjectFactory(&factory);
    ASSERT_EQ(0u, again.initialize(&cardModule, 0));
    // The first call has to write, since the rebuilt entries again lack the flag. The counter is
    // read between the two calls, so only writes of the second one would show.
    ASSERT_EQ(0u, again.updateAod(1));
    int writes = card.getCard().writeCount;
    EXPECT_EQ(0u, again.updateAod(1));
    EXPECT_EQ(writes, card.getCard().writeCount);
}

TEST_F(P15Writing, CiaInfoTakesTheLabelAndUpdateTime)
{
    // A CIAInfo with an update time in the "Z" form.
    CAsn1Value<CIAInfo_t> stored(asn_DEF_CIAInfo);
    // The stored CIAInfo gets a fixed time in the past and goes back on the card before read(), so
    // a new time is sure to differ. The length -1 makes OCTET_STRING_fromBuf measure the text
    // itself.
    ASSERT_TRUE(CAsn1Codec::decode(file(CP15TestCard::kCIAInfo), stored));
    stored->lastUpdate = CAsn1Codec::newMember<LastUpdate_t>();
    stored->lastUpdate->present = LastUpdate_PR_generalizedTime;
    OCTET_STRING_fromBuf(&stored->lastUpdate->choice.generalizedTime, "20200101000000Z", -1);
    Bytes before;
    ASSERT_TRUE(CAsn1Codec::encode(stored, before));
    file(CP15TestCard::kCIAInfo) = before;
    read();

    CK_TOKEN_INFO info;
    // PKCS#11 pads the 32 byte label with blanks and gives it no terminator. The blank fill
    // supplies the padding: 7 letters and 25 blanks make up the label expected below.
    memset(&info, ' ', sizeof(info));
    memcpy(info.label, "Renamed", 7);
    ASSERT_EQ(0u, profile.updateCiaInfo(&info));
    const Bytes& after = file(CP15TestCard::kCIAInfo);
    CAsn1Value<CIAInfo_t> written(asn_DEF_CIAInfo);
    ASSERT_TRUE(CAsn1Codec::decode(after, written));
    EXPECT_EQ(std::string("Renamed") + std::string(25, ' '), text(written->label));
    std::string time = text(&written->lastUpdate->choice.generalizedTime);
    EXPECT_EQ(15u, time.size());
    EXPECT_EQ('Z', time.back());
    EXPECT_NE("20200101000000Z", time);

    // Every other member stays byte for byte.
    OCTET_STRING_fromBuf(written->label, text(stored->label).data(),
                         static_cast<int>(text(stored->label).size()));
    // With the old label and time put back, the encoding can differ from the first one only if the
    // update touched something else.
    OCTET_STRING_fromBuf(&written->lastUpdate->choice.generalizedTime, "20200101000000Z", -1);
    Bytes restored;
    ASSERT_TRUE(CAsn1Codec::encode(written, restored));
    EXPECT_EQ(before, restored);
}

TEST_F(P15Writing, TokenInformationNeedsTheAdministrator)
{
    read();
    CK_TOKEN_INFO info;
    memset(&info, ' ', sizeof(info));
    // The blank fill leaves 0x20 in each byte of flags. Starting from zero shows that the flag
    // checked at the end was set by writeTokenInfo.
    info.flags = 0;
    int writes = card.getCard().writeCount;
    // Without a PIN holder the call reports success but does nothing: no role is presented and
    // nothing is written.
    EXPECT_EQ(0u, profile.writeTokenInfo(&info, nullptr, 0));
    EXPECT_EQ(writes, card.getCard().writeCount);
    EXPECT_TRUE(module.presented.empty());

    PinHolder pin("12345678");
    module.pinStatus = static_cast<unsigned int>(SCARD_W_WRONG_CHV);
    EXPECT_EQ(static_cast<unsigned int>(SCARD_W_WRONG_CHV), profile.writeTokenInfo(&info, &pin, 8));
    EXPECT_EQ(writes, card.getCard().writeCount);
    module.pinStatus = 0;
    memcpy(info.label, "Admin label", 11);
    ASSERT_EQ(0u, profile.writeTokenInfo(&info, &pin, 8));
    // The refused presentation was recorded as well, so the accepted one is the second entry.
    ASSERT_EQ(2u, module.presented.size());
    EXPECT_EQ(L"admin", module.presented[1]);
    EXPECT_EQ(CKF_USER_PIN_INITIALIZED, info.flags & CKF_USER_PIN_INITIALIZED);
    CAsn1Value<CIAInfo_t> written(asn_DEF_CIAInfo);
    ASSERT_TRUE(CAsn1Codec::decode(file(CP15TestCard::kCIAInfo), written));
    EXPECT_EQ(std::string("Admin label") + std::string(21, ' '), text(written->label));
}

// Follows one container through creation, update and deletion. After each step a Fresh profile
// reads the card, so the checks rest on stored data and not just on the view that made the change.
TEST_F(P15Writing, ContainersRoundTrip)
{
    read();
    // A key of the view in a new container.
    CCryptoObject* made =
        dynamic_cast<CCryptoObject*>(factory.getInstance(&module, CKO_PRIVATE_KEY, CKK_RSA));
    CKey* key = dynamic_cast<CKey*>(made);
    ASSERT_NE(nullptr, key);
    key->setID(CBuffer((CString("4503"))));
    key->setDecrypt(1);
    view()->addObject(made);
    // The index also shows in the file identifier: container 0 is kept in 0xF000, so index 3 is
    // expected in 0xF003.
    const unsigned int index = view()->getFreeIndex();
    ASSERT_EQ(3u, index);
    CP15KeyContainer* container = dynamic_cast<CP15KeyContainer*>(profile.createContainer(index, 2048));
    ASSERT_NE(nullptr, container);
    container->setName("Container 3");
    container->assignExchangePrivateKey(dynamic_cast<CPrivateKey*>(made));
    view()->addKeyContainer(container);
    // With 1 as the second argument the container is written, with 0 it is deleted. Writing also
    // puts a data object labelled with the container's name into the view, which byLabel finds
    // next.
    ASSERT_EQ(0u, profile.updateObjectContainerList(container, 1, 0));
    CCryptoObject* object = byLabel("Container 3");
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(0xF003u, object->getEFID());
    ASSERT_NE(nullptr, card.getFile(card.getDefaultApplication(), 0xF003));

    {
        Fresh fresh(this);
        ASSERT_EQ(0u, fresh.status);
        CP15KeyContainer* back =
            dynamic_cast<CP15KeyContainer*>(fresh.profile.getLogicalCardView()->getContainer(3u));
        ASSERT_NE(nullptr, back);
        EXPECT_EQ(std::string("Container 3"), std::string(back->getName()));
        EXPECT_EQ("4503", std::string(back->getExchangeKeyId().GetString()));
        EXPECT_EQ(4, fresh.profile.getLogicalCardView()->countContainer());
    }

    // An update rewrites the object's value in place.
    key->setID(CBuffer((CString("4504"))));
    // The container refers to its key by identifier, so key and container have to be changed
    // together. The 1 selects the exchange key, whose identifier is read back below.
    container->setID(1, CBuffer((CString("4504"))));
    ASSERT_EQ(0u, profile.updateObjectContainerList(container, 1, 0));
    {
        Fresh fresh(this);
        CP15KeyContainer* back =
            dynamic_cast<CP15KeyContainer*>(fresh.profile.getLogicalCardView()->getContainer(3u));
        ASSERT_NE(nullptr, back);
        EXPECT_EQ("4504", std::string(back->getExchangeKeyId().GetString()));
    }

    // Deleting takes the data object off the card and out of the view.
    ASSERT_EQ(0u, profile.updateObjectContainerList(container, 0, 0));
    EXPECT_EQ(nullptr, byLabel("Container 3"));
    EXPECT_EQ(nullptr, card.getFile(card.getDefaultApplication(), 0xF003));
    {
        Fresh fresh(this);
        EXPECT_EQ(nullptr, fresh.profile.getLogicalCardView()->getContainer(CString("Container 3")));
        EXPECT_NE(nullptr, fresh.profile.getLogicalCardView()->getContainer(CString("Container 1")));
    }

    // deleteContainer without removal rewrites the value of an existing one.
    CKeyContainer* first = view()->getContainer(0u);
    ASSERT_NE(nullptr, first);
    // Emptying the file first proves that the bytes found afterwards were written by
    // deleteContainer. The last check rules out a match between two empty values.
    file(0xF000).clear();
    ASSERT_EQ(0u, profile.deleteContainer(first, 0));
    EXPECT_NE(nullptr, byLabel("Container 0"));
    CBuffer value(0);
    dynamic_cast<CP15KeyContainer*>(first)->getValue(value);
    EXPECT_EQ(bytesOf(value), file(0xF000));
    EXPECT_FALSE(file(0xF000).empty());
}

TEST_F(P15Writing, NextIdIndexAndDuplicateIdentifiers)
{
    struct Case
    {
        std::vector<const char*> ids;
        // The next index is one more than the last byte of an identifier: 450A ends in 0x0A and
        // gives 0x0B. The result is a single byte, so 45FF wraps to 0x00. Without keys, or with
        // only an empty identifier, it is 0x01.
        unsigned char next;
    } cases[] = {{{"4505", "450A"}, 0x0B}, {{"45FF"}, 0x00}, {{}, 0x01}, {{""}, 0x01}};
    for (const Case& c : cases)
    {
        // This profile is not initialised, so its view holds only the keys of this case and none
        // from the card.
        CP15TestProfile bare(&module);
        for (const char* id : c.ids)
        {
            CCryptoObject* key =
                dynamic_cast<CCryptoObject*>(factory.getInstance(&module, CKO_PUBLIC_KEY, CKK_RSA));
            dynamic_cast<CKey*>(key)->setID(CBuffer((CString(id))));
            bare.getLogicalCardView()->addObject(key);
        }
        EXPECT_EQ(c.next, bare.getNextIdIndex()) << c.ids.size();
    }

    read();
    std::unique_ptr<CCryptoObject> twin(
        dynamic_cast<CCryptoObject*>(factory.getInstance(&module, CKO_PRIVATE_KEY, CKK_RSA)));
    // 4501 is already the identifier of a private key on the card. Changing nothing but the
    // identifier to 4599 turns the refusal into acceptance.
    dynamic_cast<CKey*>(twin.get())->setID(CBuffer((CString("4501"))));
    EXPECT_FALSE(profile.canCreateObject(twin.get()));
    dynamic_cast<CKey*>(twin.get())->setID(CBuffer((CString("4599"))));
    EXPECT_TRUE(profile.canCreateObject(twin.get()));
    std::unique_ptr<CCardObject> data(factory.getInstance(&module, static_cast<unsigned int>(CKO_DATA)));
    EXPECT_FALSE(profile.canCreateObject(dynamic_cast<CCryptoObject*>(data.get())));
    EXPECT_FALSE(profile.canCreateObject(nullptr));
}

TEST_F(P15Writing, CacheFileCounters)
{
    read();
    EXPECT_TRUE(profile.isCacheFileKnown());
    EXPECT_EQ(CP15TestCard::kCardCf, profile.getCacheFileEfid());
    unsigned char id[8] = {0};
    unsigned char* out = id;
    ASSERT_TRUE(profile.readCacheCF(&out));
    EXPECT_EQ(Bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x07, 0x00}), Bytes(id, id + 8));

    Bytes& cf = file(CP15TestCard::kCardCf);
    // The identifier is the file from byte 2 on, and the update counts up its last four bytes.
    // Here they are 0xFF and have to wrap to 0x00 without a carry into the 0x04 before them. The
    // first two bytes of the file stay as they are.
    cf = {0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_TRUE(profile.updateCacheCF(id));
    EXPECT_EQ(Bytes({0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00}), Bytes(id, id + 8));
    EXPECT_EQ(Bytes({0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00}),
              file(CP15TestCard::kCardCf));

    // One size is below the 10 bytes of the valid file and one above. The 0xEE fill shows that a
    // refusal leaves the caller's array alone, and 0x11 shows the same for the file.
    for (size_t size : {8u, 12u})
    {
        file(CP15TestCard::kCardCf) = Bytes(size, 0x11);
        memset(id, 0xEE, sizeof(id));
        EXPECT_FALSE(profile.readCacheCF(&out)) << size;
        EXPECT_FALSE(profile.updateCacheCF(id)) << size;
        EXPECT_EQ(Bytes(8, 0xEE), Bytes(id, id + 8));
        EXPECT_EQ(Bytes(size, 0x11), file(CP15TestCard::kCardCf));
    }
}

TEST_F(P15Writing, MinidriverContentKeepsTheBaseFiles)
{
    read();
    CBuffer description(file(CP15TestCard::kFileSystem).data(),
                        static_cast<int>(file(CP15TestCard::kFileSystem).size()));
    // The reduced description is shorter, but the buffer keeps its size and ends in 0xFF filling,
    // so the length is noted before the call.
    const int length = description.GetLength();
    CBuffer cardId(0), cardApps(0), idFcp(0), cfFcp(0), appsFcp(0);
    short built = 0;
    ASSERT_EQ(0u, profile.getMinidriverContent(description, cardId, cardApps, idFcp, cfFcp, appsFcp, built));
    EXPECT_EQ(1, built);
    EXPECT_EQ(length, description.GetLength());
    EXPECT_EQ(file(CP15TestCard::kCardId), bytesOf(cardId));
    EXPECT_EQ(8, cardApps.GetLength());
    for (const CBuffer* fcp : {&idFcp, &cfFcp, &appsFcp})
        EXPECT_EQ(0x62, (*fcp)[0]);
    CAsn1Value<FileSystem_t> reduced(asn_DEF_FileSystem);
    ASSERT_TRUE(CAsn1Codec::decode(description.GetLPBYTE(), description.GetLength(), reduced));
    std::vector<std::string> files;
    for (int i = 0; i < reduced->files.list.count; ++i)
        files.push_back(text(&reduced->files.list.array[i]->name));
    EXPECT_EQ((std::vector<std::string>{"cardid", "cardcf", "cardapps"}), files);
    ASSERT_EQ(1, reduced->directories.list.count);
    EXPECT_EQ("mscp", text(&reduced->directories.list.array[0]->name));
    ASSERT_EQ(1, reduced->directories.list.array[0]->files.list.count);
    EXPECT_EQ("cmapfile", text(&reduced->directories.list.array[0]->files.list.array[0]->name));
    EXPECT_EQ(0xFF, description[length - 1]);

    // A card that refuses: the description stays.
    CBuffer untouched(file(CP15TestCard::kFileSystem).data(),
                      static_cast<int>(file(CP15TestCard::kFileSystem).size()));
    // The content is kept so that the file can be put back; the next case needs the refused read
    // to be the only fault.
    Bytes apps = file(CP15TestCard::kCardApps);
    card.getCard().removeChild(card.getDefaultApplication(), CP15TestCard::kCardApps);
    // 7 is neither of the expected results, so a 0 afterwards must have been set by the call.
    built = 7;
    EXPECT_EQ(CMemoryCardModule::kNotFound,
              profile.getMinidriverContent(untouched, cardId, cardApps, idFcp, cfFcp, appsFcp, built));
    EXPECT_EQ(file(CP15TestCard::kFileSystem), bytesOf(untouched));
    EXPECT_EQ(0, built);
    card.getCard().addFile(card.getDefaultApplication(), CP15TestCard::kCardApps, "cardapps", apps);

    // A refused read of CARDID, selected fine: the same.
    card.getCard().denyRead(card.getFile(card.getDefaultApplication(), CP15TestCard::kCardId));
    built = 7;
    EXPECT_EQ(CMemoryCardModule::kSecurity,
              profile.getMinidriverContent(untouched, cardId, cardApps, idFcp, cfFcp, appsFcp, built));
    EXPECT_EQ(file(CP15TestCard::kFileSystem), bytesOf(untouched));
    EXPECT_EQ(0, built);

    // Not a description: the empty one.
    CBuffer broken(0);
    broken.SetBuffer(3, 0x04);
    ASSERT_EQ(0u, profile.getMinidriverContent(broken, cardId, cardApps, idFcp, cfFcp, appsFcp, built));
    // An outer SEQUENCE of 4 bytes holds two empty ones, for the files and the directories. The
    // status is 0 although nothing was built, so a caller has to look at built as well.
    EXPECT_EQ(Bytes({0x30, 0x04, 0x30, 0x00, 0x30, 0x00}), bytesOf(broken));
    EXPECT_EQ(0, built);
}

} // namespace
