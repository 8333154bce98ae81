// The Parvis Classic layout's writes: container records, the object lists,
// and objects created or removed with their list entries.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CParvisClassicPersonalisationDesc.h"
#include "ICardModuleBase.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCardObject.h"
#include "Objects/CCertificate.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CPrivateKey.h"
#include "Objects/CPublicKey.h"
#include "Toolbox/PcscStatus.h"

namespace
{

const unsigned int kListBuffer = 4096;
const unsigned int kEntryText = 8;
// The lists are cached under their bare identifiers.
const unsigned int kCacheDirectory = 0;

unsigned int efidOf(CCardObject* object)
{
    return object != nullptr ? object->getEFID() : 0;
}

void put16(unsigned char* out, unsigned int value)
{
    out[0] = static_cast<unsigned char>(value >> 8);
    out[1] = static_cast<unsigned char>(value);
}

std::string upperHex(const unsigned char* data, unsigned int length)
{
    std::string text;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i)
    {
        snprintf(pair, sizeof(pair), "%02X", data[i]);
        text += pair;
    }
    return text;
}

std::vector<unsigned char> bytesOf(const std::string& text)
{
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

} // namespace

void CParvisClassicPersonalisationDesc::containerRecord(CKeyContainer* container, short keep,
                                                        unsigned char* record)
{
    memset(record, 0, CONTAINER_RECORD_SIZE);
    if (!keep || container == nullptr)
        return;
    CPrivateKey* exchangePrivate = container->getExchangePrivateKey();
    CPrivateKey* signaturePrivate = container->getSignaturePrivateKey();
    const unsigned int fields[] = {efidOf(container->getExchangePublicKey()),
                                   efidOf(exchangePrivate),
                                   efidOf(container->getExchangeCertificate()),
                                   exchangePrivate != nullptr ? exchangePrivate->getSize() : 0,
                                   efidOf(container->getSignaturePublicKey()),
                                   efidOf(signaturePrivate),
                                   efidOf(container->getSignatureCertificate()),
                                   signaturePrivate != nullptr ? signaturePrivate->getSize() : 0};
    for (unsigned int i = 0; i < 8; ++i)
        put16(record + 2 * i, fields[i]);
    const unsigned int flags = container->getFlags();
    record[16] = static_cast<unsigned char>(flags >> 24);
    record[17] = static_cast<unsigned char>(flags >> 16);
    record[18] = static_cast<unsigned char>(flags >> 8);
    record[19] = static_cast<unsigned char>(flags);
    // A longer name is cut to its field.
    const CString name = container->getName();
    const unsigned int length = std::min(static_cast<unsigned int>(name.GetLength()), CONTAINER_NAME_SIZE);
    record[CONTAINER_NAME_LENGTH_OFFSET] = static_cast<unsigned char>(length);
    memcpy(record + CONTAINER_NAME_OFFSET, static_cast<const char*>(name), length);
}

unsigned int CParvisClassicPersonalisationDesc::updateObjectContainerList(CKeyContainer* container,
                                                                          short keep, short makeFirst)
{
    if (m_cardModule == nullptr || container == nullptr)
        return SCARD_E_UNEXPECTED;
    unsigned int size = 0;
    unsigned int status = m_cardModule->_selectFile(EF_CONTAINER_LIST_EFID, size);
    if (status != 0)
        return status;
    m_containerListChanged = true;
    unsigned char record[CONTAINER_RECORD_SIZE];
    containerRecord(container, keep, record);
    const unsigned int index = container->getIndex();
    if (keep && makeFirst)
    {
        std::vector<unsigned char> list(std::min(size, kListBuffer), 0);
        unsigned char* content = list.data();
        unsigned int length = static_cast<unsigned int>(list.size());
        status = m_cardModule->_readBinary(&content, &length);
        if (status != 0)
            return status;
        if (length < CONTAINER_RECORD_SIZE * (index + 1))
            return SCARD_E_UNEXPECTED;
        std::vector<unsigned char> first(list.begin(), list.begin() + CONTAINER_RECORD_SIZE);
        std::copy(record, record + CONTAINER_RECORD_SIZE, list.begin());
        if (index != 0)
            std::copy(first.begin(), first.end(), list.begin() + CONTAINER_RECORD_SIZE * index);
        // The view finds containers by their index: the swap gives both
        // their new one.
        CKeyContainer* previous = m_logicalCardView->getContainer(0);
        if (previous != nullptr && previous != container)
            m_logicalCardView->swapContaineIndex(index, 0);
        else
            container->setIndex(0);
        unsigned char* data = list.data();
        return m_cardModule->_updateFile(EF_CONTAINER_LIST_EFID, 0, &data, length, 0, kCacheDirectory);
    }
    unsigned char* data = record;
    return m_cardModule->_updateFile(EF_CONTAINER_LIST_EFID, CONTAINER_RECORD_SIZE * index, &data,
                                     CONTAINER_RECORD_SIZE, 0, kCacheDirectory);
}

