// The card of the test card module with its RSA key pair, through the
// provider on the private pcscd: sessions and login, signatures and
// decryption on the card checked with OpenSSL, digests, the PIN after a
// reset by another client, and real clients (pkcs11-tool, OpenSSL with
// libp11, GnuTLS's p11tool, NSS) signing, generating, writing, listing and
// deleting objects and changing the PIN.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CIsoCardDescription.h"
#include "CPcscClient.h"
#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "ClientRequirement.h"
#include "KeyPairCardFixture.h"
#include "client/CClientHost.h"
#include "p11/CConcurrentSigners.h"

using namespace pcsctest;
namespace fs = std::filesystem;

namespace
{

// The array has five bytes with its terminator, while the calls pass a length of 4, since PKCS#11
// counts the PIN without it. It is not const because C_Login takes a non-const pointer.
CK_BYTE kUserPin[] = "1234";
const char kLibp11Engine[] = "/usr/lib/x86_64-linux-gnu/engines-3/pkcs11.so";

// Upper-case digits matter here: the tests compare the result with literals such as 002A9E9A.
std::string hex(const Bytes& bytes)
{
    std::string text;
    // Two digits and the terminator that snprintf always adds.
    char two[3];
    for (std::uint8_t b : bytes)
    {
        snprintf(two, sizeof(two), "%02X", b);
        text += two;
    }
    return text;
}

// A file that cannot be opened gives an empty result and no exception, so a client that wrote
// nothing shows up as a failed comparison in the test.
Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is closed when the function returns, so a client process started afterwards reads the
// complete file.
void writeFile(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The helpers below borrow this key and free only the contexts they make over it.
EVP_PKEY* cardKey()
{
    return keyPairCardKey();
}

// Takes the message itself, not its digest, because OpenSSL hashes it here. A malformed signature
// and a wrong one both give false.
bool verifyHashed(const Bytes& data, const Bytes& signature)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok =
        EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, cardKey()) == 1 &&
        EVP_DigestVerify(context, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(context);
    return ok;
}

// No digest is set on the context, so the block is compared with the padded content as it stands,
// without a DigestInfo around it. That matches CKM_RSA_PKCS, which signs what the caller hands
// over.
bool verifyRaw(const Bytes& block, const Bytes& signature)
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(cardKey(), nullptr);
    const bool ok =
        EVP_PKEY_verify_init(context) == 1 && EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_verify(context, signature.data(), signature.size(), block.data(), block.size()) == 1;
    EVP_PKEY_CTX_free(context);
    return ok;
}

// Encrypts with the public half of the card's key, so only the card can turn the result back. With
// RSA_NO_PADDING the input must be as long as the modulus, 256 bytes for this key.
Bytes encrypt(const Bytes& plain, int padding = RSA_PKCS1_PADDING)
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(cardKey(), nullptr);
    size_t length = 0;
    Bytes out;
    if (EVP_PKEY_encrypt_init(context) == 1 && EVP_PKEY_CTX_set_rsa_padding(context, padding) == 1 &&
        EVP_PKEY_encrypt(context, nullptr, &length, plain.data(), plain.size()) == 1)
    {
        // The first call, with a null output, only told the largest size. The second call writes
        // the data and sets the length actually used, which is why the vector is resized once more
        // after it.
        out.resize(length);
        if (EVP_PKEY_encrypt(context, out.data(), &length, plain.data(), plain.size()) != 1)
            out.clear();
        out.resize(length);
    }
    EVP_PKEY_CTX_free(context);
    return out;
}

// A PIN dialog server of the test's own on a Unix socket: greets, records
// each request line and answers it with success.
class CFakeDialogServer
{
public:
    // Binds and listens before it starts the thread, so a client can connect as soon as the
    // constructor returns. When a step fails no thread is started, and isListening() then reports
    // false.
    explicit CFakeDialogServer(const fs::path& path) : m_path(path)
    {
        m_socket = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The path field has a fixed size. The address was zeroed and the copy stops one byte
        // short of the end, so the path stays terminated even when it had to be cut.
        strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_socket, 4) != 0)
            return;
        // Started in the constructor's body and not in the initializer list, because serve() uses
        // the lock and the request list, which are declared after the thread and would not exist
        // yet.
        m_thread = std::thread([this] { serve(); });
    }
    // The order matters: the flag is set, the thread is joined, and only then is the socket
    // closed, so that serve() does not poll or accept on a closed descriptor. An idle thread sees
    // the flag within about 50 ms.
    ~CFakeDialogServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_socket >= 0)
            close(m_socket);
        // The file of a Unix socket stays behind when the socket is closed and has to be removed
        // by name.
        unlink(m_path.c_str());
    }
    bool isListening() const { return m_thread.joinable(); }
    // Returns a copy made under the lock, because the serving thread may add a request while the
    // test is reading.
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }

private:
    // Handles one client at a time: greeting, one request line, answer, close. A second client
    // waits in the listen queue meanwhile.
    void serve()
    {
        while (!m_stop)
        {
            pollfd wait = {m_socket, POLLIN, 0};
            // The short timeout is what lets the loop look at the stop flag; a plain accept would
            // block until a client came.
            if (poll(&wait, 1, 50) <= 0)
                continue;
            const int peer = accept(m_socket, nullptr, nullptr);
            if (peer < 0)
                continue;
            const char greeting[] = "WQCRYPTOKIGUI OK";
            // The terminator is not sent. MSG_NOSIGNAL turns a client that has already gone into
            // an error return, where the default SIGPIPE would end the whole test process.
            send(peer, greeting, sizeof(greeting) - 1, MSG_NOSIGNAL);
            std::string line;
            char c = 0;
            pollfd readable = {peer, POLLIN, 0};
            // Reads one byte at a time up to the newline, which is not kept. The loop also ends at
            // 4096 characters, after 5 seconds of silence or when the client closes, so a broken
            // client cannot hold the thread for good.
            while (line.size() < 4096 && poll(&readable, 1, 5000) > 0 && recv(peer, &c, 1, 0) == 1 &&
                   c != '\n')
                line += c;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // The request is stored before the answer is sent, so a test that waits for its
                // client to finish finds the line already recorded.
                m_requests.push_back(line);
            }
            const char answer[] = "O ";
            send(peer, answer, sizeof(answer) - 1, MSG_NOSIGNAL);
            close(peer);
        }
    }

    fs::path m_path;
    int m_socket = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::string> m_requests;
};

