// The exports of the fake PKCS#11 module: every standard function records
// its call; slot list, token information, sessions, object search and
// attributes, login and signing follow the script, the others answer what
// the script says (CKR_OK by default).
#include <cstdint>

#include "CryptokiArgumentEntries.h"
#include "pkcs11fake/CFakePkcs11.h"

// C linkage keeps the plain names a loader looks up, and default visibility exports them even when
// the module is built with hidden symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

using p11fake::CFakePkcs11;
using p11fake::word;

namespace
{

// Turns the arguments of an entry, whatever their number and types, into the list that record
// stores. With no arguments the pack is empty and so is the vector.
template <typename... Arguments> std::vector<std::uintptr_t> words(Arguments... arguments)
{
    return std::vector<std::uintptr_t>{word(arguments)...};
}

// Static storage, so the pointer handed out by C_GetFunctionList stays valid for as long as the
// module is loaded.
CK_FUNCTION_LIST gFunctionList;

// Chooses what an entry does by the table member of the same name, not by signature, since many
// functions share one signature. This general form serves the functions without a specialization.
// A specialization has to stand before FAKE_ENTRY is expanded, because the expansion is what
// instantiates it.
template <auto Member> struct Behaviour
{
    template <typename... Arguments> static CK_RV call(Arguments...) { return CKR_OK; }
};

template <> struct Behaviour<&CK_FUNCTION_LIST::C_GetSlotList>
{
    static CK_RV call(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount)
    {
        return CFakePkcs11::instance().getSlotList(tokenPresent, pSlotList, pulCount);
    }
};

template <> struct Behaviour<&CK_FUNCTION_LIST::C_GetTokenInfo>
{
    static CK_RV call(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
    {
        return CFakePkcs11::instance().getTokenInfo(slotID, pInfo);
    }
};

template <> struct Behaviour<&CK_FUNCTION_LIST::C_OpenSession>
{
    // The flags, application pointer and callback play no part in opening, but they are still in
    // the recorded call.
    static CK_RV call(CK_SLOT_ID slotID, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR phSession)
    {
        return CFakePkcs11::instance().openSession(slotID, phSession);
    }
};

template <> struct Behaviour<&CK_FUNCTION_LIST::C_FindObjectsInit>
{
    static CK_RV call(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
    {
        return CFakePkcs11::instance().findObjectsInit(hSession, pTemplate, ulCount);
    }
};

template <> struct Behaviour<&CK_FUNCTION_LIST::C_FindObjects>
{
    static CK_RV call(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                      CK_ULONG_PTR pulObjectCount)
    {
        return CFakePkcs11::instance().findObjects(hSession, phObject, ulMaxObjectCount, pulObjectCount);
    }
};

template <> struct Behaviour<&CK_FUNCTION_LIST::C_GetAttributeValue>
{
    static CK_RV call(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                      CK_ULONG ulCount)
    {
        return CFakePkcs11::instance().getAttributeValue(hSession, hObject, pTemplate, ulCount);
    }
};

template <> struct Behaviour<&CK_FUNCTION_LIST::C_Login>
{
    // Session and user type are dropped here, so the login answer cannot depend on them; a test
    // checks them in the recorded arguments.
    static CK_RV call(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
    {
        return CFakePkcs11::instance().login(pPin, ulPinLen);
    }
};

template <> struct Behaviour<&CK_FUNCTION_LIST::C_SignInit>
{
    // The key handle is not passed on, so a test that cares which key was used reads it from the
    // recorded call.
    static CK_RV call(CK_SESSION_HANDLE, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE)
    {
        return CFakePkcs11::instance().signInit(pMechanism);
    }
};

template <> struct Behaviour<&CK_FUNCTION_LIST::C_Sign>
{
    static CK_RV call(CK_SESSION_HANDLE, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                      CK_ULONG_PTR pulSignatureLen)
    {
        return CFakePkcs11::instance().sign(pData, ulDataLen, pSignature, pulSignatureLen);
    }
};

template <> struct Behaviour<&CK_FUNCTION_LIST::C_GetFunctionList>
{
    // Defined further down, because its body names the exports that the macro has yet to define.
    static CK_RV call(CK_FUNCTION_LIST_PTR_PTR ppFunctionList);
};

} // namespace

// The arguments parameter keeps its own parentheses, so "words arguments" expands to a call such
// as words(hSession, pPin). Recording comes first: a scripted answer returns before any work is
// done. Otherwise the behaviour runs while the argument of outcome is evaluated, so its effects
// remain even when outcome replaces its result.
#define FAKE_ENTRY(name, parameters, arguments)                                                              \
    FAKE_EXPORT CK_RV name parameters                                                                        \
    {                                                                                                        \
        CK_RV rv = CKR_OK;                                                                                   \
        if (CFakePkcs11::instance().record(#name, words arguments, rv))                                      \
            return rv;                                                                                       \
        return CFakePkcs11::instance().outcome(#name, Behaviour<&CK_FUNCTION_LIST::name>::call arguments);   \
    }
CK_FUNCTION_ARGUMENT_ENTRIES(FAKE_ENTRY)
#undef FAKE_ENTRY

namespace
{

// One writable table for the process, filled once, as a provider keeps it.
CK_RV Behaviour<&CK_FUNCTION_LIST::C_GetFunctionList>::call(CK_FUNCTION_LIST_PTR_PTR ppFunctionList)
{
    if (ppFunctionList == nullptr)
        return CKR_ARGUMENTS_BAD;
    // Later calls leave the table alone, so an entry that a caller has overwritten stays
    // overwritten.
    static bool filled = false;
    if (!filled)
    {
        gFunctionList.version.major = 2;
        gFunctionList.version.minor = 20;
// The left side is the table member and the right side the export of the same name, so a call
// through the table is recorded just like a call by symbol.
#define FAKE_FILL(name, parameters) gFunctionList.name = name;
        CK_FUNCTION_LIST_ENTRIES(FAKE_FILL)
#undef FAKE_FILL
        filled = true;
    }
    *ppFunctionList = &gFunctionList;
    return CKR_OK;
}

} // namespace

// The name must stay equal to the string in FAKE_PKCS11_CONTROL, which is what a loader looks up.
// The caller does not own the result, and the interface's protected destructor keeps it from being
// deleted.
FAKE_EXPORT p11fake::IFakePkcs11* FakePkcs11_Control()
{
    return &CFakePkcs11::instance();
}
