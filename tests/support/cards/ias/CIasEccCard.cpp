/*
 * Answers APDUs for a virtual IAS-ECC card by adding files, security data objects, keys and PIN
 * scoping to the generic ISO card. Raw bytes enter processApdu, which unwraps protected commands
 * and hands plain ones to the base class; processSpecific then picks the handler by instruction
 * byte. Handlers share m_sdos, a map from SDO tag to components, and m_environment. A key
 * operation needs a prior MSE SET that fills m_environment and a verified PIN, both checked by
 * usableKey. The helper functions parse and build the BER-TLV data that these handlers exchange.
 */
#include "cards/ias/CIasEccCard.h"

#include <algorithm>
#include <optional>

#include "cards/ias/IasCardKeys.h"

namespace pcsctest
{

namespace
{

// Largest size in bytes that createFile and resizeFile accept, 32767. It fits in 15 bits, as does
// the offset that READ BINARY carries in P1-P2.
constexpr std::size_t MAX_FILE_SIZE = 0x7FFF;

// A view of one parsed element. The value pointer leads into the buffer given to readTlv and owns
// nothing, so that buffer must outlive the Tlv.
struct Tlv
{
    std::uint32_t tag = 0;
    std::size_t headerLength = 0;
    std::size_t length = 0;
    const std::uint8_t* value = nullptr;
};

// One BER-TLV at the start of [p, end): tags of up to three bytes, lengths
// in the short, 81 and 82 forms; nullopt when it does not fit.
std::optional<Tlv> readTlv(const std::uint8_t* p, const std::uint8_t* end)
{
    Tlv tlv;
    const std::uint8_t* q = p;
    if (q >= end)
        return std::nullopt;
    tlv.tag = *q++;
    // Low five bits all set mean that more tag bytes follow, and bit 8 of each further byte says
    // whether another comes. 7F 49 gives 0x7F49; BF 90 01 goes on past 90 and ends at 01, giving
    // 0xBF9001.
    if ((tlv.tag & 0x1F) == 0x1F)
    {
        for (int i = 0; i < 2; ++i)
        {
            if (q >= end)
                return std::nullopt;
            const std::uint8_t b = *q++;
            tlv.tag = (tlv.tag << 8) | b;
            if ((b & 0x80) == 0)
                break;
            // The third byte still announces a fourth, which the tag forms handled here do not
            // have.
            if (i == 1)
                return std::nullopt;
        }
    }
    if (q >= end)
        return std::nullopt;
    std::size_t length = *q++;
    if (length == 0x81 || length == 0x82)
    {
        const int count = length == 0x81 ? 1 : 2;
        length = 0;
        for (int i = 0; i < count; ++i)
        {
            if (q >= end)
                return std::nullopt;
            length = (length << 8) | *q++;
        }
    }
    else if (length > 0x80)
    {
        return std::nullopt;
    }
    // Comparing against the bytes left, rather than adding length to q, keeps the pointer from
    // running past the end of the buffer on an overlong length.
    if (static_cast<std::size_t>(end - q) < length)
        return std::nullopt;
    tlv.headerLength = static_cast<std::size_t>(q - p);
    tlv.length = length;
    tlv.value = q;
    return tlv;
}

// Writes the tag in as few bytes as it needs, high byte first: 0x7F49 becomes 7F 49 and 0xBF9001
// becomes BF 90 01. This reverses the way readTlv builds its tag value.
void appendTag(Bytes& out, std::uint32_t tag)
{
    if (tag > 0xFFFF)
        out.push_back(static_cast<std::uint8_t>(tag >> 16));
    if (tag > 0xFF)
        out.push_back(static_cast<std::uint8_t>(tag >> 8));
    out.push_back(static_cast<std::uint8_t>(tag));
}

// Uses the shortest length form: 100 bytes give 64, 200 give 81 C8 and 300 give 82 01 2C. The
// length field has two bytes at most, so a value must stay below 65536 bytes.
void appendTlv(Bytes& out, std::uint32_t tag, const Bytes& value)
{
    appendTag(out, tag);
    const std::size_t n = value.size();
    if (n >= 0x100)
    {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(n >> 8));
    }
    else if (n >= 0x80)
    {
        out.push_back(0x81);
    }
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), value.begin(), value.end());
}

// Holds only for three-byte tags that start with BF; a shorter tag such as 0x7F49 leaves 0 after
// the shift.
bool isSdoTag(std::uint32_t tag)
{
    return (tag >> 16) == 0xBF;
}

// The SDO element of a GET or PUT DATA field, inside an optional 70 template.
std::optional<Tlv> sdoElement(const std::uint8_t* p, const std::uint8_t* end)
{
    std::optional<Tlv> tlv = readTlv(p, end);
    if (tlv && tlv->tag == 0x70)
        tlv = readTlv(tlv->value, tlv->value + tlv->length);
    // Anything but a BF tag is refused here, so callers can take class and reference out of the
    // tag without checking its form again.
    if (!tlv || !isSdoTag(tlv->tag))
        return std::nullopt;
    return tlv;
}

