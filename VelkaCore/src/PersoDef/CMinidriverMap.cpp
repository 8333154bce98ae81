/*
 * Encodes and decodes the fixed-size entries of the container map and ties certificate files to
 * the containers of the logical card view. An entry decoded by readEntry goes to applyEntry, which
 * updates the view's container of that index or has the profile create one; putEntry writes the
 * same layout. Certificates still to be written wait in a list that the caller owns, until adopt
 * moves them to the view. The class keeps no state.
 */
#include "PersoDef/CMinidriverMap.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "LogicalCardView/CFile.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Objects/CPublicKey.h"
#include "PersoDef/IPersonalisationDesc.h"

namespace
{

// Stores the low octet first and keeps 16 bits: 2048, or 0x0800, becomes 00 08.
void putLittle(unsigned char* at, unsigned int value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

unsigned int little(const unsigned char* at)
{
    return static_cast<unsigned int>(at[0] | at[1] << 8);
}

} // namespace

void CMinidriverMap::putEntry(unsigned char* entry, const CString& name, unsigned char flags,
                              unsigned int signatureBits, unsigned int exchangeBits)
{
    // The zeros pad a short name and supply byte 81, so the caller must provide ENTRY_SIZE
    // writable bytes.
    memset(entry, 0, ENTRY_SIZE);
    const unsigned int count = static_cast<unsigned int>(name.GetLength());
    memcpy(entry, static_cast<const char*>(name), count < NAME_SIZE ? count : NAME_SIZE);
    entry[80] = flags;
    putLittle(entry + 82, signatureBits);
    putLittle(entry + 84, exchangeBits);
}

CMinidriverMap::Entry CMinidriverMap::readEntry(const unsigned char* entry)
{
    Entry read;
    // A name that fills all 80 bytes has no terminator, so the search has to stop at the end of
    // the field.
    const size_t nameLength = strnlen(reinterpret_cast<const char*>(entry), NAME_SIZE);
    read.name = CString(reinterpret_cast<const char*>(entry), static_cast<int>(nameLength));
    // Bytes 03 01 at offsets 80 and 81 give 0x0103, or 259.
    read.flags = static_cast<unsigned int>(entry[81] << 8 | entry[80]);
    read.signatureBits = little(entry + 82);
    read.exchangeBits = little(entry + 84);
    return read;
}

unsigned int CMinidriverMap::bitsOf(CPublicKey* key)
{
    return key != nullptr ? key->getSize() : 0;
}

bool CMinidriverMap::startsWith(const CString& name, const char* prefix)
{
    return strncmp(static_cast<const char*>(name), prefix, strlen(prefix)) == 0;
}

int CMinidriverMap::certificateIndex(const CString& name)
{
    // Also keeps the step over the three prefix characters inside the string.
    if (name.GetLength() <= 3)
        return -1;
    const char* digits = static_cast<const char*>(name) + 3;
    char* end = nullptr;
    // Base 10 is given so that a leading zero does not mean octal: "kxc08" gives 8. Characters
    // after the digits are ignored, so "kxc12a" gives 12.
    const long index = strtol(digits, &end, 10);
    if (end == digits || index < 0 || index > 0xFFFF)
        return -1;
    return static_cast<int>(index);
}

CCertificate* CMinidriverMap::certificateOf(CFile* file)
{
    CKeyContainer* container = file != nullptr ? file->getLinkedContainer() : nullptr;
    if (container == nullptr)
        return nullptr;
    if (isExchangeFile(file->getName()))
        return container->getExchangeCertificate();
    if (isSignatureFile(file->getName()))
        return container->getSignatureCertificate();
    return nullptr;
}

CKeyContainer* CMinidriverMap::applyEntry(IPersonalisationDesc& profile, CLogicalCardView* view,
                                          unsigned int index, const Entry& entry, bool& known)
{
    // The view must not be null; only the container it returns is checked.
    CKeyContainer* container = view->getContainer(index);
    known = container != nullptr;
    if (!known)
    {
        container = profile.createContainer(index, 0);
        if (container == nullptr)
            return nullptr;
        // Only a new container takes the entry's name. A known one keeps its own, while flags are
        // set on both.
        container->setName(entry.name);
    }
    container->setFlags(entry.flags);
    // Only pairs the container has take a size: sizing an absent pair would
    // make keys that no view owns.
    if (container->getSignaturePrivateKey() != nullptr || container->getSignaturePublicKey() != nullptr)
        container->setRsaSignaturePublicKeySize(entry.signatureBits);
    if (container->getExchangePrivateKey() != nullptr || container->getExchangePublicKey() != nullptr)
        container->setRsaExchangePublicKeySize(entry.exchangeBits);
    return container;
}

bool CMinidriverMap::isPending(const std::vector<CCertificate*>& pending, CCertificate* certificate)
{
    return std::find(pending.begin(), pending.end(), certificate) != pending.end();
}

bool CMinidriverMap::adopt(std::vector<CCertificate*>& pending, CCertificate* certificate,
                           CLogicalCardView* view)
{
    auto found = std::find(pending.begin(), pending.end(), certificate);
    if (found == pending.end())
        return false;
    // The vector holds plain pointers, so this drops the entry without destroying the certificate,
    // which then goes to the view.
    pending.erase(found);
    view->addObject(certificate);
    return true;
}
