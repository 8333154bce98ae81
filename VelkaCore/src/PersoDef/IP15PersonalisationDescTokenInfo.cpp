// Token information from EF.CIAInfo, the user PIN's state and limits, and
// the mechanism table the card's algorithms give.
#include <string.h>

#include "Codec/CAsn1Codec.h"
#include "IReader.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "PersoDef/CP15_P11_Convertor.h"
#include "PersoDef/IP15PersonalisationDesc.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"
#include "asn1/CIAInfo.h"

// Fills a PKCS#11 token info structure from the card's decoded CIAInfo and builds, from the same
// decoded object, the mechanism table that the two query methods at the end answer from. The order
// of selections matters: the application first, then the additional main data, then the DF holding
// CIAInfo, and finally the default DF if it is a different one. A failed CIAInfo read does not
// stop the later steps, and its status takes precedence over that of the reselection.
unsigned int IP15PersonalisationDesc::readTokenInfo(CK_TOKEN_INFO* info)
{
    if (m_cardModule == nullptr || info == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    unsigned int status = m_cardModule->_selectApplication();
    if (status != 0)
        return status;
    status = _readAdditionalMainData();
    if (status != 0)
        return status;
    status = m_cardModule->_selectDF(m_ciaInfoAdfAid);
    if (status != 0)
        return status;
    unsigned int ciaStatus = _readCIAInfo(info);
    manageSpecificSerialNumber();
    CP15AuthenticationPwdObject* user = getAuthenticationPwdObject(L"user");
    if (user != nullptr && user->isInitialized())
        setPinInitizialize(info);
    // Runs even after a failed CIAInfo read, so that the failure does not leave the card in the
    // CIAInfo directory.
    unsigned int reselectStatus = 0;
    if (m_ciaInfoAdfAid != m_defaultAdfAid)
        reselectStatus = m_cardModule->_selectDF(m_defaultAdfAid);
    if (user != nullptr)
        setPinAttribute(user, info);
    return ciaStatus != 0 ? ciaStatus : reselectStatus;
}

// length carries the buffer's capacity into the read and the reported size back out; on return it
// never exceeds kDirectoryBufferSize.
unsigned int IP15PersonalisationDesc::readDirectoryFile(unsigned int fileId, CharArray& buffer,
                                                        unsigned int& length)
{
    buffer = CharArray(kDirectoryBufferSize);
    unsigned char* bytes = buffer.data();
    length = kDirectoryBufferSize;
    const unsigned int status = m_cardModule->_readFile(fileId, &bytes, length, 0);
    // Callers hand length to the decoder together with this buffer, so a larger reported size
    // would make it read past the allocation.
    if (length > kDirectoryBufferSize)
        length = kDirectoryBufferSize;
    return status;
}

unsigned int IP15PersonalisationDesc::_readCIAInfo(CK_TOKEN_INFO* info)
{
    CharArray buffer;
    unsigned int length = 0;
    const unsigned int status = readDirectoryFile(_getCIAInfoID(), buffer, length);
    if (status != 0)
        return status;
    return parseTokenInfo(buffer.data(), length, info);
}

unsigned int IP15PersonalisationDesc::parseTokenInfo(unsigned char* bytes, unsigned int length,
                                                     CK_TOKEN_INFO* info)
{
    CAsn1Value<CIAInfo_t> ciaInfo(asn_DEF_CIAInfo);
    // A missing buffer and undecodable data give the same status, and both leave info and the
    // current mechanism table untouched.
    if (bytes == nullptr || !CAsn1Codec::decode(bytes, length, ciaInfo))
        return ERROR_SHARING_VIOLATION;
    convertP15CIAInfoToP11InfoToken(ciaInfo.get(), info);
    return 0;
}

void IP15PersonalisationDesc::convertP15CIAInfoToP11InfoToken(CIAInfo* ciaInfo, CK_TOKEN_INFO* info)
{
    if (ciaInfo == nullptr)
        return;
    CP15_P11_Convertor::TOKENINFO_P15ToP11(ciaInfo, info);
    if (info != nullptr)
    {
        // ORed in after the conversion so that flags already set there survive.
        info->flags |= CKF_TOKEN_INITIALIZED;
        if (m_cardModule != nullptr)
        {
            IReader* reader = m_cardModule->getReader();
            if (reader != nullptr && reader->useProtectedAuthenticationPath())
                info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
        }
    }
    // The table is built even when info is null. It must be installed before the size pass, which
    // walks m_mechanisms.
    unsigned int count = 0;
    _MECHANISM_INFO* table = CP15_P11_Convertor::AddSupportedMechanisms(ciaInfo, count);
    setMechanisms(table, count);
    initSizeSupportedAlgortihms();
}

void IP15PersonalisationDesc::initSizeSupportedAlgortihms()
{
    if (m_cardModule == nullptr || m_mechanisms == nullptr)
        return;
    for (unsigned int i = 0; i < m_mechanismCount; ++i)
    {
        _MECHANISM_INFO& entry = m_mechanisms[i];
        // Entries without CKF_HW keep the key sizes the convertor gave them.
        if ((entry.flags & CKF_HW) == 0)
            continue;
        // Seeded with the current limits, so a bound the card module does not write keeps its
        // value.
        unsigned int minimum = entry.minKeySize;
        unsigned int maximum = entry.maxKeySize;
        m_cardModule->getMinMaxSizeForMechanism(entry.type, &minimum, &maximum);
        entry.minKeySize = minimum;
        entry.maxKeySize = maximum;
    }
}

// Supports the two-call pattern. With 12 mechanisms, a null array yields a count of 12 and status
// 0; an array with room for 8 yields 12 and ERROR_OUTOFMEMORY with nothing copied.
unsigned int IP15PersonalisationDesc::_getSupportedMechanisms(unsigned long* mechanisms, unsigned int* count)
{
    if (count == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    if (mechanisms == nullptr)
    {
        *count = m_mechanismCount;
        return 0;
    }
    if (*count < m_mechanismCount)
    {
        *count = m_mechanismCount;
        return ERROR_OUTOFMEMORY;
    }
    *count = m_mechanismCount;
    for (unsigned int i = 0; i < m_mechanismCount; ++i)
        mechanisms[i] = m_mechanisms[i].type;
    return 0;
}

unsigned int IP15PersonalisationDesc::_getMechanismInfo(unsigned long mechanism, CK_MECHANISM_INFO* info)
{
    // The lookup takes 32 bits. Where unsigned long is wider, 0x100000001 would otherwise be cut
    // to 1 and could match another mechanism.
    if (m_mechanisms == nullptr || mechanism > 0xFFFFFFFFUL)
        return CKR_MECHANISM_INVALID;
    _MECHANISM_INFO* entry = CP15_P11_Convertor::findMechanism(m_mechanisms, m_mechanismCount,
                                                               static_cast<unsigned int>(mechanism));
    if (entry == nullptr)
        return CKR_MECHANISM_INVALID;
    // A null info turns the call into a plain check that the mechanism exists.
    if (info != nullptr)
    {
        info->ulMinKeySize = entry->minKeySize;
        info->ulMaxKeySize = entry->maxKeySize;
        info->flags = entry->flags;
    }
    return 0;
}