// SDO classes, the middle byte of the tag. The public class is the private one plus 0x10, and both
// halves of a key pair carry the same reference byte, which is how one half is found from the
// other.
constexpr std::uint8_t RSA_PRIVATE = 0x90;
constexpr std::uint8_t RSA_PUBLIC = 0xA0;
constexpr std::uint8_t EC_PRIVATE = 0x92;
constexpr std::uint8_t EC_PUBLIC = 0xA2;

// Class 0x90 with reference 0x01 gives 0xBF9001, the key under which m_sdos holds that object.
std::uint32_t sdoTag(std::uint8_t sdoClass, std::uint8_t reference)
{
    return 0xBF0000u | static_cast<std::uint32_t>(sdoClass) << 8 | reference;
}

// The cast drops the leading BF: 0xBF9001 shifted is 0xBF90, which leaves 0x90.
std::uint8_t classOf(std::uint32_t tag)
{
    return static_cast<std::uint8_t>(tag >> 8);
}

bool isPrivateClass(std::uint8_t sdoClass)
{
    return sdoClass == RSA_PRIVATE || sdoClass == EC_PRIVATE;
}

// The key-size field 80 of an A0 header, 0 when there is none.
unsigned sizeField(const std::map<std::uint32_t, Bytes>& components)
{
    auto header = components.find(0xA0);
    if (header == components.end())
        return 0;
    const std::uint8_t* p = header->second.data();
    const std::uint8_t* end = p + header->second.size();
    while (p < end)
    {
        std::optional<Tlv> item = readTlv(p, end);
        if (!item)
            return 0;
        // Only a two-byte field counts as a size: 80 02 01 00 gives 256. A field 80 of another
        // length is passed over, and the search goes on.
        if (item->tag == 0x80 && item->length == 2)
            return static_cast<unsigned>(item->value[0] << 8 | item->value[1]);
        p = item->value + item->length;
    }
    return 0;
}

// An absent component comes back as an empty value, so callers see no difference between one that
// is missing and one stored empty.
Bytes componentOf(const std::map<std::uint32_t, Bytes>& components, std::uint32_t tag)
{
    auto it = components.find(tag);
    return it == components.end() ? Bytes{} : it->second;
}

} // namespace

// The SDOs and local PINs are copied, so what commands change in them stays in this card and not
// in the image. Without secure messaging in the image m_sm stays null, and processApdu then treats
// each command as plain.
CIasEccCard::CIasEccCard(const CIasCardImage& image)
    : CIsoCard(image.description), m_serialNumber(image.serialNumber), m_localPins(image.localPins),
      m_sdos(image.sdos)
{
    if (image.secureMessaging)
        m_sm = std::make_unique<iascard::CIasSecureMessaging>(
            image.serialNumber, image.secureMessaging->authKeys, image.secureMessaging->group);
}

// Returns a copy made under the lock, so a test can go on using it while the card works. Looking
// up with find keeps an unknown tag from adding an empty SDO.
std::map<std::uint32_t, Bytes> CIasEccCard::getSdo(std::uint32_t tag) const
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    auto it = m_sdos.find(tag);
    return it == m_sdos.end() ? std::map<std::uint32_t, Bytes>{} : it->second;
}

Bytes CIasEccCard::processApdu(const Bytes& raw)
{
    CCommandApdu outer;
    const bool parsed = CCommandApdu::parse(raw, outer);
    if (m_wrappedRest.pending())
    {
        // GET RESPONSE of a protected answer too long for the outer Le.
        if (parsed && outer.ins == 0xC0 && outer.cla == 0x00 && outer.p1 == 0 && outer.p2 == 0)
            return m_wrappedRest.next(outer.ne);
        // Any other command gives up the parts not yet fetched; a later GET RESPONSE cannot pick
        // them up again. The command itself is then processed as usual.
        m_wrappedRest.clear();
    }
    if (m_sm == nullptr || !iascard::CIasSecureMessaging::isProtected(raw))
        return CIsoCard::processApdu(raw);
    Bytes answer = m_sm->processProtected(
        raw,
        [this](const Bytes& plain)
        {
            // Tells processSpecific that the plain command it sees came out of a protected one, so
            // it must not end the session. The flag stays set through the inner GET RESPONSE calls
            // below.
            m_insideProtected = true;
            Bytes inner = CIsoCard::processApdu(plain);
            // An answer longer than the short Le is wrapped whole and handed
            // out in parts below: a plain GET RESPONSE for the rest of the
            // inner answer would end the session.
            while (inner.size() >= 2 && inner[inner.size() - 2] == 0x61)
            {
                // The 61 xx status goes before the next part, which brings its own status word, is
                // appended, so inner ends with exactly one. For example, 256 bytes with 61 2C
                // followed by 44 bytes with 90 00 become 300 bytes with 90 00.
                inner.resize(inner.size() - 2);
                const Bytes rest = CIsoCard::processApdu(Bytes{0x00, 0xC0, 0x00, 0x00, 0x00});
                inner.insert(inner.end(), rest.begin(), rest.end());
            }
            m_insideProtected = false;
            return inner;
        });
    // Under a short Le the protected answer comes in parts of 256 bytes at
    // most, each further part fetched with GET RESPONSE (ISO 7816-4).
    return m_wrappedRest.start(answer, parsed && outer.extended ? outer.ne : 256);
}

