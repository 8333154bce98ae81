// The module base's key-container and object operations: the view and the
// card kept in step, every card format left to the layout profile.
#include "ICardModule.h"

#include "Cryptoki/CryptokiTypes.h"
#include "IReader.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCardObject.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CPrivateKey.h"
#include "Objects/CPublicKey.h"
#include "Objects/ObjectTypes.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"

#include <algorithm>
#include <vector>

namespace
{
// Ends the reset-aware transaction of an operation on every exit.
class CTransactionScope
{
public:
    explicit CTransactionScope(IReader* reader) : m_reader(reader) {}
    ~CTransactionScope()
    {
        if (m_open)
            m_reader->endTransaction();
    }
    CTransactionScope(const CTransactionScope&) = delete;
    CTransactionScope& operator=(const CTransactionScope&) = delete;
    void opened() { m_open = true; }

private:
    IReader* m_reader;
    bool m_open = false;
};
} // namespace

unsigned int ICardModule::signData(CPrivateKey* key, unsigned char* data, unsigned int length,
                                   unsigned char* out, unsigned int* outLength)
{
    if (key == nullptr)
        return SCARD_E_NO_KEY_CONTAINER;
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CTransactionScope scope(m_reader);
    unsigned int status = beginResetAwareTransaction(0);
    if (status != 0)
        return status;
    scope.opened();
    _MECHANISM_PARAM mechanism = {static_cast<unsigned int>(CKM_RSA_PKCS), 0, nullptr};
    status = key->_signBlockInit(mechanism);
    if (status != 0)
        return status;
    // The key's block hook takes the caller's buffer itself.
    return key->_signBlock(data, length, reinterpret_cast<unsigned char**>(out), outLength);
}

unsigned int ICardModule::rsadecrypt(CPrivateKey* key, unsigned char* buffer, unsigned int* length,
                                     unsigned long* mechanismRecord)
{
    if (key == nullptr || buffer == nullptr || length == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CTransactionScope scope(m_reader);
    unsigned int status = beginResetAwareTransaction(0);
    if (status != 0)
        return status;
    scope.opened();
    _MECHANISM_PARAM mechanism = {static_cast<unsigned int>(CKM_RSA_PKCS), 0, nullptr};
    if (mechanismRecord != nullptr)
        mechanism.mechanism = static_cast<unsigned int>(mechanismRecord[0]);
    status = key->_decryptBlockInit(mechanism);
    if (status != 0)
        return status;
    // The caller hands the cryptogram least significant byte first.
    std::vector<unsigned char> reversed(buffer, buffer + *length);
    std::reverse(reversed.begin(), reversed.end());
    status = key->_decryptBlock(reversed.data(), static_cast<unsigned int>(reversed.size()),
                                reinterpret_cast<unsigned char**>(buffer), length);
    CUtils::SecureZeroMemory(reversed.data(), static_cast<unsigned long>(reversed.size()));
    return status;
}

unsigned int ICardModule::dhagreement(CPrivateKey*, unsigned int, unsigned int, unsigned char*, unsigned int,
                                      unsigned char*)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    unsigned int status = beginResetAwareTransaction(0);
    if (status != 0)
        return status;
    m_reader->endTransaction();
    return 0;
}

unsigned int ICardModule::deleteContainer(unsigned char index, short keep)
{
    CLogicalCardView* view = getLogicalCardView();
    CKeyContainer* container =
        view == nullptr ? nullptr : view->getContainer(static_cast<unsigned int>(index));
    if (container == nullptr)
        return SCARD_E_NO_KEY_CONTAINER;
    if (m_persoDesc == nullptr || m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    CTransactionScope scope(m_reader);
    unsigned int status = beginResetAwareTransaction(0);
    if (status != 0)
        return status;
    scope.opened();
    status = m_persoDesc->deleteContainer(container, keep);
    if (status == static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION))
        return status;
    view->removeContainerLink(container);
    if (keep == 0)
        container->clear();
    CCryptoObject* keys[] = {container->getExchangePublicKey(), container->getExchangePrivateKey(),
                             container->getSignaturePublicKey(), container->getSignaturePrivateKey()};
    for (CCryptoObject* key : keys)
    {
        if (key != nullptr)
            view->removeObject(key);
    }
    view->removeContainer(static_cast<unsigned int>(index));
    return status;
}

unsigned int ICardModule::createObject(CCardObject* object)
{
    CLogicalCardView* view = getLogicalCardView();
    if (object == nullptr || m_persoDesc == nullptr || view == nullptr || m_reader == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CCryptoObject* crypto = dynamic_cast<CCryptoObject*>(object);
    if (crypto != nullptr && view->isObjectAlreadyPresent(crypto))
        return SCARD_E_INVALID_VALUE;
    CTransactionScope scope(m_reader);
    unsigned int status = beginResetAwareTransaction(0);
    if (status != 0)
        return status;
    scope.opened();
    return m_persoDesc->createObject(object);
}

unsigned int ICardModule::generateKey(CCardObject* object)
{
    if (object == nullptr || m_persoDesc == nullptr || m_reader == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CTransactionScope scope(m_reader);
    unsigned int status = beginResetAwareTransaction(0);
    if (status != 0)
        return status;
    scope.opened();
    status = object->generateKey();
    if (status != 0)
        return status;
    return m_persoDesc->createObject(object);
}

unsigned int ICardModule::deriveKey(CCardObject* object, unsigned int mechanism, unsigned int publicLength,
                                    unsigned char* publicData, unsigned int* outputLength,
                                    unsigned char* output)
{
    if (object == nullptr || m_reader == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CTransactionScope scope(m_reader);
    unsigned int status = beginResetAwareTransaction(0);
    if (status != 0)
        return status;
    scope.opened();
    return object->deriveKey(mechanism, publicLength, publicData, outputLength, output);
}

unsigned int ICardModule::removeObject(CCardObject* object)
{
    if (object == nullptr)
        return 0;
    CLogicalCardView* view = getLogicalCardView();
    if (m_persoDesc == nullptr || view == nullptr || m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    CTransactionScope scope(m_reader);
    unsigned int status = beginResetAwareTransaction(0);
    if (status != 0)
        return status;
    scope.opened();
    status = m_persoDesc->removeObject(object);
    CCryptoObject* crypto = dynamic_cast<CCryptoObject*>(object);
    if (status == 0 && crypto != nullptr)
        view->removeObject(crypto);
    return status;
}

unsigned int ICardModule::updateObject(CCardObject* object)
{
    CLogicalCardView* view = getLogicalCardView();
    if (object == nullptr || m_persoDesc == nullptr || view == nullptr || m_reader == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CTransactionScope scope(m_reader);
    unsigned int status = beginResetAwareTransaction(0);
    if (status != 0)
        return status;
    scope.opened();
    status = m_persoDesc->updateObject(object);
    CCryptoObject* crypto = dynamic_cast<CCryptoObject*>(object);
    if (status != 0 || crypto == nullptr)
        return status;
    view->updateObject(crypto);
    m_persoDesc->updateObjectList(crypto, 0);
    m_persoDesc->updateObjectList(crypto, 1);
    return 0;
}

unsigned int ICardModule::readObject(CCardObject* object)
{
    if (object == nullptr || m_reader == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CTransactionScope scope(m_reader);
    unsigned int status = beginResetAwareTransaction(0);
    if (status != 0)
        return status;
    scope.opened();
    return object->readObject();
}
