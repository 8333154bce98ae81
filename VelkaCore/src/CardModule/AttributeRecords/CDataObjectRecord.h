#ifndef VELKA_CDATAOBJECTRECORD_H
#define VELKA_CDATAOBJECTRECORD_H

class CBuffer;
class CCardData;

// The attribute record of a data object kept beside its value: flags word
// (bit 0 CKA_MODIFIABLE), then CKA_LABEL, CKA_APPLICATION and CKA_OBJECT_ID,
// each with a 2-byte length. Card calls have no place here.
class CDataObjectRecord
{
public:
    static void write(CCardData& object, CBuffer& record);
    // The object's default size on the card: the lengths of its value, label, application and object
    // identifier, and the fixed fields.
    static unsigned int defaultSize(CCardData& object);
    // Reads the fields from pos on, each into its attribute, and leaves pos
    // after the last one read; false when the record ends before the last
    // field (the attributes read so far are set).
    static bool read(CCardData& object, const CBuffer& record, unsigned short& pos);
};

#endif
