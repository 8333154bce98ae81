/*
 * Builds the card's file tree below the MF. personalise adds EF.DIR and the application DF to the
 * description it is given, so description.mf must exist beforehand, and then fills the DF with
 * directories and the optional minidriver and cache files. The EFs go through ef, which writes an
 * FCP from the content's size and the access bytes and then has applyAccess turn those bytes into
 * the file's access. The serial number, card identifier and cache identifier are drawn at random
 * on each call, so a test has to read them back rather than expect fixed values.
 */
#include "cards/sorvan/CSorvanV3CardImage.h"

#include <openssl/rand.h>

#include <algorithm>

#include "CCardFile.h"
#include "asn1/CIOChoice.h"
#include "asn1/PasswordType.h"
#include "p15card/CP15TestCard.h"

namespace sorvancard
{

using pcsctest::CCardFile;

const char* const CSorvanV3CardImage::LABEL = "Sorvan V3 Test Token";
// The parentheses matter: this is eight bytes of 00, whereas braces would give the two bytes 08
// 00.
const Bytes CSorvanV3CardImage::ACCESS_OPEN(8, 0x00);
const Bytes CSorvanV3CardImage::ACCESS_USER_WRITE = {0x00, 0x00, 0x00, 0x81, 0x00, 0x81, 0x00, 0x81};
const Bytes CSorvanV3CardImage::ACCESS_KEY_FILE = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x06, 0xFF, 0xFF};
const Bytes CSorvanV3CardImage::ACCESS_FILE_1001 = {0x00, 0x00, 0x00, 0x06, 0x00, 0x06, 0x00, 0x06};

