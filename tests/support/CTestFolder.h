// A private temporary folder that is removed with everything in it, so a
// test run leaves nothing behind in the machine's temporary folder.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

namespace velkatest
{

class CTestFolder
{
public:
    // Made under $TMPDIR (else /tmp) as <prefix>-XXXXXX; empty path when
    // the folder cannot be made.
    explicit CTestFolder(const std::string& prefix = "velka-test") : m_owner(getpid())
    {
        const char* base = getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr)
            m_path = pattern;
    }
    ~CTestFolder()
    {
        // A forked child must not take its parent's folder away.
        if (!m_path.empty() && getpid() == m_owner)
            nftw(m_path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    CTestFolder(const CTestFolder&) = delete;
    CTestFolder& operator=(const CTestFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    static int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

    std::string m_path;
    pid_t m_owner;
};

// One folder per prefix for the whole test program, removed at its exit; the
// path ends with '/'.
inline std::string processFolder(const std::string& prefix)
{
    static std::map<std::string, std::unique_ptr<CTestFolder>> folders;
    std::unique_ptr<CTestFolder>& folder = folders[prefix];
    if (!folder)
        folder = std::make_unique<CTestFolder>(prefix);
    return folder->path() + "/";
}

} // namespace velkatest
