// The trace file as a PKCS#11 application produces it: the host program is
// copied next to a settings file of the test's own (the library looks for
// QELMiddlewareConf.xml in the folder of the running executable) and run.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// What one run of the host program left behind. A status of -1 stands until pclose has answered,
// so a host that could not be started fails the tests' check for 0, and a text stays empty if the
// host printed no line for it.
struct HostRun
{
    int status = -1;
    std::string pid;
    std::string pin;
    std::string get;
    std::string create;
    std::string rv;
};

// Gives each test a private folder holding the host program and an empty log folder. A test calls
// writeSettings first, then runHost, because the settings must be in place when the host starts;
// readTrace or traceFiles then looks at what the run left in the log folder.
class TraceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "velka-trace-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs a writable array that
        // ends in a null character.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // If this fails, the test body is skipped but TearDown still runs; m_root is then empty
        // and there is nothing to remove.
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        m_root = name.data();
        m_logs = m_root / "logs";
        fs::create_directory(m_logs);
        fs::copy_file(VELKA_P11_HOST_PATH, m_root / "velka_p11_host");
    }

    void TearDown() override
    {
        std::error_code ignored;
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        fs::remove_all(m_root, ignored);
    }

    void writeSettings(const std::string& activate, const std::string& folder, const std::string& level)
    {
        // Opening the stream truncates the file, so a second call in the same test replaces the
        // settings. The stream closes on return, so the text is complete before a host is started.
        // The values go in without XML escaping and must not hold quotes or markup characters.
        std::ofstream out(m_root / "QELMiddlewareConf.xml");
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Middleware>\n  <Configuration>\n"
            << "    <Log Activate=\"" << activate << "\" Path=\"" << folder << "\" DebugLevel=\"" << level
            << "\"/>\n  </Configuration>\n</Middleware>\n";
    }

    HostRun runHost(const char* scenario)
    {
        HostRun result;
        // The single quotes keep spaces in either path from splitting the shell command; a path
        // that itself holds a single quote would break it. The scenario name goes in unquoted, so
        // it must be a plain word.
        std::string command =
            "'" + (m_root / "velka_p11_host").string() + "' '" VELKA_QELCRYPTOKI_PATH "' " + scenario;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return result;
        char line[256];
        // Reads until the host closes its output. Closing the pipe sooner could end the host by
        // SIGPIPE and spoil its status. A line of more than 255 characters would come in pieces,
        // and only the first piece would carry the prefix.
        while (fgets(line, sizeof(line), pipe) != nullptr)
        {
            std::string text(line);
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            // rfind with position 0 matches at the start of the line only. The substr count is the
            // length of the prefix, so "pid=1a2f" yields "1a2f". Lines with other prefixes are
            // dropped.
            if (text.rfind("pid=", 0) == 0)
                result.pid = text.substr(4);
            else if (text.rfind("pin=", 0) == 0)
                result.pin = text.substr(4);
            else if (text.rfind("get=", 0) == 0)
                result.get = text.substr(4);
            else if (text.rfind("create=", 0) == 0)
                result.create = text.substr(7);
            else if (text.rfind("rv=", 0) == 0)
                result.rv = text.substr(3);
        }
        // This is the wait status and not the bare exit code: 0 means a normal exit with code 0,
        // while a crash or a failing exit gives another value.
        result.status = pclose(pipe);
        return result;
    }

    std::vector<fs::path> traceFiles(const fs::path& folder)
    {
        std::vector<fs::path> files;
        std::error_code ignored;
        // A folder that cannot be opened gives an empty list instead of an exception. A missing
        // folder therefore looks the same as one without traces, which is why the tests create the
        // folder first.
        for (const auto& entry : fs::directory_iterator(folder, ignored))
        {
            if (entry.path().filename().string().rfind("QelCryptoki-", 0) == 0)
                files.push_back(entry.path());
        }
        return files;
    }

    std::string readTrace(const HostRun& run)
    {
        std::vector<fs::path> files = traceFiles(m_logs);
        // EXPECT and not ASSERT, since ASSERT needs a function that returns void. The early return
        // below stops files[0] from being read when there is no file, and several files count as a
        // failure too.
        EXPECT_EQ(files.size(), 1u);
        if (files.size() != 1)
            return std::string();
        // "QelCryptoki-<program>-<pid in hex>-<HHMMSS>.log"
        std::string name = files[0].filename().string();
        std::string prefix = "QelCryptoki-velka_p11_host-" + run.pid + "-";
        EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
        // For pid "1a2f" and the name "QelCryptoki-velka_p11_host-1a2f-093015.log" the stamp is
        // "093015.log": ten characters, the first non-digit at index 6, then ".log".
        std::string stamp = name.size() > prefix.size() ? name.substr(prefix.size()) : std::string();
        EXPECT_EQ(stamp.size(), 10u) << name;
        EXPECT_EQ(stamp.find_first_not_of("0123456789"), 6u) << name;
        EXPECT_EQ(stamp.substr(6), ".log") << name;
        struct stat info;
        EXPECT_EQ(stat(files[0].c_str(), &info), 0);
        // The mask drops the file type bits. The trace must be readable and writable by its owner
        // and closed to group and others.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        std::ifstream in(files[0], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path m_root;
    fs::path m_logs;
};

