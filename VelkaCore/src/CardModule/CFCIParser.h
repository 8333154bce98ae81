#ifndef VELKA_CFCIPARSER_H
#define VELKA_CFCIPARSER_H

#include "CardModule/CFCIData.h"
#include "Toolbox/CBuffer.h"

#include <map>

// Splits the one-level template of a SELECT answer (FCI 6F, FCP 62, ...)
// into its elements by tag. Elements have a one-byte tag and a one-byte
// length; the first element of a tag wins. Parsing stops at the first
// element that does not fit in the buffer.
class CFCIParser
{
public:
    CFCIParser();
    ~CFCIParser();
    CFCIParser(const CFCIParser&) = delete;
    CFCIParser& operator=(const CFCIParser&) = delete;

    void setTemplateTag(unsigned char tag);
    unsigned char getTemplateTag() const;

    // Template tag and a one-byte template length, then the elements.
    void parse(const CBuffer& buffer);
    // Any outer tag and outer length (up to 4 length bytes), then the elements.
    void parseForMinidriver(const CBuffer& buffer);

    const CFCIData* getElement(unsigned char tag) const;

private:
    void clear();
    void parseElements(const unsigned char* p, int length, int position, int minRemaining);

    std::map<unsigned char, CFCIData*> m_elements;
    unsigned char m_templateTag;
};

#endif
