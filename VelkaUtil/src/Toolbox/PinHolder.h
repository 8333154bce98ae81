#ifndef VELKA_PINHOLDER_H
#define VELKA_PINHOLDER_H

#include <wchar.h>

#include "Toolbox/CharArray.h"
#include "Toolbox/WinTypes.h"

typedef BOOL (*PFN_PROTECT_MEMORY)(void* data, unsigned int size, unsigned int flags);

// AES-256-CBC in place under this image's key and vector, drawn once from
// the OpenSSL random source. The size must be a multiple of 16. Both fail
// (0) when the random source could not give the key.
BOOL AesProtectMemory(void* data, unsigned int size, unsigned int flags);
BOOL AesUnprotectMemory(void* data, unsigned int size, unsigned int flags);

// One PIN, password or pairing code, encrypted at rest in a fixed buffer and
// decrypted only while it is copied out.
class PinHolder
{
public:
    static const unsigned int kBufferSize = 1024;

    PinHolder();
    explicit PinHolder(const char* value);
    PinHolder(const char* value, unsigned int length);
    PinHolder(unsigned char* value, unsigned int length);
    explicit PinHolder(const wchar_t* value);
    PinHolder(const wchar_t* value, unsigned int count);
    PinHolder(const PinHolder& other);
    PinHolder& operator=(const PinHolder& other);
    ~PinHolder();

    bool Initialize();

    // Store in clear (the caller protects afterwards).
    void CopyClearValue(const char* value, unsigned int length);
    void CopyClearValue(const wchar_t* value, unsigned int count);

    void UpdatePin(const wchar_t* value);
    void UpdatePin(const wchar_t* value, unsigned int count);
    void UpdatePin(unsigned char* value, unsigned int length);
    void AddChar(wchar_t ch);

    void GetPin(CharArray& out) const;
    unsigned int GetLength() const { return m_dwLength; }
    bool isOK() const { return m_bUsable; }

    // 0 on success, 0x80004005 on failure.
    unsigned int Protect() const;
    unsigned int Unprotect() const;
    void Clear();

protected:
    unsigned char* m_pbBuffer;
    unsigned int m_dwLength;
    bool m_bUsable;
    PFN_PROTECT_MEMORY m_pfnProtect;
    PFN_PROTECT_MEMORY m_pfnUnprotect;

private:
    void setUp();
    void seal();
    void wipeBuffer();
};

#endif
