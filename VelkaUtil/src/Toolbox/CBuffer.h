/*
 * Declares an owning byte buffer that other types extend, with virtual access so that a subclass
 * can change how bytes are held or read. Copies are deep, and changing the length moves the
 * content to new storage.
 */
#ifndef VELKA_CBUFFER_H
#define VELKA_CBUFFER_H

#include <vector>

#include "Toolbox/CString.h"

// Growable byte buffer; storage is wiped before it is released.
class CBuffer
{
public:
    CBuffer();
    explicit CBuffer(int length);
    CBuffer(const unsigned char* bytes, int length);
    // Explicit, so a string is not silently parsed as hex where a buffer is expected.
    explicit CBuffer(const CString& hexText);
    CBuffer(const CBuffer& other);
    virtual ~CBuffer();

    virtual void SetBuffer(const CString& text, bool isHex);
    virtual void SetBuffer(unsigned char* bytes, int length);
    virtual void SetBuffer(std::vector<unsigned char> bytes);
    virtual void SetBuffer(const CBuffer& other);
    virtual void SetLength(int length);
    virtual void SetBuffer(int count, unsigned char value);
    virtual void Empty();
    virtual int GetLength() const;
    // Points into the buffer itself and is null when empty. The caller must not free it, and it
    // goes stale once the storage is replaced.
    virtual unsigned char* GetLPBYTE() const;
    virtual std::vector<unsigned char> GetVector() const;
    virtual CString GetString(short spaced = 0) const;
    virtual int Compare(CBuffer& other);
    virtual void removeExtraBytes();
    virtual CBuffer& operator=(const CBuffer& other);
    virtual CBuffer& operator=(unsigned char value);
    virtual CBuffer& operator+=(const CBuffer& other);
    virtual CBuffer& operator+=(unsigned char value);
    virtual unsigned char operator[](int index) const;
    virtual unsigned char& operator[](int index);

private:
    void release();
    void adopt(unsigned char* bytes, int length);

    // Owned array from new[]; null exactly when m_length is 0.
    unsigned char* m_bytes;
    int m_length;
    // Target of out-of-range writes on a buffer that holds no byte 0.
    unsigned char m_scratch;
};

CBuffer operator+(const CBuffer& left, const CBuffer& right);

#endif
