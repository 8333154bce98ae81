#ifndef VELKA_CINTERFACEDEVICEMANAGER_H
#define VELKA_CINTERFACEDEVICEMANAGER_H

#include <map>

#include "Reader/ReaderEvent.h"
#include "Toolbox/CString.h"
#include "Toolbox/WinSystem.h"

class IReader;

// The engine's readers, numbered from the first slot index in the order
// they were added. The table holds one reference to each reader.
class CInterfaceDeviceManager
{
public:
    static constexpr unsigned int kNoIndex = 0xFFFFFFFF;

    CInterfaceDeviceManager();
    virtual ~CInterfaceDeviceManager();

    virtual void lock();
    virtual void unlock();
    virtual unsigned int initialize();
    virtual void removeAll();
    virtual void addDevice(IReader* reader);
    virtual unsigned int getDevices();
    virtual unsigned int countDevices(short withCard);
    virtual IReader* getFirstDevice();
    virtual IReader* getNextDevice();
    virtual IReader* getDefaultDevice();
    virtual IReader* getDevice(int index);
    virtual IReader* getDevice(CString name);
    virtual bool isDevicePresent(CString name);
    virtual IReader* getNewDeviceInstance(CString name);
    virtual unsigned int getDeviceIndex(IReader* reader);
    virtual unsigned int getDeviceIndex(CString name);
    virtual void setEvent(__READER_EVENT event);
    virtual void getLastEvent(__READER_EVENT* event);

    unsigned int getFirstIndex() const { return m_firstIndex; }
    // The number at the start of PKCS11/FirstSlotIndex; 0 when empty or
    // negative.
    static unsigned int readFirstIndex();

private:
    CInterfaceDeviceManager(const CInterfaceDeviceManager&) = delete;
    CInterfaceDeviceManager& operator=(const CInterfaceDeviceManager&) = delete;

    typedef std::map<unsigned int, IReader*> Table;

    unsigned int m_nextIndex;
    Table m_table;
    Table::iterator m_cursor;
    CRITICAL_SECTION m_lock;
    __READER_EVENT m_lastEvent;
    unsigned int m_firstIndex;
};

#endif
