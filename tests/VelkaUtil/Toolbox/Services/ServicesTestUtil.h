/*
 * Gives tests self-deleting folders, whole-file reading and writing, and paths to fixtures. The
 * two classes work by scope: the destructor undoes what the constructor did, so a test that
 * returns early still cleans up.
 */
#pragma once

// Temporary folders, files and environment for the services tests.
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace services_test
{

class TempDir
{
public:
    TempDir()
    {
        // mkdtemp overwrites the X's in place, so this must be a writable array.
        char pattern[] = "/tmp/velka-services-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_path = made != nullptr ? made : "";
    }
    ~TempDir()
    {
        // FTW_DEPTH visits contents before their folder, so remove finds it empty; FTW_PHYS keeps
        // the walk from following links out of the tree.
        if (!m_path.empty())
            nftw(m_path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    static int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
    std::string m_path;
};

inline void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A file that cannot be opened reads as an empty string.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets (or, with null, removes) a variable for the scope.
class EnvGuard
{
public:
    EnvGuard(const char* name, const char* value) : m_name(name)
    {
        const char* old = getenv(name);
        // Tells an unset variable from one set to an empty value.
        m_had = old != nullptr;
        // Copied before setenv, which may invalidate the pointer from getenv.
        if (m_had)
            m_old = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard()
    {
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

inline std::string fixture(const std::string& name)
{
    return std::string(VELKA_TEST_DATA_DIR) + "/fixtures/" + name;
}

} // namespace services_test
