// The file directory of the minidriver file system (SFI 0x15).
#include "MSFTLibrary/MSFTPersonalisationDesc.h"

#include "MSFTLibrary/MSFTCardModule.h"
#include "Toolbox/PcscStatus.h"

#include <cstdio>
#include <cstring>
#include <set>

namespace
{

// Bytes 0 to 3. The methods check for this size before they read the counts in bytes 1 and 2.
const unsigned int kHeader = 4;
const unsigned int kEntrySize = 4;
const unsigned int kNameSize = 8;
// UPDATE BINARY addresses the directory with a one-byte offset.
const unsigned int kAddressable = 256;
const unsigned int kNoSpace = static_cast<unsigned int>(SCARD_E_NO_MEMORY);
const unsigned int kBadParameter = static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
const unsigned int kLastSfi = 31;

// Up to two hex digits from the start; false without one.
bool readHex(const std::string& text, unsigned char& value)
{
    // Takes lowercase digits only: "0a" gives 10. Reading stops at the first other character, and
    // the value is set to 0 when there was no digit at all.
    unsigned int number = 0;
    std::size_t digits = 0;
    for (; digits < 2 && digits < text.size(); ++digits)
    {
        const char c = text[digits];
        unsigned int digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned int>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned int>(c - 'a' + 10);
        else
            break;
        number = number * 16 + digit;
    }
    value = static_cast<unsigned char>(number);
    return digits != 0;
}

// One update to be sent later; the offset counts from the start of the directory.
struct PlannedWrite
{
    unsigned int offset;
    std::vector<unsigned char> bytes;
};

// A directory change worked out on a scratch copy, so that the room is known
// before the first byte goes to the card.
struct DirectoryPlan
{
    // The directory must hold its four header bytes, which addFileEntry checks before it builds a
    // plan. The counts are read from the scratch copy, so later steps see what earlier ones
    // planned.
    explicit DirectoryPlan(const std::vector<unsigned char>& directory) : dir(directory) {}

    unsigned int entries() const { return dir[1]; }
    unsigned int names() const { return dir[2]; }
    std::size_t size() const { return dir.size(); }
    // Entries count from 0 and grow upwards: entry 2 takes bytes 12 to 15.
    bool entryInside(unsigned int entry) const { return kHeader + kEntrySize * (entry + 1) <= size(); }
    // Name slots count from 1 and grow downwards: in a directory of 256 bytes slot 1 starts at 248
    // and slot 2 at 240. Test this before calling nameOffset, whose unsigned subtraction would
    // wrap for a slot outside.
    bool nameInside(unsigned int slot) const { return slot != 0 && kNameSize * slot <= size(); }
    unsigned int nameOffset(unsigned int slot) const
    {
        return static_cast<unsigned int>(size() - kNameSize * slot);
    }
    // A write without room is neither applied nor queued, but it clears fits for good. Callers can
    // therefore plan several steps and test once at the end.
    void put(unsigned int offset, const std::vector<unsigned char>& bytes)
    {
        if (offset + bytes.size() > size() || offset + bytes.size() > kAddressable)
        {
            fits = false;
            return;
        }
        // Applied to the scratch copy at once, so that the counts and names read next include it.
        std::copy(bytes.begin(), bytes.end(), dir.begin() + offset);
        writes.push_back(PlannedWrite{offset, bytes});
    }

