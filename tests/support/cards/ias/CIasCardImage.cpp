/*
 * Builds the contents of a virtual IAS-ECC card: ATR, file tree, PKCS#15 descriptions and PIN
 * objects. makeDefault creates two applications under the MF, filling their directory files with
 * ASN.1 values encoded by the helpers here, and then adds PINs whose references and lengths match
 * those descriptions. addSecureMessaging extends such an image afterwards with the key file and,
 * if wanted, the DH parameters. A value that cannot be built or encoded ends the work with an
 * exception, so no half-made image is returned.
 */
#include "cards/ias/CIasCardImage.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <openssl/rand.h>

#include "CCardFile.h"
#include "Codec/CAsn1Codec.h"
#include "asn1/AuthenticationObjectChoice.h"
#include "asn1/CIAInfo.h"
#include "asn1/CIOChoice.h"
#include "asn1/DIRRecord.h"
#include "cards/ias/CIasCard.h"
#include "cards/ias/IasCardCrypto.h"

namespace pcsctest
{

// Both AIDs begin with the same ten bytes and differ from the eleventh on, so a partial AID of ten
// bytes or fewer fits both applications.
const Bytes CIasCardImage::DEFAULT_AID = {0xE8, 0x28, 0xBD, 0x08, 0x0F, 0xF2, 0x50, 0x57,
                                          0x51, 0x20, 0x56, 0x65, 0x6C, 0x6B, 0x61};
const Bytes CIasCardImage::QUALIFIED_AID = {0xE8, 0x28, 0xBD, 0x08, 0x0F, 0xF2, 0x50,
                                            0x57, 0x51, 0x20, 0x53, 0x53, 0x43, 0x44};

namespace
{

const std::uint16_t EF_DIR = 0x2F00;
const std::uint16_t EF_ATR = 0x2F01;
const std::uint16_t EF_SN_ICC = 0xD003;
const std::uint16_t EF_OD = 0x5031;
const std::uint16_t EF_CIA_INFO = 0x5032;
const std::uint16_t EF_AOD = 0x4401;

// PKCS#15 password flags, bit 0 the most significant bit of the first octet.
const std::uint8_t PWD_LOCAL = 0x40;
// Bit 4 counted from the top is 0x80 >> 4 = 0x08; the flags below follow as bits 5, 6 and 7.
const std::uint8_t PWD_INITIALIZED = 0x08;
const std::uint8_t PWD_NEEDS_PADDING = 0x04;
const std::uint8_t PWD_UNBLOCKING = 0x02;
const std::uint8_t PWD_SO = 0x01;

Bytes textBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// OCTET_STRING_fromBuf copies the bytes, so a temporary may be passed. The length is given
// explicitly, which keeps zero bytes inside the value.
void setOctets(OCTET_STRING_t& target, const Bytes& bytes)
{
    if (OCTET_STRING_fromBuf(&target, reinterpret_cast<const char*>(bytes.data()),
                             static_cast<int>(bytes.size())) != 0)
        throw std::runtime_error("IAS card image: no memory for an OCTET STRING");
}

// For optional members, which asn1c holds as pointers that are null when absent.
OCTET_STRING_t* newOctets(const Bytes& bytes)
{
    OCTET_STRING_t* member = CAsn1Codec::newMember<OCTET_STRING_t>();
    if (member == nullptr)
        throw std::runtime_error("IAS card image: no memory");
    setOctets(*member, bytes);
    return member;
}

// A one-octet bit string in DER form: trailing zero bits are not sent.
void setBits(BIT_STRING_t& target, std::uint8_t bits)
{
    // asn1c releases this buffer with free, so it has to come from the C allocator and not from
    // new.
    target.buf = static_cast<uint8_t*>(std::calloc(1, 1));
    if (target.buf == nullptr)
        throw std::runtime_error("IAS card image: no memory");
    target.buf[0] = bits;
    target.size = 1;
    // Counts the zero bits at the low end: 0x60 gives 5 unused bits, 0xC0 gives 6 and 0x0C gives
    // 2. The limit of 7 keeps one bit in use.
    int unused = 0;
    while (unused < 7 && (bits & (1u << unused)) == 0)
        ++unused;
    target.bits_unused = bits == 0 ? 7 : unused;
}

template <typename T> Bytes encoded(const CAsn1Value<T>& value)
{
    Bytes out;
    if (!CAsn1Codec::encode(value, out))
        throw std::runtime_error("IAS card image: a value does not encode");
    return out;
}

Bytes dirRecord(const Bytes& aid, const std::string& label)
{
    CAsn1Value<DIRRecord_t> record(asn_DEF_DIRRecord);
    if (!record.create())
        throw std::runtime_error("IAS card image: no memory");
    setOctets(record->aid, aid);
    record->label = newOctets(textBytes(label));
    return encoded(record);
}

// The single entry refers to the authentication object file by its file identifier, 0x4401 split
// into the bytes 44 01. The PIN descriptions themselves are in that file.
Bytes objectDirectory()
{
    CAsn1Value<CIOChoice_t> entry(asn_DEF_CIOChoice);
    if (!entry.create())
        throw std::runtime_error("IAS card image: no memory");
    entry->present = CIOChoice_PR_authObjects;
    entry->choice.authObjects.present = AuthenticationObjectPathOrObjects_PR_path;
    Path_t& path = entry->choice.authObjects.choice.path;
    path.ref.present = Ref_PR_efidOrPath;
    setOctets(path.ref.choice.efidOrPath, {static_cast<std::uint8_t>(EF_AOD >> 8), EF_AOD & 0xFF});
    return encoded(entry);
}

// Version 0 is how PKCS#15 writes v1. The serial is the one that EF.SN.ICC carries, so both ways
// of reading it agree.
Bytes ciaInfo(const std::string& label, const Bytes& serial)
{
    CAsn1Value<CIAInfo_t> info(asn_DEF_CIAInfo);
    if (!info.create() || !CAsn1Codec::setInteger(info->version, 0))
        throw std::runtime_error("IAS card image: no memory");
    info->serialNumber = newOctets(serial);
    info->manufacturerID = newOctets(textBytes("Velka"));
    info->label = newOctets(textBytes(label));
    setBits(info->cardflags, 0x60); // authRequired, prnGeneration: as issued cards
    return encoded(info);
}

// What one PIN's description needs. authId is the identifier by which other PKCS#15 objects name
// the PIN, while reference is the number the card knows it by.
struct PinEntry
{
    const char* label;
    std::uint8_t authId;
    std::uint8_t reference;
    std::uint8_t flags;
    long minLength;
};

Bytes passwordEntry(const PinEntry& pin)
{
    CAsn1Value<AuthenticationObjectChoice_t> entry(asn_DEF_AuthenticationObjectChoice);
    if (!entry.create())
        throw std::runtime_error("IAS card image: no memory");
    entry->present = AuthenticationObjectChoice_PR_pwd;
    AuthenticationObjectPwd_t& pwd = entry->choice.pwd;
    pwd.commonObjectAttributes.label = newOctets(textBytes(pin.label));
    pwd.commonObjectAttributes.flags = CAsn1Codec::newMember<CommonObjectFlags_t>();
    if (pwd.commonObjectAttributes.flags == nullptr)
        throw std::runtime_error("IAS card image: no memory");
    setBits(*pwd.commonObjectAttributes.flags, 0xC0); // private, modifiable
    pwd.classAttributes.authId = newOctets({pin.authId});
    PasswordAttributes_t& attributes = pwd.typeAttributesPwd;
    setBits(attributes.pwdFlags, pin.flags);
    // maxLength is an optional member and must be allocated before it can be set, unlike minLength
    // and storedLength below, which are plain numbers.
    attributes.maxLength = CAsn1Codec::newMember<INTEGER_t>();
    if (attributes.maxLength == nullptr ||
        !CAsn1Codec::setInteger(attributes.pwdType, PasswordType_ascii_numeric) ||
        !CAsn1Codec::setInteger(*attributes.maxLength, CIasCardImage::PIN_BLOCK_LENGTH))
        throw std::runtime_error("IAS card image: no memory");
    attributes.minLength = pin.minLength;
    attributes.storedLength = CIasCardImage::PIN_BLOCK_LENGTH;
    attributes.pinReference = pin.reference;
    // Must be the same byte that pinBlock fills with, or a host that pads by this description
    // would send a block unlike the stored one.
    attributes.padChar = newOctets({0xFF});
    return encoded(entry);
}

// Updates are refused whatever PIN has been verified. The SFI is set as given; ISO 7816-4 uses 1
// to 30, and the key file passes 0.
std::unique_ptr<CCardFile> readOnlyEf(std::uint16_t fid, Bytes content, std::uint8_t sfi)
{
    auto file = CCardFile::makeTransparent(fid, std::move(content));
    file->sfi = sfi;
    file->update.kind = CCardFile::Access::Kind::Never;
    return file;
}

// An application with its PKCS#15 files.
CCardFile* addApplication(CCardFile& mf, const Bytes& aid, const std::string& label, const Bytes& serial,
                          const std::vector<PinEntry>& pins)
{
    // The DF gets no file identifier, so it is selected by its AID.
    CCardFile* adf = mf.addChild(CCardFile::makeDf(std::nullopt, aid));
    adf->addChild(readOnlyEf(EF_OD, objectDirectory(), 0x11));
    adf->addChild(readOnlyEf(EF_CIA_INFO, ciaInfo(label, serial), 0x12));
    // The entries are encoded one by one and joined without an outer wrapper; a reader finds the
    // next one by the length of the one before.
    Bytes aodf;
    for (const PinEntry& pin : pins)
    {
        const Bytes entry = passwordEntry(pin);
        aodf.insert(aodf.end(), entry.begin(), entry.end());
    }
    // Unlike the files made by readOnlyEf, this one can be updated, under the admin PIN.
    auto file = CCardFile::makeTransparent(EF_AOD, aodf);
    file->update.kind = CCardFile::Access::Kind::Pin;
    file->update.pin = CIasCardImage::ADMIN_PIN;
    adf->addChild(std::move(file));
    return adf;
}

} // namespace

// "1234" becomes 31 32 33 34 followed by FF up to PIN_BLOCK_LENGTH. A longer PIN is kept whole,
// not cut.
Bytes CIasCardImage::pinBlock(const std::string& pin)
{
    Bytes block = textBytes(pin);
    if (block.size() < PIN_BLOCK_LENGTH)
        block.resize(PIN_BLOCK_LENGTH, 0xFF);
    return block;
}

CIasCardImage CIasCardImage::makeDefault(const std::string& userPin, const std::string& adminPin,
                                         const std::string& signaturePin)
{
    CIasCardImage image;
    // A fresh random serial for each image, so that two cards made in one test can be told apart.
    image.serialNumber = Bytes(10);
    if (RAND_bytes(image.serialNumber.data(), static_cast<int>(image.serialNumber.size())) != 1)
        throw std::runtime_error("IAS card image: no random serial");
    // T=1, historical bytes "VELKA-IAS".
    image.description.atr = {0x3B, 0x89, 0x80, 0x01, 0x56, 0x45, 0x4C,
                             0x4B, 0x41, 0x2D, 0x49, 0x41, 0x53, 0x4E};
    // The check byte is the XOR of everything after the first byte and before the last, here 89 80
    // 01 and the nine historical bytes, which gives 2B. An ATR that offers T=1 needs it, so a
    // change to the bytes above must leave the last place for it.
    std::uint8_t check = 0;
    for (std::size_t i = 1; i + 1 < image.description.atr.size(); ++i)
        check ^= image.description.atr[i];
    image.description.atr.back() = check;

    CCardFile& mf = *image.description.mf;
    // A transparent EF.DIR: the application templates one after the other.
    Bytes directory = dirRecord(DEFAULT_AID, "WQ Velka");
    const Bytes qualified = dirRecord(QUALIFIED_AID, "SSCD Application");
    directory.insert(directory.end(), qualified.begin(), qualified.end());
    mf.addChild(readOnlyEf(EF_DIR, directory, 30));
    // Card capabilities and the extended length information.
    mf.addChild(readOnlyEf(
        EF_ATR,
        {0x47, 0x03, 0x94, 0x00, 0x80, 0x7F, 0x66, 0x08, 0x02, 0x02, 0x01, 0x00, 0x02, 0x02, 0x01, 0x00}, 1));

    // The returned application is kept because it alone receives its own EF.SN.ICC below. The
    // admin PIN is described as the one that unblocks.
    CCardFile* adf = addApplication(
        mf, DEFAULT_AID, "WQ Velka", image.serialNumber,
        {{"User PIN", 0x01, USER_PIN, PWD_INITIALIZED | PWD_NEEDS_PADDING, 4},
         {"Admin PIN", 0x02, ADMIN_PIN, PWD_INITIALIZED | PWD_NEEDS_PADDING | PWD_UNBLOCKING | PWD_SO, 4}});
    // Tag 5A, the length and the serial: with 10 serial bytes the file starts 5A 0A and has 12
    // bytes.
    Bytes serial = {0x5A, static_cast<std::uint8_t>(image.serialNumber.size())};
    serial.insert(serial.end(), image.serialNumber.begin(), image.serialNumber.end());
    adf->addChild(readOnlyEf(EF_SN_ICC, serial, 28));
    // EF.SN.ICC of the MF, where the standard puts it: reached by FID after EF.ATR.
    mf.addChild(readOnlyEf(EF_SN_ICC, serial, 28));
    addApplication(
        mf, QUALIFIED_AID, "SSCD Application", image.serialNumber,
        {{"Signature PIN", 0x03, SIGNATURE_PIN, PWD_LOCAL | PWD_INITIALIZED | PWD_NEEDS_PADDING, 6}});

    // The minimum lengths 4, 4 and 6 repeat those in the PIN descriptions above; change both
    // together, or the card will enforce other limits than it announces.
    for (auto [reference, value, min] : {std::make_tuple(USER_PIN, userPin, std::size_t{4}),
                                         std::make_tuple(ADMIN_PIN, adminPin, std::size_t{4}),
                                         std::make_tuple(SIGNATURE_PIN, signaturePin, std::size_t{6})})
    {
        // The admin PIN passes 0 as the last argument, while the other two name the admin PIN
        // there.
        CPinObject& pin =
            image.description.addPin(reference, pinBlock(value), 3, reference == ADMIN_PIN ? 0 : ADMIN_PIN);
        pin.minLength = min;
        pin.maxLength = PIN_BLOCK_LENGTH;
    }
    // Ties the signature PIN to the second application, in line with the PWD_LOCAL flag in its
    // description.
    image.localPins[SIGNATURE_PIN] = QUALIFIED_AID;
    return image;
}

// Call it on an image that already has the default application, as the new files are added under
// that DF. The key file holds authKeys enciphered under transportKey, and the same keys are stored
// in clear in secureMessaging, so a host that deciphers the file ends up with the card's keys.
void CIasCardImage::addSecureMessaging(const Bytes& transportKey, const Bytes& authKeys, bool withDhFile,
                                       const iascard::CIasSecureMessaging::Group& group)
{
    CCardFile* adf = description.mf->findChildByAid(DEFAULT_AID);
    adf->addChild(readOnlyEf(0x8008, iascard::tdesCbc(transportKey, authKeys, true), 0));
    // Leaving the file out affects only what a host can read; the group is still stored below for
    // the card's own use.
    if (withDhFile)
        adf->addChild(readOnlyEf(0xD004, iascard::CIasCard::dhFile(group), 27));
    secureMessaging = SecureMessaging{authKeys, group};
}

} // namespace pcsctest
