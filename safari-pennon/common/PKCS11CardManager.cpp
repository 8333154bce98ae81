/*
 * Drives a PKCS#11 module through its function table: the constructor checks, loads and
 * initializes it, and the destructor finalizes and unloads it. In between, tokens() reads
 * certificates without logging in, and sign() logs in, finds the private key with the
 * certificate's ID and signs a finished hash. The Token values from tokens() carry the slot and ID
 * that sign() needs. Both open their own session and share findObject. Module calls go through
 * callOrThrow, which logs the return value and turns a failure into an exception.
 */
#include "common/PKCS11CardManager.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/BaseException.h"
#include "common/Hex.h"
#include "common/Logger.h"

// Calls an entry of the module's function table and passes its name on as text for the log.
// m_functions must not be null, which is why tokens() and sign() check it first.
#define CALL(name, ...) callOrThrow(m_functions->name, #name, __FILE__, __LINE__, __VA_ARGS__)

namespace
{

// Room for one search. findObject fetches a single batch, so at most 32 handles come back.
constexpr CK_ULONG kMaxObjects = 32;

// The DigestInfo prefixes of RFC 8017, section 9.2, by hash length.
const std::vector<unsigned char>* digestInfoPrefix(size_t hashLength)
{
    static const std::vector<unsigned char> sha1 = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                                    0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    static const std::vector<unsigned char> sha224 = {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                      0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                      0x04, 0x05, 0x00, 0x04, 0x1c};
    static const std::vector<unsigned char> sha256 = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                      0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                      0x01, 0x05, 0x00, 0x04, 0x20};
    static const std::vector<unsigned char> sha384 = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                      0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                      0x02, 0x05, 0x00, 0x04, 0x30};
    static const std::vector<unsigned char> sha512 = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                      0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                      0x03, 0x05, 0x00, 0x04, 0x40};
    // The length alone decides which hash is assumed: 32 bytes get the SHA-256 prefix. Another
    // length gives nullptr, which sign() turns into an InvalidHashException.
    switch (hashLength)
    {
    case 20:
        return &sha1;
    case 28:
        return &sha224;
    case 32:
        return &sha256;
    case 48:
        return &sha384;
    case 64:
        return &sha512;
    default:
        return nullptr;
    }
}

// Returns only for CKR_OK. Codes a user can act on, such as a wrong or locked PIN, get their own
// exception type; the rest share one general exception, and their number is found only in the log
// line callOrThrow writes.
void throwFor(CK_RV rv)
{
    switch (rv)
    {
    case CKR_OK:
        return;
    // A module without the application's notify callback answers CKR_CANCEL
    // only for a user who cancelled, as on a reader's pin pad.
    case CKR_CANCEL:
    case CKR_FUNCTION_CANCELED:
        throw UserCancelledException();
    case CKR_PIN_INCORRECT:
        throw AuthenticationError();
    case CKR_PIN_LEN_RANGE:
        throw AuthenticationBadInput();
    case CKR_PIN_LOCKED:
        throw PinBlockedException();
    case CKR_TOKEN_NOT_PRESENT:
        throw PKCS11TokenNotPresent();
    case CKR_TOKEN_NOT_RECOGNIZED:
        throw PKCS11TokenNotRecognized();
    default:
        throw PKCS11Exception("PKCS11 method failed.");
    }
}

// Code is loaded only from an absolute path naming a regular file that
// neither another user nor a group can have changed. Empty when it may be.
std::string moduleRefusal(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return "not an absolute path";
    struct stat st;
    // stat follows symbolic links, so type, owner and mode below are those of the file a link
    // leads to.
    if (stat(path.c_str(), &st) != 0)
        return strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return "owned by another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "writable by group or others";
    return std::string();
}

// An estimate of the PIN tries left, since the token gives flags and not a number. The most
// serious flag is tested first: a token with both FINAL_TRY and COUNT_LOW set gives 1, not 2. A 3
// means that no warning flag is set.
int retryOf(CK_FLAGS flags)
{
    if (flags & CKF_USER_PIN_LOCKED)
        return 0;
    if (flags & CKF_USER_PIN_FINAL_TRY)
        return 1;
    if (flags & CKF_USER_PIN_COUNT_LOW)
        return 2;
    return 3;
}

} // namespace

// Logs before it throws, so the code of a failed call is on record even when the exception is a
// general one. The arguments are not logged; C_Login passes the PIN through here, so keep it that
// way. They are taken by value, and results come back through the pointers among them.
template <typename Function, typename... Arguments>
void PKCS11CardManager::callOrThrow(Function function, const char* name, const char* file, int line,
                                    Arguments... arguments)
{
    const CK_RV rv = function(arguments...);
    writeLogLine(name, file, line, "return value %lu", static_cast<unsigned long>(rv));
    throwFor(rv);
}

