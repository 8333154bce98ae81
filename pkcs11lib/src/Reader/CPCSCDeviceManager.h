#ifndef VELKA_CPCSCDEVICEMANAGER_H
#define VELKA_CPCSCDEVICEMANAGER_H

#include <winscard.h>

#include "Reader/CInterfaceDeviceManager.h"

// The reader table filled from the PC/SC service, with one CPCSCReader per
// reader the service lists, in its order.
class CPCSCDeviceManager : public CInterfaceDeviceManager
{
public:
    // A reader list that keeps growing between the size query and the
    // fetch is given up after this many tries.
    static constexpr int kMaxListTries = 8;

    CPCSCDeviceManager();
    ~CPCSCDeviceManager() override;

    unsigned int initalizeSmartcardContext();
    unsigned int releaseSmartcardContext();

    // 0, SCARD_E_READER_UNAVAILABLE when the service lists no reader, or
    // the service's failure.
    unsigned int getDevices() override;
    IReader* getNewDeviceInstance(CString name) override;

    // The names the service lists, as one multi-string; the result of
    // SCardListReaders, with SCARD_E_INSUFFICIENT_BUFFER retried a few times.
    static unsigned int listReaders(SCARDCONTEXT context, char*& names, DWORD& length);

private:
    SCARDCONTEXT m_hContext;
};

#endif
