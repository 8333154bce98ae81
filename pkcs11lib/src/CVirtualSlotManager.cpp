/*
 * Turns PKCS#11 slot ids into readers and tokens through a list of (device index, primary)
 * entries. A slot id is the first slot index plus the position in that list, so a rebuild that
 * adds or drops entries renumbers those behind them. The device manager supplies the readers, the
 * token manager the tokens; both are borrowed from the context manager by initialize and forgotten
 * by removeAll. The list and the device manager's reader iteration are shared state, used under
 * the device manager's lock.
 */
#include "CVirtualSlotManager.h"

#include <string.h>

#include "CContextManager.h"
#include "CP11Utils.h"
#include "CPkcs11Option.h"
#include "CTokenManager.h"
#include "IReader.h"
#include "Reader/CPCSCDeviceManager.h"
#include "Toolbox/PcscStatus.h"

namespace
{

const int kPrimaryMode = 1;
const int kSecondPinMode = 2;

// Fills a fixed-width text field without a terminator. The caller must blank the field first,
// since the rest is left as it was: in a 64-byte field a 10-character name leaves 54 blanks, and a
// 70-character name loses its last 6. Null or empty text changes nothing.
void copyText(CK_UTF8CHAR* field, size_t size, const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return;
    const size_t length = strlen(text);
    memcpy(field, text, length < size ? length : size);
}

} // namespace

CVirtualSlotManager::CVirtualSlotManager()
    : m_pDeviceManager(nullptr), m_pTokenManager(nullptr), m_enableVirtualSlotMode(0), m_firstSlotIndex(0)
{
}

CVirtualSlotManager::~CVirtualSlotManager() {}

// Must run before the other calls can find a reader; until then the null managers make them fail
// or do nothing. The slot list starts empty and is filled by a later rebuild.
void CVirtualSlotManager::initialize(CSessionManager* sessions, int enableVirtualSlotMode)
{
    CContextManager* context = CContextManager::getInstance(nullptr, nullptr);
    m_pDeviceManager = context->getDeviceManager();
    m_pTokenManager = context->getTokenManager();
    if (m_pTokenManager != nullptr)
        m_pTokenManager->setSessionManager(sessions);
    m_enableVirtualSlotMode = enableVirtualSlotMode;
    m_firstSlotIndex = static_cast<int>(CInterfaceDeviceManager::readFirstIndex());
    m_slots.clear();
}

bool CVirtualSlotManager::useVirtualSlot()
{
    // 2 forces virtual slots off and 1 forces them on; with other values the global option
    // decides.
    if (m_enableVirtualSlotMode == 2)
        return false;
    if (m_enableVirtualSlotMode == 1)
        return true;
    return gPkcs11Option.useVirtualSlot() != 0;
}

// Does nothing without a device manager. getSlotInfo calls refresh while holding the lock and
// refresh takes it again, so the device manager's lock must be re-entrant.
void CVirtualSlotManager::lock()
{
    if (m_pDeviceManager != nullptr)
        m_pDeviceManager->lock();
}

void CVirtualSlotManager::unlock()
{
    if (m_pDeviceManager != nullptr)
        m_pDeviceManager->unlock();
}

// The two results differ in ownership: a known reader belongs to the token manager's side, a new
// one must be released by the caller. The pointer doesn't tell which it is, so callers ask
// getReader beforehand.
IReader* CVirtualSlotManager::readerObject(IReader* reader)
{
    IReader* known = m_pTokenManager->getReader(CString(reader->getName()));
    if (known != nullptr)
        return known;
    return m_pDeviceManager->getNewDeviceInstance(CString(reader->getName()));
}

bool CVirtualSlotManager::hasSecondPinSlot(IReader* reader)
{
    if (m_pTokenManager == nullptr)
        return false;
    // Asked before getToken, because a token made there can bring the reader into the table, and a
    // new object would then look like a known one and not be released.
    const bool made = m_pTokenManager->getReader(CString(reader->getName())) == nullptr;
    IReader* object = readerObject(reader);
    if (object == nullptr)
        return false;
    unsigned int status = 0;
    m_pTokenManager->getToken(object, &status, 1, kPrimaryMode);
    CToken* second = m_pTokenManager->getToken(object, &status, 1, kSecondPinMode);
    // A token keeps its own reference to its reader.
    if (made)
        object->Release();
    return second != nullptr;
}

