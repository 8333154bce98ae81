#ifndef VELKA_CTEMPLATE_H
#define VELKA_CTEMPLATE_H

#include <map>

#include "Objects/CAttribute.h"

// Attribute store of an object, ordered by type, at most one attribute per
// type; also the form in which PKCS#11 attribute lists enter the core. The
// template owns its attributes and keeps one iteration cursor.
class CTemplate
{
public:
    CTemplate();
    CTemplate(const CK_ATTRIBUTE* list, int count);
    CTemplate(CTemplate& other);
    explicit CTemplate(CTemplate* other);
    virtual ~CTemplate();

    CTemplate& operator=(const CTemplate&) = delete;

    CAttribute* getFirstAttribute();
    CAttribute* getNextAttribute();
    CAttribute* getAttribute(unsigned int type);
    bool isAttributePresent(unsigned int type) const;
    int getCount() const;

    void setAttribute(const CAttribute& attribute);
    void setAttributes(CTemplate& other);
    void setTemplate(const CK_ATTRIBUTE* list, int count);

    void setString(unsigned int type, const CString& text);
    void setBuffer(unsigned int type, const CBuffer& buffer);
    void setInteger(unsigned int type, unsigned long value);
    void setDate(unsigned int type, _CRYPTO_DATE date);
    void setBool(unsigned int type, short value);

private:
    typedef std::map<unsigned int, CAttribute*> AttributeMap;

    void copyFrom(CTemplate& other);

    AttributeMap m_attributes;
    AttributeMap::iterator m_cursor;
};

#endif
