// The settings file reader on arbitrary file contents, and the card and
// reader lookups on what it read. The first line is a card ATR in hex and
// a reader name; the rest is the file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "Toolbox/CSettingsXMLFile.h"
#include "Toolbox/CString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/velka-fuzz-settings-" + std::to_string(getpid()) + ".xml";
    std::string in(reinterpret_cast<const char*>(data), size);
    std::string atr, reader;
    size_t eol = in.find('\n');
    if (eol != std::string::npos && eol < 256)
    {
        std::string first = in.substr(0, eol);
        size_t bar = first.find('|');
        atr = first.substr(0, bar);
        if (bar != std::string::npos)
            reader = first.substr(bar + 1);
        in = in.substr(eol + 1);
    }
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    fwrite(in.data(), 1, in.size(), f);
    fclose(f);
    CSettingsXMLFile settings;
    if (settings.openConfigurationFile(path.c_str()) == 1 && settings.parseFile() == 1)
    {
        CString cardAtr(atr.c_str());
        CString readerName(reader.c_str());
        settings.getCardModuleName(cardAtr);
        for (int i = 0; i < 64 && settings.getNextCandidate(cardAtr) != nullptr; i++)
        {
        }
        settings.getFirstCandidate(cardAtr);
        settings.isRejectedCard(cardAtr);
        settings.getReaderModuleName(readerName);
        settings.isContactLessReader(readerName);
        settings.getAttributeValue("Log", "Level", "0");
    }
    // Each input's file goes with it: replays in ordinary test runs leave none behind.
    std::remove(path.c_str());
    return 0;
}