    std::vector<unsigned char> dir;
    std::vector<PlannedWrite> writes;
    bool fits = true;
};

// The name slot holding the name; a free or new slot receives it otherwise.
// 0 when there is no room.
unsigned int ensureString(DirectoryPlan& plan, const std::string& name, unsigned int excluded)
{
    // Padded with zeros to eight bytes, the form in which slots are compared and stored; of a
    // longer name the first eight characters count.
    std::vector<unsigned char> key(kNameSize, 0);
    std::memcpy(key.data(), name.data(), name.size() < kNameSize ? name.size() : kNameSize);
    for (unsigned int slot = 1; slot <= plan.names() && plan.nameInside(slot); ++slot)
    {
        if (std::memcmp(plan.dir.data() + plan.nameOffset(slot), key.data(), kNameSize) == 0)
            return slot;
    }
    // Slots that a live entry still names must not be overwritten. Erasing an entry leaves its
    // names behind, so a slot missing from this set can be taken over.
    std::set<unsigned int> referenced;
    for (unsigned int entry = 0; entry < plan.entries() && plan.entryInside(entry); ++entry)
    {
        const unsigned char* bytes = plan.dir.data() + kHeader + kEntrySize * entry;
        // Erased entries refer to nothing. From 0xF8 up, byte 2 is a path code and byte 3 a
        // number, so neither is a name slot.
        if (bytes[0] == 0 || bytes[2] >= MSFTPersonalisationDesc::CODE_KSC)
            continue;
        referenced.insert(bytes[2]);
        if (bytes[3] != 0)
            referenced.insert(bytes[3]);
    }
    unsigned int candidate = 0;
    for (unsigned int slot = 1; slot <= plan.names() && candidate == 0; ++slot)
    {
        // The excluded slot holds the directory name planned a moment ago. No entry refers to it
        // yet, so without this test the file name could replace it.
        if (slot != excluded && referenced.count(slot) == 0)
            candidate = slot;
    }
    if (candidate == 0)
    {
        // The count of names is a single byte.
        if (plan.names() == 0xFF)
            return 0;
        candidate = plan.names() + 1;
        // The raised count is planned before the room for the name is checked. That does no harm,
        // because a plan that fails is dropped before anything is sent.
        plan.put(2, {static_cast<unsigned char>(candidate)});
    }
    if (!plan.nameInside(candidate))
        return 0;
    plan.put(plan.nameOffset(candidate), key);
    return plan.fits ? candidate : 0;
}

// Entry bytes 2 and 3 for the path; false when a name finds no room.
bool ensurePath(DirectoryPlan& plan, const VfsPath& path, unsigned char& first, unsigned char& second)
{
    // The standard and indexed paths fit into the two bytes as code and number and take up no name
    // slot.
    MSFTPersonalisationDesc::encodeSpecialPath(path, first, second);
    if (first != 0)
        return true;
    const std::string directory = path.getDirname();
    const std::string name = path.getBasename();
    // With a directory, byte 2 is the slot of the directory and byte 3 that of the name. A bare
    // name such as mkci has its own slot in byte 2 and 0 in byte 3; decodePath relies on this
    // order.
    if (!directory.empty() && directory != name)
    {
        const unsigned int directorySlot = ensureString(plan, directory, 0);
        // Without a slot for the directory the name is not tried, and the slot of 0 makes the
        // result false.
        const unsigned int nameSlot = directorySlot != 0 ? ensureString(plan, name, directorySlot) : 0;
        first = static_cast<unsigned char>(directorySlot);
        second = static_cast<unsigned char>(nameSlot);
        return nameSlot != 0;
    }
    const unsigned int nameSlot = ensureString(plan, name, 0);
    first = static_cast<unsigned char>(nameSlot);
    // A directory named like its file shares one slot with it.
    second = directory.empty() ? 0 : first;
    return nameSlot != 0;
}

} // namespace

unsigned int MSFTPersonalisationDesc::readFileDirectory()
{
    CBuffer content;
    const unsigned int status = m_module->readFile(DIRECTORY_FILE, content);
    if (status != 0)
    {
        // An empty copy makes lookups find nothing and additions fail for lack of room, so no
        // method works on outdated entries.
        m_directory.clear();
        return status;
    }
    m_directory.assign(content.GetLPBYTE(), content.GetLPBYTE() + content.GetLength());
    return 0;
}

// Code 0 means an ordinary path whose names need slots. "mscp/kxc0a" becomes code 0xF9 with number
// 0x0A; the number stays 0 for the fixed paths.
void MSFTPersonalisationDesc::encodeSpecialPath(const VfsPath& path, unsigned char& code,
                                                unsigned char& number)
{
    code = 0;
    number = 0;
    static const struct
    {
        const char* path;
        unsigned char code;
    } fixed[] = {{"cardid", CODE_CARDID}, {"cardcf", CODE_CARDCF},          {"cardapps", CODE_CARDAPPS},
                 {"mscp", CODE_MSCP},     {"mscp/cmapfile", CODE_CMAPFILE}, {"mscp/msroots", CODE_MSROOTS}};
    const std::string& text = path.asString();
    for (const auto& row : fixed)
    {
        if (text == row.path)
        {
            code = row.code;
            return;
        }
    }
    // Eight characters of prefix and two of index.
    if (text.size() != 10)
        return;
    unsigned char found = 0;
    if (text.compare(0, 8, "mscp/kxc") == 0)
        found = CODE_KXC;
    else if (text.compare(0, 8, "mscp/ksc") == 0)
        found = CODE_KSC;
    unsigned char value = 0;
    if (found != 0 && readHex(text.substr(8), value))
    {
        code = found;
        number = value;
    }
}

