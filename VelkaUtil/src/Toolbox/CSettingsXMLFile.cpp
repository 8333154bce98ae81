/*
 * Turns an XML settings file into the maps inherited from CSettings, in two steps that must run in
 * order. openConfigurationFile loads the document into m_pDocument, which this class owns and
 * replaces on each call. parseFile then empties the maps and refills them from that document,
 * handing each new object to an add method that takes ownership. Without a loaded document
 * parseFile returns 0.
 */
#include "Toolbox/CSettingsXMLFile.h"

#include <tinyxml.h>

CSettingsXMLFile::CSettingsXMLFile() : m_pDocument(nullptr) {}

CSettingsXMLFile::~CSettingsXMLFile()
{
    delete m_pDocument;
}

int CSettingsXMLFile::openConfigurationFile(const char* path)
{
    delete m_pDocument;
    m_pDocument = new TiXmlDocument();
    if (path == nullptr || !m_pDocument->LoadFile(path))
    {
        // Null after a failed load is what tells parseFile that there is nothing to read.
        delete m_pDocument;
        m_pDocument = nullptr;
        return 0;
    }
    return 1;
}

CSmartCardConfiguration* CSettingsXMLFile::readCard(TiXmlElement* element, CSmartCardConfiguration* card)
{
    for (TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next())
        card->insertElement(a->Name(), new CAttributeConfiguration(a->Name(), a->Value()));
    return card;
}

int CSettingsXMLFile::parseFile()
{
    clear();
    if (m_pDocument == nullptr)
        return 0;
    // Both elements are required, and the maps are already cleared here, so a wrong shape leaves
    // no earlier settings behind.
    TiXmlElement* root = m_pDocument->FirstChildElement("Middleware");
    TiXmlElement* configuration = root != nullptr ? root->FirstChildElement("Configuration") : nullptr;
    if (configuration == nullptr)
        return 0;

    for (TiXmlElement* e = configuration->FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
    {
        CParameterConfiguration* parameter = new CParameterConfiguration(e->Value());
        for (TiXmlAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next())
            parameter->insertElement(a->Name(), new CAttributeConfiguration(a->Name(), a->Value()));
        addParameter(parameter);
    }

    if (TiXmlElement* readers = root->FirstChildElement("Readers"))
    {
        for (TiXmlElement* e = readers->FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
        {
            // Taken by position, whatever the attributes are called.
            const char* values[3] = {"", "", ""};
            int i = 0;
            // Values "a", "b", "1" give a contactless reader. Missing ones stay "", so contactLess
            // becomes 0, and a fourth attribute is ignored.
            for (TiXmlAttribute* a = e->FirstAttribute(); a != nullptr && i < 3; a = a->Next())
                values[i++] = a->Value();
            short contactLess = CString(values[2]) == "1" ? 1 : 0;
            addReader(e->Value(), new CReaderConfiguration(values[0], values[1], contactLess));
        }
    }

    if (TiXmlElement* cards = root->FirstChildElement("SmartCard"))
    {
        for (TiXmlElement* e = cards->FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
            addCard(readCard(e, new CSmartCardConfiguration(e->Value())));
    }

    if (TiXmlElement* filters = root->FirstChildElement("FilterList"))
    {
        for (TiXmlElement* e = filters->FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
            addRejectedCard(readCard(e, new CSmartCardConfiguration(e->Value())));
    }
    // Set after the cards are added: begin() of a still empty map would be its end.
    m_candidate = m_cards.begin();
    return 1;
}
