/*
 * Stores the source position for the next trace line, cutting an overlong path and keeping null as
 * empty.
 */
#include "Toolbox/CLog.h"

#include <string.h>

CLog::CLog() : m_nSourceLine(0)
{
    m_szSourcePath[0] = '\0';
}

CLog::~CLog() {}

void CLog::setInfo(const char* sourcePath, int line)
{
    memset(m_szSourcePath, 0, sizeof(m_szSourcePath));
    if (sourcePath != nullptr)
        strncpy(m_szSourcePath, sourcePath, sizeof(m_szSourcePath) - 1);
    m_nSourceLine = line;
}
