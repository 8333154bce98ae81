#ifndef VELKA_CGUIREQUEST_H
#define VELKA_CGUIREQUEST_H

#include <string>
#include <vector>

// A request line of the PIN dialog protocol as the server reads it: split at
// spaces, the first piece the command word, then the parameters in order.
// A parameter that is missing, does not decode or lacks its own prefix
// gives an empty text or -1. The pieces are wiped when this goes.
class CGuiRequest
{
public:
    explicit CGuiRequest(const char* line);
    ~CGuiRequest();
    CGuiRequest(const CGuiRequest&) = delete;
    CGuiRequest& operator=(const CGuiRequest&) = delete;

    // Empty when the line holds no piece at all.
    const std::string& getCommand() const { return m_command; }
    // The UTF-8 bytes after "S:"; false (and no bytes) for the defaults.
    bool nextText(std::vector<unsigned char>& utf8);
    // The number after "I:", leading blanks and a sign allowed, reading up
    // to the first non-digit; -1 without a digit or outside 32 bits.
    long nextInteger();

private:
    bool nextValue(char kind, std::vector<unsigned char>& value);

    std::string m_command;
    std::vector<std::string> m_pieces;
    size_t m_next;
};

#endif
