#ifndef VELKA_CRECORDFIELDS_H
#define VELKA_CRECORDFIELDS_H

#include <cstddef>

#include "Toolbox/CBuffer.h"

class CKey;

// The fields the attribute records share: buffer attributes each with a
// 2-byte length, and the head of a key's record.
class CRecordFields
{
public:
    static constexpr unsigned short TWO_BYTE_LENGTH = 2;

    // A buffer attribute of the object.
    template <class TObject> struct Field
    {
        void (TObject::*get)(CBuffer&);
        void (TObject::*set)(const CBuffer&);
    };

    // Appends each field with its 2-byte length, in order.
    template <class TObject, std::size_t N>
    static void write(TObject& object, CBuffer& record, const Field<TObject> (&fields)[N])
    {
        for (const Field<TObject>& each : fields)
        {
            CBuffer field(0);
            (object.*each.get)(field);
            object.appendBuffer(record, field, TWO_BYTE_LENGTH);
        }
    }

    // Reads the fields from pos on, each into its attribute; false at the
    // first one the record lacks (those before it are set).
    template <class TObject, std::size_t N>
    static bool read(TObject& object, const CBuffer& record, unsigned short& pos,
                     const Field<TObject> (&fields)[N])
    {
        CBuffer field(0);
        for (const Field<TObject>& each : fields)
        {
            if (!object.extractBuffer(record, pos, field, TWO_BYTE_LENGTH, 0))
                return false;
            (object.*each.set)(field);
        }
        return true;
    }

    // The fields' lengths added up, their length bytes not counted.
    template <class TObject, std::size_t N>
    static unsigned int lengths(TObject& object, const Field<TObject> (&fields)[N])
    {
        unsigned int total = 0;
        for (const Field<TObject>& each : fields)
        {
            CBuffer field(0);
            (object.*each.get)(field);
            total += static_cast<unsigned int>(field.GetLength());
        }
        return total;
    }

    // The fields after a key record's flag word: CKA_LABEL and CKA_ID with
    // 2-byte lengths, then CKA_START_DATE and CKA_END_DATE.
    static void writeKeyHead(CKey& key, CBuffer& record);
    // Reads them from pos on, as read above.
    static bool readKeyHead(CKey& key, const CBuffer& record, unsigned short& pos);
};

#endif
