// The minidriver files a PKCS#15 card may carry, described by the
// file-system description file: the cache file "CARDCF" and its change
// counters, and the base files kept across a token re-initialisation.
#include <ctype.h>
#include <string.h>

#include <string>

#include "Codec/CAsn1Codec.h"
#include "PersoDef/IP15PersonalisationDesc.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/Win32Status.h"
#include "asn1/FileSystem.h"

namespace
{

// A null buffer gives an empty string, which equals none of the names compared below, so an entry
// without a name is simply not recognised. The length comes from size, not from a terminating
// zero. For example "cardcf" and "CardCF" both give "CARDCF".
std::string upperName(const OCTET_STRING_t& name)
{
    std::string text;
    if (name.buf == nullptr)
        return text;
    for (int i = 0; i < name.size; ++i)
        text += static_cast<char>(toupper(name.buf[i]));
    return text;
}

} // namespace

// Works in whichever DF is selected, so listObjects calls it right after selecting the default
// ADF. A failure at any step returns quietly and leaves the cache fields as they were; readCacheCF
// and updateCacheCF go by m_cacheFileKnown alone.
void IP15PersonalisationDesc::initializeCacheFileManagement()
{
    if (m_cardModule == nullptr)
        return;
    unsigned int size = 0;
    if (m_cardModule->_selectFile(KSP_EFID, size) != 0)
        return;
    CharArray buffer(kDirectoryBufferSize);
    unsigned char* bytes = buffer.data();
    unsigned int length = kDirectoryBufferSize;
    if (m_cardModule->_readBinary(&bytes, &length) != 0)
        return;
    // The length comes back from the card module, so it is capped before the decoder is told how
    // far it may read.
    if (length > kDirectoryBufferSize)
        length = kDirectoryBufferSize;
    CAsn1Value<FileSystem_t> description(asn_DEF_FileSystem);
    if (!CAsn1Codec::decode(buffer.data(), length, description))
    {
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "Fails during EF.KSP content parsing");
        return;
    }
    const ListOfEF_t& files = description->files;
    for (int i = 0; i < files.list.count; ++i)
    {
        const EF_t* file = files.list.array[i];
        if (file == nullptr || upperName(file->name) != "CARDCF")
            continue;
        m_cacheFileKnown = 1;
        // Two octets, high octet first: A0 12 becomes 0xA012.
        if (file->efid.buf != nullptr && file->efid.size == 2)
            m_cacheFileEfid = (static_cast<unsigned int>(file->efid.buf[0]) << 8) | file->efid.buf[1];
        break;
    }
}

