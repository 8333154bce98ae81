/*
 * Keeps a parameter's attributes in a map of owned pointers, which the destructor deletes.
 */
#include "Toolbox/CParameterConfiguration.h"

CParameterConfiguration::CParameterConfiguration(const CString& name) : m_name(name) {}

CParameterConfiguration::~CParameterConfiguration()
{
    for (auto& entry : m_attributes)
        delete entry.second;
}

void CParameterConfiguration::insertElement(const CString& name, CAttributeConfiguration* attribute)
{
    if (attribute == nullptr)
        return;
    // emplace changes nothing when the name is taken; the newcomer is then freed, so callers must
    // not use the pointer afterwards.
    if (!m_attributes.emplace(std::string(name), attribute).second)
        delete attribute;
}

CAttributeConfiguration* CParameterConfiguration::getAttribute(const CString& name) const
{
    auto it = m_attributes.find(std::string(name));
    return it == m_attributes.end() ? nullptr : it->second;
}