// The words of a request line, each parameter decoded from base64.
std::vector<std::string> decodeRequest(const std::string& line)
{
    // The first word is the command and is kept as it is; the words after it are decoded. The line
    // "CMD UzpI", for example, gives "CMD" and "S:H".
    std::vector<std::string> words;
    size_t start = 0;
    while (start < line.size())
    {
        size_t end = line.find(' ', start);
        if (end == std::string::npos)
            end = line.size();
        const std::string word = line.substr(start, end - start);
        if (words.empty())
        {
            words.push_back(word);
        }
        else if (!word.empty())
        {
            // Base64 turns four characters into three bytes, so a buffer as long as the word is
            // more than enough.
            std::vector<unsigned char> out(word.size());
            const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(word.data()),
                                          static_cast<int>(word.size()));
            // Bad input gives -1 and ends as an empty parameter. For valid input the count
            // includes the padding, which the loop below takes off: "Uzo=" decodes to 3 bytes, the
            // one '=' removes the last, and "S:" is left.
            size_t length = n > 0 ? static_cast<size_t>(n) : 0;
            // Padding decodes as zero bytes.
            for (size_t pad = word.size(); pad > 0 && word[pad - 1] == '=' && length > 0; --pad)
                --length;
            words.push_back(std::string(reinterpret_cast<const char*>(out.data()), length));
        }
        start = end + 1;
    }
    return words;
}

// Adds to the card fixture what these tests share: a signing helper, a view of the commands the
// card has received, and a folder from which real client programs are run against the same card.
class SignatureTest : public KeyPairCardFixture
{
protected:
    void TearDown() override
    {
        KeyPairCardFixture::TearDown();
        m_client.reset();
    }

    // Signs in one call and returns the signature cut to its real length. It checks with EXPECT
    // because GoogleTest's ASSERT cannot be used in a function that returns a value. It ends its
    // own operation, so it can be called repeatedly on one session.
    Bytes sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const Bytes& data)
    {
        CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
        // The card's key has a 2048-bit modulus, so its signatures fill exactly 256 bytes.
        Bytes signature(256);
        CK_ULONG length = signature.size();
        EXPECT_EQ(f->C_SignInit(session, &mechanism, key), CKR_OK);
        EXPECT_EQ(
            f->C_Sign(session, const_cast<CK_BYTE*>(data.data()), data.size(), signature.data(), &length),
            CKR_OK);
        signature.resize(length);
        return signature;
    }

    // Headers (and identification data) of the card's commands so far.
    std::vector<std::string> commands() const
    {
        // Eight hex digits are the four header bytes CLA, INS, P1 and P2. What follows them, such
        // as PIN or hash bytes, is left out, so headers can be compared whatever the data was.
        std::vector<std::string> out;
        for (const Bytes& command : m_card->getCommands())
            out.push_back(hex(command).substr(0, 8));
        return out;
    }

    // A folder with the program, the provider and its modules and the
    // settings, as an installed application has it; settings lines given go
    // into the configuration.
    fs::path host(const char* program, const std::string& configuration = std::string())
    {
        // The folder is made by the first call and reused by later ones, so a configuration has an
        // effect only when it comes with the first program of a test.
        if (!m_client)
        {
            m_client = std::make_unique<velkatest::CClientHost>(VELKA_TOKEN_HOST_DIR, configuration);
            m_host = m_client->root();
        }
        // An empty path tells the test that the folder could not be set up, which is why the tests
        // assert on it before they build a command line.
        if (!m_client->ready())
            return fs::path();
        return m_client->stage(program);
    }

    // Runs a shell command line and returns its exit status. The error stream is joined to the
    // output, so the text that tests search and print on failure includes the client's messages.
    // Paths have to be quoted by the caller.
    int run(const std::string& command, std::string& output)
    {
        const velkatest::ClientOutcome outcome =
            velkatest::runCommand(velkatest::clientPrefix(true) + command + " 2>&1");
        output = outcome.output;
        return outcome.status;
    }

    std::unique_ptr<velkatest::CClientHost> m_client;
    // Set by the first call of host() and empty before it, so command lines with this path must be
    // built after that call.
    fs::path m_host;
};

