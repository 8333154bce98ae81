/*
 * Holds a name and value fixed at construction; the getters return references, which stay valid
 * only while the object lives and is not assigned.
 */
#ifndef VELKA_CATTRIBUTECONFIGURATION_H
#define VELKA_CATTRIBUTECONFIGURATION_H

#include "Toolbox/CString.h"

// One XML attribute of a settings element.
class CAttributeConfiguration
{
public:
    CAttributeConfiguration(const CString& name, const CString& value);
    virtual ~CAttributeConfiguration();

    const CString& getName() const { return m_name; }
    const CString& getValue() const { return m_value; }

private:
    CString m_name;
    CString m_value;
};

#endif
