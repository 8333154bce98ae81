#ifndef VELKA_TEST_CCLIENTHOST_H
#define VELKA_TEST_CCLIENTHOST_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The runtime an instrumented provider needs preloaded into an uninstrumented
// client; the test program's build gives it (empty when not sanitized).
#ifndef VELKA_SANITIZER_RUNTIME
#error "a test that stages clients defines VELKA_SANITIZER_RUNTIME"
#endif

namespace velkatest
{

struct ClientOutcome
{
    // The wait status.
    int status = -1;
    std::string output;

    int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// How often part occurs in a client's output (or a trace), overlaps counted.
inline std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The shell command as it stands: its standard output and wait status.
inline ClientOutcome runCommand(const std::string& command)
{
    ClientOutcome result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char chunk[512];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        result.output.append(chunk, got);
    result.status = pclose(pipe);
    return result;
}

// What a sanitized build puts before a program it did not build: the
// runtime preloaded and, with clientLeaks, the client's own leaks left
// unreported (pkcs11-tool keeps the names it prints; they are not ours).
// alsoPreload: libraries preloaded after the runtime.
inline std::string clientPrefix(bool clientLeaks, const std::string& alsoPreload = std::string())
{
    const std::string preload = VELKA_SANITIZER_RUNTIME;
    if (preload.empty())
        return std::string();
    return "LD_PRELOAD='" + preload + (alsoPreload.empty() ? "" : " " + alsoPreload) + "' " +
           (clientLeaks ? "ASAN_OPTIONS=detect_leaks=0 " : "");
}

// A client program staged beside the provider, as an installed application
// has it: a temporary folder with copies of the programs, the settings of a
// host folder (with lines added to its configuration) and links to the
// host's images. Programs run with the sanitizer runtime preloaded; their
// output is stderr and stdout together. The folder goes with the object.
class CClientHost
{
public:
    typedef ClientOutcome Outcome;

    // host: the build folder with libQelCryptoki.so, its modules and
    // QELMiddlewareConf.xml; configuration goes right after <Configuration>.
    explicit CClientHost(const std::filesystem::path& host, const std::string& configuration = std::string())
    {
        if (!makeFolder())
            return;
        std::ifstream in(host / "QELMiddlewareConf.xml");
        std::string settings((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string element = "<Configuration>";
        const std::string::size_type at = settings.find(element);
        if (at != std::string::npos)
            settings.insert(at + element.size(), configuration);
        std::ofstream(m_root / "QELMiddlewareConf.xml") << settings;
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(host))
        {
            const std::string file = entry.path().filename().string();
            if (file.rfind("lib", 0) == 0 && file.find(".so") != std::string::npos)
                std::filesystem::create_symlink(std::filesystem::canonical(entry.path()), m_root / file);
        }
    }
    // A folder with only these settings: the program runs a provider elsewhere.
    struct SettingsOnly
    {
        std::string settings;
    };
    explicit CClientHost(const SettingsOnly& only)
    {
        if (makeFolder())
            std::ofstream(m_root / "QELMiddlewareConf.xml") << only.settings;
    }
    ~CClientHost()
    {
        std::error_code ignored;
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ignored);
    }
    CClientHost(const CClientHost&) = delete;
    CClientHost& operator=(const CClientHost&) = delete;

    bool ready() const { return !m_root.empty(); }
    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path provider() const { return m_root / "libQelCryptoki.so"; }

    // The program's copy in the folder, made on first use.
    std::filesystem::path stage(const std::filesystem::path& program)
    {
        const std::filesystem::path copy = m_root / program.filename();
        if (!std::filesystem::exists(copy))
            std::filesystem::copy_file(program, copy);
        return copy;
    }

    // The shell command after clientPrefix; fromFolder runs it with the
    // folder as working directory.
    Outcome run(const std::string& command, bool clientLeaks, bool fromFolder = false,
                const std::string& alsoPreload = std::string()) const
    {
        const std::string cd = fromFolder ? "cd '" + m_root.string() + "' && " : std::string();
        return runCommand(cd + clientPrefix(clientLeaks, alsoPreload) + command + " 2>&1");
    }

    // pkcs11-tool on the staged provider.
    Outcome pkcs11Tool(const std::string& arguments, bool clientLeaks)
    {
        const std::filesystem::path tool = stage("/usr/bin/pkcs11-tool");
        return run("'" + tool.string() + "' --module '" + provider().string() + "' " + arguments,
                   clientLeaks);
    }

private:
    bool makeFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velka-client-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr)
            return false;
        m_root = name.data();
        return true;
    }

    std::filesystem::path m_root;
};

} // namespace velkatest

#endif