// Drops what belongs to one session: the key environment, unfetched answer parts and the
// secure-messaging session, besides the state of the base class. m_sdos is left alone, so keys
// written or generated outlast it.
void CIasEccCard::clearVolatileState()
{
    CIsoCard::clearVolatileState();
    m_environment.reset();
    m_wrappedRest.clear();
    if (m_sm != nullptr)
        m_sm->end();
}

// Works on the raw bytes, where the second is the instruction. More than five bytes means that
// data follows the header and length; shorter commands are left to the base class to judge.
bool CIasEccCard::isSecretCommand(const Bytes& command) const
{
    // SDO contents carry PIN values and keys; authentication tokens and DH
    // values stay out too.
    if (command.size() > 5 && (command[1] == 0xDB || command[1] == 0x82 || command[1] == 0x22))
        return true;
    return CIsoCard::isSecretCommand(command);
}

// An answer is judged by the command that caused it. P1-P2 80 86 covers both RSA deciphering and
// ECDH, and the class byte is not looked at, so a chained command matches as well.
bool CIasEccCard::isSecretResponse(const Bytes& command) const
{
    if (command.size() >= 4 && command[1] == 0x2A && command[2] == 0x80 && command[3] == 0x86)
        return true;
    return CIsoCard::isSecretResponse(command);
}

// Returns true when response is final and false to leave the command to the base class. PIN
// commands use both: they are stopped here when out of scope, otherwise passed on.
bool CIasEccCard::processSpecific(const CCommandApdu& command, CCardResponse& response)
{
    if (m_sm != nullptr)
    {
        // Session set-up commands must be tried before onPlainCommand, or the commands that build
        // a session would count as plain ones that end it.
        if (m_sm->processSecurityCommand(command, response))
            return true;
        if (!m_insideProtected)
            m_sm->onPlainCommand();
    }
    // Comes after the session handling, so a plain command of another class or channel still
    // reaches onPlainCommand although none of the handlers below takes it.
    if (command.isProprietaryClass() || command.getChannel() != 0 || command.hasSecureMessaging())
        return false;
    switch (command.ins)
    {
    case 0xE0:
        response = createFile(command);
        return true;
    case 0xE4:
        response = deleteFile(command);
        return true;
    case 0x01:
        response = resizeFile(command);
        return true;
    case 0xCB:
        response = getDataSdo(command);
        return true;
    case 0xDB:
        response = putDataSdo(command);
        return true;
    case 0x22:
        response = manageSecurityEnvironment(command);
        return true;
    case 0x47:
        response = generateKeyPair(command);
        return true;
    case 0x88:
        response = internalAuthenticate(command);
        return true;
    case 0x2A:
        response = performSecurityOperation(command);
        return true;
    case 0x20:
    case 0x24:
    case 0x2C:
        // Only a gate: a status of 0 means that the reference is global or that its DF is current,
        // and the command goes on.
        if (const std::uint16_t status = checkPinScope(command.p2); status != 0)
        {
            response = CCardResponse(status);
            return true;
        }
        if (command.ins == 0x20 && command.p1 == 0x00)
        {
            CPinObject* pin = findPin(command.p2);
            // Must be caught before the base class sees the data, since here the verified state is
            // cleared and no try is counted. With a maxLength of 8, nine bytes end up here and
            // eight go on to the normal comparison.
            if (pin != nullptr && command.data.size() > pin->maxLength)
            {
                setVerified(pin->reference, false);
                response = CCardResponse(sw::WRONG_LENGTH);
                return true;
            }
        }
        return false;
    default:
        return false;
    }
}

CCardResponse CIasEccCard::select(const CCommandApdu& command)
{
    if (command.p1 == 0x01 && command.data.size() == 2)
    {
        const CCardFile* child =
            getCurrentDf()->findChild(static_cast<std::uint16_t>(command.data[0] << 8 | command.data[1]));
        // A FID with no matching child takes this path too, because the EF may lie in the parent;
        // the base class then decides whether it exists. A real child DF goes on with P1 01
        // unchanged.
        if (child == nullptr || !child->isDf())
        {
            // An EF of the current DF, or of its parent, by FID.
            CCommandApdu byFid = command;
            byFid.p1 = 0x00;
            return CIsoCard::select(byFid);
        }
    }
    return CIsoCard::select(command);
}

// References missing from m_localPins are global and pass in any DF. For a local one the AID of
// the current DF must match exactly, so a DF nested below the right one does not count. The result
// 0 cannot be mistaken for one of the status words.
std::uint16_t CIasEccCard::checkPinScope(std::uint8_t reference) const
{
    auto it = m_localPins.find(reference);
    if (it == m_localPins.end())
        return 0;
    const CCardFile* df = getCurrentDf();
    return df != nullptr && df->aid == it->second ? 0 : sw::REF_NOT_FOUND;
}

