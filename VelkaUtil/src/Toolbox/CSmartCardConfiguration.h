#ifndef VELKA_CSMARTCARDCONFIGURATION_H
#define VELKA_CSMARTCARDCONFIGURATION_H

#include <map>
#include <string>

#include "Toolbox/CAttributeConfiguration.h"
#include "Toolbox/CString.h"

// A card entry of SmartCard (or FilterList): any attributes, of which ATR,
// ATRMask, Aid, CardManagerAid, Library and SpecificSerialNumber are read.
class CSmartCardConfiguration
{
public:
    typedef std::map<std::string, CAttributeConfiguration*> AttributeMap;

    explicit CSmartCardConfiguration(const CString& name);
    virtual ~CSmartCardConfiguration();

    // The card's ATR (hexadecimal text) against ATR under ATRMask.
    virtual bool isAtrMatch(const CString& cardAtr);

    // Takes ownership; an attribute already held under the name is kept.
    void insertElement(const CString& name, CAttributeConfiguration* attribute);

    const CString& getName() const { return m_name; }
    CString getAttribute(const CString& name) const;
    CString getATR() const;
    CString getATRMask() const;
    CString getAid() const;
    CString getCardManagerAid() const;
    CString getModule() const;
    bool isSpecificSerialNumber() const;

private:
    CSmartCardConfiguration(const CSmartCardConfiguration&) = delete;
    CSmartCardConfiguration& operator=(const CSmartCardConfiguration&) = delete;

    CString m_name;
    AttributeMap m_attributes;
};

#endif
