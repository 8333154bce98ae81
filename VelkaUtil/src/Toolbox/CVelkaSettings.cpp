/*
 * Locates a settings file, parses it and answers lookups from the result. load() picks a folder
 * with findFolder and passes it to load(folder), which creates a parser and gives it to loadWith.
 * That step replaces the previous parser and records the path and the outcome. Lookups forward to
 * the parser, and a null m_pParser means that nothing has been loaded yet.
 */
#include "Toolbox/CVelkaSettings.h"

#include <string.h>
#include <unistd.h>

#include "Toolbox/CUtils.h"
#include "Toolbox/VelkaPlatform.h"

const char* const CVelkaSettings::kFileName = "QELMiddlewareConf.xml";

namespace
{

bool isReadable(const CString& path)
{
    // Tests read permission and not mere existence, so findFolder passes over a file that this
    // process may not read.
    return access(path, R_OK) == 0;
}

} // namespace

CVelkaSettings::CVelkaSettings() : m_pParser(nullptr), m_loadState(NotLoaded) {}

CVelkaSettings::~CVelkaSettings()
{
    delete m_pParser;
}

// Takes ownership of parser, which must come from new: the next load or the destructor deletes it.
// The derived class shares these steps by passing its own file name and parser.
int CVelkaSettings::loadWith(const char* folder, const char* fileName, CSettingsXMLFile* parser)
{
    delete m_pParser;
    m_pParser = parser;
    CString path(folder != nullptr ? folder : "");
    int length = path.GetLength();
    // The length is tested first so that an empty path never reads index -1. A null or empty
    // folder becomes "/", while "/opt/x" becomes "/opt/x/".
    if (length == 0 || path.GetAt(length - 1) != '/')
        path += "/";
    path += fileName;
    // Stored before the file is opened, so getLoadedPath also names a file that failed to load.
    m_loadedPath = path;
    if (!m_pParser->openConfigurationFile(path))
    {
        // Opening can fail for either reason, so readability decides: a readable file was refused,
        // while an absent or unreadable one counts as missing.
        m_loadState = isReadable(path) ? Refused : Missing;
        return 0;
    }
    const int parsed = m_pParser->parseFile();
    m_loadState = parsed != 0 ? Loaded : Refused;
    return parsed;
}

int CVelkaSettings::load(const char* folder)
{
    return loadWith(folder, kFileName, new CSettingsXMLFile());
}

int CVelkaSettings::load()
{
    CString folder = findFolder(executableFolder(), kFileName);
    // This call is virtual, so a derived class that overrides load(folder) receives it.
    return load(folder);
}

CString CVelkaSettings::executableFolder()
{
    CString path = CUtils::getExecutablePath();
    const char* text = path;
    const char* slash = strrchr(text, '/');
    // Without a slash there is no folder part. Otherwise the text before the last slash is kept:
    // "/opt/app/bin/tool" has it at index 12 and yields "/opt/app/bin".
    if (slash == nullptr)
        return CString();
    return CString(text, static_cast<int>(slash - text));
}

CString CVelkaSettings::findFolder(const CString& executableFolder, const char* fileName)
{
    CString here = executableFolder + "/";
    if (isReadable(here + fileName))
        return here;
    // The file system resolves the "..", so "/A/Contents/MacOS" leads to "/A/Contents/Resources/".
    CString resources = executableFolder + "/../Resources/";
    if (isReadable(resources + fileName))
        return resources;
    // The last resort is returned without a check; if the file is absent there too, loadWith
    // reports Missing.
    return CString(VELKA_INSTALL_ROOT);
}

CString CVelkaSettings::getAttributeValue(const CString& parameter, const CString& attribute,
                                          const CString& defaultValue)
{
    if (m_pParser == nullptr)
        return CString();
    return m_pParser->getAttributeValue(parameter, attribute, defaultValue);
}

short CVelkaSettings::getAttributeValueToBool(const CString& parameter, const CString& attribute,
                                              const short& defaultValue)
{
    if (m_pParser == nullptr)
        return 0;
    return m_pParser->getAttributeValueToBool(parameter, attribute, defaultValue);
}

CString CVelkaSettings::getCardModuleName(const CString& cardAtr)
{
    return m_pParser == nullptr ? CString() : m_pParser->getCardModuleName(cardAtr);
}

CString CVelkaSettings::getReaderModuleName(const CString& readerName)
{
    return m_pParser == nullptr ? CString() : m_pParser->getReaderModuleName(readerName);
}

bool CVelkaSettings::isContactLessReader(const CString& readerName)
{
    return m_pParser != nullptr && m_pParser->isContactLessReader(readerName);
}

CSmartCardConfiguration* CVelkaSettings::getFirstCandidate(const CString& cardAtr)
{
    return m_pParser == nullptr ? nullptr : m_pParser->getFirstCandidate(cardAtr);
}

CSmartCardConfiguration* CVelkaSettings::getNextCandidate(const CString& cardAtr)
{
    return m_pParser == nullptr ? nullptr : m_pParser->getNextCandidate(cardAtr);
}

bool CVelkaSettings::isRejectedCard(const CString& cardAtr)
{
    return m_pParser != nullptr && m_pParser->isRejectedCard(cardAtr);
}

// The key's own default reaches the parser only once one exists; before any load the answer is
// empty, which readHexKeySetting reports as Missing.
CString CVelkaSettings::getValue(const CSettingKey& key)
{
    return getAttributeValue(key.parameter, key.attribute, key.textDefault);
}

short CVelkaSettings::getBool(const CSettingKey& key)
{
    short def = key.boolDefault;
    return getAttributeValueToBool(key.parameter, key.attribute, def);
}

// Built before the image's default-priority objects (the PKCS#11
// engine loads it while it is built).
__attribute__((init_priority(200))) CVelkaSettings VelkaSettings;
