#ifndef VELKA_PIV_DATACONTAINERDESCRIPTION_H
#define VELKA_PIV_DATACONTAINERDESCRIPTION_H

#include <string>
#include <vector>

#include "PIVLibrary/AccessCondition.h"

// A data object of a PIV card (or a PACS object). objectId holds the DER
// value bytes of the object's identifier (its tag bytes for the maker's own
// objects) and one closing zero byte, which users leave out.
struct DataContainerDescription
{
    unsigned int containerId;
    unsigned int tag;
    std::vector<unsigned char> objectId;
    std::wstring name;
    AccessCondition readContact;
    AccessCondition readContactless;
    AccessCondition writeContact;
    AccessCondition writeContactless;

    AccessCondition getRead(bool contactless) const { return contactless ? readContactless : readContact; }
    AccessCondition getWrite(bool contactless) const { return contactless ? writeContactless : writeContact; }
    // The identifier's bytes without the closing zero.
    std::vector<unsigned char> getObjectIdBytes() const
    {
        return objectId.empty() ? objectId : std::vector<unsigned char>(objectId.begin(), objectId.end() - 1);
    }
};

#endif
