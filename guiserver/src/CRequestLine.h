#ifndef VELKA_CREQUESTLINE_H
#define VELKA_CREQUESTLINE_H

#include <wx/string.h>

#include <string>
#include <vector>

// One request of the dialog protocol: the command word, then base64
// parameters taken in order. Missing or malformed parameters give an empty
// text or -1.
class CRequestLine
{
public:
    explicit CRequestLine(const char* text);
    ~CRequestLine();

    // Empty when the line holds no piece at all.
    const std::string& getCommand() const { return m_command; }
    wxString GetStringParam();
    long GetIntegerParam();

private:
    // The decoded bytes of the next piece after their prefix; false when the
    // piece is missing, does not decode or lacks the prefix.
    bool nextValue(char kind, std::vector<unsigned char>& value);

    std::string m_command;
    std::vector<std::string> m_pieces;
    size_t m_next;
};

#endif