// The reverse of encodeSpecialPath. The number matters for the two indexed families alone and is
// printed as two lowercase hex digits, the form readHex accepts.
VfsPath MSFTPersonalisationDesc::decodeSpecialPath(unsigned char code, unsigned char number)
{
    char indexed[16];
    switch (code)
    {
    case CODE_CARDID:
        return VfsPath("cardid");
    case CODE_CARDCF:
        return VfsPath("cardcf");
    case CODE_CARDAPPS:
        return VfsPath("cardapps");
    case CODE_MSCP:
        return VfsPath("mscp");
    case CODE_CMAPFILE:
        return VfsPath("mscp/cmapfile");
    case CODE_MSROOTS:
        return VfsPath("mscp/msroots");
    case CODE_KXC:
    case CODE_KSC:
        std::snprintf(indexed, sizeof(indexed), "mscp/%s%02x", code == CODE_KXC ? "kxc" : "ksc", number);
        return VfsPath(indexed);
    default:
        return VfsPath();
    }
}

std::string MSFTPersonalisationDesc::decodePathComponent(unsigned char slot) const
{
    // The slot must lie within the names in use and inside the copy, or the address worked out
    // below would fall before its start.
    if (m_directory.size() < kHeader || slot == 0 || slot > m_directory[2] ||
        kNameSize * slot > m_directory.size())
        return std::string();
    const char* name =
        reinterpret_cast<const char*>(m_directory.data() + m_directory.size() - kNameSize * slot);
    // A name of eight characters fills its slot and has no terminator, hence the bounded length.
    return std::string(name, strnlen(name, kNameSize));
}

// Undoes ensurePath: a first byte from 0xF8 up is a path code, a lower one a name slot. If that
// slot yields no name, a default path is returned.
VfsPath MSFTPersonalisationDesc::decodePath(unsigned char first, unsigned char second) const
{
    if (first >= CODE_KSC)
        return decodeSpecialPath(first, second);
    const std::string name = decodePathComponent(first);
    if (name.empty())
        return VfsPath();
    if (second == 0)
        return VfsPath(nullptr, name.c_str());
    return VfsPath(name, decodePathComponent(second));
}

bool MSFTPersonalisationDesc::fileEntry(unsigned char id, unsigned char entry[4]) const
{
    // Erased entries carry identifier 0, so a search for 0 would match one of them.
    if (id == 0 || m_directory.size() < kHeader)
        return false;
    for (unsigned int i = 0; i < m_directory[1] && kHeader + kEntrySize * (i + 1) <= m_directory.size(); ++i)
    {
        const unsigned char* bytes = m_directory.data() + kHeader + kEntrySize * i;
        if (bytes[0] == id)
        {
            // The caller's four bytes are written on a match alone; after false they hold whatever
            // they held before.
            std::memcpy(entry, bytes, kEntrySize);
            return true;
        }
    }
    return false;
}

// Meant for indexed entries, as every code other than CODE_KXC is counted as the second family.
// With the base 0xFE0100, index 2 gives 0xFE0102 for kxc and 0xFE0202 for ksc.
uint32_t MSFTPersonalisationDesc::tagForEntry(const unsigned char entry[4]) const
{
    return m_tagBase + entry[3] + (entry[2] == CODE_KXC ? 0 : 0x100);
}

bool MSFTPersonalisationDesc::isIndexedPath(const VfsPath& path)
{
    unsigned char code = 0;
    unsigned char number = 0;
    encodeSpecialPath(path, code, number);
    return code == CODE_KSC || code == CODE_KXC;
}

// Any path that is not mscp/kxcNN yields 1, ordinary ones included, so ask isIndexedPath first
// where the kind of path is open.
unsigned int MSFTPersonalisationDesc::pathFamily(const VfsPath& path)
{
    unsigned char code = 0;
    unsigned char number = 0;
    encodeSpecialPath(path, code, number);
    return code == CODE_KXC ? 0 : 1;
}

