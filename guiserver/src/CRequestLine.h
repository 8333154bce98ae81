#ifndef VELKA_CREQUESTLINE_H
#define VELKA_CREQUESTLINE_H

#include <wx/string.h>

#include <string>

#include "Toolbox/CGuiRequest.h"

// One request of the dialog protocol with its texts as the toolkit's
// strings. Missing or malformed parameters give an empty text or -1.
class CRequestLine
{
public:
    explicit CRequestLine(const char* text) : m_request(text) {}

    // Empty when the line holds no piece at all.
    const std::string& getCommand() const { return m_request.getCommand(); }
    // Empty too when the bytes are not UTF-8.
    wxString GetStringParam();
    long GetIntegerParam() { return m_request.nextInteger(); }

private:
    CGuiRequest m_request;
};

#endif