namespace
{

const unsigned int kCacheFileSize = 10;
// The identifier spans octets 2 to 9 and so contains both counters, at 6 and 8. Bumping a counter
// therefore changes the identifier that callers compare.
const unsigned int kCacheIdOffset = 2;
const unsigned int kCacheIdSize = 8;
const unsigned int kFirstCounter = 6;
const unsigned int kSecondCounter = 8;
const unsigned int kContentBufferSize = 65536;

// 0 stands for an identifier that is absent or not exactly two octets long.
unsigned int fileIdOf(const OCTET_STRING_t& efid)
{
    if (efid.buf == nullptr || efid.size != 2)
        return 0;
    return (static_cast<unsigned int>(efid.buf[0]) << 8) | efid.buf[1];
}

// The counter is 16 bits with the low octet first, unlike the file identifiers above. FF 00 is 255
// and becomes 00 01, which is 256; FF FF wraps to 00 00.
void bump(unsigned char* counter)
{
    unsigned int value = (counter[0] | (static_cast<unsigned int>(counter[1]) << 8)) + 1;
    counter[0] = static_cast<unsigned char>(value & 0xFF);
    counter[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// The whole cache file, selected in the current DF; false unless it has
// its size.
bool readCacheFile(ICardModuleBase& module, unsigned int efid, CharArray& content)
{
    unsigned int size = 0;
    if (module._selectFile(efid, size) != 0 || size != kCacheFileSize)
        return false;
    content = CharArray(kCacheFileSize);
    unsigned char* bytes = content.data();
    unsigned int length = kCacheFileSize;
    // A short read is refused as well, so callers may use all ten octets without checking the
    // length again.
    return module._readBinary(&bytes, &length) == 0 && length == kCacheFileSize;
}

// The pointer is taken before the deletion because asn_sequence_del moves the later entries down
// over the slot. Its last argument 0 leaves the element allocated, so the free below is the only
// one.
void dropEntry(ListOfEF_t& files, int index)
{
    EF_t* file = files.list.array[index];
    asn_sequence_del(&files.list, index, 0);
    ASN_STRUCT_FREE(asn_DEF_EF, file);
}

} // namespace

// The caller provides the buffer behind *cacheId, with room for 8 octets; nothing is allocated
// here, and a false result leaves it untouched.
bool IP15PersonalisationDesc::readCacheCF(unsigned char** cacheId)
{
    if (!m_cacheFileKnown || m_cardModule == nullptr || cacheId == nullptr || *cacheId == nullptr)
        return false;
    CharArray content;
    if (!readCacheFile(*m_cardModule, m_cacheFileEfid, content))
        return false;
    memcpy(*cacheId, content.data() + kCacheIdOffset, kCacheIdSize);
    return true;
}

// The file must be read afresh before each update, since the new counters are derived from the
// stored ones. cacheId receives the new identifier before the write, so its content counts only
// when the result is true.
bool IP15PersonalisationDesc::updateCacheCF(unsigned char* cacheId)
{
    if (!m_cacheFileKnown || m_cardModule == nullptr || cacheId == nullptr)
        return false;
    CharArray content;
    if (!readCacheFile(*m_cardModule, m_cacheFileEfid, content))
        return false;
    bump(content.data() + kFirstCounter);
    bump(content.data() + kSecondCounter);
    memcpy(cacheId, content.data() + kCacheIdOffset, kCacheIdSize);
    return m_cardModule->_updateBinary(0, content.data(), kCacheFileSize, 0) == 0;
}

// Cuts the description down to the files kept over a re-initialisation and collects their contents
// and FCPs. A zero status alone does not mean success: built is 1 only when the reduced
// description and the buffers were delivered. A card module must be set.
unsigned int IP15PersonalisationDesc::getMinidriverContent(CBuffer& description, CBuffer& cardId,
                                                           CBuffer& cardApps, CBuffer& cardIdFcp,
                                                           CBuffer& cardCfFcp, CBuffer& cardAppsFcp,
                                                           short& built)
{
    built = 0;
    CAsn1Value<FileSystem_t> fileSystem(asn_DEF_FileSystem);
    if (description.GetLPBYTE() == nullptr ||
        !CAsn1Codec::decode(description.GetLPBYTE(), static_cast<size_t>(description.GetLength()),
                            fileSystem))
    {
        // An empty description: no files, no directories.
        description.SetBuffer(CString("300430003000"), true);
        return 0;
    }
    // The card's answers first: a refusal leaves the description as it was.
    CBuffer idContent(0);
    CBuffer appsContent(0);
    CBuffer idFcp(0);
    CBuffer cfFcp(0);
    CBuffer appsFcp(0);
    ListOfEF_t& files = fileSystem->files;
    // Walked from the end because dropEntry shifts later entries down: dropping entry 2 of 5 moves
    // 3 and 4, which have been handled already.
    for (int i = files.list.count - 1; i >= 0; --i)
    {
        EF_t* file = files.list.array[i];
        std::string name = file != nullptr ? upperName(file->name) : std::string();
        CBuffer* fcp = name == "CARDID"     ? &idFcp
                       : name == "CARDCF"   ? &cfFcp
                       : name == "CARDAPPS" ? &appsFcp
                                            : nullptr;
        // A null entry has an empty name and leaves here too, so file is valid in the rest of the
        // loop.
        if (fcp == nullptr)
        {
            dropEntry(files, i);
            continue;
        }
        unsigned int status = selectFile(fileIdOf(file->efid), *fcp);
        if (status != 0)
            return status;
        // For the cache file the FCP is enough; its content is not collected.
        if (name == "CARDCF")
            continue;
        CharArray buffer(kContentBufferSize);
        unsigned char* bytes = buffer.data();
        unsigned int length = kContentBufferSize;
        status = m_cardModule->_readFile(fileIdOf(file->efid), &bytes, length, 0);
        if (status != 0)
            return status;
        if (length > kContentBufferSize)
            length = kContentBufferSize;
        (name == "CARDID" ? idContent : appsContent).SetBuffer(buffer.data(), static_cast<int>(length));
    }
    ListOfDF_t& directories = fileSystem->directories;
    for (int i = directories.list.count - 1; i >= 0; --i)
    {
        DF_t* directory = directories.list.array[i];
        if (directory == nullptr || upperName(directory->name) != "MSCP")
        {
            asn_sequence_del(&directories.list, i, 0);
            ASN_STRUCT_FREE(asn_DEF_DF, directory);
            continue;
        }
        // An MSCP directory stays even when no file is left in it.
        for (int j = directory->files.list.count - 1; j >= 0; --j)
        {
            EF_t* file = directory->files.list.array[j];
            if (file == nullptr || upperName(file->name) != "CMAPFILE")
                dropEntry(directory->files, j);
        }
    }
    std::vector<unsigned char> encoding;
    if (!CAsn1Codec::encode(fileSystem, encoding))
        return ERROR_SHARING_VIOLATION;
    // The result keeps at least the old length, filled with FF. A 300-octet description that now
    // encodes to 120 gets 180 octets of FF, so writing it over the old one leaves no stale records
    // behind.
    int length = description.GetLength();
    if (static_cast<size_t>(length) < encoding.size())
        length = static_cast<int>(encoding.size());
    std::vector<unsigned char> reduced(static_cast<size_t>(length), 0xFF);
    memcpy(reduced.data(), encoding.data(), encoding.size());
    description.SetBuffer(reduced.data(), length);
    // The outputs are assigned once nothing can fail any more, so an error return leaves the
    // caller's buffers alone.
    cardId = idContent;
    cardApps = appsContent;
    cardIdFcp = idFcp;
    cardCfFcp = cfFcp;
    cardAppsFcp = appsFcp;
    built = 1;
    return 0;
}
