/*
 * Keeps one process-wide pointer to the table of PC/SC calls, which starts at pcsc-lite's own
 * functions and can be swapped at run time.
 */
#include "Reader/CPcscApi.h"

namespace
{

// The entries are positional, so they must follow the member order in the class.
const CPcscApi kPlatform = {
    SCardEstablishContext, SCardReleaseContext,   SCardIsValidContext, SCardConnect, SCardReconnect,
    SCardDisconnect,       SCardBeginTransaction, SCardEndTransaction, SCardStatus,  SCardGetStatusChange,
    SCardTransmit,         SCardControl,          SCardGetAttrib,      SCARD_PCI_T0, SCARD_PCI_T1,
    SCardListReaders,      SCardCancel,
};

const CPcscApi* g_table = &kPlatform;

} // namespace

const CPcscApi& CPcscApi::get()
{
    return *g_table;
}

const CPcscApi& CPcscApi::platform()
{
    return kPlatform;
}

void CPcscApi::set(const CPcscApi* table)
{
    g_table = table != nullptr ? table : &kPlatform;
}