// Replaces the first occurrence of the mark only; a text without the mark comes back unchanged, so
// the golden loop can pass every line through it.
std::string replaced(std::string text, const std::string& mark, const std::string& value)
{
    size_t at = text.find(mark);
    if (at != std::string::npos)
        text.replace(at, mark.size(), value);
    return text;
}

} // namespace

TEST_F(TraceTest, CallsAreTracedInTheLibrarysFormatsWithoutPins)
{
    // An empty level lets the debug lines through as well: the "LOAD by" text below is expected
    // here, while the test at level "Info" expects it to be absent.
    writeSettings("1", m_logs.string(), "");
    HostRun run = runHost("calls");
    ASSERT_EQ(run.status, 0);
    // Without the address the expected C_Login line could not be built.
    ASSERT_FALSE(run.pin.empty());
    std::string trace = readTrace(run);

    // Texts as they must appear; "{pin}" is the PIN buffer's address as the
    // host printed it, at its full width in the same "%.8lX" form.
    const char* golden[] = {
        "libQelCryptoki.so Library PROCESS ATTACH \r\n\n",
        "LOAD by \"",
        "BEGIN C_Initialize(0x00000000)\r\n\n",
        "END   C_Initialize \tReturn value = CKR_OK\r\n\r\n\n",
        "BEGIN C_GetInfo(0x",
        "\treturned info:\r\n\tCryptoki version: 2.20\r\n\tManufacturer: VORMAX\r\n\tFlags       : "
        "00000000\r\n\tDescription : VORMAX PKCS#11 Library\r\n\tLibrary version: 1.02\r\n\n",
        "END   C_GetFunctionList \tReturn value = CKR_ARGUMENTS_BAD\r\n\r\n\n",
        "BEGIN C_GetSlotList(FALSE,0x00000000,0x00000000)\r\n\n",
        "\tSlots count = 0\n",
        "BEGIN C_Login(0x00000007, 0x00000001, 0x{pin}, 0x0000000A)\r\n\n",
        "END   C_Login \tReturn value = CKR_SESSION_HANDLE_INVALID\r\n\r\n\n",
        "END   C_SetPIN \tReturn value = CKR_SESSION_HANDLE_INVALID\r\n\r\n\n",
        "END   C_InitPIN \tReturn value = CKR_SESSION_HANDLE_INVALID\r\n\r\n\n",
        "END   C_InitToken \tReturn value = CKR_SLOT_ID_INVALID\r\n\r\n\n",
        "BEGIN C_ChangeAuthenticator(0x00000007, 0x00000001, 0xD7510002, 0x",
        "END   C_ChangeAuthenticator \tReturn value = CKR_SESSION_HANDLE_INVALID\r\n\r\n\n",
        "BEGIN C_GetObjectSize(0x00000007, 0x00000009, NULL)\r\n\n",
        "BEGIN C_SeedRandom(0x00000007, 0x00000000, 0x00000000)\r\n\n",
        "END   C_SeedRandom\tReturn value = CKR_ARGUMENTS_BAD\r\n\r\n\n",
        "BEGIN C_GetMechanismInfo(0x00000000,CKM_RSA_PKCS,0x00000000)\r\n\n",
        "END   C_GetMechanismInfo \tReturn value = CKR_ARGUMENTS_BAD\r\n\r\n\n",
        "\tMechanism used = CKM_SHA256\r\n\n",
        "\tObjects attribute values to match : = \r\n\n"
        "\t\tCKA_CLASS            \tlength = 8, value = CKO_PRIVATE_KEY\n"
        "\t\tCKA_LABEL            \tlength = 4, value = sign\n"
        "\t\tCKA_ALWAYS_AUTHENTICATE\tlength = 1, value = true\n"
        "\t\r\n\n",
        "\tObject template = \r\n\n"
        "\t\tCKA_CLASS            \tlength = 8, value = CKO_SECRET_KEY\n"
        "\t\tCKA_VALUE            \tlength = 16, value = 16 bytes\t\n"
        "\t\r\n\n",
        "END   C_CreateObject \tReturn value = CKR_SESSION_HANDLE_INVALID\r\n\r\n\n",
        "libQelCryptoki.so Library PROCESS DETACH\r\n\n",
    };
    // Each search starts where the last match ended, so the texts must come in this order and
    // cannot overlap. Other output may stand between them, which is why some texts can stop short
    // of an address that differs from run to run. After a miss the position stays, so the later
    // texts are still checked.
    size_t from = 0;
    for (const char* line : golden)
    {
        std::string expected = replaced(line, "{pin}", run.pin);
        size_t at = trace.find(expected, from);
        EXPECT_NE(at, std::string::npos) << "missing or out of order: " << expected << "\n---\n" << trace;
        if (at != std::string::npos)
            from = at + expected.size();
    }
    EXPECT_EQ(trace.find("C_Finalize"), std::string::npos);
    EXPECT_EQ(trace.find("finalized internally"), std::string::npos);

    // No PIN of any call, nor the key value, as text or as bytes in
    // hexadecimal.
    for (const char* pin : {"8642135790", "13572468", "97531246", "24681357", "SECRETKEYBYTES!!"})
    {
        EXPECT_EQ(trace.find(pin), std::string::npos) << pin;
        std::string spaced, packed;
        char hex[4];
        for (const char* c = pin; *c != '\0'; ++c)
        {
            // The cast keeps a negative char from being widened to eight hex digits; two digits
            // and the null character fit the buffer.
            snprintf(hex, sizeof(hex), "%02X", static_cast<unsigned char>(*c));
            spaced += std::string(hex) + " ";
            packed += hex;
        }
        // Four bytes are enough to give a secret away, so only the start is searched for:
        // "8642135790" is looked for as "38 36 34 32 " and, below, as "38363432".
        EXPECT_EQ(trace.find(spaced.substr(0, 12)), std::string::npos) << pin;
        EXPECT_EQ(trace.find(packed.substr(0, 8)), std::string::npos) << pin;
    }
}

