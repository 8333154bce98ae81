// Key generation, key import, container deletion and token cleaning of the
// minidriver profile, over in-memory card files and scripted key commands.
#include <gtest/gtest.h>

#include <memory>

#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "MSFTLibrary/MSFTECCPrivateKey.h"
#include "MSFTLibrary/MSFTECCPublicKey.h"
#include "MSFTLibrary/MSFTKeyContainer.h"
#include "MSFTLibrary/MSFTRSAPrivateKey.h"
#include "MSFTLibrary/MSFTRSAPublicKey.h"
#include "Objects/CAttribute.h"
#include "Toolbox/PinHolder.h"
#include "module/MsftFileCard.h"
#include "module/MsftTestReader.h"
#include "objects/PivKeyMaterial.h"

namespace
{

using namespace msfttest;
using velkatest::toHex;

// The tests drive the profile's key generation, key import and cleaning, with the card's files
// kept in memory and its key commands answered by the fixture. The first free container in mkci
// decides the slot of a new key; the key command follows, and cmapfile and mkci are written once
// the card has accepted it. Tests therefore judge a call by the commands it sent and by whether
// those two files changed. Cleaning works the other way round: it reads the card's lists of
// objects, deletes what they name and then resets the files.
const unsigned int kBadParameter = static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
const unsigned int kFull = static_cast<unsigned int>(SCARD_E_NO_MEMORY);
const unsigned int kUnexpected = static_cast<unsigned int>(SCARD_E_UNEXPECTED);
// Size of one container record in cmapfile. With 20 records after 2 leading bytes the file has 2 +
// 20 * 168 = 3362 bytes.
const std::size_t kRecord = 168;

Bytes run(unsigned char from, size_t count)
{
    Bytes out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(from + i);
    return out;
}

// cardcf (3), cmapfile (5) and mkci (6) in the directory.
Bytes directory()
{
    // Three entries and one name. The third entry refers to name slot 1, so "mkci" goes to 64 - 8
    // = 56, while the other two entries use path codes and need no name.
    Bytes out(64, 0);
    const Bytes entries = fromHex("03 00 FE 00 05 00 FB 00 06 00 01 00");
    out[1] = 3;
    out[2] = 1;
    std::copy(entries.begin(), entries.end(), out.begin() + 4);
    std::memcpy(out.data() + 56, "mkci", 4);
    return out;
}

// Gives the attribute as stored, with its encoding, or an empty vector when the key has no point;
// the refusal test relies on the empty case.
Bytes ecPoint(CCryptoObject& key)
{
    CAttribute* attribute = key.getAttribute(CKA_EC_POINT);
    CBuffer value(0);
    if (attribute != nullptr)
        attribute->asBuffer(value);
    return value.GetVector();
}

class MSFTKeySetTest : public MsftModuleFixture
{
protected:
    void SetUp() override
    {
        MsftModuleFixture::SetUp();
        // Must be set before the profile is bound, so that commands without a script already reach
        // answer().
        reader.unscripted = [this](const Bytes& apdu) { return answer(apdu); };
        ASSERT_EQ(bindProfile(), 0u);
        profile = module.getMSFTPersoDesc();
        card.files[0x03] = fromHex("00 06 01 00 05 00 FF 00");
        card.files[0x05] = Bytes(2 + 20 * kRecord, 0);
        card.files[0x06] = Bytes(44, 0);
        card.files[0x15] = directory();
        // Reads the directory once all four files exist; the profile finds cardcf, cmapfile and
        // mkci through it.
        ASSERT_EQ(profile->readFileDirectory(), 0u);
        module.setCurAccessCondition(AccessCondition(1));
    }
    // Commands F2, 47 and DB get fixed answers, so a test sets the outcome of a key command by
    // changing one member. Everything else is file traffic and goes to the card. The size checks
    // keep a one-byte command from being read past its end.
    Bytes answer(const Bytes& apdu)
    {
        if (apdu.size() > 1 && apdu[1] == 0xF2)
            return {0x90, 0x00};
        if (apdu.size() > 1 && apdu[1] == 0x47)
            return generation;
        if (apdu.size() > 1 && apdu[1] == 0xDB)
            return importAnswer;
        return card(apdu);
    }
    std::vector<Bytes> commandsWith(unsigned char ins) const
    {
        std::vector<Bytes> out;
        for (const Bytes& apdu : reader.sent)
            if (apdu.size() > 1 && apdu[1] == ins)
                out.push_back(apdu);
        return out;
    }
    // Records are counted from 1, as containers are: record 3 covers bytes 338 to 505. An index of
    // 0 would point before the file.
    Bytes cmapRecord(unsigned int index) const
    {
        const Bytes& file = card.files.at(0x05);
        return Bytes(file.begin() + 2 + static_cast<long>(kRecord * (index - 1)),
                     file.begin() + 2 + static_cast<long>(kRecord * index));
    }
    // Byte 1 is the number of bytes in use, and each pair after it is a container number from 0
    // and its key specification. Two containers give 00 04 00 02 01 02. Old pairs are not cleared,
    // so tests zero the file first, and its 44 bytes hold at most 21 pairs.
    void fillMkci(unsigned int used)
    {
        Bytes& mkci = card.files[0x06];
        mkci[0] = 0;
        mkci[1] = static_cast<unsigned char>(2 * used);
        for (unsigned int i = 0; i < used; ++i)
        {
            mkci[2 + 2 * i] = static_cast<unsigned char>(i);
            mkci[3 + 2 * i] = 2;
        }
    }