unsigned int CParvisClassicPersonalisationDesc::updateObjectPrivateList(CCardObject* object, short add)
{
    return updateList(EF_PRIVATE_OBJECT_LIST_EFID, object, add);
}

unsigned int CParvisClassicPersonalisationDesc::updateObjectPublicList(CCardObject* object, short add)
{
    return updateList(EF_PUBLIC_OBJECT_LIST_EFID, object, add);
}

unsigned int CParvisClassicPersonalisationDesc::updateList(unsigned int fid, CCardObject* object, short add)
{
    if (object == nullptr)
        return 0;
    if (m_cardModule == nullptr)
        return SCARD_E_UNEXPECTED;
    unsigned int size = 0;
    unsigned int status = m_cardModule->_selectFile(fid, size);
    if (status != 0)
        return status;
    // The whole list, as long as the card says it is: one short read lost
    // the entries past the 64th.
    std::vector<unsigned char> list(std::min(size, kListBuffer), 0);
    unsigned int length = static_cast<unsigned int>(list.size());
    if (length > 0)
    {
        unsigned char* content = list.data();
        status = m_cardModule->_readBinary(&content, &length);
        if (status != 0)
            return status;
    }
    unsigned int used = 0;
    while (used + OBJECT_ENTRY_SIZE <= length && list[used] != 0)
        used += OBJECT_ENTRY_SIZE;
    std::string text = upperHex(list.data(), used);
    char key[5];
    snprintf(key, sizeof(key), "%04X", object->getEFID() & 0xFFFF);
    std::size_t found = std::string::npos;
    for (std::size_t at = 0; at + kEntryText <= text.size(); at += kEntryText)
        if (text.compare(at, 4, key) == 0)
        {
            found = at;
            break;
        }
    if (add)
    {
        if (found != std::string::npos)
            text.erase(found, kEntryText);
        char entry[9];
        snprintf(entry, sizeof(entry), "%04X%04X", object->getEFID() & 0xFFFF, object->getSize() & 0xFFFF);
        text += entry;
    }
    else if (found != std::string::npos)
    {
        text.erase(found, kEntryText);
        text += "00000000";
    }
    if (text.empty())
        text = "00000000";
    std::vector<unsigned char> bytes = bytesOf(text);
    unsigned char* data = bytes.data();
    return m_cardModule->_updateFile(fid, 0, &data, static_cast<unsigned int>(bytes.size()), 0,
                                     kCacheDirectory);
}

unsigned int CParvisClassicPersonalisationDesc::deleteContainer(CKeyContainer* container, short removeKeys)
{
    if (m_cardModule == nullptr || container == nullptr)
        return SCARD_E_UNEXPECTED;
    // Direct callers learn of a failure; token cleaning ignores it.
    unsigned int status = goFromDefaultDFToVELKADF();
    if (status != 0)
        return status;
    if (removeKeys)
    {
        status = container->removeObject();
        if (status != 0)
            return status;
    }
    status = m_cardModule->_selectFile(EF_CONTAINER_LIST_EFID);
    if (status != 0)
        return status;
    unsigned int first = updateObjectContainerList(container, 0, 0);
    const struct
    {
        CCardObject* key;
        bool publicList;
    } keys[] = {{container->getExchangePublicKey(), true},
                {container->getExchangePrivateKey(), false},
                {container->getSignaturePublicKey(), true},
                {container->getSignaturePrivateKey(), false}};
    for (const auto& entry : keys)
    {
        const unsigned int result =
            entry.publicList ? updateObjectPublicList(entry.key, 0) : updateObjectPrivateList(entry.key, 0);
        if (first == 0)
            first = result;
    }
    const unsigned int back = goFromVELKADFToDefaultDF();
    return first != 0 ? first : back;
}

unsigned int CParvisClassicPersonalisationDesc::createObject(CCardObject* object)
{
    if (object == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    unsigned int status = object->createObject();
    if (status != 0)
        return status;
    // An object the lists do not name would be lost: it goes again.
    status = updateObjectList(dynamic_cast<CCryptoObject*>(object), 1);
    if (status != 0)
        object->removeObject();
    return status;
}

unsigned int CParvisClassicPersonalisationDesc::removeObject(CCardObject* object)
{
    if (object == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    const unsigned int status = object->removeObject();
    if (status == 0)
        updateObjectList(dynamic_cast<CCryptoObject*>(object), 0);
    return status;
}
