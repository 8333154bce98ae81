#ifndef VELKA_TEST_CFAKEMODULEIMAGE_H
#define VELKA_TEST_CFAKEMODULEIMAGE_H

#include <dlfcn.h>

#include <string>

#include "pkcs11fake/IFakePkcs11.h"

namespace p11fake
{

// The fake module held open by the test (so its script outlives every
// dlclose of the code under test) and its control, reset.
class CFakeModuleImage
{
public:
    explicit CFakeModuleImage(const char* path)
    {
        m_image = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (m_image == nullptr)
        {
            const char* error = dlerror();
            m_error = error != nullptr ? error : path;
            return;
        }
        auto control = reinterpret_cast<FakePkcs11Control>(dlsym(m_image, FAKE_PKCS11_CONTROL));
        m_fake = control != nullptr ? control() : nullptr;
        if (m_fake != nullptr)
            m_fake->reset();
        else
            m_error = "no " FAKE_PKCS11_CONTROL;
    }
    ~CFakeModuleImage()
    {
        if (m_image != nullptr)
            dlclose(m_image);
    }
    CFakeModuleImage(const CFakeModuleImage&) = delete;
    CFakeModuleImage& operator=(const CFakeModuleImage&) = delete;

    // Null when the module could not be opened; error() says why.
    IFakePkcs11* fake() const { return m_fake; }
    const std::string& error() const { return m_error; }

private:
    void* m_image = nullptr;
    IFakePkcs11* m_fake = nullptr;
    std::string m_error;
};

// A token certificate and a private key as the host looks for them.
inline Object certificateObject(CK_SLOT_ID slot, const Bytes& id, const Bytes& value)
{
    return Object{slot,
                  {{CKA_CLASS, valueOf<CK_OBJECT_CLASS>(CKO_CERTIFICATE)},
                   {CKA_TOKEN, valueOf<CK_BBOOL>(CK_TRUE)},
                   {CKA_ID, id},
                   {CKA_VALUE, value}}};
}

inline Object privateKeyObject(CK_SLOT_ID slot, const Bytes& id, CK_KEY_TYPE type)
{
    return Object{slot,
                  {{CKA_CLASS, valueOf<CK_OBJECT_CLASS>(CKO_PRIVATE_KEY)},
                   {CKA_TOKEN, valueOf<CK_BBOOL>(CK_TRUE)},
                   {CKA_ID, id},
                   {CKA_KEY_TYPE, valueOf<CK_KEY_TYPE>(type)}}};
}

} // namespace p11fake

#endif
