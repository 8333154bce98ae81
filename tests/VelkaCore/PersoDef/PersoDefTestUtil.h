/*
 * Holds a uniquely named folder for as long as one object lives and writes small files into it.
 */
#ifndef VELKA_TEST_PERSODEFTESTUTIL_H
#define VELKA_TEST_PERSODEFTESTUTIL_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

// A fresh folder under the system's temporary folder, removed afterwards.
class CTempFolder
{
public:
    CTempFolder()
    {
        // mkdtemp replaces the X letters in the string itself, so it needs a writable buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "velka-persodef-XXXXXX").string();
        char* made = mkdtemp(&pattern[0]);
        m_path = made != nullptr ? made : "";
    }
    ~CTempFolder()
    {
        // The overload with an error code reports failures without throwing, which suits a
        // destructor.
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        out << text;
    }

private:
    std::string m_path;
};

#endif
