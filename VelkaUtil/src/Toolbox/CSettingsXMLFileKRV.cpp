/*
 * Fills the card map from a document whose root is MiddlewareKRV, using the loading step and
 * readCard of the base class but creating CSmartCardConfigurationKRV entries.
 */
#include "Toolbox/CSettingsXMLFileKRV.h"

#include <tinyxml.h>

#include "Toolbox/CSmartCardConfigurationKRV.h"

CSettingsXMLFileKRV::CSettingsXMLFileKRV() {}

CSettingsXMLFileKRV::~CSettingsXMLFileKRV() {}

int CSettingsXMLFileKRV::parseFile()
{
    clear();
    if (m_pDocument == nullptr)
        return 0;
    TiXmlElement* root = m_pDocument->FirstChildElement("MiddlewareKRV");
    TiXmlElement* cards = root != nullptr ? root->FirstChildElement("SmartCard") : nullptr;
    // SmartCard is mandatory here, while the base class parses without it.
    if (cards == nullptr)
        return 0;
    for (TiXmlElement* e = cards->FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
        addCard(readCard(e, new CSmartCardConfigurationKRV(e->Value())));
    m_candidate = m_cards.begin();
    return 1;
}