// SDO references come without bit 8, so the local PIN is tried first and hides a global one of the
// same number. With the default image, reference 01 means PIN 81 while the signature application
// is current and the user PIN 01 elsewhere.
CPinObject* CIasEccCard::findPinSdo(std::uint8_t reference)
{
    const std::uint8_t local = static_cast<std::uint8_t>(reference | 0x80);
    if (m_localPins.count(local) != 0 && checkPinScope(local) == 0)
        return findPin(local);
    // Reached with a local reference whose DF is not current; falling through to findPin would
    // reveal the PIN outside its scope.
    if (m_localPins.count(reference) != 0)
        return nullptr;
    return findPin(reference);
}

// Reads the whole template first, then checks it against the parent DF, and adds the file last. A
// refused command therefore leaves the file tree and the selection as they were.
CCardResponse CIasEccCard::createFile(const CCommandApdu& command)
{
    if (command.p1 != 0x00 || command.p2 != 0x00)
        return CCardResponse(sw::WRONG_P1P2);
    const std::uint8_t* end = command.data.data() + command.data.size();
    std::optional<Tlv> fcp = readTlv(command.data.data(), end);
    // The template must fill the data field exactly; bytes after it are refused too.
    if (!fcp || fcp->tag != 0x62 || fcp->value + fcp->length != end)
        return CCardResponse(sw::WRONG_DATA);
    std::optional<std::size_t> size;
    std::optional<std::uint16_t> fid;
    std::uint8_t descriptor = 0;
    std::uint8_t sfi = 0;
    Bytes name;
    const std::uint8_t* p = fcp->value;
    const std::uint8_t* fcpEnd = fcp->value + fcp->length;
    while (p < fcpEnd)
    {
        std::optional<Tlv> item = readTlv(p, fcpEnd);
        if (!item)
            return CCardResponse(sw::WRONG_DATA);
        const Bytes value(item->value, item->value + item->length);
        switch (item->tag)
        {
        case 0x80:
            if (value.size() != 2)
                return CCardResponse(sw::WRONG_DATA);
            size = static_cast<std::size_t>(value[0] << 8 | value[1]);
            break;
        case 0x82:
            if (value.empty())
                return CCardResponse(sw::WRONG_DATA);
            descriptor = value[0];
            break;
        case 0x83:
            if (value.size() != 2)
                return CCardResponse(sw::WRONG_DATA);
            fid = static_cast<std::uint16_t>(value[0] << 8 | value[1]);
            break;
        case 0x84:
            name = value;
            break;
        case 0x88:
            if (value.size() > 1)
                return CCardResponse(sw::WRONG_DATA);
            // The SFI sits in the upper five bits: E0 gives 28. An empty value gives 0, which
            // stands for a file without an SFI.
            sfi = value.empty() ? 0 : static_cast<std::uint8_t>(value[0] >> 3);
            break;
        default: // security attributes and the like are not enforced
            break;
        }
        p = item->value + item->length;
    }
    CCardFile* parent = getCurrentDf();
    // 3F00 belongs to the MF, and ISO 7816-4 reserves FFFF, so neither can name a new file.
    if (fid && (*fid == 0x3F00 || *fid == 0xFFFF))
        return CCardResponse(sw::WRONG_DATA);
    if (fid && parent->findChild(*fid) != nullptr)
        return CCardResponse(sw::FILE_EXISTS);
    std::unique_ptr<CCardFile> file;
    if (descriptor == 0x38)
    {
        // A DF can be reached by FID or by name, so one of them is enough, but each one given must
        // be new within the parent.
        if (!fid && name.empty())
            return CCardResponse(sw::WRONG_DATA);
        if (!name.empty() && parent->findChildByAid(name) != nullptr)
            return CCardResponse(sw::FILE_EXISTS);
        file = CCardFile::makeDf(fid, name);
    }
    else if (descriptor == 0x01)
    {
        if (!fid || !size)
            return CCardResponse(sw::WRONG_DATA);
        if (*size > MAX_FILE_SIZE)
            return CCardResponse(sw::NOT_ENOUGH_SPACE);
        // 0 means no SFI, so several files may have it; the other values must be unique within the
        // DF.
        if (sfi != 0 && parent->findChildBySfi(sfi) != nullptr)
            return CCardResponse(sw::FILE_EXISTS);
        file = CCardFile::makeTransparent(*fid, Bytes(*size, 0x00));
        file->sfi = sfi;
    }
    else
    {
        // Also the way out when the template had no 82 field, since descriptor then still holds 0.
        return CCardResponse(sw::WRONG_DATA);
    }
    // std::move has emptied file by now, so the selection has to use the pointer that addChild
    // returns.
    setCurrent(parent->addChild(std::move(file)));
    return CCardResponse(sw::OK);
}

CCardResponse CIasEccCard::deleteFile(const CCommandApdu& command)
{
    if (command.p1 != 0x00 || command.p2 != 0x00)
        return CCardResponse(sw::WRONG_P1P2);
    if (!command.data.empty())
        return CCardResponse(sw::WRONG_LENGTH);
    CCardFile* target = getCurrentEf() != nullptr ? getCurrentEf() : getCurrentDf();
    CCardFile* parent = target->getParent();
    // The MF is the root and has no parent, so it is refused here before anything changes.
    if (parent == nullptr)
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    // Selection moves away before the file goes.
    setCurrent(parent);
    parent->removeChild(target);
    return CCardResponse(sw::OK);
}

