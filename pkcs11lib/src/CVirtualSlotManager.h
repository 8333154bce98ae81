#ifndef VELKA_CVIRTUALSLOTMANAGER_H
#define VELKA_CVIRTUALSLOTMANAGER_H

#include <vector>

#include "Cryptoki/CryptokiTypes.h"
#include "ICardModuleBase.h"
#include "Reader/ReaderEvent.h"
#include "Toolbox/CString.h"

class CPCSCDeviceManager;
class CSessionManager;
class CToken;
class CTokenManager;
class IReader;

// Slot ids to readers and tokens. Each reader is one slot; with virtual
// slots on, a reader whose card has a second-PIN application gets a second
// slot behind its first. Slot ids count from the first slot index in list
// order, and the list always holds every reader, so a slot id names the
// same reader whether or not empty readers were left out of the answer.
class CVirtualSlotManager
{
public:
    static const unsigned int kMaxSlots = 10;

    struct VirtualSlot
    {
        uint32_t deviceIndex;
        unsigned char primary;
    };

    CVirtualSlotManager();
    ~CVirtualSlotManager();

    void initialize(CSessionManager* sessions, int enableVirtualSlotMode);
    // The ids of the first kMaxSlots slots; with tokenPresent only those
    // whose reader holds a card.
    void getSlots(bool tokenPresent, int& count, unsigned long* slots);
    CK_RV getSlotInfo(unsigned long slotId, CK_SLOT_INFO* info);
    CToken* getToken(unsigned long slotId, unsigned int* status);
    // Whether the slot's reader holds a card (false for an unknown slot).
    bool isCardPresent(unsigned long slotId);
    void refresh();
    void refreshVirtualSlotlist();
    unsigned int getLastEvent(unsigned long* slot);
    unsigned int getLastEvent(__READER_EVENT& event);
    unsigned int getSlotID(CString readerName);
    void removeAll();
    bool useVirtualSlot();
    void lock();
    void unlock();

    int getFirstSlotIndex() const { return m_firstSlotIndex; }
    // The highest slot id any slot can get.
    unsigned long getLastSlotId() const
    {
        return static_cast<unsigned long>(m_firstSlotIndex) + kMaxSlots - 1;
    }

private:
    CVirtualSlotManager(const CVirtualSlotManager&) = delete;
    CVirtualSlotManager& operator=(const CVirtualSlotManager&) = delete;

    // The reader of a slot id and its slot mode; none for an unknown id.
    IReader* findReader(unsigned long slotId, VirtualSlotMode& mode);
    // The token manager's reader object of that name, or a new one.
    IReader* readerObject(IReader* reader);
    // Whether the reader's card has a second-PIN token (made on the way).
    bool hasSecondPinSlot(IReader* reader);
    // Rebuilds the list from every reader; keeps each reader's card
    // presence for the caller when asked.
    void rebuild(bool secondPinOnlyWhenPresent, std::vector<bool>* present);

    CPCSCDeviceManager* m_pDeviceManager;
    CTokenManager* m_pTokenManager;
    int m_enableVirtualSlotMode;
    std::vector<VirtualSlot> m_slots;
    int m_firstSlotIndex;
};

#endif