// Reads the last two characters without looking at the rest of the path: "mscp/ksc1f" gives 31. A
// shorter text gives 0.
unsigned int MSFTPersonalisationDesc::pathIndex(const VfsPath& path)
{
    const std::string& text = path.asString();
    unsigned char value = 0;
    if (text.size() >= 2)
        readHex(text.substr(text.size() - 2), value);
    return value;
}

// Gives the same tag as tagForEntry does for the entry of that path, so a data object can be found
// from either side.
uint32_t MSFTPersonalisationDesc::tagForPath(const VfsPath& path) const
{
    return m_tagBase + pathIndex(path) + (pathFamily(path) == 0 ? 0 : 0x100);
}

unsigned int MSFTPersonalisationDesc::writeDirectory(unsigned int offset,
                                                     const std::vector<unsigned char>& bytes)
{
    // With at least one byte to write, this keeps the offset at 255 or below, so the cast to one
    // byte loses nothing.
    if (offset + bytes.size() > m_directory.size() || offset + bytes.size() > kAddressable)
        return kNoSpace;
    const unsigned int status = m_module->updateFile(DIRECTORY_FILE, static_cast<unsigned char>(offset),
                                                     CBuffer(bytes.data(), static_cast<int>(bytes.size())));
    if (status != 0)
        return status;
    std::copy(bytes.begin(), bytes.end(), m_directory.begin() + offset);
    return 0;
}

// One byte that wraps from 0xFF to 0x00, so versions can be compared for difference but not for
// order.
unsigned int MSFTPersonalisationDesc::newBlockVersion()
{
    if (m_directory.size() < kHeader)
        return kNoSpace;
    return writeDirectory(3, {static_cast<unsigned char>(m_directory[3] + 1)});
}

// Offset 1 is the count of entries, offset 2 the count of names.
unsigned int MSFTPersonalisationDesc::updateCount(unsigned int offset, unsigned char value)
{
    return writeDirectory(offset, {value});
}

// Four zero bytes make the entry free for addFileEntry. The count stays, so the entries behind it
// keep their positions.
unsigned int MSFTPersonalisationDesc::eraseEntry(unsigned int entry)
{
    return writeDirectory(kHeader + kEntrySize * entry, std::vector<unsigned char>(kEntrySize, 0));
}

unsigned int MSFTPersonalisationDesc::newFileEntry(unsigned int entry, unsigned char id,
                                                   unsigned char attributes, unsigned char first,
                                                   unsigned char second)
{
    return writeDirectory(kHeader + kEntrySize * entry, {id, attributes, first, second});
}

unsigned int MSFTPersonalisationDesc::updateString(unsigned char slot, const unsigned char key[8])
{
    // Checked before the subtraction below, which is unsigned and would wrap.
    if (slot == 0 || kNameSize * slot > m_directory.size())
        return kNoSpace;
    return writeDirectory(static_cast<unsigned int>(m_directory.size() - kNameSize * slot),
                          std::vector<unsigned char>(key, key + kNameSize));
}

// Changes the attribute byte, replacing just the bits in the mask: old 0x55 with mask 0x0F and
// value 0x03 gives 0x53.
unsigned int MSFTPersonalisationDesc::updateEntry(unsigned int entry, unsigned char mask, unsigned char value)
{
    const unsigned int offset = kHeader + kEntrySize * entry + 1;
    if (offset >= m_directory.size())
        return kNoSpace;
    const unsigned char old = m_directory[offset];
    return writeDirectory(offset, {static_cast<unsigned char>((mask & value) | (old & ~mask))});
}

