// The virtual Sorvan 2.2 card's files: FCI, CREATE FILE from the 62
// templates, DELETE FILE, RESIZE BINARY, DELETE RECORD and the access rule
// of the 86 bytes.
#include "cards/sorvan22/CSorvan22Card.h"

#include <algorithm>

namespace sorvan22card
{

using pcsctest::CCardFile;
using pcsctest::CCardResponse;
using pcsctest::CCommandApdu;
namespace sw = pcsctest::sw;

namespace
{

// First byte of the 82 element, which alone decides what kind of file a template describes;
// createFile wants a second byte there but does not look at it.
const std::uint8_t kDfDescriptor = 0x38;
const std::uint8_t kTransparent = 0x01;
const std::uint8_t kRecords = 0x04;
const std::uint8_t kDesKey = 0x11;
const std::uint8_t kPublicKey = 0x12;
const std::uint8_t kPrivateKey = 0x14;
// Record length used when a template asks for 0 or for more than 255 bytes.
const std::size_t kLongestRecord = 255;

// The value of a tag among one-byte-tag, one-byte-length elements; false
// when absent or cut.
bool element(const Bytes& body, std::uint8_t tag, Bytes& value)
{
    // One flat pass: foreign tags are skipped by their length, nested elements are not entered and
    // the first match wins. In 82 02 38 00 83 02 90 01, a search for 83 steps from 0 to 4 and
    // yields 90 01. On false, value keeps what it held.
    std::size_t i = 0;
    while (i + 2 <= body.size())
    {
        const std::size_t length = body[i + 1];
        if (i + 2 + length > body.size())
            return false;
        if (body[i] == tag)
        {
            value.assign(body.begin() + static_cast<std::ptrdiff_t>(i + 2),
                         body.begin() + static_cast<std::ptrdiff_t>(i + 2 + length));
            return true;
        }
        i += 2 + length;
    }
    return false;
}

// The elements of a stored 62 template.
Bytes templateBody(const Bytes& fcp)
{
    // A file without a template gives an empty body, so each lookup in it fails and the callers
    // fall back to what the file object itself says.
    if (fcp.size() < 2 || fcp[0] != 0x62)
        return Bytes();
    return Bytes(fcp.begin() + 2, fcp.end());
}

// The length takes one byte, so value has to stay below 256 bytes.
void appendTlv(Bytes& out, std::uint8_t tag, const Bytes& value)
{
    out.push_back(tag);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

Bytes twoBytes(std::size_t value)
{
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Counterpart of accessOf for files that carry no template; a PIN rule for any reference other
// than the user PIN comes out as 40.
std::uint8_t attributeOf(const CCardFile::Access& access)
{
    switch (access.kind)
    {
    case CCardFile::Access::Kind::Always:
        return 0x00;
    case CCardFile::Access::Kind::Pin:
        return access.pin == CSorvan22Card::USER_PIN ? 0x21 : 0x40;
    case CCardFile::Access::Kind::Never:
        break;
    }
    return 0xFF;
}

// 00 relies on a default Access meaning unrestricted. FF contains both bit masks and is therefore
// excluded from each before it can match. The user PIN is tried first, so 25, which satisfies 21
// and 24, asks for the user PIN; 01 satisfies neither and is never granted.
CCardFile::Access accessOf(std::uint8_t attribute)
{
    CCardFile::Access access;
    if (attribute == 0x00)
        return access;
    access.kind = CCardFile::Access::Kind::Pin;
    if (attribute == 0x40)
        access.pin = CSorvan22Card::ADMIN_PIN;
    else if (attribute != 0xFF && (attribute & 0x21) == 0x21)
        access.pin = CSorvan22Card::USER_PIN;
    else if (attribute != 0xFF && (attribute & 0x24) == 0x24)
        access.pin = CSorvan22Card::ADMIN_PIN;
    else
        access.kind = CCardFile::Access::Kind::Never;
    return access;
}

} // namespace

// The stored template wins over the object's type. Without one the answer can only be DF, record
// or transparent, so a key file is recognised by its template alone.
std::uint8_t CSorvan22Card::descriptorOf(const CCardFile& file) const
{
    Bytes value;
    if (element(templateBody(file.fcp), 0x82, value) && !value.empty())
        return value[0];
    if (file.isDf())
        return kDfDescriptor;
    return file.isRecordFile() ? kRecords : kTransparent;
}

// Key files are created as transparent files with empty content, so code that tests only the type
// would take them for ordinary EFs.
bool CSorvan22Card::isKeyFile(const CCardFile& file) const
{
    const std::uint8_t descriptor = descriptorOf(file);
    return descriptor == kDesKey || descriptor == kPublicKey || descriptor == kPrivateKey;
}

// Without a template the bytes are derived from the file's rules: an EF free to read and updated
// under the user PIN gives 00 21 and six FF, a DF eight 00.
Bytes CSorvan22Card::securityOf(const CCardFile& file) const
{
    Bytes value;
    if (element(templateBody(file.fcp), 0x86, value) && value.size() == 8)
        return value;
    Bytes attributes(8, 0xFF);
    if (file.isDf())
        std::fill(attributes.begin(), attributes.end(), 0x00);
    attributes[0] = file.isDf() ? 0x00 : attributeOf(file.read);
    attributes[1] = file.isDf() ? 0x00 : attributeOf(file.update);
    return attributes;
}

bool CSorvan22Card::grants(std::uint8_t attribute) const
{
    return isAccessGranted(accessOf(attribute));
}

// Built from the file's present state instead of echoing the stored template, so sizes and record
// counts follow later resizing and deletion.
Bytes CSorvan22Card::buildFcp(const CCardFile& file) const
{
    Bytes body;
    const std::uint8_t descriptor = descriptorOf(file);
    if (file.isDf())
    {
        appendTlv(body, 0x82, {kDfDescriptor, 0x00});
    }
    else if (file.isRecordFile())
    {
        // Three records of 141 bytes read 04 01 00 8D 03: the record length big-endian, then the
        // count in one byte.
        appendTlv(body, 0x82,
                  {kRecords, 0x01, static_cast<std::uint8_t>(file.recordLength >> 8),
                   static_cast<std::uint8_t>(file.recordLength),
                   static_cast<std::uint8_t>(file.records.size())});
    }
    else if (isKeyFile(file))
    {
        appendTlv(body, 0x82, {descriptor, 0x00});
    }
    else
    {
        appendTlv(body, 0x82, {kTransparent, 0x01});
        appendTlv(body, 0x80, twoBytes(file.content.size()));
    }
    if (file.fid)
        appendTlv(body, 0x83, twoBytes(*file.fid));
    if (!file.aid.empty())
        appendTlv(body, 0x84, file.aid);
    Bytes bits;
    // Limited to key files, because the 85 of another EF is its size at creation and would be out
    // of date after a resize.
    if (isKeyFile(file) && element(templateBody(file.fcp), 0x85, bits))
        appendTlv(body, 0x85, bits);
    appendTlv(body, 0x86, securityOf(file));
    if (file.sfi)
        appendTlv(body, 0x88, {file.sfi});
    Bytes fcp;
    appendTlv(fcp, 0x62, body);
    return fcp;
}

Bytes CSorvan22Card::buildFci(const CCardFile& file) const
{
    Bytes fci = buildFcp(file);
    fci[0] = 0x6F;
    return fci;
}

// False leaves the response untouched, so the caller can go on to other handling.
bool CSorvan22Card::processFileCommand(const CCommandApdu& command, CCardResponse& response)
{
    if (command.cla == 0x00 && command.ins == 0xE0)
        response = createFile(command);
    else if (command.cla == 0x00 && command.ins == 0xE4)
        response = deleteFile(command);
    else if ((command.cla == 0x00 || command.cla == 0x80) && command.ins == 0xD4)
        response = resizeBinary(command);
    else if (command.cla == 0x80 && command.ins == 0x32)
        response = deleteRecord(command);
    else if (command.ins == 0xB0 || command.ins == 0xD6)
    {
        // Key files hold no bytes to read or write.
        if (getCurrentEf() == nullptr || !isKeyFile(*getCurrentEf()) || (command.p1 & 0x80) != 0)
            return false;
        response = CCardResponse(sw::INCOMPATIBLE_FILE);
    }
    else
        return false;
    return true;
}

CCardResponse CSorvan22Card::createFile(const CCommandApdu& command)
{
    if (command.p1 != 0x00 || command.p2 != 0x00)
        return CCardResponse(sw::WRONG_P1P2);
    const Bytes& data = command.data;
    // The inner length must cover the rest exactly; trailing bytes are refused as well as a cut
    // template.
    if (data.size() < 2 || data[0] != 0x62 || data[1] != data.size() - 2)
        return CCardResponse(sw::WRONG_DATA);
    const Bytes body(data.begin() + 2, data.end());
    Bytes descriptor, fid, size, security, sfi;
    if (!element(body, 0x82, descriptor) || descriptor.size() != 2 || !element(body, 0x83, fid) ||
        fid.size() != 2 || !element(body, 0x85, size) || size.size() != 2 || !element(body, 0x86, security) ||
        security.size() != 8)
        return CCardResponse(sw::WRONG_DATA);
    const std::uint16_t id = static_cast<std::uint16_t>(fid[0] << 8 | fid[1]);
    // The meaning depends on the descriptor: content size for a transparent EF, longest record for
    // a record EF. It is required but unused for a DF, and for key files it stays in the template
    // as bits.
    const std::size_t bytes = static_cast<std::size_t>(size[0] << 8 | size[1]);
    CCardFile* df = getCurrentDf();
    if (df->findChild(id) != nullptr)
        return CCardResponse(sw::FILE_EXISTS);
    std::unique_ptr<CCardFile> file;
    switch (descriptor[0])
    {
    case kDfDescriptor:
        file = CCardFile::makeDf(id);
        break;
    case kTransparent:
        file = CCardFile::makeTransparent(id, Bytes(bytes, 0x00));
        break;
    case kRecords:
        file = CCardFile::makeRecordFile(CCardFile::Type::LinearVariable, id,
                                         bytes == 0 || bytes > kLongestRecord ? kLongestRecord : bytes);
        break;
    case kDesKey:
    case kPublicKey:
    case kPrivateKey:
        file = CCardFile::makeTransparent(id, Bytes());
        break;
    default:
        return CCardResponse(sw::WRONG_DATA);
    }
    // descriptorOf and securityOf read this copy later; for a key file it is the only place that
    // holds its kind, size and access bytes.
    file->fcp = data;
    if (!file->isDf())
    {
        const bool key =
            descriptor[0] == kDesKey || descriptor[0] == kPublicKey || descriptor[0] == kPrivateKey;
        // Closing both rules keeps the ordinary read and update paths away from a key file; its
        // own rule remains in the 86 bytes, which grants can evaluate.
        file->read = key ? accessOf(0xFF) : accessOf(security[0]);
        file->update = key ? accessOf(0xFF) : accessOf(security[1]);
    }
    if (element(body, 0x88, sfi) && sfi.size() == 1)
        file->sfi = sfi[0];
    // The DF takes ownership here, so file is empty afterwards and only the pointer addChild
    // returns may be used.
    setCurrent(df->addChild(std::move(file)));
    return CCardResponse(sw::OK);
}

CCardResponse CSorvan22Card::deleteFile(const CCommandApdu& command)
{
    const bool ef = command.p1 == 0x02 && command.p2 == 0x00;
    const bool df = command.p1 == 0x01 && command.p2 == 0x00;
    if (!ef && !df)
        return CCardResponse(sw::WRONG_P1P2);
    if (command.data.size() != 2)
        return CCardResponse(sw::WRONG_LENGTH);
    CCardFile* parent = getCurrentDf();
    CCardFile* file = parent->findChild(static_cast<std::uint16_t>(command.data[0] << 8 | command.data[1]));
    // A file of the other kind is reported as not found, so P1 02 cannot remove a DF.
    if (file == nullptr || file->isDf() != df)
        return CCardResponse(sw::FILE_NOT_FOUND);
    // Nothing may point into what goes.
    clearEnvironment();
    // A first key part still waiting may belong to the deleted file and must not be joined to a
    // later one.
    m_pendingComponent = 0;
    m_pendingBytes.clear();
    // Has to come before the removal, since the current EF may be the very file that goes.
    setCurrent(parent);
    parent->removeChild(file);
    return CCardResponse(sw::OK);
}

CCardResponse CSorvan22Card::resizeBinary(const CCommandApdu& command)
{
    if (!command.data.empty())
        return CCardResponse(sw::WRONG_LENGTH);
    CCardFile* file = getCurrentEf();
    if (file == nullptr)
        return CCardResponse(sw::NO_CURRENT_EF);
    if (file->type != CCardFile::Type::Transparent || isKeyFile(*file))
        return CCardResponse(sw::INCOMPATIBLE_FILE);
    if (!isAccessGranted(file->update))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    // P1 P2 is the new size big-endian, 02 00 being 512 bytes. Growth is filled with zeros, a
    // smaller size cuts the tail.
    file->content.resize(static_cast<std::size_t>(command.p1 << 8 | command.p2), 0x00);
    return CCardResponse(sw::OK);
}

CCardResponse CSorvan22Card::deleteRecord(const CCommandApdu& command)
{
    if (command.p2 != 0x04)
        return CCardResponse(sw::WRONG_P1P2);
    CCardFile* file = getCurrentEf();
    if (file == nullptr)
        return CCardResponse(sw::NO_CURRENT_EF);
    if (!file->isRecordFile())
        return CCardResponse(sw::INCOMPATIBLE_FILE);
    if (!isAccessGranted(file->update))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    if (command.p1 == 0 || command.p1 > file->records.size())
        return CCardResponse(sw::RECORD_NOT_FOUND);
    // Records count from 1, and P1 0 was refused above, so the index cannot go negative. After
    // record 2 is deleted the old record 3 answers as 2; deleting several by their old numbers has
    // to start from the highest.
    file->records.erase(file->records.begin() + (command.p1 - 1));
    return CCardResponse(sw::OK);
}

// Walks down from the applet one hexadecimal identifier at a time: "5011/4001" finds 5011, then
// 4001 below it. The first missing step gives null and an empty path the applet itself. A part
// that is not hexadecimal makes std::stoul throw. The tree keeps ownership, so the pointer is good
// only while the file exists.
CCardFile* CSorvan22Card::findFile(const std::string& path)
{
    CCardFile* node = getMf().findChildByAid(Sorvan22CardDescription::AID);
    std::size_t start = 0;
    while (node != nullptr && start < path.size())
    {
        const std::size_t slash = path.find('/', start);
        const std::string part =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        node = node->findChild(static_cast<std::uint16_t>(std::stoul(part, nullptr, 16)));
        start = slash == std::string::npos ? path.size() : slash + 1;
    }
    return node;
}

} // namespace sorvan22card
