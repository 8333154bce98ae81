/*
 * Builds the card image that the object tests start from. It takes the default card, replaces the
 * contents of two existing files of the default application, and then adds the object directories
 * and, on request, the minidriver's files as children of that application. The image is returned
 * by value, so a test may change its own before making a card from it.
 */
#include "IasObjectImage.h"

#include <string>

#include "TestHex.h"
#include "p15card/CP15TestCard.h"

using pcsctest::Bytes;
using pcsctest::CCardFile;
using pcsctest::CIasCardImage;
using velkatest::fromHex;

namespace iasobjects
{

namespace
{

Bytes fid(std::uint16_t id)
{
    // High byte first: 0x7002 becomes 70 02.
    return {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
}

std::string hex(const Bytes& bytes)
{
    // Upper case; the result forms the "aid:" part of the paths given to findFile().
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes)
    {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

} // namespace

CIasCardImage makeObjectImage(bool minidriver)
{
    CIasCardImage image = CIasCardImage::makeDefault();
    CCardFile* adf = image.description.mf->findChildByAid(CIasCardImage::DEFAULT_AID);
    // Only the content is exchanged, so findFile() must find the file in the default image. AODF
    // is named here but not created below with the other four directories.
    image.description.findFile("3F00/aid:" + hex(CIasCardImage::DEFAULT_AID) + "/5031")->content =
        CP15TestCard::buildEFOD(
            {{9, fid(AODF)}, {1, fid(PRKDF)}, {2, fid(PUKDF)}, {5, fid(CDF)}, {8, fid(DODF)}});
    // The card's algorithms: RSA key generation, signature and deciphering;
    // EC key generation, ECDSA and ECDH (a checksum operation stands for
    // key agreement).
    const int checksum = 0, sign = 1, verify = 3, encipher = 4, decipher = 5, generate = 7;
    // The old content is replaced whole; the serial number is taken from the image so that it
    // stays the card's own.
    image.description.findFile("3F00/aid:" + hex(CIasCardImage::DEFAULT_AID) + "/5032")->content =
        CP15TestCard::buildCIAInfo("WQ Velka", image.serialNumber, {1, 2},
                                   {{1, 0x0000, {generate}},
                                    {2, 0x0001, {sign, verify, encipher, decipher}},
                                    {3, 0x0040, {sign, verify}},
                                    {4, 0x1041, {sign, verify, generate}},
                                    {5, 0x1044, {sign, verify}},
                                    {6, 0x1050, {checksum, generate}}});
    // Directories start as 32 bytes of FF, which stands for no entries.
    for (std::uint16_t directory : {PRKDF, PUKDF, CDF, DODF})
        adf->addChild(CCardFile::makeTransparent(directory, Bytes(DIRECTORY_SIZE, 0xFF)));
    if (minidriver)
    {
        // The last number of an entry is the size of its file, and has to agree with the contents
        // added below: 16, 10, 8 and 4 bytes.
        adf->addChild(CCardFile::makeTransparent(
            FILE_SYSTEM, CP15TestCard::buildFileSystem({{"cardid", CARD_ID, 0, 16},
                                                        {"cardcf", CARD_CF, 0, 10},
                                                        {"cardapps", CARD_APPS, 0, 8},
                                                        {"other", OTHER_MINIDRIVER_FILE, 0, 4}},
                                                       {})));
        adf->addChild(CCardFile::makeTransparent(CARD_ID, fromHex("00112233445566778899AABBCCDDEEFF")));
        // Four header bytes, 30 08 04 06, and six value bytes. The cleaning test expects the
        // header to survive and the six to become zero.
        adf->addChild(CCardFile::makeTransparent(CARD_CF, fromHex("30080406010203040506")));
        adf->addChild(CCardFile::makeTransparent(CARD_APPS, fromHex("6D73637000000000")));
        adf->addChild(CCardFile::makeTransparent(OTHER_MINIDRIVER_FILE, fromHex("01020304")));
    }
    return image;
}

} // namespace iasobjects
