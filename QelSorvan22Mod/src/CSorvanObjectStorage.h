#ifndef VELKA_CSORVANOBJECTSTORAGE_H
#define VELKA_CSORVANOBJECTSTORAGE_H

#include "CardModuleTypes.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"

class ICardModuleBase;
class CCryptoObject;
class CSorvan22CardModule;

// The storage steps every Sorvan 2.2 object shares: its EFs live in the
// public (9001) or private (9002) object DF; an EF is created, selected and
// written, and deleted again when the write fails; reads come from the card
// cache when it holds the EF.
class CSorvanObjectStorage
{
public:
    static constexpr unsigned int DF_PUBLIC = 0x9001;
    static constexpr unsigned int DF_PRIVATE = 0x9002;
    static constexpr FILETYPE TRANSPARENT_FILE = 0;
    static constexpr FILETYPE DES_KEY_FILE = 3;
    static constexpr FILETYPE RSA_PUBLIC_KEY_FILE = 5;
    static constexpr FILETYPE RSA_PRIVATE_KEY_FILE = 6;

    // The Sorvan 2.2 module behind an object's module, or null.
    static CSorvan22CardModule* sorvan(ICardModuleBase* module);
    // Selects the DF; a DF not found is looked for again once the module
    // brought the card back to its default DF.
    static unsigned int enterDF(ICardModuleBase* module, unsigned int df);
    static unsigned int enterObjectDF(ICardModuleBase* module, bool isPrivate);
    // Creates the EF in the current DF, then selects it and writes the data
    // (nothing when empty). A failed selection or write deletes the EF again.
    static unsigned int createAndWrite(ICardModuleBase* module, FILETYPE type, unsigned int fid,
                                       unsigned int size, const CString& access, const CBuffer& data);
    // Reads an EF of the DF: from the card cache when it holds it, else the
    // DF is entered for the read and left after it.
    static unsigned int readEF(ICardModuleBase* module, unsigned int df, unsigned int fid, CBuffer& out);
    // Rewrites an EF of the current DF from its start (the cache follows).
    static unsigned int rewrite(ICardModuleBase* module, unsigned int fid, const CBuffer& data);
    // Deletes the attribute EF (result ignored) and the value EF of the
    // current DF; a value EF already gone counts as deleted.
    static unsigned int removePair(ICardModuleBase* module, unsigned int valueFid, unsigned int attributeFid);

    // The object DF of a visibility.
    static unsigned int dfOf(bool isPrivate) { return isPrivate ? DF_PRIVATE : DF_PUBLIC; }
    // An object's attribute record in the DF: created and written, read
    // into the object, rewritten in place; and both EFs removed.
    static unsigned int createRecord(ICardModuleBase* module, unsigned int df, CCryptoObject& object,
                                     const CBuffer& record, const CString& access);
    static unsigned int readRecord(ICardModuleBase* module, unsigned int df, CCryptoObject& object);
    static unsigned int updateRecord(ICardModuleBase* module, unsigned int df, CCryptoObject& object,
                                     const CBuffer& record);
    static unsigned int removeObject(ICardModuleBase* module, unsigned int df, CCryptoObject& object);

    // The value and attribute EFs of a certificate or data object in the
    // slot of its DF.
    static void placeObject(CCryptoObject& object, unsigned int index, unsigned int publicValueFid,
                            unsigned int publicAttributeFid, unsigned int privateValueFid,
                            unsigned int privateAttributeFid);
    // The file conditions of an object's EFs: the PIN guards private ones.
    static CString accessOf(ICardModuleBase* module, bool isPrivate);
    // Creates the object's value EF of size bytes in its DF and writes the
    // value cut or padded to it; the card has no empty EF, so an empty value
    // gets one byte. With clearLeftovers, an EF pair left in the slot is
    // deleted and the creation tried once more before the DF is left.
    static unsigned int createValue(ICardModuleBase* module, CCryptoObject& object, unsigned int size,
                                    CBuffer value, bool clearLeftovers);
    // Rewrites the object's value EF, cut or padded to size bytes (nothing
    // for an empty value).
    static unsigned int updateValue(ICardModuleBase* module, CCryptoObject& object, unsigned int size,
                                    CBuffer value);
    // The whole value EF of the object.
    static unsigned int readValue(ICardModuleBase* module, CCryptoObject& object, CBuffer& out);
};

#endif
