#ifndef VELKA_CPARVISCLASSICOBJECTFILES_H
#define VELKA_CPARVISCLASSICOBJECTFILES_H

#include <functional>

#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"

class ICardModuleBase;
class CCryptoObject;

// The steps every Parvis Classic object shares: the profile enters the
// object's DF before its EFs are touched and leaves it after; EFs are
// created at the size of their content and updated by deleting and
// creating them again.
class CParvisClassicObjectFiles
{
public:
    // The nine access bytes of an object's EFs: user or administrator for
    // a private object, always for a public one.
    static const char* const PRIVATE_ACCESS;
    static const char* const PUBLIC_ACCESS;
    static CString access(bool isPrivate);

    static unsigned int enter(ICardModuleBase* module, CCryptoObject& object);
    static void leave(ICardModuleBase* module, CCryptoObject& object);
    // An EF of the object's DF at the size of the data, written; deleted
    // again when the write fails.
    static unsigned int createEF(ICardModuleBase* module, CCryptoObject& object, unsigned int fid,
                                 const CBuffer& data, const CString& access);
    // The value EF of size bytes with the value written, or of one byte
    // without a value (the card has no empty EF); access by CKA_PRIVATE.
    static unsigned int createValue(ICardModuleBase* module, CCryptoObject& object, const CBuffer& value,
                                    unsigned int size);
    // The whole EF of the object's DF.
    static unsigned int readEF(ICardModuleBase* module, CCryptoObject& object, unsigned int fid,
                               CBuffer& out);
    // The object's attribute EF read and parsed into it.
    static unsigned int readRecord(ICardModuleBase* module, CCryptoObject& object);
    // Deletes the EF and, when it was deleted or missing, creates it again.
    static unsigned int recreate(ICardModuleBase* module, CCryptoObject& object, unsigned int fid,
                                 const std::function<unsigned int()>& create);
    // Deletes the attribute EF (result ignored) and the value EF; the value
    // EF's deletion status.
    static unsigned int removePair(ICardModuleBase* module, CCryptoObject& object);
};

#endif
