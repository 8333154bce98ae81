/*
 * Holds the attributes of one card entry by name and decides whether a card's ATR fits it. The
 * entry owns its attribute objects and deletes them with itself. The named getters are lookups in
 * that map, and an absent attribute reads as empty text except where a default is given.
 * isAtrMatch builds on getATR and getATRMask.
 */
#include "Toolbox/CSmartCardConfiguration.h"

#include "Toolbox/CBuffer.h"

CSmartCardConfiguration::CSmartCardConfiguration(const CString& name) : m_name(name) {}

CSmartCardConfiguration::~CSmartCardConfiguration()
{
    for (auto& entry : m_attributes)
        delete entry.second;
}

void CSmartCardConfiguration::insertElement(const CString& name, CAttributeConfiguration* attribute)
{
    if (attribute == nullptr)
        return;
    // When the name is taken, emplace stores nothing, so the refused object must be deleted here
    // or it would leak.
    if (!m_attributes.emplace(std::string(name), attribute).second)
        delete attribute;
}

CString CSmartCardConfiguration::getAttribute(const CString& name) const
{
    auto it = m_attributes.find(std::string(name));
    return it == m_attributes.end() ? CString() : it->second->getValue();
}

CString CSmartCardConfiguration::getATR() const
{
    return getAttribute("ATR");
}

CString CSmartCardConfiguration::getATRMask() const
{
    return getAttribute("ATRMask");
}

CString CSmartCardConfiguration::getAid() const
{
    return getAttribute("Aid");
}

CString CSmartCardConfiguration::getCardManagerAid() const
{
    if (m_attributes.find("CardManagerAid") == m_attributes.end())
        return CString("A0000000030000");
    return getAttribute("CardManagerAid");
}

CString CSmartCardConfiguration::getModule() const
{
    return getAttribute("Library");
}

bool CSmartCardConfiguration::isSpecificSerialNumber() const
{
    auto it = m_attributes.find("SpecificSerialNumber");
    return it != m_attributes.end() && it->second->getValue() == "0";
}

bool CSmartCardConfiguration::isAtrMatch(const CString& cardAtr)
{
    // Both texts must be present, otherwise the entry matches no card.
    CString atrText = getATR();
    CString maskText = getATRMask();
    if (atrText.GetLength() == 0 || maskText.GetLength() == 0)
        return false;

    CBuffer atr;
    CBuffer mask;
    CBuffer card;
    atr.SetBuffer(atrText, true);
    mask.SetBuffer(maskText, true);
    card.SetBuffer(cardAtr, true);

    int n = atr.GetLength();
    // A mask text that yields no bytes becomes all ones, so every bit is compared.
    if (mask.GetLength() == 0)
        mask.SetBuffer(n, 0xFF);
    if (mask.GetLength() < n)
        n = mask.GetLength();
    if (n == 0)
        return true;
    // A card ATR shorter than the compared length is another card.
    if (card.GetLength() == 0 || card.GetLength() < n)
        return false;

    const unsigned char* a = atr.GetLPBYTE();
    const unsigned char* m = mask.GetLPBYTE();
    const unsigned char* c = card.GetLPBYTE();
    for (int i = 0; i < n; ++i)
    {
        // Bits cleared in the mask are ignored: with mask F0, card byte 3F matches 3B because both
        // give 30.
        if ((c[i] & m[i]) != (a[i] & m[i]))
            return false;
    }
    return true;
}
