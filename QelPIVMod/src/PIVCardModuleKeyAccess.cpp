// The access check before a key operation and the key reference of a key
// object, in the forms the key operations need before the PIN dialogs and
// the layout profile are joined: a condition that would need a prompt is
// refused, and a key that names no container gets no reference.
#include <string>

#include "Objects/CKey.h"
#include "PIVCardModule.h"
#include "PIVLibrary/KeyContainerDescription.h"
#include "PIVLibrary/PIVDataModel.h"
#include "Toolbox/PcscStatus.h"

namespace
{

const PIVDataModel& dataModel()
{
    static const PIVDataModel model;
    return model;
}

} // namespace

unsigned int PIVCardModule::checkAC(AccessCondition condition)
{
    if (condition == AccessCondition::always)
        return 0;
    if (condition == AccessCondition::never)
        return SCARD_W_SECURITY_VIOLATION;
    const unsigned char current = m_currentAccessCondition.getValue();
    switch (condition.getRule())
    {
    case 1:
        return (current == 1 || current == 3) ? 0 : SCARD_W_SECURITY_VIOLATION;
    case 2:
        return (current >= 1 && current <= 3) ? 0 : SCARD_W_SECURITY_VIOLATION;
    case 3:
        return current == 2 ? SCARD_W_SECURITY_VIOLATION : 0;
    case 4:
    case 5:
        // A PIN at every use.
        return SCARD_W_SECURITY_VIOLATION;
    case 8:
        return ((current >= 1 && current <= 3) || current == 6) ? 0 : SCARD_W_SECURITY_VIOLATION;
    default:
        return 0;
    }
}

unsigned char PIVCardModule::findKeyID(CKey* key)
{
    if (key == nullptr)
        return 0;
    CBuffer id(0);
    key->getID(id);
    if (id.GetLength() == 1)
        return id[0];
    const PIVDataModel& model = dataModel();
    if (id.GetLength() == 2)
    {
        const KeyContainerDescription* row =
            model.getKeyContainerDescriptionWithContainerID(id[0] * 256 + id[1]);
        if (row != nullptr)
            return row->getKeyReference();
    }
    CBuffer label(0);
    key->getLabel(label);
    if (label.GetLength() > 0)
    {
        const std::wstring wide(label.GetLPBYTE(), label.GetLPBYTE() + label.GetLength());
        const KeyContainerDescription* row = model.getKeyContainerDescriptionWithPrivateKeyLabel(wide);
        if (row != nullptr)
        {
            const unsigned char container[2] = {static_cast<unsigned char>(row->getContainerId() >> 8),
                                                static_cast<unsigned char>(row->getContainerId() & 0xFF)};
            key->setID(CBuffer(container, 2));
            return row->getKeyReference();
        }
    }
    return 0;
}
