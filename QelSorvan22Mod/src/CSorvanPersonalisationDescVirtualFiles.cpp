// The minidriver files the Sorvan layouts make up from the logical card
// view: "cmapfile" (one 86-byte entry per container index) and the
// certificate files "kxcNN" / "kscNN" of a container.
#include "CSorvanPersonalisationDesc.h"

#include <algorithm>

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "LogicalCardView/CApplication.h"
#include "LogicalCardView/CFile.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Objects/CPublicKey.h"
#include "Toolbox/CBuffer.h"

namespace
{

const unsigned int kEntries = 10;
const unsigned int kEntrySize = 86;
const unsigned int kNameSize = 80;
// The framework's buffer for a virtual file.
const unsigned int kFileBuffer = 4096;

bool startsWith(const CString& name, const char* prefix)
{
    return strncmp(static_cast<const char*>(name), prefix, strlen(prefix)) == 0;
}

bool isCMapFile(CFile* file)
{
    return file->getName() == CString(CSorvanPersonalisationDesc::EF_CARD_CMAPFILE_NAME);
}

unsigned int bitsOf(CPublicKey* key)
{
    return key != nullptr ? key->getSize() : 0;
}

void putLittle(unsigned char* at, unsigned int value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

unsigned int little(const unsigned char* at)
{
    return static_cast<unsigned int>(at[0] | at[1] << 8);
}

// The certificate a "kxc" or "ksc" file stands for.
CCertificate* certificateOf(CFile* file)
{
    CKeyContainer* container = file->getLinkedContainer();
    if (container == nullptr)
        return nullptr;
    if (startsWith(file->getName(), "kxc"))
        return container->getExchangeCertificate();
    if (startsWith(file->getName(), "ksc"))
        return container->getSignatureCertificate();
    return nullptr;
}

} // namespace

unsigned int CSorvanPersonalisationDesc::readVirtualFile(CFile* file, unsigned char* buffer,
                                                         unsigned int* length)
{
    if (length == nullptr)
        return 0;
    *length = 0;
    if (file == nullptr || buffer == nullptr)
        return 0;
    if (isCMapFile(file))
    {
        if (file->getDataSize() == 0)
        {
            unsigned char map[kEntries * kEntrySize] = {};
            for (unsigned int index = 0; index < kEntries; ++index)
            {
                CKeyContainer* container = m_logicalCardView->getContainer(index);
                if (container == nullptr)
                    continue;
                unsigned char* entry = map + index * kEntrySize;
                const CString name = container->getName();
                const unsigned int count = static_cast<unsigned int>(name.GetLength());
                memcpy(entry, static_cast<const char*>(name), count < kNameSize ? count : kNameSize);
                entry[80] = static_cast<unsigned char>(container->getFlags());
                putLittle(entry + 82, bitsOf(container->getSignaturePublicKey()));
                putLittle(entry + 84, bitsOf(container->getExchangePublicKey()));
            }
            file->setData(map, sizeof(map));
        }
        memcpy(buffer, file->getData(), file->getDataSize());
        *length = file->getDataSize();
        return 0;
    }
    if (CCertificate* certificate = certificateOf(file))
    {
        CBuffer value(0);
        certificate->getValue(value);
        const unsigned int count = static_cast<unsigned int>(value.GetLength());
        // More than the caller's buffer holds is not copied.
        if (count != 0 && count <= kFileBuffer)
        {
            memcpy(buffer, value.GetLPBYTE(), count);
            *length = count;
        }
    }
    return 0;
}

unsigned int CSorvanPersonalisationDesc::writeVirtualFile(CFile* file, unsigned char* data,
                                                          unsigned int length)
{
    if (file == nullptr || (data == nullptr && length != 0))
        return 0;
    file->setData(data, length);
    if (isCMapFile(file))
    {
        for (unsigned int index = 0; index < kEntries && (index + 1) * kEntrySize <= length; ++index)
        {
            const unsigned char* entry = data + index * kEntrySize;
            const unsigned int nameLength =
                static_cast<unsigned int>(strnlen(reinterpret_cast<const char*>(entry), kNameSize));
            if (nameLength == 0)
                continue;
            const CString name(reinterpret_cast<const char*>(entry), static_cast<int>(nameLength));
            const unsigned int flags = static_cast<unsigned int>(entry[81] << 8 | entry[80]);
            CKeyContainer* container = m_logicalCardView->getContainer(index);
            const bool known = container != nullptr;
            if (!known)
            {
                container = createContainer(index, 0);
                if (container == nullptr)
                    continue;
                container->setName(name);
            }
            container->setFlags(flags);
            container->setRsaSignaturePublicKeySize(little(entry + 82));
            container->setRsaExchangePublicKeySize(little(entry + 84));
            if (known)
            {
                updateCMapFile(container, 1);
                continue;
            }
            if (updateObjectContainerList(container, 1, 0) == 0 && updateCMapFile(container, 1) == 0)
                m_logicalCardView->addKeyContainer(container);
            else
                delete container;
        }
        return 0;
    }
    if (CCertificate* certificate = certificateOf(file))
    {
        certificate->setValue(CBuffer(data, static_cast<int>(length)));
        if (certificate->createObject() == 0)
        {
            // On the card now: the view owns it from here.
            auto pending = std::find(m_pendingCertificates.begin(), m_pendingCertificates.end(), certificate);
            if (pending != m_pendingCertificates.end())
            {
                m_pendingCertificates.erase(pending);
                m_logicalCardView->addObject(certificate);
            }
            if (updateObjectContainerList(file->getLinkedContainer(), 1, 0) == 0)
                updateObjectPublicList(certificate, 1);
        }
    }
    return 0;
}

unsigned int CSorvanPersonalisationDesc::createVirtualFile(CFile* file, CApplication* directory)
{
    if (file == nullptr || directory == nullptr)
        return 0;
    const CString application = directory->getName();
    if (strcasecmp(application, "mscp") != 0 && strcasecmp(application, "mscerts") != 0)
        return 0;
    const CString name = file->getName();
    if (name.GetLength() < 3)
        return 0;
    const bool signature = startsWith(name, "ksc");
    const unsigned int index =
        static_cast<unsigned int>(strtoul(static_cast<const char*>(name) + 3, nullptr, 10));
    CKeyContainer* container = m_logicalCardView->getContainer(index);
    if (container == nullptr)
        return 0;
    CCertificate* certificate = createCertificate();
    if (certificate == nullptr)
        return 0;
    certificate->initializeEFID(index);
    m_pendingCertificates.push_back(certificate);
    if (signature)
        container->assignSignatureCertificate(certificate);
    else
        container->assignExchangeCertificate(certificate);
    file->setLinkedContainer(container);
    return 0;
}