TEST_F(TraceTest, UnloadingWithoutFinaliseFinalisesInternally)
{
    writeSettings("1", m_logs.string(), "Info");
    HostRun run = runHost("nofinalize");
    ASSERT_EQ(run.status, 0);
    std::string trace = readTrace(run);
    size_t detach = trace.find("libQelCryptoki.so Library PROCESS DETACH\r\n");
    size_t internal = trace.find("libQelCryptoki.so Library finalized internally\r\n");
    ASSERT_NE(detach, std::string::npos) << trace;
    ASSERT_NE(internal, std::string::npos) << trace;
    // The detach line must come first, with the internal finalisation traced after it.
    EXPECT_LT(detach, internal);
    // Information level: no debug lines.
    EXPECT_EQ(trace.find("LOAD by"), std::string::npos);
}

TEST_F(TraceTest, AnExceptionInAnExportIsOneTraceLineAndAReturnValue)
{
    writeSettings("1", m_logs.string(), "Info");
    HostRun run = runHost("throw");
    ASSERT_EQ(run.status, 0);
    // The host prints return values in hexadecimal without a prefix.
    EXPECT_EQ(run.rv, "2") << "CKR_HOST_MEMORY";
    std::string trace = readTrace(run);
    const std::string line = "C_GetInfo ended by an exception: out of memory\r\n";
    const size_t at = trace.find(line);
    ASSERT_NE(at, std::string::npos) << trace;
    // Searching again from one character past the first match shows that the line occurs just
    // once.
    EXPECT_EQ(trace.find(line, at + 1), std::string::npos) << trace;
}