// The two data bytes are the new total size, not a difference: 01 00 makes the content 256 bytes
// long whatever it was before. The class must be exactly 00, so a chained command is refused.
CCardResponse CIasEccCard::resizeFile(const CCommandApdu& command)
{
    if (command.cla != 0x00)
        return CCardResponse(sw::CLA_NOT_SUPPORTED);
    if (command.p1 != 0x00 || command.p2 != 0x00)
        return CCardResponse(sw::WRONG_P1P2);
    if (command.data.size() != 2)
        return CCardResponse(sw::WRONG_LENGTH);
    CCardFile* file = getCurrentEf();
    if (file == nullptr)
        return CCardResponse(sw::NO_CURRENT_EF);
    if (file->type != CCardFile::Type::Transparent)
        return CCardResponse(sw::INCOMPATIBLE_FILE);
    const std::size_t size = static_cast<std::size_t>(command.data[0] << 8 | command.data[1]);
    if (size > MAX_FILE_SIZE)
        return CCardResponse(sw::NOT_ENOUGH_SPACE);
    file->content.resize(size, 0x00);
    return CCardResponse(sw::OK);
}

CCardResponse CIasEccCard::getDataSdo(const CCommandApdu& command)
{
    if (command.p1 != 0x3F || command.p2 != 0xFF)
        return CCardResponse(sw::WRONG_P1P2);
    const std::uint8_t* end = command.data.data() + command.data.size();
    std::optional<Tlv> list = readTlv(command.data.data(), end);
    if (!list || list->tag != 0x4D)
        return CCardResponse(sw::WRONG_DATA);
    std::optional<Tlv> sdo = sdoElement(list->value, list->value + list->length);
    if (!sdo)
        return CCardResponse(sw::WRONG_DATA);

    // A working copy: the live PIN header, the default header and the rebuilt public template go
    // into it, and private parts are taken out, all without changing the stored SDO.
    std::map<std::uint32_t, Bytes> components;
    auto stored = m_sdos.find(sdo->tag);
    if (stored != m_sdos.end())
        components = stored->second;
    bool known = stored != m_sdos.end();
    if (((sdo->tag >> 8) & 0xFF) == 0x81)
    {
        // The low four bits of the tag are the PIN number, so BF8101 asks for 1. A limit of 3 with
        // 2 tries left gives the header 9A 01 03 9B 01 02, replacing a stored A0. A PIN found this
        // way is known even when no SDO was ever written for it.
        CPinObject* pin = findPinSdo(static_cast<std::uint8_t>(sdo->tag & 0x0F));
        if (pin != nullptr)
        {
            Bytes header;
            appendTlv(header, 0x9A, {static_cast<std::uint8_t>(pin->maxTries)});
            appendTlv(header, 0x9B, {static_cast<std::uint8_t>(pin->triesLeft)});
            components[0xA0] = header;
            known = true;
        }
    }
    if (!known)
        return CCardResponse(sw::REF_NOT_FOUND);
    const std::uint8_t sdoClass = classOf(sdo->tag);
    // Gives each known SDO an A0 header, so asking for A0 shows that the object exists even if
    // none was stored. The one-byte field 80 here holds the class, not a key size.
    if (components.count(0xA0) == 0)
        components[0xA0] = Bytes{0x80, 0x01, sdoClass};
    if (isPrivateClass(sdoClass))
    {
        // Private key components never leave the card.
        for (std::uint32_t tag : {0x90u, 0x92u, 0x93u, 0x94u, 0x95u, 0x96u})
            components.erase(tag);
    }
    else if (sdoClass == RSA_PUBLIC || sdoClass == EC_PUBLIC)
    {
        // putDataSdo stores the parts of a key template one by one, so 7F49 has to be put together
        // again here. The loop fixes their order, with 80 last, and skips the ones that are not
        // stored.
        Bytes publicTemplate;
        for (std::uint32_t tag : {0x81u, 0x82u, 0x83u, 0x84u, 0x85u, 0x86u, 0x87u, 0x80u})
        {
            auto it = components.find(tag);
            if (it != components.end())
                appendTlv(publicTemplate, tag, it->second);
        }
        components[0x7F49] = publicTemplate;
    }

    // The header list: tags, each followed by a length byte (not checked).
    Bytes body;
    const std::uint8_t* p = sdo->value;
    const std::uint8_t* listEnd = sdo->value + sdo->length;
    while (p < listEnd)
    {
        std::uint32_t tag = *p++;
        if ((tag & 0x1F) == 0x1F)
        {
            while (p < listEnd)
            {
                const std::uint8_t b = *p++;
                tag = (tag << 8) | b;
                if ((b & 0x80) == 0)
                    break;
            }
        }
        // A tag at the very end of the list lacks its length byte, which makes the list malformed.
        if (p >= listEnd)
            return CCardResponse(sw::WRONG_DATA);
        ++p;
        // Components the SDO does not have are left out without an error; only when nothing asked
        // for is found does the command fail below.
        auto it = components.find(tag);
        if (it != components.end())
            appendTlv(body, tag, it->second);
    }
    if (body.empty())
        return CCardResponse(sw::REF_NOT_FOUND);
    Bytes inner;
    appendTlv(inner, sdo->tag, body);
    Bytes answer;
    appendTlv(answer, 0x70, inner);
    return CCardResponse(answer, sw::OK);
}

