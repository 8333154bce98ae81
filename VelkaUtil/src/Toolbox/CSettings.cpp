/*
 * Owns the cards, parameters, readers and rejected cards of a configuration and answers lookups on
 * them. The add methods hand each object to a map through addOnce, where the first entry under a
 * key stays. Cards are matched by ATR and readers by a fragment of their name; where several
 * entries match, the first in map order wins. getFirstCandidate and getNextCandidate share the
 * position m_candidate, so an object supports one candidate walk at a time.
 */
#include "Toolbox/CSettings.h"

namespace
{

template <typename Map> void deleteAll(Map& map)
{
    for (auto& entry : map)
        delete entry.second;
    // The pointers dangle after the loop, so the entries go too and the map can be filled again.
    map.clear();
}

template <typename Map, typename T> void addOnce(Map& map, const CString& key, T* value)
{
    if (value == nullptr)
        return;
    // On a duplicate key the new object is freed, so its pointer must not be used after the call.
    if (!map.emplace(std::string(key), value).second)
        delete value;
}

} // namespace

CSettings::CSettings() : m_candidate(m_cards.end()) {}

CSettings::~CSettings()
{
    clear();
}

void CSettings::clear()
{
    deleteAll(m_cards);
    deleteAll(m_parameters);
    deleteAll(m_readers);
    deleteAll(m_rejected);
    // Emptying m_cards invalidates the old position; with end(), getNextCandidate returns null
    // until a new walk starts.
    m_candidate = m_cards.end();
}

void CSettings::addCard(CSmartCardConfiguration* card)
{
    // Checked here because getName is called before addOnce could test for null.
    if (card != nullptr)
        addOnce(m_cards, card->getName(), card);
}

void CSettings::addParameter(CParameterConfiguration* parameter)
{
    if (parameter != nullptr)
        addOnce(m_parameters, parameter->getName(), parameter);
}

void CSettings::addReader(const CString& key, CReaderConfiguration* reader)
{
    addOnce(m_readers, key, reader);
}

void CSettings::addRejectedCard(CSmartCardConfiguration* card)
{
    if (card != nullptr)
        addOnce(m_rejected, card->getName(), card);
}

CString CSettings::getAttributeValue(const CString& parameter, const CString& attribute,
                                     const CString& defaultValue)
{
    CParameterConfiguration* p = getParameter(parameter);
    if (p == nullptr)
        return defaultValue;
    CAttributeConfiguration* a = p->getAttribute(attribute);
    // The default stands in only for a missing parameter or attribute; an attribute that exists
    // supplies its own value, even an empty one.
    return a == nullptr ? defaultValue : a->getValue();
}

short CSettings::getAttributeValueToBool(const CString& parameter, const CString& attribute,
                                         const short& defaultValue)
{
    // A missing attribute comes back empty and, like any text other than "1" or "0", such as
    // "true", ends in defaultValue.
    CString value = getAttributeValue(parameter, attribute, CString());
    if (value == "1")
        return 1;
    if (value == "0")
        return 0;
    return defaultValue;
}

CString CSettings::getCardModuleName(const CString& cardAtr)
{
    for (auto& entry : m_cards)
    {
        if (entry.second->isAtrMatch(cardAtr))
            return entry.second->getModule();
    }
    return CString();
}

CParameterConfiguration* CSettings::getParameter(const CString& name)
{
    auto it = m_parameters.find(std::string(name));
    return it == m_parameters.end() ? nullptr : it->second;
}

CString CSettings::getReaderModuleName(const CString& readerName)
{
    CString reader(readerName);
    // Both sides are lowered so that case does not matter: the fragment "Pad" is found in "PINPAD
    // 01".
    reader.MakeLower();
    for (auto& entry : m_readers)
    {
        CString fragment(entry.second->getName());
        fragment.MakeLower();
        if (reader.Find(fragment) != -1)
            return entry.second->getLibrary();
    }
    return CString();
}

bool CSettings::isContactLessReader(const CString& readerName)
{
    for (auto& entry : m_readers)
    {
        // The first rule whose fragment occurs decides, even when its answer is false; later rules
        // are not consulted.
        if (readerName.Find(entry.second->getName()) != -1)
            return entry.second->isContactLess();
    }
    return false;
}

CSmartCardConfiguration* CSettings::getFirstCandidate(const CString& cardAtr)
{
    m_candidate = m_cards.begin();
    return getNextCandidate(cardAtr);
}

CSmartCardConfiguration* CSettings::getNextCandidate(const CString& cardAtr)
{
    while (m_candidate != m_cards.end())
    {
        CSmartCardConfiguration* card = m_candidate->second;
        // Moves on before the test, so the next call resumes behind a returned card instead of
        // finding it again.
        ++m_candidate;
        if (card->isAtrMatch(cardAtr))
            return card;
    }
    return nullptr;
}

bool CSettings::isRejectedCard(const CString& cardAtr)
{
    for (auto& entry : m_rejected)
    {
        if (entry.second->isAtrMatch(cardAtr))
            return true;
    }
    return false;
}
