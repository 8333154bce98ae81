/*
 * Plain holder that takes its three values at construction without checking them.
 */
#include "Toolbox/CReaderConfiguration.h"

CReaderConfiguration::CReaderConfiguration(const CString& name, const CString& library, short contactLess)
    : m_name(name), m_library(library), m_contactLess(contactLess)
{
}

CReaderConfiguration::~CReaderConfiguration() {}
