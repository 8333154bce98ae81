#ifndef VELKA_TEST_IASOBJECTIMAGE_H
#define VELKA_TEST_IASOBJECTIMAGE_H

#include <cstdint>

#include "cards/ias/CIasCardImage.h"

// The virtual IAS-ECC card ready to take objects: the default application's
// EF.OD names small FF-filled object directories, its EF.CIAInfo the RSA
// algorithms (key generation, PKCS #1 signature and deciphering), and, when
// asked, the
// application holds the minidriver's file-system description (0xFF00) with
// its CARDID, CARDCF and CARDAPPS files and one other file.
namespace iasobjects
{

const std::uint16_t PRKDF = 0x7002;
const std::uint16_t PUKDF = 0x7003;
const std::uint16_t CDF = 0x7004;
const std::uint16_t DODF = 0x7005;
const std::uint16_t AODF = 0x4401;
const std::uint16_t FILE_SYSTEM = 0xFF00;
const std::uint16_t CARD_ID = 0xFC01;
const std::uint16_t CARD_CF = 0xFC02;
const std::uint16_t CARD_APPS = 0xFC03;
const std::uint16_t OTHER_MINIDRIVER_FILE = 0xFC04;
const std::size_t DIRECTORY_SIZE = 32;

pcsctest::CIasCardImage makeObjectImage(bool minidriver);

} // namespace iasobjects

#endif
