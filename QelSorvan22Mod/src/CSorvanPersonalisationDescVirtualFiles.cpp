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
#include "PersoDef/CMinidriverMap.h"
#include "Toolbox/CBuffer.h"

namespace
{

// The file must not be null; both callers check that first.
bool isCMapFile(CFile* file)
{
    return file->getName() == CString(CSorvanPersonalisationDesc::EF_CARD_CMAPFILE_NAME);
}

} // namespace

// Returns 0 on every path, so a length of 0 is the sign that nothing was read. The incoming length
// is not taken as the size of the buffer: the caller must provide room for the whole map and for
// CMinidriverMap::FILE_BUFFER bytes of a certificate.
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
        // The map is built from the containers while the file holds no data. After that the stored
        // bytes are returned, including those writeVirtualFile put there.
        if (file->getDataSize() == 0)
        {
            unsigned char map[CMinidriverMap::SIZE] = {};
            for (unsigned int index = 0; index < CMinidriverMap::ENTRIES; ++index)
            {
                CKeyContainer* container = m_logicalCardView->getContainer(index);
                // The position in the map is the container index, so a gap must stay in place as a
                // zeroed entry. With 86-byte entries, index 2 starts at byte 172 whether or not
                // index 1 exists.
                if (container == nullptr)
                    continue;
                CMinidriverMap::putEntry(map + index * CMinidriverMap::ENTRY_SIZE, container->getName(),
                                         static_cast<unsigned char>(container->getFlags()),
                                         CMinidriverMap::bitsOf(container->getSignaturePublicKey()),
                                         CMinidriverMap::bitsOf(container->getExchangePublicKey()));
            }
            file->setData(map, sizeof(map));
        }
        memcpy(buffer, file->getData(), file->getDataSize());
        *length = file->getDataSize();
        return 0;
    }
    if (CCertificate* certificate = CMinidriverMap::certificateOf(file))
    {
        CBuffer value(0);
        certificate->getValue(value);
        const unsigned int count = static_cast<unsigned int>(value.GetLength());
        // More than the caller's buffer holds is not copied.
        if (count != 0 && count <= CMinidriverMap::FILE_BUFFER)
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
    // Stored before anything reaches the card, so the file holds the new data whatever the later
    // steps return.
    file->setData(data, length);
    if (isCMapFile(file))
    {
        // Only whole entries are taken: 200 bytes hold two of 86 bytes, and the remaining 28 are
        // left out.
        for (unsigned int index = 0;
             index < CMinidriverMap::ENTRIES && (index + 1) * CMinidriverMap::ENTRY_SIZE <= length; ++index)
        {
            const CMinidriverMap::Entry entry =
                CMinidriverMap::readEntry(data + index * CMinidriverMap::ENTRY_SIZE);
            // An entry without a name changes nothing; in particular it does not remove a
            // container.
            if (entry.name.GetLength() == 0)
                continue;
            bool known = false;
            CKeyContainer* container =
                CMinidriverMap::applyEntry(*this, m_logicalCardView, index, entry, known);
            if (container == nullptr)
                continue;
            if (known)
            {
                updateCMapFile(container, 1);
                continue;
            }
            // A new container still belongs to this method. It enters the view once both records
            // are written, and is deleted if either write fails.
            if (updateObjectContainerList(container, 1, 0) == 0 && updateCMapFile(container, 1) == 0)
                m_logicalCardView->addKeyContainer(container);
            else
                delete container;
        }
        return 0;
    }
    if (CCertificate* certificate = CMinidriverMap::certificateOf(file))
    {
        certificate->setValue(CBuffer(data, static_cast<int>(length)));
        // If the card refuses the certificate, it stays in m_pendingCertificates and no list names
        // it.
        if (certificate->createObject() == 0)
        {
            // On the card now: the view owns it from here.
            CMinidriverMap::adopt(m_pendingCertificates, certificate, m_logicalCardView);
            // The container was linked by createVirtualFile. Its record takes the certificate's
            // EFID, so it is written after the certificate was created; the public object list
            // follows only if that worked.
            if (updateObjectContainerList(file->getLinkedContainer(), 1, 0) == 0)
                updateObjectPublicList(certificate, 1);
        }
    }
    return 0;
}

// Prepares a certificate for a container and writes nothing to the card; that happens in
// writeVirtualFile once the value is known. Other directories, short names and unknown containers
// are passed over with 0.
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
    const bool signature = CMinidriverMap::isSignatureFile(name);
    // The number follows the three letters, so "kxc02" gives container 2. Base 10 is given
    // explicitly, as otherwise the leading zero would make it octal.
    const unsigned int index =
        static_cast<unsigned int>(strtoul(static_cast<const char*>(name) + 3, nullptr, 10));
    CKeyContainer* container = m_logicalCardView->getContainer(index);
    if (container == nullptr)
        return 0;
    CCertificate* certificate = createCertificate();
    if (certificate == nullptr)
        return 0;
    certificate->initializeEFID(index);
    // Listed before it is assigned, so the certificate has an owner from the start.
    m_pendingCertificates.push_back(certificate);
    if (signature)
        container->assignSignatureCertificate(certificate);
    else
        container->assignExchangeCertificate(certificate);
    // writeVirtualFile needs this link to find the container whose record it updates.
    file->setLinkedContainer(container);
    return 0;
}