// Plans the version, the names, the count and the entry on a scratch copy and sends them in that
// order once everything fits. The identifier is not compared with those in use; the caller must
// pick a free one, since lookups stop at the first match.
unsigned int MSFTPersonalisationDesc::addFileEntry(unsigned char id, unsigned char attributes,
                                                   const VfsPath& path)
{
    if (path.isInvalid() || id == 0)
        return kBadParameter;
    if (m_directory.size() < kHeader)
        return kNoSpace;
    DirectoryPlan plan(m_directory);
    plan.put(3, {static_cast<unsigned char>(m_directory[3] + 1)});
    unsigned char first = 0;
    unsigned char second = 0;
    if (!ensurePath(plan, path, first, second))
        return kNoSpace;
    unsigned int slot = 0;
    // Takes the first erased entry, recognised by identifier 0, before the table is made longer.
    while (slot < plan.entries() && plan.entryInside(slot) && plan.dir[kHeader + kEntrySize * slot] != 0)
        ++slot;
    if (slot >= plan.entries())
    {
        if (plan.entries() == 0xFF)
            return kNoSpace;
        slot = plan.entries();
        // The new place is zeroed before the count takes it in, so the longer table never shows
        // leftover bytes as an entry.
        plan.put(kHeader + kEntrySize * slot, std::vector<unsigned char>(kEntrySize, 0));
        plan.put(1, {static_cast<unsigned char>(slot + 1)});
    }
    // Entries and names must not meet.
    if (kHeader + kEntrySize * plan.entries() + kNameSize * plan.names() > plan.size())
        return kNoSpace;
    // Last of the writes, so the path is not listed before its names are in place. The check above
    // keeps 4 + 4E + 8S within the size: in 128 bytes, 10 names leave room for 11 entries (128)
    // but not for 12 (132).
    plan.put(kHeader + kEntrySize * slot, {id, attributes, first, second});
    if (!plan.fits)
        return kNoSpace;
    for (const PlannedWrite& write : plan.writes)
    {
        const unsigned int status = writeDirectory(write.offset, write.bytes);
        // The writes already taken stay on the card and in the copy, so the two still agree.
        if (status != 0)
            return status;
    }
    return 0;
}

// An unknown identifier counts as success. Neither the card file nor the name slots are touched;
// ensureString can reuse the slots once no entry refers to them.
unsigned int MSFTPersonalisationDesc::removeFileEntry(unsigned char id)
{
    if (id == 0 || m_directory.size() < kHeader)
        return 0;
    for (unsigned int i = 0; i < m_directory[1] && kHeader + kEntrySize * (i + 1) <= m_directory.size(); ++i)
    {
        if (m_directory[kHeader + kEntrySize * i] != id)
            continue;
        // If the version cannot be raised the entry stays, so no removal goes by under an old
        // version.
        const unsigned int status = newBlockVersion();
        return status != 0 ? status : eraseEntry(i);
    }
    return 0;
}

unsigned char MSFTPersonalisationDesc::freeSfi() const
{
    for (unsigned int sfi = 2; sfi <= kLastSfi; ++sfi)
    {
        unsigned char entry[4];
        // Bit n of the mask stands for SFI n. With 2 to 5 reserved, 6 is the first that can be
        // given out; used means listed in the directory copy.
        if ((RESERVED_SFI_MASK & (1u << sfi)) == 0 && !fileEntry(static_cast<unsigned char>(sfi), entry))
            return static_cast<unsigned char>(sfi);
    }
    return 0;
}

// For ordinary paths the entry is made before the file, so a full directory is noticed before
// anything is created on the card.
unsigned int MSFTPersonalisationDesc::createNewFile(const VfsPath& path, unsigned long size)
{
    if (path.isInvalid())
        return kBadParameter;
    unsigned char code = 0;
    unsigned char number = 0;
    encodeSpecialPath(path, code, number);
    if (code == CODE_KSC || code == CODE_KXC)
    {
        // The content goes to a data object; the entry only lists the path.
        if (number > 0xFF - INDEXED_ID_BASE)
            return kBadParameter;
        // Index 0x0A becomes identifier 0x3A. The largest index that still fits into the byte is
        // 0xCF.
        return addFileEntry(static_cast<unsigned char>(INDEXED_ID_BASE + number), 0, path);
    }
    // The two length bytes are added below and the sum must fit into 16 bits, so 65533 is the
    // largest size.
    if (size > 0xFFFF - 2)
        return kBadParameter;
    const unsigned char sfi = freeSfi();
    if (sfi == 0)
        return kNoSpace;
    unsigned int status = addFileEntry(sfi, 0, path);
    if (status != 0)
        return status;
    status = m_module->createSfiFile(sfi, static_cast<unsigned short>(size + 2));
    // An entry without its file would hide the path from every later creation.
    if (status != 0)
        removeFileEntry(sfi);
    return status;
}
