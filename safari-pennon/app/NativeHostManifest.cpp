/*
 * Finds, reads and writes the JSON files through which a Chromium browser learns of a
 * native-messaging host. Reading is a text search for two members and not a full JSON parse;
 * writing builds the whole text and puts it in place by a rename. findNaming runs read on the
 * .json files of a folder until a path matches, so a manifest is recognised by the program it
 * names and not by its file name. No state is kept between calls.
 */
#include "app/NativeHostManifest.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace
{

// A JSON text for a file name or an origin: quotes, backslashes and
// control characters escaped.
std::string quoted(const std::string& value)
{
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare below 0x20 and get escaped.
    for (unsigned char c : value)
    {
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += static_cast<char>(c);
        }
        else if (c < 0x20)
        {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        }
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

void skipSpace(const std::string& json, size_t& at)
{
    while (at < json.size() && (json[at] == ' ' || json[at] == '\t' || json[at] == '\n' || json[at] == '\r'))
        ++at;
}

// The JSON text starting at json[at]; escapes other than the simple ones
// are kept as written, which is enough to compare a path.
bool readText(const std::string& json, size_t at, std::string* value)
{
    if (at >= json.size() || json[at] != '"')
        return false;
    value->clear();
    for (++at; at < json.size(); ++at)
    {
        const char c = json[at];
        if (c == '"')
            return true;
        if (c == '\\' && at + 1 < json.size())
        {
            // Takes the escaped character along, so an escaped quote does not end the text.
            const char e = json[++at];
            if (e == '"' || e == '\\' || e == '/')
                *value += e;
            else
            {
                *value += '\\';
                *value += e;
            }
        }
        else
            *value += c;
    }
    // The closing quote is missing; value holds what was read so far.
    return false;
}

// Where the value of the top-level-looking member name starts.
bool valueOf(const std::string& json, const std::string& name, size_t* at)
{
    const std::string key = quoted(name);
    // A match that no colon follows, such as the same word used as a value, is passed over and the
    // search goes on one character later.
    for (size_t found = json.find(key); found != std::string::npos; found = json.find(key, found + 1))
    {
        size_t next = found + key.size();
        skipSpace(json, next);
        if (next < json.size() && json[next] == ':')
        {
            ++next;
            skipSpace(json, next);
            *at = next;
            return true;
        }
    }
    return false;
}

bool makeFolders(const std::string& folder)
{
    // Makes each parent in turn: /a/b gives /a, then /a/b. The search starts at 1 so that the
    // leading slash yields no empty name, and in the last round slash is npos and substr gives the
    // whole folder.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1))
    {
        const std::string part = folder.substr(0, slash);
        // An existing folder is the normal case for the upper levels and no failure.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

} // namespace

std::string NativeHostManifest::userFolder()
{
    const char* config = getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config != nullptr && config[0] == '/')
        base = config;
    else
    {
        const char* home = getenv("HOME");
        if (home == nullptr || home[0] != '/')
            return std::string();
        base = std::string(home) + "/.config";
    }
    return base + "/chromium/NativeMessagingHosts";
}

bool NativeHostManifest::read(const std::string& file, std::string* path, std::string* allowedOrigins)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    const std::string json = content.str();
    path->clear();
    allowedOrigins->clear();
    size_t at = 0;
    // A member that is absent leaves its output empty and read still returns true; false means
    // that the file did not open.
    if (valueOf(json, "path", &at))
        readText(json, at, path);
    if (valueOf(json, "allowed_origins", &at) && json[at] == '[')
    {
        const size_t end = json.find(']', at);
        if (end != std::string::npos)
        {
            // White space goes, quotes and commas stay: [ "a", "b" ] becomes "a","b".
            for (size_t i = at + 1; i < end; ++i)
            {
                if (!isspace(static_cast<unsigned char>(json[i])))
                    *allowedOrigins += json[i];
            }
        }
    }
    return true;
}

std::string NativeHostManifest::findNaming(const std::string& folder, const std::string& programPath)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return std::string();
    std::string match;
    while (const dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        // The length test comes first because size() - 5 would wrap around for shorter names. The
        // ending also leaves out the .json.new files that write makes.
        if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0)
            continue;
        const std::string file = folder + "/" + name;
        std::string path;
        std::string origins;
        // The paths are compared as text, so another spelling of the same program does not match.
        if (read(file, &path, &origins) && path == programPath)
        {
            match = file;
            break;
        }
    }
    closedir(dir);
    return match;
}

std::string NativeHostManifest::text(const std::string& hostName, const std::string& programPath,
                                     const std::string& allowedOrigin)
{
    return "{\n  \"name\": " + quoted(hostName) +
           ",\n  \"description\": \"Web signing with the smart card\",\n" +
           "  \"path\": " + quoted(programPath) + ",\n  \"type\": \"stdio\",\n  \"allowed_origins\": [" +
           quoted(allowedOrigin) + "]\n}\n";
}

bool NativeHostManifest::write(const std::string& folder, const std::string& hostName,
                               const std::string& programPath, const std::string& allowedOrigin,
                               std::string* error)
{
    if (folder.empty() || folder[0] != '/' || !makeFolders(folder))
    {
        *error = "cannot make the folder " + folder + ": " + strerror(errno);
        return false;
    }
    const std::string file = folder + "/" + hostName + ".json";
    // The text goes to a side file first, so a browser that opens the manifest meanwhile finds the
    // old one or the new one, not a part of it.
    const std::string temporary = file + ".new";
    const std::string content = text(hostName, programPath, allowedOrigin);
    // O_TRUNC clears what an earlier attempt left behind; O_NOFOLLOW makes open fail if the
    // temporary name is a symbolic link.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool written =
        fd >= 0 && ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // Saved at once, since close may change errno.
    const int failure = errno;
    if (fd >= 0 && close(fd) != 0)
        written = false;
    if (!written || rename(temporary.c_str(), file.c_str()) != 0)
    {
        *error = "cannot write " + file + ": " + strerror(written ? errno : failure);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
