#include "Toolbox/CSettingsXMLFile.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace
{

// Far above any real settings file; the parser's time and stack grow with
// size, nesting and attributes per element.
const size_t kMaxFileSize = 4 * 1024 * 1024;
const int kMaxNesting = 256;
const int kMaxAttributes = 1024;
// The parser can step a few bytes past the terminator after a truncated
// multi-byte character; these zeros keep that inside our buffer.
const size_t kPadding = 16;

// A regular file only (a FIFO or device is never waited on), at most
// kMaxFileSize bytes, with line ends made "\n" as the parser's own file
// reading does.
bool readSettingsText(const char* path, std::vector<char>& text)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd == -1)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<unsigned long long>(st.st_size) > kMaxFileSize)
    {
        close(fd);
        return false;
    }
    size_t size = static_cast<size_t>(st.st_size);
    text.assign(size + kPadding, '\0');
    size_t used = 0;
    while (used < size)
    {
        ssize_t n = read(fd, text.data() + used, size - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += static_cast<size_t>(n);
    }
    close(fd);
    size_t out = 0;
    for (size_t in = 0; in < used; ++in)
    {
        char c = text[in];
        if (c == '\r')
        {
            c = '\n';
            if (in + 1 < used && text[in + 1] == '\n')
                ++in;
        }
        text[out++] = c;
    }
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(out), text.end(), '\0');
    return true;
}

const char* skipPast(const char* p, const char* end, const char* marker)
{
    const char* found = strstr(p, marker);
    return found != nullptr ? found + strlen(marker) : end;
}

bool startsWithNoCase(const char* p, const char* word)
{
    return strncasecmp(p, word, strlen(word)) == 0;
}

bool isNameStart(unsigned char c)
{
    return isalpha(c) || c == '_' || c == ':';
}

// The XML declaration in its plain form: name="value" pairs, the values
// printable ASCII without blanks, quotes, '<' or '>', then "?>". The
// parser then splits it into the same pairs and ends it where the scan
// below does. Sets utf8 when the parser will read
// the rest as UTF-8 (no encoding named, or UTF-8). Null when not plain.
const char* skipDeclaration(const char* p, bool& utf8)
{
    p += 5; // "<?xml"
    bool named = false;
    for (;;)
    {
        const char* before = p;
        while (isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (p[0] == '?' && p[1] == '>')
        {
            if (!named)
                utf8 = true;
            return p + 2;
        }
        if (p == before || !isNameStart(static_cast<unsigned char>(*p)))
            return nullptr;
        bool isEncoding = startsWithNoCase(p, "encoding");
        while (isalnum(static_cast<unsigned char>(*p)) || (*p != '\0' && strchr("_.:-", *p) != nullptr))
            ++p;
        while (isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (*p++ != '=')
            return nullptr;
        while (isspace(static_cast<unsigned char>(*p)))
            ++p;
        char quote = *p++;
        if (quote != '"' && quote != '\'')
            return nullptr;
        const char* value = p;
        while (*p != quote)
        {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c <= 0x20 || c >= 0x7F || strchr("<>\"'", c) != nullptr)
                return nullptr;
            ++p;
        }
        if (isEncoding)
        {
            named = true;
            utf8 = p == value || startsWithNoCase(value, "UTF-8") || startsWithNoCase(value, "UTF8");
        }
        ++p;
    }
}

// Read as UTF-8, the parser takes a lead byte and the bytes it announces
// as one character whatever they are, so a stray lead byte (a file in
// another encoding, or one cut short) could hide a '<', a quote or the end
// of the text from it. Such a byte becomes '?', as a character that cannot
// be decoded would.
void replaceStrayLeadBytes(unsigned char* p)
{
    for (; *p != 0; ++p)
    {
        int follow = *p >= 0xC2 && *p <= 0xDF   ? 1
                     : *p >= 0xE0 && *p <= 0xEF ? 2
                     : *p >= 0xF0 && *p <= 0xF4 ? 3
                                                : 0;
        for (int i = 1; i <= follow; ++i)
        {
            if (p[i] < 0x80)
            {
                *p = '?';
                break;
            }
        }
    }
}

// The parser recurses once per open element: refuse what nests deeper
// than kMaxNesting, or holds an element with more than kMaxAttributes
// attributes, before it sees the text. Follows the parser's lexical rules
// for comments, CDATA, declarations and quoted attribute values; what
// could make the two read the text apart is refused (a declaration that
// is not plain or not first) or mended (a stray lead byte in UTF-8).
bool prepareForParser(char* text)
{
    const char* end = text + strlen(text);
    int depth = 0;
    const char* p = text;
    bool utf8 = false;
    if (strncmp(p, "\xEF\xBB\xBF", 3) == 0)
    {
        utf8 = true;
        p += 3;
    }
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (startsWithNoCase(p, "<?xml") && (p = skipDeclaration(p, utf8)) == nullptr)
        return false;
    if (utf8)
        replaceStrayLeadBytes(reinterpret_cast<unsigned char*>(text + (p - text)));
    while ((p = strchr(p, '<')) != nullptr)
    {
        if (startsWithNoCase(p, "<?xml"))
            return false;
        if (strncmp(p, "<!--", 4) == 0)
        {
            p = skipPast(p + 4, end, "-->");
            continue;
        }
        if (strncmp(p, "<![CDATA[", 9) == 0)
        {
            p = skipPast(p + 9, end, "]]>");
            continue;
        }
        unsigned char next = static_cast<unsigned char>(p[1]);
        if (next == '/')
        {
            if (depth > 0)
                --depth;
            p = skipPast(p + 2, end, ">");
            continue;
        }
        if (!(isalpha(next) || next == '_' || next >= 0x7F))
        {
            p = skipPast(p + 1, end, ">");
            continue;
        }
        if (++depth > kMaxNesting)
            return false;
        int attributes = 0;
        char quote = '\0';
        for (++p; *p != '\0'; ++p)
        {
            if (quote != '\0')
            {
                if (*p == quote)
                    quote = '\0';
            }
            else if (*p == '"' || *p == '\'')
            {
                quote = *p;
            }
            else if (*p == '=')
            {
                if (++attributes > kMaxAttributes)
                    return false;
            }
            else if (*p == '>')
            {
                if (p[-1] == '/')
                    --depth;
                ++p;
                break;
            }
        }
    }
    return true;
}

} // namespace

CSettingsXMLFile::CSettingsXMLFile() : m_pDocument(nullptr) {}

CSettingsXMLFile::~CSettingsXMLFile()
{
    delete m_pDocument;
}

int CSettingsXMLFile::openConfigurationFile(const char* path)
{
    delete m_pDocument;
    m_pDocument = nullptr;
    std::vector<char> text;
    if (path == nullptr || !readSettingsText(path, text) || !prepareForParser(text.data()))
        return 0;
    m_pDocument = new TiXmlDocument();
    m_pDocument->Parse(text.data(), nullptr, TIXML_DEFAULT_ENCODING);
    if (m_pDocument->Error())
    {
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
    m_candidate = m_cards.begin();
    return 1;
}