// Expects the lock to be held, as the walk uses the device manager's own position. When reader 0
// holds a card with a second PIN and reader 1 is empty, virtual slots give the entries (0,1),
// (0,0), (1,1) and the presence values true, true, false.
void CVirtualSlotManager::rebuild(bool secondPinOnlyWhenPresent, std::vector<bool>* present)
{
    m_slots.clear();
    if (present != nullptr)
        present->clear();
    if (m_pDeviceManager == nullptr)
        return;
    const bool virtualSlots = useVirtualSlot();
    for (IReader* reader = m_pDeviceManager->getFirstDevice(); reader != nullptr;
         reader = m_pDeviceManager->getNextDevice())
    {
        const uint32_t index = m_pDeviceManager->getDeviceIndex(reader);
        const bool card = reader->isCardInserted() != 0;
        m_slots.push_back({index, 1});
        if (present != nullptr)
            present->push_back(card);
        if (card && virtualSlots)
        {
            // Looked up even when the flag doesn't need the answer, so the card's tokens are
            // loaded either way.
            const bool second = hasSecondPinSlot(reader);
            if (second || !secondPinOnlyWhenPresent)
            {
                m_slots.push_back({index, 0});
                // Pushed along with the slot to keep both vectors the same length; getSlots reads
                // them by one position.
                if (present != nullptr)
                    present->push_back(card);
            }
        }
    }
}

void CVirtualSlotManager::getSlots(bool tokenPresent, int& count, unsigned long* slots)
{
    count = 0;
    if (m_pDeviceManager == nullptr)
        return;
    lock();
    m_pDeviceManager->getDevices();
    std::vector<bool> present;
    rebuild(true, &present);
    // The id comes from the position, not from count, so skipped slots leave gaps: with first
    // index 5 and the middle one of three readers empty, the ids are 5 and 7. A null slots only
    // counts; otherwise at most kMaxSlots ids are written.
    for (size_t position = 0; position < m_slots.size() && position < kMaxSlots; ++position)
    {
        if (tokenPresent && !present[position])
            continue;
        if (slots != nullptr)
            slots[count] = static_cast<unsigned long>(m_firstSlotIndex) + position;
        ++count;
    }
    unlock();
}

void CVirtualSlotManager::refreshVirtualSlotlist()
{
    rebuild(false, nullptr);
}

void CVirtualSlotManager::refresh()
{
    if (m_pDeviceManager == nullptr)
        return;
    lock();
    // The readers are listed only while the device manager knows none, so existing slot numbers
    // stay as they are.
    if (m_pDeviceManager->countDevices(0) == 0)
    {
        m_pDeviceManager->getDevices();
        refreshVirtualSlotlist();
    }
    unlock();
}

// Needs a device manager and the lock. With entries (0,1), (0,0), (1,1) and first index 0, id 1
// gives reader 0 in mode 2 and id 2 gives reader 1 in mode 1. With virtual slots off the mode
// stays 0.
IReader* CVirtualSlotManager::findReader(unsigned long slotId, VirtualSlotMode& mode)
{
    mode = 0;
    const unsigned long first = static_cast<unsigned long>(m_firstSlotIndex);
    // The first test keeps the subtraction from wrapping below zero.
    if (slotId >= first && slotId - first < m_slots.size())
    {
        const VirtualSlot& slot = m_slots[slotId - first];
        if (useVirtualSlot())
            mode = slot.primary ? kPrimaryMode : kSecondPinMode;
        return m_pDeviceManager->getDevice(static_cast<int>(slot.deviceIndex));
    }
    // Where unsigned long has 64 bits, the cast below would cut a larger id down to some other
    // reader's index.
    if (slotId > 0xFFFFFFFFul)
        return nullptr;
    return m_pDeviceManager->getDevice(static_cast<int>(slotId));
}