PKCS11CardManager::PKCS11CardManager(const std::string& modulePath)
{
    std::string error = moduleRefusal(modulePath);
    if (error.empty())
    {
        // RTLD_NOW resolves the module's symbols here, so a missing one fails the load and not a
        // later call. RTLD_LOCAL keeps its names out of the way of libraries loaded afterwards.
        m_module = dlopen(modulePath.c_str(), RTLD_LOCAL | RTLD_NOW);
        if (m_module == nullptr)
        {
            // dlerror may return null, and a std::string must not be built from that.
            const char* text = dlerror();
            error = text != nullptr ? text : "";
        }
    }
    using GetFunctionList = CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR);
    GetFunctionList getFunctionList = nullptr;
    if (m_module != nullptr)
        getFunctionList = reinterpret_cast<GetFunctionList>(dlsym(m_module, "C_GetFunctionList"));
    // Reached for a refused path, a failed load and a module without the entry point. In the last
    // case error is still empty and the module has to be unloaded.
    if (getFunctionList == nullptr)
    {
        PENNON_LOG("Function List not loaded %s: %s", modulePath.c_str(), error.c_str());
        if (m_module != nullptr)
            dlclose(m_module);
        throw DriverException();
    }
    try
    {
        // Called directly and not by CALL, because this call is what fills m_functions.
        callOrThrow(getFunctionList, "C_GetFunctionList", __FILE__, __LINE__, &m_functions);
        if (m_functions == nullptr)
            throw PKCS11Exception("PKCS11 method failed.");
        PENNON_LOG("initializing module %s", modulePath.c_str());
        // Null arguments tell the module that the application will not call it from several
        // threads at once, so use of it must be kept to one thread at a time.
        CALL(C_Initialize, nullptr);
    }
    catch (...)
    {
        // No destructor runs for a half-built manager: the module is not ours to keep.
        dlclose(m_module);
        throw;
    }
}

// C_Finalize runs the module's own code, so it has to come before dlclose. Its failure is already
// logged by callOrThrow and is swallowed here, since an exception leaving a destructor would end
// the process.
PKCS11CardManager::~PKCS11CardManager()
{
    if (m_module == nullptr)
        return;
    try
    {
        CALL(C_Finalize, nullptr);
    }
    catch (const BaseException&)
    {
    }
    dlclose(m_module);
}

// Finds the token's objects of one class, and with a non-empty id only those whose CKA_ID equals
// it. An empty id means no filter at all, not a search for objects without an ID. The session may
// hold only one active search, so C_FindObjectsFinal must run before the next one starts.
std::vector<CK_OBJECT_HANDLE> PKCS11CardManager::findObject(CK_SESSION_HANDLE session,
                                                            CK_OBJECT_CLASS objectClass,
                                                            const std::vector<unsigned char>& id) const
{
    CK_BBOOL onToken = CK_TRUE;
    std::vector<CK_ATTRIBUTE> search = {
        {CKA_CLASS, &objectClass, sizeof(objectClass)},
        {CKA_TOKEN, &onToken, sizeof(onToken)},
    };
    if (!id.empty())
        search.push_back({CKA_ID, const_cast<unsigned char*>(id.data()), static_cast<CK_ULONG>(id.size())});
    CALL(C_FindObjectsInit, session, search.data(), static_cast<CK_ULONG>(search.size()));
    std::vector<CK_OBJECT_HANDLE> found(kMaxObjects);
    CK_ULONG count = 0;
    CALL(C_FindObjects, session, found.data(), kMaxObjects, &count);
    CALL(C_FindObjectsFinal, session);
    // Cuts the 32 places down to those filled, and never trusts a count above the room given.
    found.resize(std::min(count, kMaxObjects));
    return found;
}

// Asks twice: with a null pValue the module only reports the length, then the second call fills a
// buffer of that size.
std::vector<unsigned char> PKCS11CardManager::attributeValue(CK_SESSION_HANDLE session,
                                                             CK_OBJECT_HANDLE object,
                                                             CK_ATTRIBUTE_TYPE type) const
{
    CK_ATTRIBUTE attribute = {type, nullptr, 0};
    CALL(C_GetAttributeValue, session, object, &attribute, 1UL);
    // This marker is the largest CK_ULONG, not a length; used as one it would ask for an
    // impossible buffer.
    if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        throw PKCS11Exception("PKCS11 method failed.");
    std::vector<unsigned char> value(attribute.ulValueLen, 0);
    attribute.pValue = value.data();
    CALL(C_GetAttributeValue, session, object, &attribute, 1UL);
    value.resize(std::min<CK_ULONG>(attribute.ulValueLen, value.size()));
    return value;
}

