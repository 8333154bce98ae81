#ifndef VELKA_CREADERCONFIGURATION_H
#define VELKA_CREADERCONFIGURATION_H

#include "Toolbox/CString.h"

// A reader rule: a fragment of the PC/SC reader name, the PIN-entry reader
// module for it and whether it is contactless.
class CReaderConfiguration
{
public:
    CReaderConfiguration(const CString& name, const CString& library, short contactLess);
    virtual ~CReaderConfiguration();

    const CString& getName() const { return m_name; }
    const CString& getLibrary() const { return m_library; }
    bool isContactLess() const { return m_contactLess != 0; }

private:
    CString m_name;
    CString m_library;
    short m_contactLess;
};

#endif