CToken* CVirtualSlotManager::getToken(unsigned long slotId, unsigned int* status)
{
    if (m_pDeviceManager == nullptr || m_pTokenManager == nullptr)
    {
        if (status != nullptr)
            *status = CKR_SLOT_ID_INVALID;
        return nullptr;
    }
    lock();
    if (m_pDeviceManager->countDevices(0) == 0)
    {
        m_pDeviceManager->getDevices();
        refreshVirtualSlotlist();
    }
    VirtualSlotMode mode = 0;
    IReader* reader = findReader(slotId, mode);
    if (reader == nullptr)
    {
        if (status != nullptr)
            *status = CKR_SLOT_ID_INVALID;
        unlock();
        return nullptr;
    }
    const bool made = m_pTokenManager->getReader(CString(reader->getName())) == nullptr;
    IReader* object = readerObject(reader);
    CToken* token = object != nullptr ? m_pTokenManager->getToken(object, status, 1, mode) : nullptr;
    if (made && object != nullptr)
        object->Release();
    unlock();
    return token;
}

bool CVirtualSlotManager::isCardPresent(unsigned long slotId)
{
    if (m_pDeviceManager == nullptr)
        return false;
    lock();
    VirtualSlotMode mode = 0;
    IReader* reader = findReader(slotId, mode);
    const bool present = reader != nullptr && reader->isCardInserted() != 0;
    unlock();
    return present;
}

// A reader without a card still gets its info filled in, although the return value is then the
// converted no-card error. The flags are 6 without a card and 7 with one.
CK_RV CVirtualSlotManager::getSlotInfo(unsigned long slotId, CK_SLOT_INFO* info)
{
    if (m_pDeviceManager == nullptr)
        return CKR_SLOT_ID_INVALID;
    lock();
    refresh();
    VirtualSlotMode mode = 0;
    IReader* reader = findReader(slotId, mode);
    if (reader == nullptr)
    {
        unlock();
        return CKR_SLOT_ID_INVALID;
    }
    if (!reader->isReaderInfoCollected())
        reader->collectReaderInfo();
    info->hardwareVersion.major = reader->getHardwareVersionMajor();
    info->hardwareVersion.minor = reader->getHardwareVersionMinor();
    info->firmwareVersion.major = reader->getFirmwareVersionMajor();
    info->firmwareVersion.minor = reader->getFirmwareVersionMinor();
    // Blanks must come before copyText, which writes just the text itself.
    memset(info->slotDescription, ' ', sizeof(info->slotDescription));
    memset(info->manufacturerID, ' ', sizeof(info->manufacturerID));
    copyText(info->manufacturerID, sizeof(info->manufacturerID), reader->getReaderManufacturer());
    copyText(info->slotDescription, sizeof(info->slotDescription), reader->getName());
    const bool card = reader->isCardInserted() != 0;
    info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (card ? CKF_TOKEN_PRESENT : 0);
    unlock();
    return card ? CKR_OK : CP11Utils::convertCryptokiError(static_cast<unsigned int>(SCARD_E_NO_SMARTCARD));
}

// Reports the first changed reader in device order. The return value is 0 either way, so a slot
// left untouched is the sign that none had changed.
unsigned int CVirtualSlotManager::getLastEvent(unsigned long* slot)
{
    if (m_pDeviceManager == nullptr)
        return 0;
    lock();
    for (IReader* reader = m_pDeviceManager->getFirstDevice(); reader != nullptr;
         reader = m_pDeviceManager->getNextDevice())
    {
        if (reader->isStatusChanged())
        {
            if (slot != nullptr)
                *slot = m_pDeviceManager->getDeviceIndex(reader);
            break;
        }
    }
    unlock();
    return 0;
}

unsigned int CVirtualSlotManager::getLastEvent(__READER_EVENT& event)
{
    if (m_pDeviceManager == nullptr)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    lock();
    m_pDeviceManager->getLastEvent(&event);
    unlock();
    return 0;
}

unsigned int CVirtualSlotManager::getSlotID(CString readerName)
{
    if (m_pDeviceManager == nullptr)
        return CInterfaceDeviceManager::kNoIndex;
    lock();
    const unsigned int index = m_pDeviceManager->getDeviceIndex(readerName);
    unlock();
    return index;
}

void CVirtualSlotManager::removeAll()
{
    lock();
    if (m_pDeviceManager != nullptr)
        m_pDeviceManager->removeAll();
    m_slots.clear();
    // Unlocking goes through m_pDeviceManager, so the pointer may be cleared only afterwards;
    // otherwise unlock would do nothing and the lock would stay held.
    unlock();
    // The table and the token manager go with the context manager.
    m_pDeviceManager = nullptr;
    m_pTokenManager = nullptr;
}
