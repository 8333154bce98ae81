/*
 * Simulates a Sorvan 2.2 smart card on top of CIsoCard, from a description that a test fills with
 * certificates, data objects and key pairs. The description methods keep the object files, the
 * public and private lists, the container records and the cmap file in step; build() then writes
 * all of it as description text, parses it and adds the PINs. The constructor lays the files down
 * once, so objects have to be added before the card is made, and it attaches the key components
 * afterwards. At run time processSpecific() answers the card's own commands and leaves the others
 * to its caller. GET CHALLENGE and EXTERNAL AUTHENTICATE share m_pendingChallenge and work only in
 * that order.
 */
#include "cards/sorvan22/CSorvan22Card.h"

#include <openssl/evp.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "CHex.h"

namespace sorvan22card
{

using pcsctest::CCardResponse;
using pcsctest::CCommandApdu;
using pcsctest::CHex;
using pcsctest::CIsoCardDescription;
namespace sw = pcsctest::sw;

namespace
{

// Bytes in one FF-padded PIN block. CHANGE PIN carries two of them, 128 bytes in all.
const std::size_t kPinBlock = 64;
// One DES block: the part of the challenge that is enciphered and the length of the expected
// answer.
const std::size_t kCryptogram = 8;
const std::uint8_t kAdminKeyReference = 0x89;

// Hexadecimal digits without separators, as the description's items want them.
std::string hexOf(const Bytes& bytes)
{
    // The CHex text has blanks between the bytes, which would split a value in the description
    // text, so they are removed: "3F 00" becomes "3F00".
    std::string text = CHex::toString(bytes);
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// Writes the card as lines of description text, parents before their children, and lets
// CIsoCardDescription::parse() build the file tree. Key components and PINs do not go through the
// text: the PINs are added here after parsing, the components by the constructor.
CIsoCardDescription build(const Sorvan22CardDescription& card)
{
    const std::string app = "3F00/aid:" + hexOf(Sorvan22CardDescription::AID);
    std::string text = "atr " + hexOf(card.atr) + "\n";
    text += "df " + app + "\n";
    // Without the product DF the card has only the application DF and the two PINs, and no object,
    // list or key file from the description is laid down.
    if (card.hasProductDf)
    {
        text += "df " + app + "/5011\n";
        if (card.hasTokenInfo)
            text += "ef " + app + "/5011/1000 data=" + hexOf(card.tokenInfoRecord()) + "\n";
        text += "ef " + app + "/5011/2000 data=" + hexOf(card.resetCode) + " read=pin:84\n";
        // No command gets read or update rights to the admin key by these rules; getAdminKey()
        // takes the content straight from the file tree instead.
        text += "ef " + app + "/5011/0009 data=" + hexOf(card.adminKey) + " read=never update=never\n";
        // The lists, open to reading; written with the user PIN.
        text += "records " + app + "/5011/3000 variable length=141 max=64 update=pin:81\n";
        for (const Bytes& record : card.containerRecords)
            text += "record " + app + "/5011/3000 " + hexOf(record) + "\n";
        text += "ef " + app + "/5011/4000 data=" + hexOf(card.publicList) + "\n";
        text += "ef " + app + "/5011/5000 data=" + hexOf(card.privateList) + " update=pin:81\n";
        // The public and private object DFs, and the MSCP DF.
        text += "df " + app + "/5011/9001\n";
        text += "df " + app + "/5011/9002\n";
        for (const Sorvan22CardDescription::ObjectFile& file : card.objectFiles)
        {
            // Exactly large enough: "/5011/9001/2001" is 15 characters, plus the terminating zero.
            // A longer pattern needs a larger buffer, or snprintf cuts the path.
            char path[16];
            snprintf(path, sizeof(path), "/5011/%04X/%04X", file.df, file.fid);
            text += "ef " + app + path;
            // Items are written only when they have a value. A key file therefore has an fcp item
            // and no data item, and its components are not mentioned in the text at all.
            if (!file.content.empty())
                text += " data=" + hexOf(file.content);
            if (!file.fcp.empty())
                text += " fcp=" + hexOf(file.fcp);
            // One rule serves both reading and updating; an empty rule adds neither item.
            if (!file.read.empty())
                text += " read=" + file.read + " update=" + file.read;
            text += "\n";
        }
        // The index records of the file interface's files and directories.
        text += "records " + app + "/5011/8000 variable length=10 max=64\n";
        text += "records " + app + "/5011/8001 variable length=15 max=64\n";
        text += "df " + app + "/5011/7000\n";
        text += "ef " + app + "/5011/7000/0001 data=" + hexOf(card.cmapFile) + "\n";
    }
    CIsoCardDescription description;
    std::string error;
    // A description that does not parse stops the construction of the card, with the parser's own
    // message in the exception.
    if (!CIsoCardDescription::parse(text, description, &error))
        throw std::invalid_argument("Sorvan 2.2 card description: " + error);
    // Security operations are case 3 commands that answer data.
    description.dataWithoutLe = true;
    // Both PINs start with the same number of tries. Their values are stored without FF padding,
    // the form unpadded() yields for comparison.
    description.addPin(CSorvan22Card::USER_PIN, Bytes(card.userPin.begin(), card.userPin.end()), card.tries);
    description.addPin(CSorvan22Card::ADMIN_PIN, Bytes(card.adminPin.begin(), card.adminPin.end()),
                       card.tries);
    return description;
}

// A PIN block without its FF padding.
Bytes unpadded(Bytes::const_iterator begin, Bytes::const_iterator end)
{
    Bytes value(begin, end);
    // Strips from the end only, so 31 32 33 34 followed by sixty FF gives the four digits, and a
    // block of nothing but FF gives an empty value. A PIN that itself ends in FF cannot be
    // represented.
    while (!value.empty() && value.back() == 0xFF)
        value.pop_back();
    return value;
}

// The status word after a failed PIN check: with 2 tries left, COUNTER with 2 in its low four
// bits; with none left, BLOCKED rather than a counter of zero.
std::uint16_t counter(unsigned tries)
{
    return tries == 0 ? sw::BLOCKED : static_cast<std::uint16_t>(sw::COUNTER | (tries & 0x0F));
}

} // namespace

const Bytes Sorvan22CardDescription::AID = CHex::bytes("A0 00 00 00 77 01 03 03");
const Bytes Sorvan22CardDescription::DEFAULT_ATR =
    CHex::bytes("3B 8A 80 01 56 45 4C 4B 41 2D 53 56 32 32 76");

Bytes Sorvan22CardDescription::tokenInfoRecord() const
{
    // The label field is 32 bytes, filled up with blanks; a longer label is cut. The four flag
    // bytes follow, high byte first, which makes 36 bytes.
    Bytes record(32, ' ');
    for (std::size_t i = 0; i < label.size() && i < record.size(); ++i)
        record[i] = static_cast<std::uint8_t>(label[i]);
    for (int shift = 24; shift >= 0; shift -= 8)
        record.push_back(static_cast<std::uint8_t>(flags >> shift));
    return record;
}

// Builds a fixed-length record: six identifiers of two bytes, high byte first, the name length,
// the name and zeros up to 141 bytes. The order of the identifiers is that of addContainer():
// public key, private key and certificate for exchange, then the same three for signature.
Bytes Sorvan22CardDescription::containerRecord(const std::string& name, const std::uint16_t fids[6])
{
    Bytes record;
    for (int i = 0; i < 6; ++i)
    {
        record.push_back(static_cast<std::uint8_t>(fids[i] >> 8));
        record.push_back(static_cast<std::uint8_t>(fids[i]));
    }
    // The name field holds 128 bytes, so a name of 200 characters is cut and its length byte says
    // 80 hex. The record then is full at 12 + 1 + 128 = 141 and the resize adds nothing.
    const std::size_t length = std::min<std::size_t>(name.size(), 128);
    record.push_back(static_cast<std::uint8_t>(length));
    record.insert(record.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
    record.resize(141, 0x00);
    return record;
}

void Sorvan22CardDescription::addContainer(const std::string& name, std::uint16_t exchangePublic,
                                           std::uint16_t exchangePrivate, std::uint16_t exchangeCertificate,
                                           std::uint16_t signaturePublic, std::uint16_t signaturePrivate,
                                           std::uint16_t signatureCertificate)
{
    const std::uint16_t fids[6] = {exchangePublic,  exchangePrivate,  exchangeCertificate,
                                   signaturePublic, signaturePrivate, signatureCertificate};
    containerRecords.push_back(containerRecord(name, fids));
}

// Appends a five-byte entry, FF, identifier and size, to one of the two lists. File 2001 with 1000
// bytes becomes FF 20 01 03 E8. For keys the callers pass the size in bits, for the other objects
// in bytes.
void Sorvan22CardDescription::listObject(bool isPrivate, std::uint16_t fid, std::uint16_t size)
{
    Bytes& list = isPrivate ? privateList : publicList;
    std::size_t used = 0;
    // Finds the end of the used entries: the first one that starts with 00, or the last complete
    // one. Zero filling after it is dropped by the resize, so the new entry follows directly; a
    // list of one entry and five zeros stays ten bytes long.
    while (used + 5 <= list.size() && list[used] != 0x00)
        used += 5;
    list.resize(used);
    const Bytes entry{0xFF, static_cast<std::uint8_t>(fid >> 8), static_cast<std::uint8_t>(fid),
                      static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    list.insert(list.end(), entry.begin(), entry.end());
}

namespace
{

// High byte first, and only the low 16 bits of the value are kept.
void appendWord(Bytes& out, std::size_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// A two-byte length and then the value; an empty value is written as 00 00, so a reader can still
// step over it.
void appendField(Bytes& out, const Bytes& value)
{
    appendWord(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

Bytes textBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Reads one number of an OpenSSL key, passed untyped, as big-endian bytes without leading zeros. A
// number the key does not have, such as a prime of a public key, gives an empty result.
Bytes bnParam(const void* key, const char* name)
{
    BIGNUM* number = nullptr;
    Bytes bytes;
    if (EVP_PKEY_get_bn_param(static_cast<const EVP_PKEY*>(key), name, &number) == 1)
    {
        bytes.resize(static_cast<std::size_t>(BN_num_bytes(number)));
        BN_bn2bin(number, bytes.data());
    }
    // Also reached when the lookup failed: freeing a null BIGNUM does nothing. The clearing
    // variant wipes the number, as it may be a private component.
    BN_clear_free(number);
    return bytes;
}

// The 62 template of a key file: descriptor, identifier, size in bits and
// the eight security attribute bytes.
Bytes keyTemplate(std::uint8_t descriptor, std::uint16_t fid, std::size_t bits, const Bytes& security)
{
    // The second byte is the template length, filled in at the end. The length 08 of tag 86 is
    // fixed, so the caller must pass exactly eight security bytes.
    Bytes fcp{0x62, 0x00, 0x82, 0x02, descriptor, 0x00, 0x83, 0x02};
    appendWord(fcp, fid);
    fcp.push_back(0x85);
    fcp.push_back(0x02);
    appendWord(fcp, bits);
    fcp.push_back(0x86);
    fcp.push_back(0x08);
    for (std::uint8_t byte : security)
        fcp.push_back(byte);
    // The length leaves out the tag and itself: a template of 24 bytes gets 22, hex 16.
    fcp[1] = static_cast<std::uint8_t>(fcp.size() - 2);
    return fcp;
}

// Flag words of the attribute records: modifiable 1, local 4, encrypt 8,
// decrypt 10, sign 20, verify 40, sign-recover 80, verify-recover 100,
// wrap 200, unwrap 400.
const std::size_t kPrivateKeyFlags = 0x0001 | 0x0010 | 0x0020 | 0x0080 | 0x0400;
// Adds up to 0349, while the private key's word above is 04B1.
const std::size_t kPublicKeyFlags = 0x0001 | 0x0008 | 0x0040 | 0x0100 | 0x0200;
// The start and end date fields of a key record, left as zeros.
const std::size_t kEmptyDates = 16;

} // namespace

// Returns the lowest unused identifier above the base in one DF: 2001 for the first certificate,
// 2002 for the next. Slots end at FE, so an object never reaches base + 100 hex, where the
// attribute records begin. When all 254 are taken it throws.
std::uint16_t Sorvan22CardDescription::freeSlot(std::uint16_t df, std::uint16_t base) const
{
    for (std::uint16_t slot = 1; slot < 0xFF; ++slot)
    {
        const bool taken =
            std::any_of(objectFiles.begin(), objectFiles.end(),
                        [&](const ObjectFile& file) { return file.df == df && file.fid == base + slot; });
        if (!taken)
            return static_cast<std::uint16_t>(base + slot);
    }
    throw std::out_of_range("Sorvan 2.2 card description: no free slot");
}

// Adds two files, the certificate itself and its attribute record 100 hex higher, for instance
// 2001 and 2101, and enters only the first in the public list. The returned identifier is what
// addKeyPair() takes to tie the certificate to a container.
std::uint16_t Sorvan22CardDescription::addCertificate(const Bytes& der, const Bytes& id,
                                                      const std::string& label)
{
    const std::uint16_t fid = freeSlot(0x9001, 0x2000);
    // Modifiable, not trusted; label, id, then empty subject, issuer and serial.
    Bytes record;
    // With the label "A" and the id 01 the record is 00 01, 00 01 41, 00 01 01 and six zero bytes,
    // 14 in all.
    appendWord(record, 0x0001);
    appendField(record, textBytes(label));
    appendField(record, id);
    for (int i = 0; i < 3; ++i)
        appendField(record, Bytes());
    objectFiles.push_back({0x9001, fid, der, {}, {}, ""});
    objectFiles.push_back({0x9001, static_cast<std::uint16_t>(fid + 0x100), record, {}, {}, ""});
    listObject(false, fid, static_cast<std::uint16_t>(der.size()));
    return fid;
}

std::uint16_t Sorvan22CardDescription::addData(const std::string& label, const std::string& application,
                                               const Bytes& value, bool isPrivate)
{
    // A private object differs in three ways: it lies in DF 9002, it is numbered from 6001 instead
    // of 5001, and both its value and its attribute record need the user PIN.
    const std::uint16_t df = isPrivate ? 0x9002 : 0x9001;
    const std::uint16_t fid = freeSlot(df, isPrivate ? 0x6000 : 0x5000);
    Bytes record;
    appendWord(record, 0x0001);
    appendField(record, textBytes(label));
    appendField(record, textBytes(application));
    appendField(record, Bytes());
    const std::string rule = isPrivate ? "pin:81" : "";
    objectFiles.push_back({df, fid, value, {}, {}, rule});
    objectFiles.push_back({df, static_cast<std::uint16_t>(fid + 0x100), record, {}, {}, rule});
    listObject(isPrivate, fid, static_cast<std::uint16_t>(value.size()));
    return fid;
}

// Adds four files, a key and an attribute record for each half, then enters both keys in the lists
// and writes the container record and the cmap entry. The key has to be a private RSA key, because
// its primes and CRT numbers become the components of the private file.
std::uint16_t Sorvan22CardDescription::addKeyPair(const void* rsaKey, const Bytes& id,
                                                  const std::string& label, const std::string& container,
                                                  std::uint16_t certificate)
{
    const std::uint16_t privateFid = freeSlot(0x9002, 0x3000);
    // The public key takes its low byte from the private one, 3001 giving 1001, so a pair shares
    // its number. Only the private side is searched for a free slot.
    const std::uint16_t publicFid = static_cast<std::uint16_t>(0x1000 + (privateFid & 0xFF));
    const Bytes modulus = bnParam(rsaKey, OSSL_PKEY_PARAM_RSA_N);
    const Bytes exponent = bnParam(rsaKey, OSSL_PKEY_PARAM_RSA_E);
    // Taken from the byte length of the modulus: 256 bytes give 2048, or 0800 in the templates,
    // lists and cmap entry.
    const std::size_t bits = modulus.size() * 8;
    Bytes privateRecord;
    appendWord(privateRecord, kPrivateKeyFlags);
    appendField(privateRecord, textBytes(label));
    appendField(privateRecord, id);
    privateRecord.insert(privateRecord.end(), kEmptyDates, 0x00);
    appendField(privateRecord, Bytes());
    // The modulus goes in without a length, unlike the fields before it, while the exponent has a
    // single length byte: 65537 is written as 03 01 00 01.
    privateRecord.insert(privateRecord.end(), modulus.begin(), modulus.end());
    privateRecord.push_back(static_cast<std::uint8_t>(exponent.size()));
    privateRecord.insert(privateRecord.end(), exponent.begin(), exponent.end());
    Bytes publicRecord;
    appendWord(publicRecord, kPublicKeyFlags);
    appendField(publicRecord, textBytes(label));
    appendField(publicRecord, id);
    publicRecord.insert(publicRecord.end(), kEmptyDates, 0x00);
    appendField(publicRecord, Bytes());
    // The order is p, q, qInv, dP, dQ. The components are told apart by position alone, so keep
    // it.
    const std::vector<Bytes> crt = {
        bnParam(rsaKey, OSSL_PKEY_PARAM_RSA_FACTOR1), bnParam(rsaKey, OSSL_PKEY_PARAM_RSA_FACTOR2),
        bnParam(rsaKey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1), bnParam(rsaKey, OSSL_PKEY_PARAM_RSA_EXPONENT1),
        bnParam(rsaKey, OSSL_PKEY_PARAM_RSA_EXPONENT2)};
    // The key file has a template and components but no content. The constructor recognises key
    // files by their components and moves these into the records of the card file.
    objectFiles.push_back({0x9002,
                           privateFid,
                           {},
                           keyTemplate(0x14, privateFid, bits, CHex::bytes("21 21 FF 21 FF FF FF FF")),
                           crt,
                           ""});
    objectFiles.push_back(
        {0x9002, static_cast<std::uint16_t>(privateFid + 0x100), privateRecord, {}, {}, ""});
    objectFiles.push_back({0x9001,
                           publicFid,
                           {},
                           keyTemplate(0x12, publicFid, bits, CHex::bytes("00 FF 00 FF 00 FF FF FF")),
                           {modulus, exponent},
                           ""});
    objectFiles.push_back({0x9001, static_cast<std::uint16_t>(publicFid + 0x100), publicRecord, {}, {}, ""});
    listObject(true, privateFid, static_cast<std::uint16_t>(bits));
    listObject(false, publicFid, static_cast<std::uint16_t>(bits));
    // Has to be read before addContainer() lengthens the list: it is the zero-based position of
    // the new record.
    const std::size_t index = containerRecords.size();
    addContainer(container, publicFid, privateFid, certificate);
    // Record number, flags valid, no signature key, the exchange key's size.
    if (cmapFile.size() < 6 * (index + 1))
        cmapFile.resize(6 * (index + 1), 0x00);
    // Entries are six bytes and run parallel to the container records. The first container with a
    // 2048-bit key gives 01 01 00 00 08 00 at offset 0, the second starts with 02 at offset 6.
    // Containers added without a key pair keep six zeros here.
    const Bytes entry{
        static_cast<std::uint8_t>(index + 1), 0x01, 0x00, 0x00, static_cast<std::uint8_t>(bits >> 8),
        static_cast<std::uint8_t>(bits)};
    std::copy(entry.begin(), entry.end(), cmapFile.begin() + static_cast<std::ptrdiff_t>(6 * index));
    return privateFid;
}

// The base class is built first, from the argument, since m_card does not exist yet at that point.
// The file tree is therefore complete when the loop looks up the key files; one that is not found,
// as on a card without the product DF, is passed over.
CSorvan22Card::CSorvan22Card(const Sorvan22CardDescription& description)
    : CIsoCard(build(description)), m_card(description)
{
    for (const Sorvan22CardDescription::ObjectFile& file : description.objectFiles)
    {
        if (file.components.empty())
            continue;
        char path[16];
        snprintf(path, sizeof(path), "5011/%04X/%04X", file.df, file.fid);
        if (pcsctest::CCardFile* key = findFile(path))
            key->records = file.components;
    }
}

bool CSorvan22Card::isAdminAuthenticated() const
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    return m_adminAuthenticated;
}

// Walks the tree on each call, so it returns what file 0009 holds now and not what the description
// once said. If a step of the path is missing the result is empty, which cryptogram() refuses as a
// key.
Bytes CSorvan22Card::getAdminKey()
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    const pcsctest::CCardFile* app = getMf().findChildByAid(Sorvan22CardDescription::AID);
    const pcsctest::CCardFile* df = app != nullptr ? app->findChild(0x5011) : nullptr;
    const pcsctest::CCardFile* file = df != nullptr ? df->findChild(0x0009) : nullptr;
    return file != nullptr ? file->content : Bytes();
}

// Takes back the verified state of both PINs under the card's lock. The admin authentication by
// cryptogram is a separate flag and stays as it is.
void CSorvan22Card::dropVerifiedState()
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    setVerified(USER_PIN, false);
    setVerified(ADMIN_PIN, false);
}

std::string CSorvan22Card::getPinValue(std::uint8_t reference)
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    const pcsctest::CPinObject* pin = findPin(reference);
    return pin != nullptr ? std::string(pin->value.begin(), pin->value.end()) : std::string();
}

// Enciphers the first 8 bytes of the challenge under the DES key; further bytes are ignored. Keys
// may have 8, 16 or 24 bytes. A wrong key length, a short challenge or an OpenSSL failure gives an
// empty result, which callers must not take for a cryptogram.
Bytes CSorvan22Card::cryptogram(const Bytes& key, const Bytes& challenge)
{
    if (challenge.size() < kCryptogram || (key.size() != 8 && key.size() != 16 && key.size() != 24))
        return Bytes();
    // Single DES as three-key 3DES with one key three times: the default
    // provider has no single DES.
    Bytes full = key;
    if (key.size() == 8)
    {
        full.insert(full.end(), key.begin(), key.end());
        full.insert(full.end(), key.begin(), key.end());
    }
    // 16 bytes select two-key triple DES; 24 bytes, including a single key repeated three times,
    // select the three-key form, where K K K gives the same result as single DES.
    const EVP_CIPHER* cipher = full.size() == 16 ? EVP_des_ede_ecb() : EVP_des_ede3_ecb();
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // One block more than needed, as room for what an update call may write.
    Bytes out(kCryptogram + 8);
    int written = 0;
    const bool done =
        context != nullptr && EVP_EncryptInit_ex(context, cipher, nullptr, full.data(), nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
        EVP_EncryptUpdate(context, out.data(), &written, challenge.data(), static_cast<int>(kCryptogram)) ==
            1;
    EVP_CIPHER_CTX_free(context);
    if (!done || written != static_cast<int>(kCryptogram))
        return Bytes();
    out.resize(kCryptogram);
    return out;
}

// The candidate has to be a whole 64-byte block; the bare digits do not match, even when they are
// right.
bool CSorvan22Card::matchesPin(const pcsctest::CPinObject& pin, const Bytes& candidate) const
{
    return candidate.size() == kPinBlock && unpadded(candidate.begin(), candidate.end()) == pin.value;
}

bool CSorvan22Card::isSecretCommand(const Bytes& command) const
{
    // Cryptograms, key components, and data to encipher or MAC.
    if (command.size() > 5 && (command[1] == 0x82 || command[1] == 0xD8 ||
                               (command[1] == 0x2A && (command[2] == 0x86 || command[3] == 0x80))))
        return true;
    return CIsoCard::isSecretCommand(command);
}

bool CSorvan22Card::isSecretResponse(const Bytes& command) const
{
    if (command.size() >= 4 && command[1] == 0x2A && command[2] == 0x80 && command[3] == 0x86)
        return true;
    return CIsoCard::isSecretResponse(command);
}

// Besides the base class's state this drops the admin authentication, an unanswered challenge, the
// security environment and a half-received key component, so nothing of an earlier session carries
// over.
void CSorvan22Card::clearVolatileState()
{
    CIsoCard::clearVolatileState();
    m_adminAuthenticated = false;
    m_pendingChallenge.clear();
    clearEnvironment();
    m_pendingComponent = 0;
    m_pendingBytes.clear();
}

// Returns true once a response has been set. The file and key commands are tried first, so they
// take precedence over the cases below; false leaves the command to the caller.
bool CSorvan22Card::processSpecific(const CCommandApdu& command, CCardResponse& response)
{
    if (processFileCommand(command, response) || processKeyCommand(command, response))
        return true;
    if (command.cla == 0x80 && command.ins == 0xCA && command.p1 == 0xDF && command.p2 == 0x65)
    {
        response = CCardResponse(m_card.version, sw::OK);
        return true;
    }
    if (command.cla == 0x00 && command.ins == 0xA4 && command.p1 == 0x01 && command.data.size() == 2 &&
        getCurrentDf() != nullptr && getCurrentDf()->fid &&
        *getCurrentDf()->fid == static_cast<std::uint16_t>(command.data[0] << 8 | command.data[1]))
    {
        // The current DF selected by its own identifier stays selected.
        setCurrent(getCurrentDf());
        response = CCardResponse(command.hasLe ? buildFci(*getCurrentDf()) : Bytes(), sw::OK);
        return true;
    }
    if (command.cla == 0x00 && command.ins == 0x24)
    {
        response = changePin(command);
        return true;
    }
    if (command.cla == 0x00 && command.ins == 0x2C && command.p1 == 0x00 && command.p2 == 0x01)
    {
        response = unblockUserPin(command);
        return true;
    }
    if (command.cla == 0x00 && command.ins == 0x84)
    {
        response = getChallenge(command);
        // A new challenge replaces the one before it, and a failed request clears it, so only the
        // latest successful answer can be authenticated against.
        m_pendingChallenge = response.isSuccess() ? response.data : Bytes();
        return true;
    }
    if (command.cla == 0x04 && command.ins == 0x82)
    {
        response = externalAuthenticate(command);
        return true;
    }
    return false;
}

// The data is the old PIN block followed by the new one. P2 01 means the user PIN and 04 the admin
// PIN, which are not the references the PIN objects are stored under.
CCardResponse CSorvan22Card::changePin(const CCommandApdu& command)
{
    if (command.p1 != 0x00 || (command.p2 != 0x01 && command.p2 != 0x04))
        return CCardResponse(sw::WRONG_P1P2);
    if (command.data.size() != 2 * kPinBlock)
        return CCardResponse(sw::WRONG_LENGTH);
    const std::uint8_t reference = command.p2 == 0x01 ? USER_PIN : ADMIN_PIN;
    pcsctest::CPinObject* pin = findPin(reference);
    if (pin == nullptr)
        return CCardResponse(sw::REF_NOT_FOUND);
    // Has to come before the comparison, which would otherwise count down a PIN that has no tries
    // left.
    if (pin->isBlocked())
        return CCardResponse(sw::BLOCKED);
    const auto middle = command.data.begin() + static_cast<std::ptrdiff_t>(kPinBlock);
    if (unpadded(command.data.begin(), middle) != pin->value)
    {
        // A wrong old PIN costs a try and takes back the verified state: from 3 tries the answer
        // reports 2, and from 1 it is BLOCKED.
        --pin->triesLeft;
        setVerified(reference, false);
        return CCardResponse(counter(pin->triesLeft));
    }
    const Bytes replacement = unpadded(middle, command.data.end());
    // A new PIN under four bytes is refused without changing the value, the counter or the
    // verified state.
    if (replacement.size() < 4)
        return CCardResponse(sw::WRONG_DATA);
    pin->value = replacement;
    pin->triesLeft = pin->maxTries;
    // A successful change counts as a verification; unblocking does the opposite.
    setVerified(reference, true);
    return CCardResponse(sw::OK);
}

// The 80 bytes are the reset code and then the new PIN, padded with FF. The length of file 2000
// decides where the code ends: 16 bytes of code leave a 64-byte block. A wrong code changes no
// counter.
CCardResponse CSorvan22Card::unblockUserPin(const CCommandApdu& command)
{
    if (command.data.size() != 80)
        return CCardResponse(sw::WRONG_LENGTH);
    const pcsctest::CCardFile* code = findFile("5011/2000");
    pcsctest::CPinObject* pin = findPin(USER_PIN);
    if (code == nullptr || pin == nullptr)
        return CCardResponse(sw::REF_NOT_FOUND);
    const auto prefixEnd = command.data.begin() + static_cast<std::ptrdiff_t>(code->content.size());
    if (code->content.size() > command.data.size() ||
        !std::equal(code->content.begin(), code->content.end(), command.data.begin()))
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    const Bytes replacement = unpadded(prefixEnd, command.data.end());
    if (replacement.size() < 4)
        return CCardResponse(sw::WRONG_DATA);
    pin->value = replacement;
    pin->triesLeft = pin->maxTries;
    // Only the value and the counter are restored; the holder still has to verify the new PIN.
    setVerified(USER_PIN, false);
    return CCardResponse(sw::OK);
}

CCardResponse CSorvan22Card::externalAuthenticate(const CCommandApdu& command)
{
    // The challenge is used up before anything is checked, so even an attempt with wrong
    // parameters needs a new GET CHALLENGE.
    const Bytes challenge = m_pendingChallenge;
    m_pendingChallenge.clear();
    if (command.p1 != 0x01 || command.p2 != kAdminKeyReference)
        return CCardResponse(sw::WRONG_P1P2);
    const Bytes expected = cryptogram(getAdminKey(), challenge);
    // The test for empty matters: without a challenge or a usable key the expected value is empty,
    // and a command without data would equal it. A failed attempt leaves an earlier authentication
    // in place.
    if (expected.empty() || command.data != expected)
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    m_adminAuthenticated = true;
    return CCardResponse(sw::OK);
}

} // namespace sorvan22card
