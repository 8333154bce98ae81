/*
 * Writes and reads the head that key records share after their flags word: label, identifier,
 * start date and end date, in that order.
 */
#include "CardModule/AttributeRecords/CRecordFields.h"

#include "Objects/CKey.h"

namespace
{
const CRecordFields::Field<CKey> kKeyFields[] = {
    {&CKey::getLabel, &CKey::setLabel},
    {&CKey::getID, &CKey::setID},
};
} // namespace

void CRecordFields::writeKeyHead(CKey& key, CBuffer& record)
{
    write(key, record, kKeyFields);
    key.appendDate(record, key.getStartDate());
    key.appendDate(record, key.getEndDate());
}

bool CRecordFields::readKeyHead(CKey& key, const CBuffer& record, unsigned short& pos)
{
    if (!read(key, record, pos, kKeyFields))
        return false;
    _CRYPTO_DATE date = {};
    if (!key.extractDate(record, pos, date))
        return false;
    key.setStartDate(date);
    // A record that ends here returns false with the start date already set and the end date
    // untouched.
    if (!key.extractDate(record, pos, date))
        return false;
    key.setEndDate(date);
    return true;
}
