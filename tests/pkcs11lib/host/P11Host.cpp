// A PKCS#11 application for the trace tests: loads the provider given on
// its command line, runs one scenario and unloads it. It prints the values
// the tests cannot know in advance (its process id, the PIN's address).
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "Cryptoki/CryptokiTypes.h"
#include "Cryptoki/CryptokiVendor.h"

namespace
{

typedef CK_RV (*GetFunctionListFn)(CK_FUNCTION_LIST_PTR_PTR);
// The type comes from the header's declaration through decltype, which never evaluates its
// operand, so the host needs no symbol for it at link time. The function itself is fetched with
// dlsym in main.
typedef decltype(&C_ChangeAuthenticator) ChangeAuthenticatorFn;

unsigned long number(const void* pointer)
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer));
}

// Return values are ignored throughout, so a call that fails does not stop those after it. No
// session is opened: the handles 7 and 9 are plain numbers the provider never gave out.
void runCalls(CK_FUNCTION_LIST* f, ChangeAuthenticatorFn changeAuthenticator)
{
    CK_BYTE pin[] = "8642135790";
    CK_BYTE oldPin[] = "13572468";
    CK_BYTE newPin[] = "97531246";
    CK_BYTE soPin[] = "24681357";
    CK_BYTE label[] = "label";
    // At least eight upper-case digits, longer addresses in full. The same array goes to C_Login
    // and C_ChangeAuthenticator, so one printed address serves both calls.
    printf("pin=%.8lX\n", number(pin));

    f->C_Initialize(nullptr);
    CK_INFO info;
    f->C_GetInfo(&info);
    f->C_GetFunctionList(nullptr);
    CK_ULONG count = 0;
    f->C_GetSlotList(CK_FALSE, nullptr, &count);
    f->C_Login(7, CKU_USER, pin, 10);
    f->C_SetPIN(7, oldPin, 8, newPin, 8);
    f->C_InitPIN(7, newPin, 8);
    f->C_InitToken(12, soPin, 8, label);
    changeAuthenticator(7, CK_AUTHENTICATOR_UNBLOCK, CKU_SIGNATURE_PUK, soPin, 8, CKU_SIGNATURE_PIN, pin, 10);
    f->C_GetObjectSize(7, 9, nullptr);
    f->C_SeedRandom(7, nullptr, 0);
    f->C_GetMechanismInfo(0, CKM_RSA_PKCS, nullptr);

    CK_MECHANISM mechanism = {CKM_SHA256, nullptr, 0};
    f->C_DigestInit(7, &mechanism);
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    char signLabel[] = "sign";
    CK_BBOOL always = CK_TRUE;
    CK_ATTRIBUTE match[] = {{CKA_CLASS, &keyClass, sizeof(keyClass)},
                            {CKA_LABEL, signLabel, 4},
                            {CKA_ALWAYS_AUTHENTICATE, &always, sizeof(always)}};
    f->C_FindObjectsInit(7, match, 3);
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    char secret[] = "SECRETKEYBYTES!!";
    // The string has 16 characters and the length given is 16, so its terminator is not part of
    // the key value.
    CK_ATTRIBUTE create[] = {{CKA_CLASS, &secretClass, sizeof(secretClass)}, {CKA_VALUE, secret, 16}};
    CK_OBJECT_HANDLE object = 0;
    f->C_CreateObject(7, create, 2, &object);
    f->C_Finalize(nullptr);
}

