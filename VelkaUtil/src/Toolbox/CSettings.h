#ifndef VELKA_CSETTINGS_H
#define VELKA_CSETTINGS_H

#include <map>
#include <string>

#include "Toolbox/CParameterConfiguration.h"
#include "Toolbox/CReaderConfiguration.h"
#include "Toolbox/CSmartCardConfiguration.h"
#include "Toolbox/CString.h"

// The parsed settings. Every collection is ordered by its key, byte-wise,
// and walked in that order whatever the order in the file.
class CSettings
{
public:
    typedef std::map<std::string, CSmartCardConfiguration*> CardMap;
    typedef std::map<std::string, CParameterConfiguration*> ParameterMap;
    typedef std::map<std::string, CReaderConfiguration*> ReaderMap;

    CSettings();
    virtual ~CSettings();

    virtual int openConfigurationFile(const char* path) = 0;
    virtual CString getAttributeValue(const CString& parameter, const CString& attribute,
                                      const CString& defaultValue);
    // 1 for "1", 0 for "0", the default for anything else or nothing.
    virtual short getAttributeValueToBool(const CString& parameter, const CString& attribute,
                                          const short& defaultValue);
    virtual CString getCardModuleName(const CString& cardAtr);
    virtual CParameterConfiguration* getParameter(const CString& name);
    virtual CString getReaderModuleName(const CString& readerName);
    virtual bool isContactLessReader(const CString& readerName);
    virtual CSmartCardConfiguration* getFirstCandidate(const CString& cardAtr);
    virtual CSmartCardConfiguration* getNextCandidate(const CString& cardAtr);
    virtual bool isRejectedCard(const CString& cardAtr);

protected:
    // Each keeps the first entry of a name and takes ownership.
    void addCard(CSmartCardConfiguration* card);
    void addParameter(CParameterConfiguration* parameter);
    void addReader(const CString& key, CReaderConfiguration* reader);
    void addRejectedCard(CSmartCardConfiguration* card);
    void clear();

    CardMap m_cards;
    ParameterMap m_parameters;
    ReaderMap m_readers;
    CardMap::iterator m_candidate;
    CardMap m_rejected;

private:
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;
};

#endif