TEST_F(SignatureTest, SessionsGetTheSmallestFreeHandlesAndReportTheirState)
{
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE handles[3] = {};
    for (CK_SESSION_HANDLE& handle : handles)
        ASSERT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &handle), CKR_OK);
    EXPECT_EQ(handles[0], 1u);
    EXPECT_EQ(handles[1], 2u);
    EXPECT_EQ(handles[2], 3u);
    // Closing the middle one of three sessions leaves a gap, so the next session must get handle 2
    // and not 4.
    ASSERT_EQ(f->C_CloseSession(2), CKR_OK);
    CK_SESSION_HANDLE again = 0;
    ASSERT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &again), CKR_OK);
    EXPECT_EQ(again, 2u);
    EXPECT_EQ(f->C_CloseSession(0), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f->C_CloseSession(9), CKR_SESSION_HANDLE_INVALID);

    CK_SESSION_HANDLE unused = 0;
    // PKCS#11 requires the serial flag on each open; without it the call has a return code of its
    // own. Further flag bits and a null handle pointer are plain argument errors.
    EXPECT_EQ(f->C_OpenSession(0, CKF_RW_SESSION, nullptr, nullptr, &unused),
              CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    EXPECT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION | 8, nullptr, nullptr, &unused), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr), CKR_ARGUMENTS_BAD);

    CK_TOKEN_INFO token;
    ASSERT_EQ(f->C_GetTokenInfo(0, &token), CKR_OK);
    // Sessions 1, 2 and 3 are open, so the refused opens above have added none. Only the reopened
    // session 2 is read/write.
    EXPECT_EQ(token.ulSessionCount, 3u);
    EXPECT_EQ(token.ulRwSessionCount, 1u);

    CK_SESSION_INFO info;
    ASSERT_EQ(f->C_GetSessionInfo(2, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(f->C_Logout(2), CKR_USER_NOT_LOGGED_IN);
    // The pointer is valid but the length is 0. That is refused as an argument and does not count
    // as a wrong PIN.
    EXPECT_EQ(f->C_Login(2, CKU_USER, kUserPin, 0), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_Login(2, 3, kUserPin, 4), CKR_USER_TYPE_INVALID);
    CK_BYTE wrong[] = "9999";
    EXPECT_EQ(f->C_Login(2, CKU_USER, wrong, 4), CKR_PIN_INCORRECT);
    ASSERT_EQ(f->C_Login(2, CKU_USER, kUserPin, 4), CKR_OK);
    EXPECT_EQ(f->C_Login(2, CKU_USER, kUserPin, 4), CKR_USER_ALREADY_LOGGED_IN);
    // Another session of the token verifies the PIN again.
    EXPECT_EQ(f->C_Login(1, CKU_USER, kUserPin, 4), CKR_OK);
    // The security officer can log in only while no read-only session is open, and sessions 1 and
    // 3 are read-only.
    EXPECT_EQ(f->C_Login(1, CKU_SO, kUserPin, 4), CKR_SESSION_READ_ONLY_EXISTS);
    ASSERT_EQ(f->C_GetSessionInfo(2, &info), CKR_OK);
    // The login belongs to the token and not to one session. Each session reports it in its own
    // kind: session 2 as read/write and session 1, below, as read-only.
    EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(info.slotID, 0u);
    EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(CKF_SERIAL_SESSION | CKF_RW_SESSION));
    ASSERT_EQ(f->C_GetSessionInfo(1, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RO_USER_FUNCTIONS);
    ASSERT_EQ(f->C_Logout(2), CKR_OK);
    ASSERT_EQ(f->C_CloseAllSessions(0), CKR_OK);
    EXPECT_EQ(f->C_GetSessionInfo(1, &info), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(SignatureTest, PrivateObjectsNeedTheLogin)
{
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    // findOne returns 0 when the search finds nothing. The public key is visible in the same
    // public session, so the private key is hidden and not missing.
    EXPECT_EQ(findOne(session, CKO_PRIVATE_KEY), 0u);
    EXPECT_NE(findOne(session, CKO_PUBLIC_KEY), 0u);
    ASSERT_EQ(f->C_Login(session, CKU_USER, kUserPin, 4), CKR_OK);
    // The handle is kept across the logout on purpose. It must stop working while nobody is logged
    // in and name the same key again after the next login.
    const CK_OBJECT_HANDLE key = findOne(session, CKO_PRIVATE_KEY);
    ASSERT_NE(key, 0u);
    ASSERT_EQ(f->C_Logout(session), CKR_OK);

    // By handle it is as unknown as by search, for every way in.
    CK_BBOOL sign = CK_FALSE;
    CK_ATTRIBUTE attribute = {CKA_SIGN, &sign, sizeof(sign)};
    EXPECT_EQ(f->C_GetAttributeValue(session, key, &attribute, 1), CKR_OBJECT_HANDLE_INVALID);
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    // The hidden key is reported in the terms of each function: as an invalid object handle when
    // attributes are read, and as an invalid key handle when an operation is started.
    EXPECT_EQ(f->C_SignInit(session, &mechanism, key), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(f->C_DecryptInit(session, &mechanism, key), CKR_KEY_HANDLE_INVALID);
    ASSERT_EQ(f->C_Login(session, CKU_USER, kUserPin, 4), CKR_OK);
    EXPECT_EQ(f->C_GetAttributeValue(session, key, &attribute, 1), CKR_OK);
    EXPECT_EQ(sign, CK_TRUE);
}

TEST_F(SignatureTest, TheArgumentChecksComeBeforeTheSession)
{
    const CK_SESSION_HANDLE session = openLoggedIn();
    const CK_OBJECT_HANDLE key = findOne(session, CKO_PRIVATE_KEY);
    CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
    // A null parameter with a length of 4 contradicts itself, so the parameter is refused although
    // the mechanism is known.
    CK_MECHANISM noParameter = {CKM_RSA_PKCS, nullptr, 4};
    CK_BYTE data[8] = {};
    CK_ULONG length = sizeof(data);
    struct Row
    {
        const char* call;
        CK_RV rv;
        CK_RV expected;
    };
    // Unlike a table of lambdas, this one makes its calls while it is built, in the order of the
    // rows. No signing is under way, yet C_Sign without a length pointer gives CKR_ARGUMENTS_BAD;
    // only with complete arguments, in the last row, does the missing operation show.
    const Row rows[] = {
        {"SignInit key 0", f->C_SignInit(session, &rsa, 0), CKR_ARGUMENTS_BAD},
        {"SignInit no mechanism", f->C_SignInit(session, nullptr, key), CKR_ARGUMENTS_BAD},
        {"SignInit parameter", f->C_SignInit(session, &noParameter, key), CKR_MECHANISM_PARAM_INVALID},
        {"SignInit unknown key", f->C_SignInit(session, &rsa, 0x7777), CKR_KEY_HANDLE_INVALID},
        {"SignRecoverInit no mechanism", f->C_SignRecoverInit(session, nullptr, key), CKR_ARGUMENTS_BAD},
        {"SignUpdate empty", f->C_SignUpdate(session, data, 0), CKR_ARGUMENTS_BAD},
        {"VerifyUpdate empty", f->C_VerifyUpdate(session, nullptr, 0), CKR_OPERATION_NOT_INITIALIZED},
        {"Sign no length", f->C_Sign(session, data, 8, data, nullptr), CKR_ARGUMENTS_BAD},
        {"Verify no signature", f->C_Verify(session, data, 8, nullptr, 8), CKR_ARGUMENTS_BAD},
        {"DigestKey 0", f->C_DigestKey(session, 0), CKR_ARGUMENTS_BAD},
        {"DigestEncryptUpdate", f->C_DigestEncryptUpdate(session, data, 8, data, &length),
         CKR_FUNCTION_NOT_SUPPORTED},
        {"DigestEncryptUpdate bad session", f->C_DigestEncryptUpdate(99, data, 8, data, &length),
         CKR_SESSION_HANDLE_INVALID},
        {"GenerateRandom none", f->C_GenerateRandom(session, nullptr, 4), CKR_ARGUMENTS_BAD},
        {"SeedRandom none", f->C_SeedRandom(session, nullptr, 4), CKR_ARGUMENTS_BAD},
        {"Sign not started", f->C_Sign(session, data, 8, data, &length), CKR_OPERATION_NOT_INITIALIZED},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.rv, row.expected) << row.call;
}

TEST_F(SignatureTest, DigestsAreOpenSslsAndALengthQueryKeepsTheDigest)
{
    const CK_SESSION_HANDLE session = openLoggedIn();
    CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};
    CK_BYTE message[] = "the message";
    ASSERT_EQ(f->C_DigestInit(session, &sha256), CKR_OK);
    // Eleven is the length of the text without its terminator, and the OpenSSL digest below uses
    // the same count.
    ASSERT_EQ(f->C_DigestUpdate(session, message, 11), CKR_OK);
    CK_ULONG length = 0;
    // A null output asks only for the size. The digest must survive this, since the next call has
    // to return the value for the data given before.
    ASSERT_EQ(f->C_DigestFinal(session, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 32u);
    Bytes digest(length);
    ASSERT_EQ(f->C_DigestFinal(session, digest.data(), &length), CKR_OK);
    Bytes expected(SHA256_DIGEST_LENGTH);
    SHA256(message, 11, expected.data());
    EXPECT_EQ(digest, expected);
    // The successful final call ended the digest, so the same call now finds no operation.
    EXPECT_EQ(f->C_DigestFinal(session, digest.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
    CK_MECHANISM unknown = {0x1234, nullptr, 0};
    EXPECT_EQ(f->C_DigestInit(session, &unknown), CKR_MECHANISM_INVALID);
}

TEST_F(SignatureTest, TheModulesLengthAndPaddingRefusalsReachTheCaller)
{
    const CK_SESSION_HANDLE session = openLoggedIn();
    const CK_OBJECT_HANDLE key = findOne(session, CKO_PRIVATE_KEY);
    ASSERT_NE(key, 0u);
    // A PKCS #1 input the block cannot hold with eight padding bytes.
    CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
    // PKCS #1 padding takes at least 11 bytes: 00, the block type, eight padding bytes and a 00. A
    // 256-byte block therefore holds at most 245 bytes of input, and 250 is five too many.
    Bytes input(250, 0x5A);
    Bytes out(256);
    CK_ULONG length = out.size();
    ASSERT_EQ(f->C_SignInit(session, &rsa, key), CKR_OK);
    EXPECT_EQ(f->C_Sign(session, input.data(), input.size(), out.data(), &length), CKR_DATA_LEN_RANGE);
    // A block of type 1 deciphered under CKM_RSA_PKCS.
    Bytes block(256, 0x33);
    // The leading zero keeps the block's value below the modulus, which unpadded RSA needs. The
    // type 1 after it marks a signature block, while decryption under CKM_RSA_PKCS expects type 2.
    block[0] = 0x00;
    block[1] = 0x01;
    // Encrypted without padding, the block comes back from the card exactly as built here, so it
    // is the check of the padding that refuses it and not the RSA operation.
    const Bytes cryptogram = encrypt(block, RSA_NO_PADDING);
    ASSERT_EQ(cryptogram.size(), 256u);
    ASSERT_EQ(f->C_DecryptInit(session, &rsa, key), CKR_OK);
    length = out.size();
    EXPECT_EQ(f->C_Decrypt(session, const_cast<CK_BYTE*>(cryptogram.data()), cryptogram.size(), out.data(),
                           &length),
              CKR_ENCRYPTED_DATA_INVALID);
}

TEST_F(SignatureTest, SignaturesAndDecryptionOnTheCardCheckWithOpenSsl)
{
    const CK_SESSION_HANDLE session = openLoggedIn();
    const CK_OBJECT_HANDLE key = findOne(session, CKO_PRIVATE_KEY);
    ASSERT_NE(key, 0u);
    const Bytes data = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    EXPECT_TRUE(verifyHashed(data, sign(session, key, data)));

    // Raw PKCS #1 over a block the caller made, in two parts.
    CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
    Bytes block(35, 0x5A);
    Bytes signature(256);
    CK_ULONG length = signature.size();
    ASSERT_EQ(f->C_SignInit(session, &rsa, key), CKR_OK);
    // 20 and 15 bytes make up the 35 of the block. The signature is checked against the whole
    // block, so it fails if either part is lost.
    ASSERT_EQ(f->C_SignUpdate(session, block.data(), 20), CKR_OK);
    ASSERT_EQ(f->C_SignUpdate(session, block.data() + 20, 15), CKR_OK);
    ASSERT_EQ(f->C_SignFinal(session, signature.data(), &length), CKR_OK);
    EXPECT_TRUE(verifyRaw(block, signature));

    const Bytes plain = {'a', ' ', 's', 'e', 'c', 'r', 'e', 't'};
    Bytes cryptogram = encrypt(plain);
    ASSERT_EQ(cryptogram.size(), 256u);
    ASSERT_EQ(f->C_DecryptInit(session, &rsa, key), CKR_OK);
    Bytes out(256);
    length = out.size();
    ASSERT_EQ(f->C_Decrypt(session, cryptogram.data(), cryptogram.size(), out.data(), &length), CKR_OK);
    // The call has set the length to the 8 bytes of the plain text; the padding is already
    // removed.
    out.resize(length);
    EXPECT_EQ(out, plain);
    ASSERT_EQ(f->C_DecryptInit(session, &rsa, key), CKR_OK);
    Bytes tooLong(300, 0x11);
    // The buffer was cut to 8 bytes above. It gets its full size back so that the refusal concerns
    // the 300 bytes of input, more than the 256 of the modulus, and not the room for the output.
    out.resize(256);
    length = out.size();
    EXPECT_EQ(f->C_Decrypt(session, tooLong.data(), tooLong.size(), out.data(), &length),
              CKR_ENCRYPTED_DATA_LEN_RANGE);

    // Verification and encryption in software with the public key.
    const CK_OBJECT_HANDLE publicKey = findOne(session, CKO_PUBLIC_KEY);
    CK_MECHANISM sha = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    Bytes good = sign(session, key, data);
    ASSERT_EQ(f->C_VerifyInit(session, &sha, publicKey), CKR_OK);
    EXPECT_EQ(f->C_Verify(session, const_cast<CK_BYTE*>(data.data()), data.size(), good.data(), good.size()),
              CKR_OK);
    // One changed bit leaves the length at 256, so the answer must be CKR_SIGNATURE_INVALID and
    // not the code for a wrong length.
    good[10] ^= 1;
    ASSERT_EQ(f->C_VerifyInit(session, &sha, publicKey), CKR_OK);
    EXPECT_EQ(f->C_Verify(session, const_cast<CK_BYTE*>(data.data()), data.size(), good.data(), good.size()),
              CKR_SIGNATURE_INVALID);
}

TEST_F(SignatureTest, ALengthQueryAsksNoPinAndSendsNoSigningCommand)
{
    const CK_SESSION_HANDLE session = openLoggedIn();
    const CK_OBJECT_HANDLE key = findOne(session, CKO_PRIVATE_KEY);
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_BYTE data[] = "data";
    ASSERT_EQ(f->C_SignInit(session, &mechanism, key), CKR_OK);
    // Counted after C_SignInit, so that whatever starting the operation sends to the card is not
    // held against the length query.
    const size_t before = commands().size();
    CK_ULONG length = 0;
    ASSERT_EQ(f->C_Sign(session, data, 4, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(commands().size(), before);
    // The signature is still under way.
    Bytes signature(length);
    ASSERT_EQ(f->C_Sign(session, data, 4, signature.data(), &length), CKR_OK);
    // The message is the 4 bytes that were signed, without the terminator of the array. A
    // signature that checks shows the query did not disturb the operation.
    EXPECT_TRUE(verifyHashed(Bytes(data, data + 4), signature));
}

TEST_F(SignatureTest, AResetByAnotherClientMakesTheCardSeeTheVerifyAgain)
{
    const CK_SESSION_HANDLE session = openLoggedIn();
    const CK_OBJECT_HANDLE key = findOne(session, CKO_PRIVATE_KEY);
    const Bytes data = {1, 2, 3};
    EXPECT_TRUE(verifyHashed(data, sign(session, key, data)));
    // Marks the place in the command log from which the second signature's commands are examined.
    const size_t first = commands().size();

    CPcscClient other;
    ASSERT_EQ(other.connect(m_sandbox->getReaderName(0)), SCARD_S_SUCCESS);
    // The reset clears the card's record of the verified PIN, while the provider's session still
    // counts as logged in.
    ASSERT_EQ(other.reconnect(SCARD_RESET_CARD), SCARD_S_SUCCESS);
    other.disconnect();

    EXPECT_TRUE(verifyHashed(data, sign(session, key, data)));
    const std::vector<std::string> sent = commands();
    std::vector<std::string> after(sent.begin() + static_cast<long>(first), sent.end());
    std::vector<std::string> seen;
    // Other commands may be sent in between and are ignored. Only two headers of ISO 7816 matter
    // here: VERIFY (INS 20) and the signature command of PERFORM SECURITY OPERATION (INS 2A with
    // 9E 9A).
    for (const std::string& header : after)
        if (header == "00200080" || header == "002A9E9A")
            seen.push_back(header);
    // Both the order and the count are checked: one VERIFY and then one signature. The application
    // has not called C_Login again, so the provider has sent the PIN by itself.
    EXPECT_EQ(seen, (std::vector<std::string>{"00200080", "002A9E9A"}));
}

// Real clients over the provider; their suite carries the label "clients".
using SignatureClientTest = SignatureTest;

TEST_F(SignatureClientTest, Pkcs11ToolSignsDecryptsAndHashes)
{
    const fs::path tool = host("/usr/bin/pkcs11-tool");
    ASSERT_FALSE(tool.empty());
    // The paths stand in single quotes because the line is run by a shell.
    const std::string base =
        "'" + tool.string() + "' --module '" + (m_host / "libQelCryptoki.so").string() + "' ";
    const Bytes data = {'h', 'e', 'l', 'l', 'o'};
    writeFile(m_host / "data", data);
    const Bytes plain = {'p', 'l', 'a', 'i', 'n'};
    writeFile(m_host / "enc", encrypt(plain));
    // The runs write to the same output file, so each result has to be read before the next run
    // replaces it.
    const std::string in = " -i '" + (m_host / "data").string() + "' -o '" + (m_host / "out").string() + "'";
    std::string output;

    ASSERT_EQ(run(base + "--login --pin 1234 --sign -m SHA256-RSA-PKCS" + in, output), 0) << output;
    EXPECT_TRUE(verifyHashed(data, readFile(m_host / "out"))) << output;
    ASSERT_EQ(run(base + "--login --pin 1234 --sign -m RSA-PKCS" + in, output), 0) << output;
    // RSA-PKCS signs the five bytes as they are, without hashing them, so this check uses
    // verifyRaw and the one before it verifyHashed.
    EXPECT_TRUE(verifyRaw(data, readFile(m_host / "out"))) << output;
    ASSERT_EQ(run(base + "--hash -m SHA256" + in, output), 0) << output;
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), digest.data());
    EXPECT_EQ(readFile(m_host / "out"), digest);
    ASSERT_EQ(run(base + "--login --pin 1234 --decrypt -m RSA-PKCS -i '" + (m_host / "enc").string() +
                      "' -o '" + (m_host / "out").string() + "'",
                  output),
              0)
        << output;
    EXPECT_EQ(readFile(m_host / "out"), plain);
}

TEST_F(SignatureClientTest, OpenSslSignsThroughLibp11)
{
    VELKA_REQUIRE_CLIENT(fs::exists(kLibp11Engine), "the libp11 engine (libengine-pkcs11-openssl)");
    const fs::path openssl = host("/usr/bin/openssl");
    ASSERT_FALSE(openssl.empty());
    const Bytes data = {'l', 'i', 'b', 'p', '1', '1'};
    writeFile(m_host / "data", data);
    std::string output;
    // OPENSSL_CONF=/dev/null keeps the machine's OpenSSL settings out of the run. The key is named
    // by a PKCS#11 URI, in which the space of its label "Test key" is written as %20, and the PIN
    // is passed as the key's password.
    const std::string command =
        "OPENSSL_CONF=/dev/null PKCS11_MODULE_PATH='" + (m_host / "libQelCryptoki.so").string() + "' '" +
        openssl.string() +
        "' dgst -engine pkcs11 -keyform engine -sign 'pkcs11:object=Test%20key;type=private' "
        "-passin pass:1234 -sha256 -out '" +
        (m_host / "sig").string() + "' '" + (m_host / "data").string() + "'";
    ASSERT_EQ(run(command, output), 0) << output;
    EXPECT_TRUE(verifyHashed(data, readFile(m_host / "sig"))) << output;
}

TEST_F(SignatureClientTest, AnExpiredPinShowsTheMessageAndAFailedChangeKeepsTheUserOut)
{
    m_card->setPinMustChange(true);
    std::string pattern = (fs::temp_directory_path() / "velka-gui-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs a writable, terminated
    // array and not the string's own constant text.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    const fs::path socketPath = fs::path(name.data()) / "gui.socket";
    // The dialog server has to listen before the client starts, because the provider connects to
    // it during the client's login.
    CFakeDialogServer server(socketPath);
    ASSERT_TRUE(server.isListening());
    // This is the test's first call of host(), so the socket path reaches the configuration the
    // provider will read.
    const fs::path tool = host("/usr/bin/pkcs11-tool", "<GUI SocketPath=\"" + socketPath.string() + "\"/>");
    ASSERT_FALSE(tool.empty());
    std::string output;
    // The card cannot change the PIN without a new one: the login fails.
    EXPECT_NE(run("'" + tool.string() + "' --module '" + (m_host / "libQelCryptoki.so").string() +
                      "' --login --pin 1234 -O",
                  output),
              0)
        << output;
    EXPECT_NE(output.find("C_Login"), std::string::npos) << output;
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << output;
    const std::vector<std::string> words = decodeRequest(requests[0]);
    // The command and three parameters. The last parameter is the prefix "S:" with nothing after
    // it, so it decodes to two characters and not to an empty word.
    ASSERT_EQ(words.size(), 4u) << requests[0];
    EXPECT_EQ(words[0], "DISPLAYMESSAGE");
    EXPECT_EQ(words[1], "S:Your password has expired. You must change it");
    EXPECT_EQ(words[2], "S:Warning");
    EXPECT_EQ(words[3], "S:");
    // No signing or other private-key command reached the card.
    for (const std::string& header : commands())
        EXPECT_NE(header.substr(0, 4), "002A") << header;
    // The error code variant does not throw when the folder cannot be removed. The server is still
    // alive here and its destructor's unlink then finds no file, which does no harm.
    std::error_code ignored;
    fs::remove_all(name.data(), ignored);
}

TEST_F(SignatureTest, SessionsOutliveTheirCardAsHandlesOnly)
{
    const CK_SESSION_HANDLE session = openLoggedIn();
    const CK_OBJECT_HANDLE key = findOne(session, CKO_PRIVATE_KEY);
    ASSERT_NE(key, 0u);
    m_sandbox->removeCard(0, m_inserted);
    CK_SESSION_INFO info;
    CK_RV rv = CKR_OK;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The provider learns of the removal with a delay, so the test asks every 20 ms until the
    // answer changes. If it has not after 5 seconds, rv is still CKR_OK and the check below fails.
    while ((rv = f->C_GetSessionInfo(session, &info)) == CKR_OK &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rv, CKR_TOKEN_NOT_PRESENT);
    CK_BYTE random[8];
    EXPECT_EQ(f->C_GenerateRandom(session, random, sizeof(random)), CKR_TOKEN_NOT_PRESENT);
    // What needs the token says it is gone, the card's objects included:
    // never a key or object handle error for a session whose card left.
    CK_OBJECT_CLASS objectClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE attribute = {CKA_CLASS, &objectClass, sizeof(objectClass)};
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_ULONG wrappedLength = 0;
    // The calls are made in this order while the table is built, with the handles from before the
    // removal. The answer must be the same even where the key would not suit the call, as with a
    // private key in C_VerifyInit.
    const struct
    {
        const char* call;
        CK_RV rv;
        CK_RV expected;
    } calls[] = {
        {"C_Login", f->C_Login(session, CKU_USER, kUserPin, 4), CKR_TOKEN_NOT_PRESENT},
        {"C_Logout", f->C_Logout(session), CKR_TOKEN_NOT_PRESENT},
        {"C_FindObjectsInit", f->C_FindObjectsInit(session, &attribute, 1), CKR_TOKEN_NOT_PRESENT},
        {"C_SignInit", f->C_SignInit(session, &mechanism, key), CKR_TOKEN_NOT_PRESENT},
        {"C_VerifyInit", f->C_VerifyInit(session, &mechanism, key), CKR_TOKEN_NOT_PRESENT},
        {"C_DecryptInit", f->C_DecryptInit(session, &mechanism, key), CKR_TOKEN_NOT_PRESENT},
        {"C_GetAttributeValue", f->C_GetAttributeValue(session, key, &attribute, 1), CKR_TOKEN_NOT_PRESENT},
        {"C_DestroyObject", f->C_DestroyObject(session, key), CKR_TOKEN_NOT_PRESENT},
        {"C_WrapKey", f->C_WrapKey(session, &mechanism, key, key, nullptr, &wrappedLength),
         CKR_TOKEN_NOT_PRESENT},
        {"C_DigestKey", f->C_DigestKey(session, key), CKR_TOKEN_NOT_PRESENT},
    };
    for (const auto& call : calls)
        EXPECT_EQ(call.rv, call.expected) << call.call;
    // Closing still works and frees the handle.
    EXPECT_EQ(f->C_CloseSession(session), CKR_OK);
    // The first close has freed the number, so from here on the handle is unknown. Before that,
    // the session still existed and reported the missing token.
    EXPECT_EQ(f->C_CloseSession(session), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
    // The card back in the same reader is a fresh token whose new sessions
    // sign again.
    m_inserted = m_sandbox->insertCard(0, *m_card);
    ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    CK_TOKEN_INFO token;
    const auto back = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The inserted card also needs time to be noticed, so the wait is the same as for the removal,
    // now until the token information can be read.
    while ((rv = f->C_GetTokenInfo(0, &token)) != CKR_OK && std::chrono::steady_clock::now() < back)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(rv, CKR_OK);
    EXPECT_EQ(token.ulSessionCount, 0u);
    CK_SESSION_HANDLE fresh = 0;
    ASSERT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &fresh), CKR_OK);
    // The old session was closed, so its number is the smallest free one and is given out again.
    // The session behind it is new, and the state checked next shows that the earlier login has
    // not carried over.
    EXPECT_EQ(fresh, session);
    ASSERT_EQ(f->C_GetSessionInfo(fresh, &info), CKR_OK);
    EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
    ASSERT_EQ(f->C_Login(fresh, CKU_USER, kUserPin, 4), CKR_OK);
    // The key is searched for again, because the handle found before the removal belonged to the
    // token that left.
    const CK_OBJECT_HANDLE again = findOne(fresh, CKO_PRIVATE_KEY);
    ASSERT_NE(again, 0u);
    const Bytes data{'a', 'b', 'c'};
    EXPECT_TRUE(verifyHashed(data, sign(fresh, again, data)));
    EXPECT_EQ(f->C_CloseSession(fresh), CKR_OK);
}

// The card makes and keeps what real clients write: a key pair generated
// on it signs, a certificate written to it is listed by pkcs11-tool,
// GnuTLS and NSS alike, and what is deleted is gone from the card.
TEST_F(SignatureClientTest, RealClientsGenerateWriteListAndDeleteCardObjects)
{
    // The four programs are staged into one folder and share its provider, so m_host is the same
    // for the command lines below.
    const fs::path tool = host("/usr/bin/pkcs11-tool");
    const fs::path p11tool = host("/usr/bin/p11tool");
    const fs::path certutil = host("/usr/bin/certutil");
    const fs::path modutil = host("/usr/bin/modutil");
    ASSERT_FALSE(tool.empty());
    const std::string library = (m_host / "libQelCryptoki.so").string();
    const std::string base = "'" + tool.string() + "' --module '" + library + "' ";
    const std::string login = base + "--login --pin 1234 ";
    const std::string at = m_host.string() + "/";
    std::string output;

    ASSERT_EQ(run(login + "--keypairgen --key-type rsa:2048 --id 42 --label made-on-card", output), 0)
        << output;
    // Slot 1 is the key pair the card had from the start, and the generated pair has taken slot 2.
    EXPECT_EQ(m_card->getSlots(), (std::vector<std::uint8_t>{1, 2})) << output;

    // The new key signs on the card, checked against its public half.
    writeFile(m_host / "data", {'n', 'e', 'w'});
    ASSERT_EQ(run(base + "--read-object --type pubkey --id 42 -o '" + at + "pub.der'", output), 0) << output;
    ASSERT_EQ(run(login + "--sign --id 42 -m SHA256-RSA-PKCS -i '" + at + "data' -o '" + at + "sig'", output),
              0)
        << output;
    // This openssl is the machine's own, found through the search path. It checks the signature
    // with the exported public key alone, independently of the provider.
    ASSERT_EQ(run("OPENSSL_CONF=/dev/null openssl dgst -sha256 -keyform DER -verify '" + at +
                      "pub.der' -signature '" + at + "sig' '" + at + "data'",
                  output),
              0)
        << output;

    // A certificate for it, issued by a software CA, goes to the card.
    ASSERT_EQ(run("OPENSSL_CONF=/dev/null openssl genrsa -out '" + at +
                      "ca.pem' 2048 && "
                      "OPENSSL_CONF=/dev/null openssl x509 -new -subj /CN=made-on-card -key '" +
                      at + "ca.pem' -force_pubkey '" + at + "pub.der' -days 30 -outform DER -out '" + at +
                      "cert.der'",
                  output),
              0)
        << output;
    // The certificate carries the card's public key through -force_pubkey but is signed with the
    // key in ca.pem. Issuing it therefore needed no signature from the card, and this step only
    // has to store it.
    ASSERT_EQ(
        run(login + "--write-object '" + at + "cert.der' --type cert --id 42 --label card-cert", output), 0)
        << output;
    EXPECT_EQ(m_card->getSlots(), (std::vector<std::uint8_t>{1, 2, 3})) << output;

    // Each client, in a process of its own, reads the same objects back.
    ASSERT_EQ(run(base + "-O", output), 0) << output;
    // The listing is made without a login, so the certificate and the public key have to be
    // visible as public objects.
    EXPECT_NE(output.find("label:      card-cert"), std::string::npos) << output;
    EXPECT_NE(output.find("label:      made-on-card"), std::string::npos) << output;
    ASSERT_EQ(run("'" + p11tool.string() + "' --provider '" + library + "' --list-all pkcs11:", output), 0)
        << output;
    EXPECT_NE(output.find("object=card-cert;type=cert"), std::string::npos) << output;
    EXPECT_NE(output.find("object=made-on-card;type=public"), std::string::npos) << output;
    EXPECT_NE(output.find("object=Test%20key;type=public"), std::string::npos) << output;
    fs::create_directory(m_host / "db");
    const std::string db = "sql:" + at + "db";
    // The temporary stream is closed at the end of the statement, so certutil finds the complete
    // file. It supplies the password for the new NSS database and for later listings.
    std::ofstream(m_host / "pin.txt") << "1234\n";
    ASSERT_EQ(run("'" + certutil.string() + "' -N -d " + db + " -f '" + at + "pin.txt'", output), 0)
        << output;
    // Registers the provider in the NSS database, so that certutil can list the card's
    // certificates. The -force option keeps modutil from waiting for an answer.
    ASSERT_EQ(run("'" + modutil.string() + "' -dbdir " + db + " -add card-module -libfile '" + library +
                      "' -mechanisms FRIENDLY -force",
                  output),
              0)
        << output;
    // Kept as one string because the same listing is run again after the deletion, when the
    // certificate must be missing from it.
    const std::string listCertificates =
        "'" + certutil.string() + "' -L -h all -d " + db + " -f '" + at + "pin.txt'";
    ASSERT_EQ(run(listCertificates, output), 0) << output;
    // NSS puts the token's name and a colon before the nickname of a certificate on a token.
    // Searching with the colon shows that the entry comes from the card and not from the database.
    EXPECT_NE(output.find(":card-cert"), std::string::npos) << output;
    // The certificate listed is the one written.
    ASSERT_EQ(run(base + "--read-object --type cert --id 42 -o '" + at + "back.der'", output), 0) << output;
    EXPECT_EQ(readFile(m_host / "back.der"), readFile(m_host / "cert.der"));

    // Deleted objects leave the card and every client's list.
    ASSERT_EQ(run(login + "--delete-object --type cert --id 42", output), 0) << output;
    ASSERT_EQ(run(login + "--delete-object --type privkey --id 42", output), 0) << output;
    // Slot 3 has gone with the certificate. Slot 2 stays although its private key has been
    // deleted, because the public key is still there; it is freed only after that is deleted too.
    EXPECT_EQ(m_card->getSlots(), (std::vector<std::uint8_t>{1, 2})) << output;
    ASSERT_EQ(run(login + "--delete-object --type pubkey --id 42", output), 0) << output;
    EXPECT_EQ(m_card->getSlots(), (std::vector<std::uint8_t>{1})) << output;
    ASSERT_EQ(run("'" + p11tool.string() + "' --provider '" + library + "' --list-all pkcs11:", output), 0)
        << output;
    EXPECT_EQ(output.find("card-cert"), std::string::npos) << output;
    EXPECT_EQ(output.find("made-on-card"), std::string::npos) << output;
    // The deletions by ID 42 must leave the card's first key alone, so its public half is still
    // listed.
    EXPECT_NE(output.find("object=Test%20key;type=public"), std::string::npos) << output;
    ASSERT_EQ(run(listCertificates, output), 0) << output;
    EXPECT_EQ(output.find(":card-cert"), std::string::npos) << output;
    // The card's first key still signs.
    ASSERT_EQ(run(login + "--sign --id 01 -m SHA256-RSA-PKCS -i '" + at + "data' -o '" + at + "sig'", output),
              0)
        << output;
    // The data file has not been written again since the generated key signed it, so it still
    // holds "new".
    EXPECT_TRUE(verifyHashed({'n', 'e', 'w'}, readFile(m_host / "sig")));
}

TEST_F(SignatureClientTest, Pkcs11ToolChangesThePinOnTheCard)
{
    const fs::path tool = host("/usr/bin/pkcs11-tool");
    ASSERT_FALSE(tool.empty());
    const std::string base =
        "'" + tool.string() + "' --module '" + (m_host / "libQelCryptoki.so").string() + "' ";
    std::string output;
    ASSERT_EQ(run(base + "--login --pin 1234 --change-pin --new-pin 4321", output), 0) << output;
    // The card's log is searched for the header of CHANGE REFERENCE DATA (INS 24), to show that
    // the card itself was asked and the provider did not just note a new PIN.
    bool changed = false;
    for (const std::string& header : commands())
        changed = changed || header == "00240080";
    EXPECT_TRUE(changed) << output;

    // The card holds the new PIN: it logs in, the old one no longer does.
    EXPECT_NE(run(base + "--login --pin 1234 -O", output), 0) << output;
    EXPECT_NE(output.find("CKR_PIN_INCORRECT"), std::string::npos) << output;
    ASSERT_EQ(run(base + "--login --pin 4321 -O", output), 0) << output;
    // A wrong old PIN changes nothing.
    EXPECT_NE(run(base + "--login --pin 9999 --change-pin --new-pin 5555", output), 0) << output;
    // If the change with the wrong old PIN had been carried out, 5555 would now log in.
    EXPECT_NE(run(base + "--login --pin 5555 -O", output), 0) << output;
    CK_BYTE newPin[] = "4321";
    CK_SESSION_HANDLE session = 0;
    // The last check uses the provider inside the test process, which has taken no part in the
    // change. It can log in with 4321 only if the card holds the new PIN.
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    ASSERT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    EXPECT_EQ(f->C_Login(session, CKU_USER, newPin, 4), CKR_OK);
}

// Several application threads at once, with the library's own locking.
class ConcurrentCallsTest : public SignatureTest
{
protected:
    // CKF_OS_LOCKING_OK without mutex callbacks tells the library to lock with the system's own
    // means. These tests initialize through this helper before they start signers, since
    // C_Initialize with a null argument would promise that only one thread makes calls.
    void initializeThreaded()
    {
        CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
        ASSERT_EQ(f->C_Initialize(&args), CKR_OK);
    }
    // Each signature is checked with OpenSSL against the message it was made for, so a result
    // handed to the wrong thread counts as wrong even when it is a valid signature.
    CConcurrentSigners signers()
    {
        return CConcurrentSigners(
            f, "1234", CKM_SHA256_RSA_PKCS, CKK_RSA,
            [](const CConcurrentSigners::Data& data, const CConcurrentSigners::Data& signature)
            { return verifyHashed(data, signature); });
    }
};

TEST_F(ConcurrentCallsTest, EightSessionsSigningWithOneKeyEachGetTheirOwnSignature)
{
    initializeThreaded();
    CConcurrentSigners run = signers();
    const CConcurrentSigners::Outcome outcome = run.run(8, 40, nullptr);
    EXPECT_EQ(outcome.wrong, 0);
    // Eight sessions with 40 signatures each give 320, and all of them must be right: a lost call
    // would lower this count even if nothing was counted as wrong.
    EXPECT_EQ(outcome.good, 8 * 40);
    EXPECT_TRUE(outcome.failures.empty());
}

TEST_F(ConcurrentCallsTest, ACardTakenOutMidRunFailsWithPkcs11CodesAndSignsRightWhenBack)
{
    initializeThreaded();
    CConcurrentSigners run = signers();
    // Both actions capture the test by reference, so the insertion updates the fixture's own card
    // handle, which is then checked below. The 3 is given to the run and again to the check of its
    // outcome, and the two have to stay equal.
    const CConcurrentSigners::Outcome outcome = run.runAcrossRemoval(
        8, 40, [&] { m_sandbox->removeCard(0, m_inserted); },
        [&] { m_inserted = m_sandbox->insertCard(0, *m_card); }, 3);
    // Checked before the outcome, so that a card that could not be put back is reported with the
    // sandbox's error and not as a series of failed signatures.
    ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    CConcurrentSigners::expectRightAcrossRemoval(outcome, 3);
}

} // namespace