CCardResponse CIasEccCard::putDataSdo(const CCommandApdu& command)
{
    if (command.p1 != 0x3F || command.p2 != 0xFF)
        return CCardResponse(sw::WRONG_P1P2);
    const std::uint8_t* end = command.data.data() + command.data.size();
    std::optional<Tlv> sdo = sdoElement(command.data.data(), end);
    if (!sdo)
        return CCardResponse(sw::WRONG_DATA);
    if (sdo->length == 0)
    {
        // An empty body deletes the SDO.
        if (m_sdos.erase(sdo->tag) == 0)
            return CCardResponse(sw::REF_NOT_FOUND);
        return CCardResponse(sw::OK);
    }
    // Collected here first, so a malformed element anywhere in the body leaves the stored SDO
    // untouched.
    std::map<std::uint32_t, Bytes> components;
    const std::uint8_t* p = sdo->value;
    const std::uint8_t* sdoEnd = sdo->value + sdo->length;
    while (p < sdoEnd)
    {
        std::optional<Tlv> item = readTlv(p, sdoEnd);
        if (!item)
            return CCardResponse(sw::WRONG_DATA);
        // Taking the template apart lets later code find a component directly under its own tag,
        // such as 92 or 81. If a tag occurs twice in one command, the later value wins.
        if (item->tag == 0x7F48 || item->tag == 0x7F49)
        {
            // Key templates: each component on its own.
            const std::uint8_t* q = item->value;
            const std::uint8_t* templateEnd = item->value + item->length;
            while (q < templateEnd)
            {
                std::optional<Tlv> component = readTlv(q, templateEnd);
                if (!component)
                    return CCardResponse(sw::WRONG_DATA);
                components[component->tag] = Bytes(component->value, component->value + component->length);
                q = component->value + component->length;
            }
        }
        else
        {
            components[item->tag] = Bytes(item->value, item->value + item->length);
        }
        p = item->value + item->length;
    }
    // Happens when the body holds nothing but empty key templates.
    if (components.empty())
        return CCardResponse(sw::WRONG_DATA);
    // Merges instead of replacing: components not named in this command stay, so a key can be
    // written over several commands. The first write creates the SDO.
    for (auto& [tag, value] : components)
        m_sdos[sdo->tag][tag] = std::move(value);
    return CCardResponse(sw::OK);
}

CCardResponse CIasEccCard::manageSecurityEnvironment(const CCommandApdu& command)
{
    // Cleared before any check, so after a refused MSE the next key operation fails with
    // CONDITIONS_NOT_SATISFIED instead of using the previous key.
    m_environment.reset();
    if (command.p1 == 0x81 && command.p2 == 0xA4)
        return CCardResponse(sw::OK); // the challenge of an external authentication
    if (command.p1 != 0x41 || (command.p2 != 0xA4 && command.p2 != 0xB6 && command.p2 != 0xB8))
        return CCardResponse(sw::WRONG_P1P2);
    Environment environment;
    environment.p2 = command.p2;
    bool hasKey = false;
    const std::uint8_t* p = command.data.data();
    const std::uint8_t* end = p + command.data.size();
    while (p < end)
    {
        std::optional<Tlv> item = readTlv(p, end);
        // At most four bytes keep the value within 32 bits: FF 11 08 00 becomes 0xFF110800.
        if (!item || item->length == 0 || item->length > 4)
            return CCardResponse(sw::WRONG_DATA);
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < item->length; ++i)
            value = value << 8 | item->value[i];
        if (item->tag == 0x80)
            environment.algorithm = value;
        else if (item->tag == 0x84 || item->tag == 0x83)
        {
            environment.keyReference = static_cast<std::uint8_t>(value);
            hasKey = true;
        }
        p = item->value + item->length;
    }
    if (!hasKey)
        return CCardResponse(sw::WRONG_DATA);
    // The upper three bits of the reference play no part in the lookup, so 0x81 and 0x01 name the
    // same key.
    const std::uint8_t reference = environment.keyReference & 0x1F;
    if (m_sdos.count(sdoTag(RSA_PRIVATE, reference)) == 0 && m_sdos.count(sdoTag(EC_PRIVATE, reference)) == 0)
        return CCardResponse(sw::REF_NOT_FOUND);
    m_environment = environment;
    return CCardResponse(sw::OK);
}

// Checks the environment, then the PIN, then the key, so without a verified PIN the caller does
// not learn whether the key still exists. On success privateTag names the private SDO. The
// environment is kept, so one MSE SET serves several operations.
std::uint16_t CIasEccCard::usableKey(std::uint8_t templateP2, std::uint32_t& privateTag) const
{
    if (!m_environment || m_environment->p2 != templateP2)
        return sw::CONDITIONS_NOT_SATISFIED;
    // One verified PIN is enough, the user PIN or the signature PIN.
    if (!isVerified(CIasCardImage::USER_PIN) && !isVerified(CIasCardImage::SIGNATURE_PIN))
        return sw::SECURITY_NOT_SATISFIED;
    const std::uint8_t reference = m_environment->keyReference & 0x1F;
    // RSA comes first, so it is chosen when an RSA and an EC key share a reference.
    for (std::uint8_t sdoClass : {RSA_PRIVATE, EC_PRIVATE})
    {
        if (m_sdos.count(sdoTag(sdoClass, reference)) != 0)
        {
            privateTag = sdoTag(sdoClass, reference);
            return 0;
        }
    }
    // The key was there at MSE SET, but an empty PUT DATA may have deleted it since.
    return sw::REF_NOT_FOUND;
}