// Output buffers the library must not read before it fills them: one
// holding a marker, one the process may neither read nor write, declared
// far larger than it is. Then an input length above INT_MAX. Prints each
// call's result.
void runOutputs(CK_FUNCTION_LIST* f)
{
    // An access to a PROT_NONE page raises SIGSEGV, so a library that reads the buffer too early
    // ends the process instead of passing unnoticed.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return;
    char marker[] = "OUTPUTMARKER";
    f->C_Initialize(nullptr);
    CK_ATTRIBUTE wanted[] = {{CKA_LABEL, marker, 12}, {CKA_VALUE, page, 1 << 20}};
    printf("get=%lx\n", static_cast<unsigned long>(f->C_GetAttributeValue(7, 9, wanted, 2)));
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    // The cast has to come before the shift, since 1 << 40 does not fit an int. The length of 2^40
    // bytes is declared over the same 4096-byte page, so trying to copy the value would fault at
    // its first byte.
    CK_ATTRIBUTE create[] = {{CKA_CLASS, &dataClass, sizeof(dataClass)},
                             {CKA_VALUE, page, static_cast<CK_ULONG>(1) << 40}};
    CK_OBJECT_HANDLE object = 0;
    printf("create=%lx\n", static_cast<unsigned long>(f->C_CreateObject(7, create, 2, &object)));
    f->C_Finalize(nullptr);
    munmap(page, 4096);
}

// Lock callbacks of an application that lets an exception go on demand.
bool g_throwing = false;
// One static mutex serves every creation request, which is why destroyMutex has nothing to
// release. Two mutexes asked for by the provider would be the same one.
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
CK_RV createMutex(CK_VOID_PTR_PTR mutex)
{
    *mutex = &g_mutex;
    return CKR_OK;
}
CK_RV destroyMutex(CK_VOID_PTR)
{
    return CKR_OK;
}
// The throw comes before the lock is taken, so the mutex is not held when the exception leaves and
// a later call can lock it.
CK_RV lockMutex(CK_VOID_PTR mutex)
{
    if (g_throwing)
        throw std::bad_alloc();
    return pthread_mutex_lock(static_cast<pthread_mutex_t*>(mutex)) == 0 ? CKR_OK : CKR_MUTEX_BAD;
}
CK_RV unlockMutex(CK_VOID_PTR mutex)
{
    return pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex)) == 0 ? CKR_OK : CKR_MUTEX_BAD;
}

// The switch is on only around C_GetInfo: the provider is initialised and finalised with callbacks
// that behave. The printed value is what the export returned after its lock callback threw.
void runThrow(CK_FUNCTION_LIST* f)
{
    CK_C_INITIALIZE_ARGS args = {createMutex, destroyMutex, lockMutex, unlockMutex, 0, nullptr};
    f->C_Initialize(&args);
    g_throwing = true;
    CK_INFO info;
    printf("rv=%lX\n", f->C_GetInfo(&info));
    g_throwing = false;
    f->C_Finalize(nullptr);
}

} // namespace

// Each failure has its own exit code: 2 for usage, 3 when the provider does not load, 4 when an
// entry point or the function list is missing, 5 when unloading fails. The result of the scenario
// itself does not change the code.
int main(int argc, char** argv)
{
    if (argc < 3)
    {
        fprintf(stderr, "usage: %s <provider> calls|outputs|nofinalize|throw|load\n", argv[0]);
        return 2;
    }
    printf("pid=%x\n", static_cast<unsigned int>(getpid()));
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    GetFunctionListFn getList = reinterpret_cast<GetFunctionListFn>(dlsym(library, "C_GetFunctionList"));
    ChangeAuthenticatorFn changeAuthenticator =
        reinterpret_cast<ChangeAuthenticatorFn>(dlsym(library, "C_ChangeAuthenticator"));
    CK_FUNCTION_LIST* f = nullptr;
    if (getList == nullptr || changeAuthenticator == nullptr || getList(&f) != CKR_OK)
        return 4;

    // The word load has no branch of its own: like any unlisted word it runs no scenario, and the
    // provider is just loaded and unloaded.
    if (strcmp(argv[2], "calls") == 0)
        runCalls(f, changeAuthenticator);
    else if (strcmp(argv[2], "outputs") == 0)
        runOutputs(f);
    else if (strcmp(argv[2], "nofinalize") == 0)
        f->C_Initialize(nullptr);
    else if (strcmp(argv[2], "throw") == 0)
        runThrow(f);
    // A piped stdout is buffered in full, so the lines are pushed out before dlclose runs the
    // library's unload code; a crash there would otherwise lose them.
    fflush(stdout);
    return dlclose(library) == 0 ? 0 : 5;
}