TEST_F(TraceTest, ErrorLevelKeepsInformationLinesOut)
{
    writeSettings("1", m_logs.string(), "Error");
    HostRun run = runHost("calls");
    ASSERT_EQ(run.status, 0);
    // readTrace expects exactly one file, so the trace file has to exist at this level too; only
    // the information lines are left out.
    std::string trace = readTrace(run);
    EXPECT_EQ(trace.find("ATTACH"), std::string::npos);
    EXPECT_EQ(trace.find("BEGIN"), std::string::npos);
}

TEST_F(TraceTest, NoTraceFileWhenTracingIsOff)
{
    // The word "true" does not switch tracing on, unlike the "1" used by the other tests. Both
    // passes share the log folder, so a file from the first would also show in the second.
    for (const char* activate : {"0", "true"})
    {
        writeSettings(activate, m_logs.string(), "");
        ASSERT_EQ(runHost("calls").status, 0);
        EXPECT_TRUE(traceFiles(m_logs).empty()) << activate;
    }
}

TEST_F(TraceTest, TracePathOfTooManyCharactersOpensNoFile)
{
    // Two folder names of 120 characters each stay within the usual limit of 255 for one name, so
    // the folders can be created, while the whole path grows too long.
    fs::path deep = m_logs / std::string(120, 'a') / std::string(120, 'b');
    fs::create_directories(deep);
    // Uses a one-digit pid, the shortest possible file name. The two folders add 242 characters
    // and the file name with its slash 40, so the sum passes 255 whatever the temporary folder is.
    ASSERT_GE(deep.string().size() + strlen("/QelCryptoki-velka_p11_host-1-000000.log"), 255u);
    writeSettings("1", deep.string(), "");
    ASSERT_EQ(runHost("calls").status, 0);
    EXPECT_TRUE(traceFiles(deep).empty());
}

// Output buffers are not read before the call fills them, whether the
// trace is written or not: the template to complete is traced by type and
// length only (a buffer the process cannot read would end it otherwise).
// An input length above INT_MAX is refused before the core sees it.
TEST_F(TraceTest, OutputBuffersAreNotReadAndOverlongInputLengthsAreRefused)
{
    for (const char* activate : {"1", "0"})
    {
        SCOPED_TRACE(activate);
        std::error_code ignored;
        // The file from the "1" pass would otherwise make the "0" pass fail its check for an empty
        // folder. traceFiles returns a finished list, so removing files does not disturb a running
        // directory scan.
        for (const fs::path& file : traceFiles(m_logs))
            fs::remove(file, ignored);
        writeSettings(activate, m_logs.string(), "");
        HostRun run = runHost("outputs");
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(run.get, "b3");    // CKR_SESSION_HANDLE_INVALID
        EXPECT_EQ(run.create, "13"); // CKR_ATTRIBUTE_VALUE_INVALID
        // With tracing off only the return values above can be checked.
        if (*activate == '0')
        {
            EXPECT_TRUE(traceFiles(m_logs).empty());
            continue;
        }
        std::string trace = readTrace(run);
        EXPECT_NE(trace.find("\tObject template to complete = \r\n\n"
                             "\t\tCKA_LABEL            \tlength = 12\n"
                             "\t\tCKA_VALUE            \tlength = 1048576\n"),
                  std::string::npos)
            << trace;
        EXPECT_EQ(trace.find("OUTPUTMARKER"), std::string::npos);
        // These are the bytes of "OUTP" in hexadecimal, so a dump of the buffer is caught as well
        // as its text.
        EXPECT_EQ(trace.find("4F 55 54 50"), std::string::npos);
    }
}