std::vector<Token> PKCS11CardManager::tokens() const
{
    if (m_functions == nullptr)
        throw DriverException();
    CK_ULONG slotCount = 0;
    // CK_TRUE limits the list to slots with a token present. The null buffer asks for the count
    // only.
    CALL(C_GetSlotList, CK_TRUE, nullptr, &slotCount);
    PENNON_LOG("slotCount = %lu", static_cast<unsigned long>(slotCount));
    std::vector<CK_SLOT_ID> slots(slotCount);
    CALL(C_GetSlotList, CK_TRUE, slots.data(), &slotCount);
    // A card may be pulled out between the two calls, which makes the second count smaller.
    slots.resize(std::min<size_t>(slotCount, slots.size()));

    std::vector<Token> result;
    for (CK_SLOT_ID slot : slots)
    {
        CK_TOKEN_INFO info;
        memset(&info, 0, sizeof(info));
        try
        {
            // A token that cannot be described costs only its own slot: it is logged and the loop
            // goes on.
            CALL(C_GetTokenInfo, slot, &info);
        }
        catch (const BaseException& e)
        {
            PENNON_LOG("Failed to get slot info at SLOT ID %lu '%s', skiping",
                       static_cast<unsigned long>(slot), e.what());
            continue;
        }
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        // Without CKF_RW_SESSION the session is read-only, and with no login the search sees
        // public objects only.
        CALL(C_OpenSession, slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
        for (CK_OBJECT_HANDLE certificate : findObject(session, CKO_CERTIFICATE, {}))
        {
            // One entry per certificate, so a token with two certificates gives two entries with
            // the same slot, retry and PIN data.
            Token token;
            token.slotID = slot;
            token.cert = attributeValue(session, certificate, CKA_VALUE);
            token.certID = attributeValue(session, certificate, CKA_ID);
            token.retry = retryOf(info.flags);
            token.pinpad = (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
            token.minPinLen = info.ulMinPinLen;
            result.push_back(std::move(token));
        }
        CALL(C_CloseSession, session);
    }
    return result;
}

// Signs in a fixed order: session, login, key search, key type, signature. Login comes before the
// search because private keys are normally hidden until then. The PIN must end with a zero, as its
// length is taken with strlen.
std::vector<unsigned char> PKCS11CardManager::sign(const Token& token, const std::vector<unsigned char>& hash,
                                                   const char* pin) const
{
    if (m_functions == nullptr)
        throw DriverException();
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CALL(C_OpenSession, token.slotID, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    CK_UTF8CHAR_PTR pinBytes = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin));
    const CK_ULONG pinLength = pin != nullptr ? static_cast<CK_ULONG>(strlen(pin)) : 0;
    CALL(C_Login, session, CKU_USER, pinBytes, pinLength);

    // Needed because findObject treats an empty ID as no filter and would offer private keys that
    // do not belong to this certificate.
    if (token.certID.empty())
        throw PKCS11Exception("Could not read private key. Certificate ID is empty");
    const std::vector<CK_OBJECT_HANDLE> keys = findObject(session, CKO_PRIVATE_KEY, token.certID);
    if (keys.empty())
        throw PKCS11Exception("Could not read private key. Key not found");
    // Two keys with one ID leave no way to tell which belongs to the certificate, so neither is
    // used.
    if (keys.size() > 1)
        throw PKCS11Exception("Could not read private key. Found multiple keys");
    PENNON_LOG("found %i private keys in slot, using key ID %s", static_cast<int>(keys.size()),
               toHex(token.certID).c_str());
    const CK_OBJECT_HANDLE key = keys.front();

    CK_KEY_TYPE keyType = CKK_RSA;
    CK_ATTRIBUTE typeAttribute = {CKA_KEY_TYPE, &keyType, sizeof(keyType)};
    CALL(C_GetAttributeValue, session, key, &typeAttribute, 1UL);

    // Neither mechanism hashes: CKM_ECDSA signs the hash as it is, while CKM_RSA_PKCS only pads
    // its input. For RSA the prefix naming the hash must therefore be put in front below.
    CK_MECHANISM mechanism = {keyType == CKK_EC ? CKM_ECDSA : CKM_RSA_PKCS, nullptr, 0};
    CALL(C_SignInit, session, &mechanism, key);

    std::vector<unsigned char> data;
    if (keyType == CKK_RSA)
    {
        const std::vector<unsigned char>* prefix = digestInfoPrefix(hash.size());
        if (prefix == nullptr)
        {
            PENNON_LOG("incorrect digest length");
            throw InvalidHashException();
        }
        // For a SHA-256 hash this makes 19 + 32 = 51 bytes to sign.
        data = *prefix;
    }
    data.insert(data.end(), hash.begin(), hash.end());

    CK_ULONG signatureLength = 0;
    // With a null buffer C_Sign reports the length needed and keeps the operation open, so the
    // second call can sign without another C_SignInit. A 2048-bit RSA key gives 256.
    CALL(C_Sign, session, data.data(), static_cast<CK_ULONG>(data.size()), nullptr, &signatureLength);
    std::vector<unsigned char> signature(signatureLength, 0);
    CALL(C_Sign, session, data.data(), static_cast<CK_ULONG>(data.size()), signature.data(),
         &signatureLength);
    // The first answer may be an upper bound; the second is the length really written.
    signature.resize(std::min<size_t>(signatureLength, signature.size()));

    CALL(C_Logout, session);
    CALL(C_CloseSession, session);
    return signature;
}
