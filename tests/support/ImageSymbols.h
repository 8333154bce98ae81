#ifndef VELKA_TEST_IMAGESYMBOLS_H
#define VELKA_TEST_IMAGESYMBOLS_H

#include <stdio.h>

#include <set>
#include <string>

namespace velkatest
{

// The names an image exports, as `nm -D --defined-only` lists them; false
// when nm could not be run on it.
inline bool exportedSymbols(const std::string& image, std::set<std::string>& symbols)
{
    symbols.clear();
    const std::string command = "nm -D --defined-only '" + image + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    char line[512];
    while (fgets(line, sizeof(line), pipe) != nullptr)
    {
        std::string entry(line);
        entry.erase(entry.find_last_not_of('\n') + 1);
        symbols.insert(entry.substr(entry.rfind(' ') + 1));
    }
    return pclose(pipe) == 0;
}

} // namespace velkatest

#endif