namespace
{

// Joins the two halves into one key. Components not written yet stay empty, so the result may be
// incomplete.
iascard::RsaComponents rsaKey(const std::map<std::uint32_t, Bytes>& privateHalf,
                              const std::map<std::uint32_t, Bytes>& publicHalf)
{
    iascard::RsaComponents key;
    key.p = componentOf(privateHalf, 0x92);
    key.q = componentOf(privateHalf, 0x93);
    key.qinv = componentOf(privateHalf, 0x94);
    key.dp = componentOf(privateHalf, 0x95);
    key.dq = componentOf(privateHalf, 0x96);
    key.n = componentOf(publicHalf, 0x81);
    key.e = componentOf(publicHalf, 0x82);
    return key;
}

// The curve from the public half's prime, else from the size field.
iascard::EcKey ecKey(const std::map<std::uint32_t, Bytes>& privateHalf,
                     const std::map<std::uint32_t, Bytes>& publicHalf)
{
    iascard::EcKey key;
    key.d = componentOf(privateHalf, 0x90);
    key.point = componentOf(publicHalf, 0x86);
    const Bytes prime = componentOf(publicHalf, 0x81);
    unsigned bits = sizeField(privateHalf);
    // The stored prime overrides the size field. Its length in bytes times eight gives the curve
    // size, 32 bytes for 256 bits; 66 bytes are the exception, since 528 is no curve size and
    // P-521 is meant.
    if (!prime.empty())
        bits = prime.size() == 66 ? 521 : static_cast<unsigned>(prime.size() * 8);
    key.curve = iascard::curveForBits(bits);
    return key;
}

// Adds the prime lengths instead of reading n, so it does not depend on the public half: two
// primes of 128 bytes give 256. This requires primes stored at full length.
std::size_t modulusBytes(const iascard::RsaComponents& key)
{
    return key.p.size() + key.q.size();
}

} // namespace

CCardResponse CIasEccCard::generateKeyPair(const CCommandApdu& command)
{
    if (command.p1 != 0x00 || command.p2 != 0x00)
        return CCardResponse(sw::WRONG_P1P2);
    // 70 03 BF cc rr: the SDO tag alone.
    const Bytes& data = command.data;
    if (data.size() != 5 || data[0] != 0x70 || data[1] != 0x03 || data[2] != 0xBF)
        return CCardResponse(sw::WRONG_DATA);
    const std::uint8_t sdoClass = data[3];
    const std::uint8_t reference = data[4];
    const std::uint32_t tag = sdoTag(sdoClass, reference);
    if (sdoClass != RSA_PRIVATE && sdoClass != EC_PRIVATE)
        return CCardResponse(sw::WRONG_DATA);
    std::map<std::uint32_t, Bytes>& privateHalf = m_sdos[tag];
    if (sdoClass == RSA_PRIVATE)
    {
        unsigned bytes = sizeField(privateHalf);
        // Without a size in the header the key gets 128 bytes, that is 1024 bits. The accepted
        // range of 64 to 512 bytes means 512 to 4096 bits.
        if (bytes == 0)
            bytes = 128;
        if (bytes < 64 || bytes > 512)
            return CCardResponse(sw::WRONG_DATA);
        // This may insert a new entry into m_sdos. privateHalf remains valid, because inserting
        // into a std::map does not move its other elements.
        std::map<std::uint32_t, Bytes>& publicHalf = m_sdos[sdoTag(RSA_PUBLIC, reference)];
        // An exponent written to the public SDO beforehand is handed to the generator, and the one
        // the key really has is stored back below.
        iascard::RsaComponents key = iascard::generateRsa(bytes * 8, componentOf(publicHalf, 0x82));
        privateHalf[0x92] = key.p;
        privateHalf[0x93] = key.q;
        privateHalf[0x94] = key.qinv;
        privateHalf[0x95] = key.dp;
        privateHalf[0x96] = key.dq;
        publicHalf[0x81] = key.n;
        publicHalf[0x82] = key.e;
        return CCardResponse(sw::OK);
    }
    if (sdoClass == EC_PRIVATE)
    {
        std::map<std::uint32_t, Bytes>& publicHalf = m_sdos[sdoTag(EC_PUBLIC, reference)];
        // Used only for its curve, taken from the public prime or the size field; d and the point
        // are replaced by the new pair. An empty curve means the size is not supported.
        iascard::EcKey shape = ecKey(privateHalf, publicHalf);
        if (shape.curve.empty())
            return CCardResponse(sw::WRONG_DATA);
        iascard::EcKey key = iascard::generateEc(shape.curve.c_str());
        privateHalf[0x90] = key.d;
        publicHalf[0x86] = key.point;
        return CCardResponse(sw::OK);
    }
    return CCardResponse(sw::WRONG_DATA);
}

