/*
 * Builds checked, lower-cased paths of one or two parts and compares them. The constructors that
 * take text go through checkedPath, which tests each part with checkName and yields the empty path
 * on failure instead of throwing, so callers have to ask isInvalid. As the stored text is already
 * lowered, comparisons can work byte by byte.
 */
#include "MSFTLibrary/VfsPath.h"

#include <cctype>
#include <cstring>

const char* const VfsPath::INVALID_CHARS = "?<>:*|/\\\"";

namespace
{

bool accepted(unsigned char c)
{
    // Printable in the C locale, or beyond ASCII.
    if (c < 0x20)
        return false;
    // strchr would also match the terminating 0, but that byte is already refused as a control
    // character.
    return std::strchr(VfsPath::INVALID_CHARS, static_cast<char>(c)) == nullptr;
}

} // namespace

VfsPath::VfsPath(const char* directory, const char* name)
    : m_path(checkedPath(directory != nullptr ? directory : "", name != nullptr ? name : "").m_path)
{
}

VfsPath::VfsPath(const std::string& directory, const std::string& name)
    : m_path(checkedPath(directory, name).m_path)
{
}

VfsPath::VfsPath(const char* path) : m_path(checkedPath(path != nullptr ? path : "").m_path) {}

VfsPath::VfsPath(const std::string& path) : m_path(checkedPath(path).m_path) {}

std::string VfsPath::lowered(const std::string& text)
{
    std::string out(text);
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
    // which bytes beyond ASCII can be.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool VfsPath::checkName(const std::string& name)
{
    // An empty name passes here; the callers decide whether a part may be empty.
    if (name.size() > MAX_NAME)
        return false;
    for (char c : name)
    {
        if (!accepted(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

VfsPath VfsPath::checkedName(const std::string& name)
{
    VfsPath path;
    if (!name.empty() && checkName(name))
        path.m_path = lowered(name);
    return path;
}

VfsPath VfsPath::checkedPath(const std::string& path)
{
    const std::size_t slash = path.find('/');
    if (slash == std::string::npos)
        return checkedName(path);
    // Only the first slash splits. "a/b/c" becomes "a" and "b/c", and the second part is refused
    // because '/' is an invalid character.
    return checkedPath(path.substr(0, slash), path.substr(slash + 1));
}

VfsPath VfsPath::checkedPath(const std::string& directory, const std::string& name)
{
    VfsPath path;
    // An empty directory is allowed beside a name, so "/cardid" ends up as "cardid" at the root.
    if (!checkName(directory) || (directory.empty() && name.empty()) || !checkName(name))
        return path;
    path.m_path = lowered(directory.empty() ? name : directory + "/" + name);
    return path;
}

bool VfsPath::isOnRoot() const
{
    return m_path.find('/') == std::string::npos;
}

bool VfsPath::isInDirectory(const std::string& directory) const
{
    // An invalid path has no slash either, so it counts as being on the root.
    if (isOnRoot())
        return directory.empty();
    return getDirname() == lowered(directory);
}

std::string VfsPath::getDirname() const
{
    const std::size_t slash = m_path.find('/');
    return slash == std::string::npos ? std::string() : m_path.substr(0, slash);
}

std::string VfsPath::getBasename() const
{
    const std::size_t slash = m_path.find('/');
    return slash == std::string::npos ? m_path : m_path.substr(slash + 1);
}

bool VfsPath::operator<(const VfsPath& other) const
{
    // Bytes are compared over the common length first; on a tie the shorter path sorts first, so
    // "card" comes before "cardid".
    const std::size_t shorter = m_path.size() < other.m_path.size() ? m_path.size() : other.m_path.size();
    const int order = std::memcmp(m_path.data(), other.m_path.data(), shorter);
    if (order != 0)
        return order < 0;
    return m_path.size() < other.m_path.size();
}
