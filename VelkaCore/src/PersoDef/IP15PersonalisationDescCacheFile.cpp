// The minidriver files a PKCS#15 card may carry, described by the
// file-system description file: the cache file "CARDCF" and its change
// counters, and the base files kept across a token re-initialisation.
#include <ctype.h>

#include <string>

#include "Codec/CAsn1Codec.h"
#include "PersoDef/IP15PersonalisationDesc.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CharArray.h"
#include "asn1/FileSystem.h"

namespace
{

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
        if (file->efid.buf != nullptr && file->efid.size == 2)
            m_cacheFileEfid = (static_cast<unsigned int>(file->efid.buf[0]) << 8) | file->efid.buf[1];
        break;
    }
}