// Signs the data as it comes: it is padded for RSA or given directly to ECDSA, with no DigestInfo
// added and the algorithm of the environment not consulted.
CCardResponse CIasEccCard::internalAuthenticate(const CCommandApdu& command)
{
    if (command.p1 != 0x00 || command.p2 != 0x00)
        return CCardResponse(sw::WRONG_P1P2);
    std::uint32_t tag = 0;
    if (const std::uint16_t status = usableKey(0xA4, tag); status != 0)
        return CCardResponse(status);
    const std::uint8_t reference = static_cast<std::uint8_t>(tag & 0xFF);
    if (classOf(tag) == RSA_PRIVATE)
    {
        iascard::RsaComponents key = rsaKey(m_sdos[tag], m_sdos[sdoTag(RSA_PUBLIC, reference)]);
        Bytes block = iascard::pkcs1Type1(command.data, modulusBytes(key));
        // An empty block means that the padding was refused; it must not reach the RSA operation
        // and ends as WRONG_DATA.
        std::optional<Bytes> signature = block.empty() ? std::nullopt : iascard::rsaPrivate(key, block);
        return signature ? CCardResponse(*signature, sw::OK) : CCardResponse(sw::WRONG_DATA);
    }
    iascard::EcKey key = ecKey(m_sdos[tag], m_sdos[sdoTag(EC_PUBLIC, reference)]);
    std::optional<Bytes> signature = iascard::ecdsaSign(key, command.data);
    return signature ? CCardResponse(*signature, sw::OK) : CCardResponse(sw::WRONG_DATA);
}

CCardResponse CIasEccCard::performSecurityOperation(const CCommandApdu& command)
{
    const bool sign = command.p1 == 0x9E && command.p2 == 0x9A;
    const bool decipher = command.p1 == 0x80 && command.p2 == 0x86;
    if (!sign && !decipher)
        return CCardResponse(sw::WRONG_P1P2);
    std::uint32_t tag = 0;
    // Signing needs an environment set with B6 and deciphering one set with B8, so a key selected
    // for one use cannot serve the other.
    if (const std::uint16_t status = usableKey(sign ? 0xB6 : 0xB8, tag); status != 0)
        return CCardResponse(status);
    const std::uint8_t reference = static_cast<std::uint8_t>(tag & 0xFF);
    const bool rsa = classOf(tag) == RSA_PRIVATE;
    std::optional<Bytes> answer;
    if (sign && rsa)
    {
        const std::uint32_t algorithm = m_environment->algorithm;
        // The hash length must fit the algorithm, 20 bytes for 12 and 32 bytes for 42. digestInfo
        // below gets only the hash, so this check is what ties the two together. usableKey
        // returned 0, so m_environment holds a value here.
        if ((algorithm != 0x12 || command.data.size() != 20) &&
            (algorithm != 0x42 || command.data.size() != 32))
            return CCardResponse(sw::WRONG_DATA);
        iascard::RsaComponents key = rsaKey(m_sdos[tag], m_sdos[sdoTag(RSA_PUBLIC, reference)]);
        Bytes block = iascard::pkcs1Type1(iascard::digestInfo(command.data), modulusBytes(key));
        if (!block.empty())
            answer = iascard::rsaPrivate(key, block);
    }
    else if (sign)
    {
        // The mask leaves out the second byte: 0xFF110800 becomes 0xFF000800 and passes, whatever
        // that byte says.
        if ((m_environment->algorithm & 0xFF00FFFFu) != 0xFF000800u)
            return CCardResponse(sw::WRONG_DATA);
        answer = iascard::ecdsaSign(ecKey(m_sdos[tag], m_sdos[sdoTag(EC_PUBLIC, reference)]), command.data);
    }
    else if (rsa)
    {
        // The leading 81 is an indicator and not part of the cryptogram, so it is cut off before
        // the RSA operation. For a 2048-bit key the data field is 257 bytes long.
        if (command.data.empty() || command.data[0] != 0x81)
            return CCardResponse(sw::WRONG_DATA);
        iascard::RsaComponents key = rsaKey(m_sdos[tag], m_sdos[sdoTag(RSA_PUBLIC, reference)]);
        std::optional<Bytes> block =
            iascard::rsaPrivate(key, Bytes(command.data.begin() + 1, command.data.end()));
        if (block)
            answer = iascard::pkcs1Type2Message(*block);
    }
    else
    {
        // Here the indicator is 00, and what follows it is the point of the other party.
        if (command.data.empty() || command.data[0] != 0x00)
            return CCardResponse(sw::WRONG_DATA);
        answer = iascard::ecdh(ecKey(m_sdos[tag], m_sdos[sdoTag(EC_PUBLIC, reference)]),
                               Bytes(command.data.begin() + 1, command.data.end()));
    }
    // A padding, RSA or EC step that fails leaves answer empty, so these failures share the status
    // WRONG_DATA.
    return answer ? CCardResponse(*answer, sw::OK) : CCardResponse(sw::WRONG_DATA);
}

} // namespace pcsctest