namespace
{

// PKCS#15 password flags by bit number.
const int kPwdLocal = 1;
const int kPwdInitialized = 4;
const int kPwdNeedsPadding = 5;
const int kPwdSo = 7;
// CIAInfo operations by bit number.
const int kOpSignature = 1;
const int kOpDecipher = 5;
const int kOpGenerate = 7;
const long kCkmRsaPkcs = 0x0001;
const long kCkmRsaPkcsPss = 0x000D;
const long kCkmEcdsa = 0x1041;
// CardFileAccessCondition: everyone reads, the user writes / the admin writes.
const long kUserWrite = 1;
const long kAdminWrite = 3;
// The file system table and the EFs in addMinidriverFiles share these identifiers, so the table
// cannot name a file under another number than the one it is created with.
const std::uint16_t kCardId = 0x2001;
const std::uint16_t kCardCf = 0x2002;
const std::uint16_t kCardApps = 0x2003;

Bytes path(std::initializer_list<std::uint8_t> bytes)
{
    return Bytes(bytes);
}

// Pads the records with FF up to 256 bytes: 90 bytes of records get 166 bytes of FF, and no
// records give 256 bytes of FF. Records longer than that are kept whole and make the file larger.
Bytes directory(const Bytes& records)
{
    Bytes file = records;
    if (file.size() < CSorvanV3CardImage::DIRECTORY_SIZE)
        file.resize(CSorvanV3CardImage::DIRECTORY_SIZE, 0xFF);
    return file;
}

// The options change the user PIN's entry alone, which the loop finds by its reference; the
// signature and admin entries stay as listed here.
std::vector<CP15TestCard::PinEntry> pinEntries(const CSorvanV3Card::Options& options)
{
    std::vector<CP15TestCard::PinEntry> pins = {
        {"User PIN",
         CSorvanV3Card::USER,
         CSorvanV3Card::ADMIN,
         {kPwdInitialized, kPwdNeedsPadding},
         PasswordType_ascii_numeric,
         CSorvanV3Card::USER,
         4,
         8,
         16,
         0xFF},
        {"Signature PIN",
         CSorvanV3Card::SIGNATURE,
         CSorvanV3Card::ADMIN,
         {kPwdLocal, kPwdInitialized, kPwdNeedsPadding},
         PasswordType_ascii_numeric,
         CSorvanV3Card::SIGNATURE,
         4,
         8,
         16,
         0xFF},
        {"Admin PIN",
         CSorvanV3Card::ADMIN,
         0,
         {kPwdInitialized, kPwdNeedsPadding, kPwdSo},
         PasswordType_ascii_numeric,
         CSorvanV3Card::ADMIN,
         4,
         8,
         16,
         0xFF},
    };
    for (CP15TestCard::PinEntry& pin : pins)
    {
        if (pin.reference == CSorvanV3Card::USER)
        {
            pin.storedLength = options.userPinLength;
            // The whole flag list is replaced, which drops the padding flag and keeps the
            // initialised one. A flag added to the user entry above must be repeated here, or it
            // is lost for an unpadded PIN.
            if (!options.userPinPadded)
                pin.flags = {kPwdInitialized};
        }
    }
    return pins;
}

void addMinidriverFiles(CCardFile& df)
{
    using Image = CSorvanV3CardImage;
    // The last number of each entry equals the length of the content stored below (16, 8 and 10
    // bytes), so both places change together.
    df.addChild(Image::ef(Image::FILE_SYSTEM,
                          CP15TestCard::buildFileSystem({{"cardid", kCardId, kAdminWrite, 16},
                                                         {"cardapps", kCardApps, kAdminWrite, 8},
                                                         {"cardcf", kCardCf, kUserWrite, 10}},
                                                        {}),
                          Image::ACCESS_USER_WRITE));
    Bytes cardId(16);
    RAND_bytes(cardId.data(), static_cast<int>(cardId.size()));
    df.addChild(Image::ef(kCardId, cardId, Image::ACCESS_USER_WRITE));
    df.addChild(
        Image::ef(kCardApps, {0x6D, 0x73, 0x63, 0x70, 0x00, 0x00, 0x00, 0x00}, Image::ACCESS_USER_WRITE));
    df.addChild(Image::ef(kCardCf, {0x30, 0x08, 0x04, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                          Image::ACCESS_USER_WRITE));
}

} // namespace

// Size and identifier are written as two bytes, high byte first: a size of 256 becomes 80 02 01
// 00. Sizes must therefore stay below 65536.
Bytes CSorvanV3CardImage::efFcp(std::uint16_t fid, std::size_t size, const Bytes& access)
{
    Bytes inner = {0x80,
                   0x02,
                   static_cast<std::uint8_t>(size >> 8),
                   static_cast<std::uint8_t>(size),
                   0x82,
                   0x01,
                   0x01,
                   0x83,
                   0x02,
                   static_cast<std::uint8_t>(fid >> 8),
                   static_cast<std::uint8_t>(fid),
                   0x86,
                   static_cast<std::uint8_t>(access.size())};
    for (std::uint8_t byte : access)
        inner.push_back(byte);
    // The fixed fields take 13 bytes, so eight access bytes give an inner length of 21 and an FCP
    // starting 62 15. One length byte is enough while the inner part stays below 128 bytes, that
    // is up to 114 access bytes.
    Bytes fcp(inner.size() + 2);
    fcp[0] = 0x62;
    fcp[1] = static_cast<std::uint8_t>(inner.size());
    std::copy(inner.begin(), inner.end(), fcp.begin() + 2);
    return fcp;
}

std::unique_ptr<CCardFile> CSorvanV3CardImage::ef(std::uint16_t fid, Bytes content, const Bytes& access)
{
    // Taken before the move below, after which content no longer has a size to rely on.
    const std::size_t size = content.size();
    std::unique_ptr<CCardFile> file = CCardFile::makeTransparent(fid, std::move(content));
    file->fcp = efFcp(fid, size, access);
    // Has to follow the assignment of the FCP, since the access is read from there.
    CSorvanV3Card::applyAccess(*file);
    return file;
}

void CSorvanV3CardImage::personalise(pcsctest::CIsoCardDescription& description,
                                     const CSorvanV3Card::Options& options)
{
    const Bytes application = path({0x3F, 0x00, 0x50, 0x15});
    description.mf->addChild(ef(0x2F00,
                                CP15TestCard::buildDirRecord(CSorvanV3Card::PKCS15_AID, "WQ Velka",
                                                             application, application, application),
                                ACCESS_USER_WRITE));
    CCardFile* df = description.mf->addChild(CCardFile::makeDf(0x5015, CSorvanV3Card::PKCS15_AID));
    // Written by hand because efFcp adds a size and the transparent file descriptor 01. The length
    // 0F covers 3 bytes for tag 82, 4 for tag 83 and 8 for tag 86, which here holds six access
    // bytes, not eight.
    df->fcp = {0x62, 0x0F, 0x82, 0x01, 0x38, 0x83, 0x02, 0x50, 0x15, 0x86, 0x06, 0, 0, 0, 0, 0, 0};

    // Gives the absolute path of a file in the DF: 4402 becomes 3F 00 50 15 44 02.
    auto in = [](std::uint16_t fid)
    {
        return path(
            {0x3F, 0x00, 0x50, 0x15, static_cast<std::uint8_t>(fid >> 8), static_cast<std::uint8_t>(fid)});
    };
    df->addChild(ef(ODF,
                    CP15TestCard::buildEFOD({{CIOChoice_PR_privateKeys, in(PRKDF)},
                                             {CIOChoice_PR_publicKeys, in(PUKDF)},
                                             {CIOChoice_PR_secretKeys, in(SKDF)},
                                             {CIOChoice_PR_certificates, in(CDF)},
                                             {CIOChoice_PR_dataContainerObjects, in(DODF)},
                                             {CIOChoice_PR_authObjects, in(AODF)}}),
                    ACCESS_USER_WRITE));
    Bytes serial(8);
    RAND_bytes(serial.data(), static_cast<int>(serial.size()));
    df->addChild(ef(CIA_INFO,
                    CP15TestCard::buildCIAInfo(LABEL, serial, {1},
                                               {{1, kCkmRsaPkcs, {kOpSignature, kOpDecipher, kOpGenerate}},
                                                {2, kCkmEcdsa, {kOpSignature, kOpGenerate}},
                                                {3, kCkmRsaPkcsPss, {kOpSignature}}}),
                    ACCESS_USER_WRITE));
    df->addChild(
        ef(AODF, directory(CP15TestCard::buildAODF(pinEntries(options), options.smPins)), ACCESS_USER_WRITE));
    // These start without records but at full size, so later writes have 256 bytes to go into.
    for (std::uint16_t fid : {PRKDF, PUKDF, CDF, DODF, SKDF})
        df->addChild(ef(fid, directory({}), ACCESS_USER_WRITE));

    if (options.withMinidriverFiles)
        addMinidriverFiles(*df);
    if (options.withCacheFile)
    {
        Bytes cacheId(8);
        RAND_bytes(cacheId.data(), static_cast<int>(cacheId.size()));
        // Open access lets the cache identifier be rewritten without a PIN, unlike the other files
        // of the DF.
        df->addChild(ef(CACHE_ID, cacheId, ACCESS_OPEN));
    }
}

} // namespace sorvancard
