/* A C application that gives the provider its own mutex callbacks, lists
 * the slots, finalises, declares its callbacks dead (as a host that unloads
 * its own code would) and unloads the library. Exit 0 when no callback ran
 * after C_Finalize and every mutex made was destroyed; the counts are
 * printed either way. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include "Cryptoki/CryptokiTypes.h"

static int g_dead = 0;
static int g_calledDead = 0;
static int g_created = 0;
static int g_destroyed = 0;

static void check(void)
{
    if (g_dead)
        ++g_calledDead;
}

static CK_RV createMutex(CK_VOID_PTR_PTR mutex)
{
    check();
    pthread_mutex_t* block = malloc(sizeof(pthread_mutex_t));
    if (block == NULL || pthread_mutex_init(block, NULL) != 0)
    {
        free(block);
        return CKR_HOST_MEMORY;
    }
    ++g_created;
    *mutex = block;
    return CKR_OK;
}

static CK_RV destroyMutex(CK_VOID_PTR mutex)
{
    check();
    ++g_destroyed;
    pthread_mutex_destroy((pthread_mutex_t*)mutex);
    free(mutex);
    return CKR_OK;
}

static CK_RV lockMutex(CK_VOID_PTR mutex)
{
    check();
    return pthread_mutex_lock((pthread_mutex_t*)mutex) == 0 ? CKR_OK : CKR_MUTEX_BAD;
}

static CK_RV unlockMutex(CK_VOID_PTR mutex)
{
    check();
    return pthread_mutex_unlock((pthread_mutex_t*)mutex) == 0 ? CKR_OK : CKR_MUTEX_BAD;
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: %s provider\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL)
    {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    CK_RV(*getList)
    (CK_FUNCTION_LIST_PTR*) = (CK_RV(*)(CK_FUNCTION_LIST_PTR*))dlsym(library, "C_GetFunctionList");
    CK_FUNCTION_LIST_PTR f = NULL;
    if (getList == NULL || getList(&f) != CKR_OK)
        return 2;

    CK_C_INITIALIZE_ARGS args = {createMutex, destroyMutex, lockMutex, unlockMutex, 0, NULL};
    CK_RV rv = f->C_Initialize(&args);
    CK_ULONG count = 0;
    if (rv == CKR_OK)
        rv = f->C_GetSlotList(CK_FALSE, NULL, &count);
    if (rv == CKR_OK)
        rv = f->C_Finalize(NULL);
    g_dead = 1;
    dlclose(library);

    printf("rv=0x%lX created=%d destroyed=%d after-finalize=%d\n", rv, g_created, g_destroyed, g_calledDead);
    return rv == CKR_OK && g_created > 0 && g_created == g_destroyed && g_calledDead == 0 ? 0 : 1;
}
