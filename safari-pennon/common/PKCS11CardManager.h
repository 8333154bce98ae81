#ifndef PENNON_PKCS11CARDMANAGER_H
#define PENNON_PKCS11CARDMANAGER_H

#include <string>
#include <vector>

#include "Cryptoki/CryptokiTypes.h"
#include "common/Token.h"

// One PKCS#11 module, opened by path for one request: lists the
// certificates of the present tokens and signs a hash with the key of one.
// Every call's failure becomes an exception of the BaseException family.
class PKCS11CardManager
{
public:
    // Throws DriverException when the module cannot be opened or has no
    // C_GetFunctionList, or the mapped exception of a failing
    // C_GetFunctionList or C_Initialize.
    explicit PKCS11CardManager(const std::string& modulePath);
    ~PKCS11CardManager();
    PKCS11CardManager(const PKCS11CardManager&) = delete;
    PKCS11CardManager& operator=(const PKCS11CardManager&) = delete;

    std::vector<Token> tokens() const;
    // A null pin logs in on the reader's pin pad.
    std::vector<unsigned char> sign(const Token& token, const std::vector<unsigned char>& hash,
                                    const char* pin) const;

private:
    template <typename Function, typename... Arguments>
    static void callOrThrow(Function function, const char* name, const char* file, int line,
                            Arguments... arguments);
    std::vector<CK_OBJECT_HANDLE> findObject(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                                             const std::vector<unsigned char>& id) const;
    std::vector<unsigned char> attributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                              CK_ATTRIBUTE_TYPE type) const;

    void* m_module = nullptr;
    CK_FUNCTION_LIST_PTR m_functions = nullptr;
};

#endif
