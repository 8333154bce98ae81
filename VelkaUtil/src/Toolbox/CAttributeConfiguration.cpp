/*
 * Stores the name and value that the inline getters hand out.
 */
#include "Toolbox/CAttributeConfiguration.h"

CAttributeConfiguration::CAttributeConfiguration(const CString& name, const CString& value)
    : m_name(name), m_value(value)
{
}

CAttributeConfiguration::~CAttributeConfiguration() {}
