#ifndef VELKA_CPARAMETERCONFIGURATION_H
#define VELKA_CPARAMETERCONFIGURATION_H

#include <map>
#include <string>

#include "Toolbox/CAttributeConfiguration.h"
#include "Toolbox/CString.h"

// One child element of Configuration: a parameter and its attributes.
class CParameterConfiguration
{
public:
    typedef std::map<std::string, CAttributeConfiguration*> AttributeMap;

    explicit CParameterConfiguration(const CString& name);
    virtual ~CParameterConfiguration();

    const CString& getName() const { return m_name; }
    // Takes ownership; an attribute already held under the name is kept.
    void insertElement(const CString& name, CAttributeConfiguration* attribute);
    CAttributeConfiguration* getAttribute(const CString& name) const;
    const AttributeMap& getAttributes() const { return m_attributes; }

private:
    CParameterConfiguration(const CParameterConfiguration&) = delete;
    CParameterConfiguration& operator=(const CParameterConfiguration&) = delete;

    CString m_name;
    AttributeMap m_attributes;
};

#endif
