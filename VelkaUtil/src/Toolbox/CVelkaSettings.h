#ifndef VELKA_CVELKASETTINGS_H
#define VELKA_CVELKASETTINGS_H

#include "Toolbox/CSettingKey.h"
#include "Toolbox/CSettingsXMLFile.h"
#include "Toolbox/CString.h"

// The image's settings from QELMiddlewareConf.xml. Before any load every
// lookup answers empty, false or null whatever default it is given; after a
// failed load it answers the defaults.
class CVelkaSettings
{
public:
    static const char* const kFileName;

    // What the last load found at the path it read.
    enum LoadState
    {
        NotLoaded,
        Missing, // no readable file
        Refused, // a file that is no settings file
        Loaded
    };

    CVelkaSettings();
    virtual ~CVelkaSettings();

    // From the folder (a '/' is added when it does not end in one).
    virtual int load(const char* folder);
    // From the first of: the executable's folder, its ../Resources/, the
    // install root.
    virtual int load();

    CString getAttributeValue(const CString& parameter, const CString& attribute,
                              const CString& defaultValue);
    short getAttributeValueToBool(const CString& parameter, const CString& attribute,
                                  const short& defaultValue);
    CString getCardModuleName(const CString& cardAtr);
    CString getReaderModuleName(const CString& readerName);
    bool isContactLessReader(const CString& readerName);
    CSmartCardConfiguration* getFirstCandidate(const CString& cardAtr);
    CSmartCardConfiguration* getNextCandidate(const CString& cardAtr);
    bool isRejectedCard(const CString& cardAtr);

    // A key of the table with its own default.
    CString getValue(const CSettingKey& key);
    short getBool(const CSettingKey& key);

    LoadState getLoadState() const { return m_loadState; }
    // The file the last load read, or tried to.
    const CString& getLoadedPath() const { return m_loadedPath; }

    // The folder load() reads fileName from, given the executable's folder;
    // ends in '/' unless it is the install root.
    static CString findFolder(const CString& executableFolder, const char* fileName);

protected:
    int loadWith(const char* folder, const char* fileName, CSettingsXMLFile* parser);
    static CString executableFolder();

    CSettingsXMLFile* m_pParser;

private:
    LoadState m_loadState;
    CString m_loadedPath;

    CVelkaSettings(const CVelkaSettings&) = delete;
    CVelkaSettings& operator=(const CVelkaSettings&) = delete;
};

// The image's own main settings; every image that links the toolbox has one.
extern CVelkaSettings VelkaSettings;

#endif