    MsftFileCard card;
    // What the card returns for a key generation, status included; a plain success unless a test
    // replaces it.
    Bytes generation{0x90, 0x00};
    Bytes importAnswer{0x90, 0x00};
    MSFTPersonalisationDesc* profile = nullptr;
};

TEST_F(MSFTKeySetTest, EcGenerationOnAnEmptyCard)
{
    const Bytes point = cat({{0x04}, run(0x10, 64)});
    // The template holds one 86 element: 2 + 65 = 67 bytes, 0x43.
    generation = cat({fromHex("7F 49 43 86 41"), point, fromHex("90 00")});
    auto privateKey = std::make_unique<MSFTECCPrivateKey>(&module);
    auto publicKey = std::make_unique<MSFTECCPublicKey>(&module);
    privateKey->setAlgoIdentifier(0x11);
    MSFTKeyContainer container(&module, 1, 256);
    // The container refers to the keys while the unique_ptr objects own them; as it is declared
    // last, it is destroyed first.
    container.createKeyPair(2, 256, publicKey.get(), privateKey.get());
    ASSERT_EQ(profile->createContainerKeyGen(&container, 1, nullptr), 0u);

    ASSERT_EQ(commandsWith(0xF2).size(), 1u);
    // F2 goes out once for slot 01 next to the generation, which names the same slot and carries
    // algorithm 11 in its AC template.
    EXPECT_EQ(toHex(commandsWith(0xF2)[0]), "80F200010701020002020202");
    ASSERT_EQ(commandsWith(0x47).size(), 1u);
    EXPECT_EQ(toHex(commandsWith(0x47)[0]), "0047000105AC0380011100");
    // The attribute is a DER octet string, so the raw 65-byte point gains the head 04 41. Both
    // halves receive it.
    const Bytes encoded = cat({{0x04, 0x41}, point});
    EXPECT_EQ(ecPoint(*publicKey), encoded);
    EXPECT_EQ(ecPoint(*privateKey), encoded);
    // Slot, identifier and CKA_ID are the new key's before anything is written.
    EXPECT_EQ(privateKey->getEFID(), 0x3001u);
    EXPECT_EQ(publicKey->getEFID(), 0x2001u);
    CBuffer id(0);
    privateKey->getID(id);
    EXPECT_EQ(toHex(id.GetVector()), "00");
    publicKey->getID(id);
    EXPECT_EQ(toHex(id.GetVector()), "00");
    EXPECT_NE(cmapRecord(1), Bytes(kRecord, 0));
    // Container 0 is listed with the private key's own specification, which later calls use to
    // tell that the slot is taken.
    EXPECT_EQ(profile->getMkci().getMap(), (std::map<uint32_t, uint32_t>{{0, privateKey->getKeySpec()}}));
}

TEST_F(MSFTKeySetTest, RsaGenerationTemplateAndAnswer)
{
    const Bytes modulus = run(0x01, 256);
    // The content is 4 + 256 for the modulus and 5 for the exponent, 265 bytes or 0x109, so the
    // template needs a two-byte length.
    generation = cat({fromHex("7F 49 82 01 09 81 82 01 00"), modulus, fromHex("82 03 01 00 01 90 00")});
    // Containers 0 and 1 are in use, which makes 3 the first free slot and 02 the new key's
    // CKA_ID.
    fillMkci(2);
    auto privateKey = std::make_unique<MSFTRSAPrivateKey>(&module);
    auto publicKey = std::make_unique<MSFTRSAPublicKey>(&module);
    privateKey->setSize(2048);
    MSFTKeyContainer container(&module, 3, 2048);
    container.createKeyPair(1, 2048, publicKey.get(), privateKey.get());
    ASSERT_EQ(profile->createContainerKeyGen(&container, 1, nullptr), 0u);

    ASSERT_EQ(commandsWith(0x47).size(), 1u);
    // An RSA request also states the public exponent: 3 bytes for the algorithm and 5 for 010001
    // make the 08 after AC, and 0A with the AC head.
    EXPECT_EQ(toHex(commandsWith(0x47)[0]), "004700030AAC08800107810301000100");
    CBuffer value(0);
    publicKey->getPublicExponent(value);
    EXPECT_EQ(toHex(value.GetVector()), "010001");
    publicKey->getModulus(value);
    EXPECT_EQ(value.GetVector(), modulus);
    privateKey->getModulus(value);
    EXPECT_EQ(value.GetVector(), modulus);
    privateKey->getID(value);
    EXPECT_EQ(toHex(value.GetVector()), "02");
    EXPECT_EQ(privateKey->getKeyReference(), 3u);
    EXPECT_NE(cmapRecord(3), Bytes(kRecord, 0));
}

// The first two rows are refused before any command, the rest after both F2 and 47. Status bytes
// aside, the fourth answer states 0x45 = 69 bytes where 3 follow. In the fifth the template fits,
// but its 86 element states 65 bytes of which one is there.
TEST_F(MSFTKeySetTest, GenerationRefusals)
{
    const struct
    {
        const char* name;
        unsigned int used;
        unsigned int identifier;
        Bytes answer;
        unsigned int expected; // 0: any error the card's status gives
        size_t commands;
    } rows[] = {
        {"identifier 00", 0, 0x00, fromHex("90 00"), kBadParameter, 0},
        {"all 20 containers used", 20, 0x11, fromHex("90 00"), kFull, 0},
        {"card refuses", 0, 0x11, fromHex("6A 80"), 0, 2},
        {"length past the answer", 0, 0x11, fromHex("7F 49 45 86 41 04 90 00"), kUnexpected, 2},
        {"element past the template", 0, 0x11, fromHex("7F 49 03 86 41 04 90 00"), kUnexpected, 2},
        {"not a 7F 49 template", 0, 0x11, fromHex("7C 02 86 00 90 00"), kUnexpected, 2},
    };
    for (const auto& row : rows)
    {
        // Each row starts from empty files, so a record left by one row cannot hide a mistake in
        // the next.
        card.files[0x06] = Bytes(44, 0);
        fillMkci(row.used);
        card.files[0x05] = Bytes(2 + 20 * kRecord, 0);
        reader.sent.clear();
        generation = row.answer;
        auto privateKey = std::make_unique<MSFTECCPrivateKey>(&module);
        auto publicKey = std::make_unique<MSFTECCPublicKey>(&module);
        privateKey->setAlgoIdentifier(row.identifier);
        MSFTKeyContainer container(&module, 1, 256);
        container.createKeyPair(2, 256, publicKey.get(), privateKey.get());
        const unsigned int status = profile->createContainerKeyGen(&container, 1, nullptr);
        if (row.expected == 0)
            EXPECT_NE(status, 0u) << row.name;
        else
            EXPECT_EQ(status, row.expected) << row.name;
        EXPECT_EQ(commandsWith(0xF2).size() + commandsWith(0x47).size(), row.commands) << row.name;
        // Nothing recorded, no point taken.
        EXPECT_EQ(cmapRecord(1), Bytes(kRecord, 0)) << row.name;
        EXPECT_TRUE(ecPoint(*publicKey).empty()) << row.name;
    }
}

// An accepted import of a 1024-bit key takes nine DB commands. When the card is full the call
// stops before the first one.
TEST_F(MSFTKeySetTest, ImportRecordsOnlyWhatTheCardTook)
{
    const struct
    {
        const char* name;
        unsigned int used;
        Bytes answer;
        bool accepted;
        size_t sentPuts;
    } rows[] = {
        {"accepted", 1, fromHex("90 00"), true, 9},
        // The key tries its first piece once more.
        {"refused", 1, fromHex("6A 80"), false, 2},
        {"card full", 20, fromHex("90 00"), false, 0},
    };
    for (const auto& row : rows)
    {
        card.files[0x06] = Bytes(44, 0);
        fillMkci(row.used);
        card.files[0x05] = Bytes(2 + 20 * kRecord, 0);
        reader.sent.clear();
        importAnswer = row.answer;
        pivtest::Pkey rsa = pivtest::rsaKey(1024);
        auto privateKey = std::make_unique<MSFTRSAPrivateKey>(&module);
        auto publicKey = std::make_unique<MSFTRSAPublicKey>(&module);
        privateKey->setSize(1024);
        // Import needs real key components, unlike generation, where the card supplies them.
        pivtest::setRsaComponents(*privateKey, rsa.get());
        MSFTKeyContainer container(&module, 2, 1024);
        container.createKeyPair(2, 1024, publicKey.get(), privateKey.get());
        const unsigned int status = profile->createContainerKeyImport(2, &container, 1);
        EXPECT_EQ(status == 0, row.accepted) << row.name;
        if (row.used == 20)
        {
            // The full card has a status of its own; the refused row is checked for failure alone.
            EXPECT_EQ(status, kFull);
        }
        EXPECT_EQ(commandsWith(0xDB).size(), row.sentPuts) << row.name;
        if (row.sentPuts > 0)
        {
            // Into slot 2, the one mkci leaves free.
            const Bytes first = commandsWith(0xDB)[0];
            // Skips the five header bytes. In 5C 02 02 06 the last two bytes are the slot and the
            // algorithm, 06 for RSA 1024.
            EXPECT_EQ(toHex(Bytes(first.begin() + 5, first.begin() + 9)), "5C020206") << row.name;
        }
        EXPECT_EQ(cmapRecord(2) != Bytes(kRecord, 0), row.accepted) << row.name;
        if (row.used < 20)
        {
            // Slot 2 is container number 1 in mkci, counted from zero. find() gives 0 for a
            // container that is not listed.
            EXPECT_EQ(profile->getMkci().find(1) != 0, row.accepted) << row.name;
            EXPECT_FALSE(privateKey->isLocal()) << row.name;
        }
    }
    // No key pair at all.
    MSFTKeyContainer empty(&module, 4, 1024);
    // The files still show the full card of the last row, so this status also proves that the
    // missing pair is noticed before the free slot is looked for.
    EXPECT_EQ(profile->createContainerKeyImport(2, &empty, 1), kUnexpected);
}

// Reuses the files and the bound profile of the key tests but answers the reader with cleaning(),
// where the object lists can be set per test. It takes over after the base set-up has read the
// directory.
class MSFTCleanTokenTest : public MSFTKeySetTest
{
protected:
    void SetUp() override
    {
        MSFTKeySetTest::SetUp();
        reader.unscripted = [this](const Bytes& apdu) { return cleaning(apdu); };
    }
    Bytes cleaning(const Bytes& apdu)
    {
        // Bytes 7 and 8 are the start of the object tag in a CB command. These two tests must come
        // before the general answer below, which gives a bare success to any other CB.
        if (apdu.size() > 8 && apdu[1] == 0xCB && apdu[7] == 0x3F && apdu[8] == 0xF7)
            return keyObject;
        if (apdu.size() > 8 && apdu[1] == 0xCB && apdu[7] == 0x3F && apdu[8] == 0xF6)
            return dataObject;
        if (apdu.size() > 1 && (apdu[1] == 0x87 || apdu[1] == 0xEE || apdu[1] == 0xCB || apdu[1] == 0x20))
            return {0x90, 0x00};
        return card(apdu);
    }
    // An EE command names no object: it deletes what the command just before it addressed. The
    // list therefore holds each command that came directly ahead of an EE. Comparing i + 1 with
    // the size keeps an empty log from wrapping around.
    std::vector<Bytes> deletions() const
    {
        std::vector<Bytes> out;
        for (size_t i = 0; i + 1 < reader.sent.size(); ++i)
            if (reader.sent[i + 1].size() > 1 && reader.sent[i + 1][1] == 0xEE)
                out.push_back(reader.sent[i]);
        return out;
    }
    // By default there is no key list, and the data list is present but empty, so a test sees
    // deletions just for the list it fills.
    Bytes keyObject{0x6A, 0x82};
    Bytes dataObject{0x53, 0x00, 0x90, 0x00};
};

// A key record has 12 bytes. A slot is deleted when byte 7 is not zero, meaning it holds a key,
// and byte 2 is zero; the second and third rows each break one of the two conditions.
TEST_F(MSFTCleanTokenTest, KeySlotsWithAKeyAndByteTwoZero)
{
    const struct
    {
        const char* record;
        bool deleted;
    } rows[] = {
        {"02 07 00 00 00 00 00 01 02 06 12 16", true},
        {"02 07 00 00 00 00 00 00 02 06 12 16", false},
        {"02 07 01 00 00 00 00 01 02 06 12 16", false},
    };
    for (const auto& row : rows)
    {
        reader.sent.clear();
        keyObject = cat({fromHex("53 0C"), fromHex(row.record), fromHex("90 00")});
        PinHolder pin("907358", 6);
        // Finding nothing to delete is still a success.
        EXPECT_EQ(profile->cleanToken(&pin, 0), 0u) << row.record;
        const std::vector<Bytes> deleted = deletions();
        ASSERT_EQ(deleted.size(), row.deleted ? 1u : 0u) << row.record;
        if (row.deleted)
        {
            // Record bytes 02 07 turn up in reverse as parameters 07 and 02, the algorithm and the
            // slot. The template is 81 01 00 and 82 00, five bytes, and the EE follows it.
            EXPECT_EQ(toHex(deleted[0]), "00870702077C058101008200");
            EXPECT_EQ(toHex(commandsWith(0xEE)[0]), "00EE000000");
        }
    }
    // A length that is not whole records: nothing reset.
    keyObject = fromHex("53 0B 02 07 00 00 00 00 00 01 02 06 12 90 00");
    card.files[0x05][10] = 0x55;
    PinHolder pin("907358", 6);
    EXPECT_EQ(profile->cleanToken(&pin, 0), 0xFFFFFFFFu);
    EXPECT_EQ(card.files[0x05][10], 0x55);
}

TEST_F(MSFTCleanTokenTest, OnlyContainersAboveTheTagBase)
{
    // Two records of 9 bytes make the 0x12 = 18. The tag FE0100 is the base itself and stays;
    // FE0101 lies above it and is deleted.
    dataObject = fromHex("53 12 FE 01 00 00 10 02 06 12 16 FE 01 01 00 10 02 06 12 16 90 00");
    card.files[0x05][10] = 0x55;
    PinHolder pin("907358", 6);
    EXPECT_EQ(profile->cleanToken(&pin, 0), 0u);
    const std::vector<Bytes> deleted = deletions();
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(toHex(deleted[0]), "00CB3FFF055C03FE0101");
    // The minidriver files are reset.
    EXPECT_EQ(card.files[0x05][10], 0x00);
    EXPECT_EQ(card.files[0x06], Bytes(44, 0));
}

TEST_F(MSFTCleanTokenTest, AWrongAdministratorValueChangesNothing)
{
    // This script answers the administrator authentication before cleaning() can give its general
    // success for 87.
    reader.answer("00 87 03 9B 0C", "63 C2");
    // The list names a deletable key, so an EE would appear if cleaning went on after the failed
    // authentication.
    keyObject = fromHex("53 0C 02 07 00 00 00 00 00 01 02 06 12 16 90 00");
    PinHolder admin("0102030405060709", 16);
    EXPECT_EQ(module.cleanToken(&admin, 16), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    // Neither the PIN reset, 2C, nor a deletion may be sent once the administrator value is
    // refused.
    EXPECT_TRUE(commandsWith(0x2C).empty());
    EXPECT_TRUE(commandsWith(0xEE).empty());
}

TEST_F(MSFTCleanTokenTest, ModuleCleaningResetsToTheDefaultPin)
{
    reader.answer("00 87 03 9B 0C", "90 00");
    keyObject = fromHex("53 0C 02 07 00 00 00 00 00 01 02 06 12 16 90 00");
    CK_TOKEN_INFO info{};
    info.flags = CKF_USER_PIN_INITIALIZED;
    module.setTokenInfo(info);
    PinHolder admin("0102030405060708", 16);
    // cleaning() has no answer of its own for 2C, so the PIN reset has to be scripted.
    reader.answer("00 2C 02 80 08", "90 00");
    EXPECT_EQ(module.cleanToken(&admin, 16), 0u);
    ASSERT_EQ(commandsWith(0x2C).size(), 1u);
    // The built-in default PIN, padded with FF.
    EXPECT_EQ(toHex(commandsWith(0x2C)[0]), "002C028008393037333538FFFF");
    // The same call goes on to delete the listed key and leaves mkci empty, so the reset of the
    // PIN and the cleaning of the profile belong together.
    EXPECT_EQ(commandsWith(0xEE).size(), 1u);
    EXPECT_EQ(card.files[0x06], Bytes(44, 0));
}

} // namespace
