// The forwarding wrapper: opens the core provider by its one compiled path
// and hands every Cryptoki call to the core's function of the same name,
// with the second-PIN slots taken out of the slot lists.
#include "QelPKCS11Wrapper.h"

#include <dlfcn.h>
#include <string.h>

#include "CryptokiArgumentEntries.h"
#include "DllHandler.h"
#include "SlotListFilter.h"
#include "Toolbox/VelkaPlatform.h"

// Test builds name another core; nothing at run time can.
#ifndef VELKA_WRAPPER_CORE_PATH
#define VELKA_WRAPPER_CORE_PATH VELKA_LIB_DIR "/libQelCryptoki" VELKA_LIB_SUFFIX
#endif

namespace
{

constexpr char kCorePath[] = VELKA_WRAPPER_CORE_PATH;
static_assert(kCorePath[0] == '/', "the core is opened by its absolute path only");

// CKR_OK when the core is open and has the function; a missing core or a
// missing name is answered, never jumped through.
template <typename Function> CK_RV checkBound(Function function)
{
    if (hModule == nullptr)
        return CKR_GENERAL_ERROR;
    return function == nullptr ? CKR_FUNCTION_NOT_SUPPORTED : CKR_OK;
}

// Every function but the two below: the core's answer, arguments unchanged.
template <auto Member> struct Entry
{
    template <typename... Arguments> static CK_RV call(Arguments... arguments)
    {
        auto function = gCore.*Member;
        const CK_RV rv = checkBound(function);
        if (rv != CKR_OK)
            return rv;
        return function(arguments...);
    }
};

template <> struct Entry<&CK_FUNCTION_LIST::C_GetSlotList>
{
    static CK_RV call(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount)
    {
        CK_RV rv = checkBound(gCore.C_GetSlotList);
        if (rv == CKR_OK)
            rv = checkBound(gCore.C_GetTokenInfo);
        if (rv != CKR_OK)
            return rv;
        return filterSlotList(gCore, tokenPresent, pSlotList, pulCount);
    }
};

template <> struct Entry<&CK_FUNCTION_LIST::C_GetFunctionList>
{
    static CK_RV call(CK_FUNCTION_LIST_PTR_PTR ppFunctionList);
};

} // namespace

void* hModule = nullptr;
CK_FUNCTION_LIST gCore;

#define WRAPPER_FORWARD(name, parameters, arguments)                                                         \
    WRAPPER_EXPORT CK_RV name parameters                                                                     \
    {                                                                                                        \
        return Entry<&CK_FUNCTION_LIST::name>::call arguments;                                               \
    }
CK_FUNCTION_ARGUMENT_ENTRIES(WRAPPER_FORWARD)
#undef WRAPPER_FORWARD

namespace
{

// The core's own process-wide table, changed in place: every holder of it
// in the process gets the filtered slot list.
CK_RV Entry<&CK_FUNCTION_LIST::C_GetFunctionList>::call(CK_FUNCTION_LIST_PTR_PTR ppFunctionList)
{
    const CK_RV rv = checkBound(gCore.C_GetFunctionList);
    if (rv != CKR_OK)
        return rv;
    const CK_RV answer = gCore.C_GetFunctionList(ppFunctionList);
    if (answer == CKR_OK && ppFunctionList != nullptr && *ppFunctionList != nullptr)
        (*ppFunctionList)->C_GetSlotList = C_GetSlotList;
    return answer;
}

} // namespace

void DllInit()
{
    memset(&gCore, 0, sizeof(gCore));
    hModule = dlopen(kCorePath, RTLD_LOCAL | RTLD_NOW);
    if (hModule == nullptr)
        return;
#define WRAPPER_BIND(name, parameters)                                                                       \
    gCore.name = reinterpret_cast<decltype(gCore.name)>(dlsym(hModule, #name));
    CK_FUNCTION_LIST_ENTRIES(WRAPPER_BIND)
#undef WRAPPER_BIND
}

void DllExit()
{
    if (hModule == nullptr)
        return;
    memset(&gCore, 0, sizeof(gCore));
    dlclose(hModule);
    hModule = nullptr;
}

namespace
{

DllHandler gDllHandler;

} // namespace
