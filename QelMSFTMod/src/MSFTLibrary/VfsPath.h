#ifndef VELKA_VFSPATH_H
#define VELKA_VFSPATH_H

#include <string>

// A path of the minidriver file system: a name at the root ("cardid") or a
// directory and a name ("mscp/cmapfile"), each of 1 to 8 characters, kept in
// lower case. An invalid path is the empty text.
class VfsPath
{
public:
    static const char* const INVALID_CHARS;
    static constexpr std::size_t MAX_NAME = 8;

    VfsPath() = default;
    // Directory and name; a null pointer is the empty text.
    VfsPath(const char* directory, const char* name);
    VfsPath(const std::string& directory, const std::string& name);
    // One text, split at its first '/'.
    explicit VfsPath(const char* path);
    explicit VfsPath(const std::string& path);

    static bool checkName(const std::string& name);
    static VfsPath checkedName(const std::string& name);
    static VfsPath checkedPath(const std::string& path);
    static VfsPath checkedPath(const std::string& directory, const std::string& name);

    bool isOnRoot() const;
    bool isInvalid() const { return m_path.empty(); }
    bool isInDirectory(const std::string& directory) const;
    std::string getDirname() const;
    std::string getBasename() const;
    const std::string& asString() const { return m_path; }
    operator const std::string&() const { return m_path; }

    bool operator<(const VfsPath& other) const;
    bool operator==(const VfsPath& other) const { return m_path == other.m_path; }
    bool operator!=(const VfsPath& other) const { return m_path != other.m_path; }

private:
    static std::string lowered(const std::string& text);

    std::string m_path;
};

#endif
