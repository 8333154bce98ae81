#ifndef VELKA_CPINOBJECT_H
#define VELKA_CPINOBJECT_H

#include "Toolbox/CString.h"

class CBuffer;
class PinHolder;

// One PIN a module remembers, under the name it verified it with. The
// value lives encrypted in a PinHolder; the caller's clear bytes are wiped.
class CPinObject
{
public:
    CPinObject();
    explicit CPinObject(const CString& type);
    virtual ~CPinObject();

    // Replaces the value and overwrites the caller's bytes with zeros.
    virtual void setValue(unsigned char* bytes, unsigned int length);
    virtual CString getType();
    // The clear value; empty when none was set.
    virtual void getValue(CBuffer& out);

private:
    CPinObject(const CPinObject&) = delete;
    CPinObject& operator=(const CPinObject&) = delete;

    CString m_type;
    PinHolder* m_value;
};

#endif
