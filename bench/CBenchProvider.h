// The provider image a benchmark drives: loaded with dlopen from the
// benchmark's host folder and unloaded again, so each load starts afresh.
#pragma once

#include <dlfcn.h>

#include "Cryptoki/CryptokiTypes.h"

class CBenchProvider
{
public:
    ~CBenchProvider() { unload(); }

    // The function list of the provider at path; false when it does not load.
    bool load(const char* path)
    {
        m_library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        auto getList =
            m_library != nullptr
                ? reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(dlsym(m_library, "C_GetFunctionList"))
                : nullptr;
        return getList != nullptr && getList(&f) == CKR_OK;
    }
    // C_Finalize when it was loaded, then the unload.
    void finalizeAndUnload()
    {
        if (f != nullptr)
            f->C_Finalize(nullptr);
        unload();
    }
    void unload()
    {
        if (m_library != nullptr)
            dlclose(m_library);
        m_library = nullptr;
        f = nullptr;
    }

    CK_FUNCTION_LIST* f = nullptr;

private:
    void* m_library = nullptr;
};
