// The module base's token services: cleaning a token, first PIN values and
// the biometric check.
#include "ICardModule.h"

#include "BioApi/BioAPI.h"
#include "Cryptoki/CryptokiTypes.h"
#include "IReader.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCryptoObject.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CSettingKey.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"

#include <string.h>

#include <vector>

namespace
{
// Used by cleanToken as the new user PIN when the settings hold none.
const char kDefaultUserPin[] = "8426";
// Used when the settings give no value for blocking. It has to differ from the user PIN in force,
// or the first try would log in instead of counting as wrong.
const char kDefaultBlockingPin[] = "93062";
// A card blocks a PIN after a handful of wrong tries; one that never says
// so is not blocked by trying longer.
const int kMaxBlockingTries = 16;
// Last argument of unlockPin in cleanToken, where the unblocking PIN is passed along.
const unsigned int kUnlockSetsUserPin = 0;
// Last argument of unlockPin in initializePin, where no unblocking PIN is passed.
const unsigned int kUnlockResetsUserPin = 2;
const wchar_t kUserPinName[] = L"user";

// A PIN value from the settings, with its default; wiped when it goes.
class CSettingPin
{
public:
    // An empty setting counts as missing and is replaced by the fallback. The holder is built
    // afterwards, so it and length() refer to the same final text.
    CSettingPin(const CSettingKey& key, const char* fallback) : m_text(VelkaSettings.getValue(key))
    {
        if (m_text.GetLength() == 0)
            m_text = fallback;
        m_holder =
            new PinHolder(static_cast<const char*>(m_text), static_cast<unsigned int>(m_text.GetLength()));
    }
    ~CSettingPin()
    {
        delete m_holder;
        if (m_text.GetLength() > 0)
            CUtils::SecureZeroMemory(m_text.GetBuffer(), static_cast<unsigned long>(m_text.GetLength()));
    }
    // Copying is ruled out because two objects with the same holder would delete it twice.
    CSettingPin(const CSettingPin&) = delete;
    CSettingPin& operator=(const CSettingPin&) = delete;

    // The holder stays owned by this object and must not be used after it is gone.
    PinHolder* holder() { return m_holder; }
    unsigned int length() const { return static_cast<unsigned int>(m_text.GetLength()); }

private:
    CString m_text;
    PinHolder* m_holder;
};
} // namespace

// Resets a token without knowing its user PIN: the PIN is blocked with wrong tries, unlocked to
// the default with unblockPin, and used to log in. After that the containers and objects are
// deleted. Once the login has worked the result is 0, whatever the deletions do.
unsigned int ICardModule::cleanToken(PinHolder* unblockPin, unsigned int length)
{
    if (m_persoDesc == nullptr || m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    CSettingPin defaultPin(VelkaKeys::PinDefaultValue, kDefaultUserPin);
    CSettingPin blockingPin(VelkaKeys::PinBlockingValue, kDefaultBlockingPin);

    // Block the user PIN. Anything but "wrong PIN" ends the attempt before
    // the card is touched further: a removed card, a link error, or a user
    // PIN that equals the blocking value.
    unsigned int status = SCARD_E_UNEXPECTED;
    bool blocked = false;
    for (int attempt = 0; attempt < kMaxBlockingTries; ++attempt)
    {
        status = authenticatePin(kUserPinName, blockingPin.holder(), blockingPin.length(), nullptr);
        if (status == static_cast<unsigned int>(SCARD_W_CHV_BLOCKED))
        {
            blocked = true;
            break;
        }
        if (status != static_cast<unsigned int>(SCARD_W_WRONG_CHV))
            break;
    }
    if (!blocked)
    {
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "cleanToken: the user PIN could not be blocked (0x%08X)", status);
        // Success means the blocking value was the user PIN itself. The module's login state is
        // taken back and the call fails, as the PIN is not blocked.
        if (status == 0)
        {
            setAuthenticated(0);
            return SCARD_E_UNEXPECTED;
        }
        // After 16 wrong tries the last status is still "wrong PIN". It refers to the blocking
        // value and not to a PIN the caller passed, so it is replaced by a general error.
        return status == static_cast<unsigned int>(SCARD_W_WRONG_CHV) ? SCARD_E_UNEXPECTED : status;
    }

    status = m_reader->beginTransaction();
    if (status != 0)
        return status;
    status = m_persoDesc->unlockPin(unblockPin, length, defaultPin.holder(), defaultPin.length(),
                                    kUnlockSetsUserPin);
    m_reader->endTransaction();
    if (status != 0)
        return status;

    // The deletions below need a logged-in user, and this login also confirms that the new PIN is
    // in force.
    status = authenticatePin(kUserPinName, defaultPin.holder(), defaultPin.length(), nullptr);
    if (status != 0)
        return status;

    CLogicalCardView* view = getLogicalCardView();
    if (view != nullptr)
    {
        try
        {
            // Taken apart first: deleting may change the view's lists.
            std::vector<CKeyContainer*> containers;
            for (CKeyContainer* c = view->getFirstContainer(); c != nullptr; c = view->getNextContainer())
                containers.push_back(c);
            std::vector<CCryptoObject*> objects;
            for (CCryptoObject* o = view->getAllObject(); o != nullptr; o = view->getNextObject())
                objects.push_back(o);
            for (CKeyContainer* container : containers)
                m_persoDesc->deleteContainer(container, 0);
            for (CCryptoObject* object : objects)
                m_persoDesc->removeObject(object);
        }
        catch (...)
        {
            // A single deletion's failure does not stop the cleaning.
        }
        // The view is emptied in one go after the card's deletions, since the loops above call the
        // profile and take nothing out of the view themselves.
        view->removeAllContainer();
        view->removeAllObject();
    }

    if (m_reader->beginTransaction() == 0)
    {
        m_persoDesc->cleanToken(unblockPin, length);
        // The cache identifier is renewed in the same transaction as the cleaning, so that data
        // cached from the old content is no longer taken as current.
        _updateCacheID();
        m_reader->endTransaction();
    }
    return 0;
}

// Sets the user PIN in one of two ways, chosen by the token's PKCS #11 flag: a PIN that already
// exists is reset through unlockPin, and a first one is initialised under its name. The name is
// not used for a reset.
unsigned int ICardModule::initializePin(const wchar_t* name, PinHolder* pin, unsigned int length)
{
    if (m_persoDesc == nullptr || m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    unsigned int status = m_reader->beginTransaction();
    if (status != 0)
        return status;
    if ((m_tokenInfo.flags & CKF_USER_PIN_INITIALIZED) != 0)
        status = m_persoDesc->unlockPin(nullptr, 0, pin, length, kUnlockResetsUserPin);
    else
        status = m_persoDesc->initializePin(name, pin, length);
    m_reader->endTransaction();
    return status;
}

// Answers 1 only if there is a biometric device, a reader, a successful template query, and a
// nonzero second and third output. A failure along the way counts as "not supported" and is not
// reported as an error.
short ICardModule::isBioSupported()
{
    uint32_t devices = 0;
    if (BioAPI::getDevicesCount(&devices) != 0 || devices < 1)
        return 0;
    if (m_reader == nullptr)
        return 0;
    unsigned char outputs[4] = {0, 0, 0, 0};
    const uint32_t status = BioAPI::getBioTemplate(
        static_cast<uint32_t>(m_reader->getCardContext()), static_cast<uint32_t>(m_reader->getCardHandle()),
        getAppletAid(), getAdf(), nullptr, &outputs[0], &outputs[1], &outputs[2], &outputs[3]);
    return status == 0 && outputs[1] != 0 && outputs[2] != 0 ? 1 : 0;
}
