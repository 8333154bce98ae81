#ifndef VELKA_CPCSCAPI_H
#define VELKA_CPCSCAPI_H

#include <winscard.h>

// The SCard* calls the readers make, as one table. The readers always go
// through get(); tests install a scripted table with set().
class CPcscApi
{
public:
    LONG (*EstablishContext)(DWORD scope, LPCVOID reserved1, LPCVOID reserved2, LPSCARDCONTEXT context);
    LONG (*ReleaseContext)(SCARDCONTEXT context);
    LONG (*IsValidContext)(SCARDCONTEXT context);
    LONG(*Connect)
    (SCARDCONTEXT context, LPCSTR reader, DWORD shareMode, DWORD protocols, LPSCARDHANDLE card,
     LPDWORD activeProtocol);
    LONG(*Reconnect)
    (SCARDHANDLE card, DWORD shareMode, DWORD protocols, DWORD initialization, LPDWORD activeProtocol);
    LONG (*Disconnect)(SCARDHANDLE card, DWORD disposition);
    LONG (*BeginTransaction)(SCARDHANDLE card);
    LONG (*EndTransaction)(SCARDHANDLE card, DWORD disposition);
    LONG(*Status)
    (SCARDHANDLE card, LPSTR readerNames, LPDWORD readerLength, LPDWORD state, LPDWORD protocol, LPBYTE atr,
     LPDWORD atrLength);
    LONG (*GetStatusChange)(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count);
    LONG(*Transmit)
    (SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, LPCBYTE send, DWORD sendLength,
     SCARD_IO_REQUEST* receivePci, LPBYTE receive, LPDWORD receiveLength);
    LONG(*Control)
    (SCARDHANDLE card, DWORD code, LPCVOID send, DWORD sendLength, LPVOID receive, DWORD receiveLength,
     LPDWORD returned);
    LONG (*GetAttrib)(SCARDHANDLE card, DWORD attributeId, LPBYTE attribute, LPDWORD attributeLength);
    const SCARD_IO_REQUEST* t0Pci;
    const SCARD_IO_REQUEST* t1Pci;
    // The reader lists and the card-event watcher.
    LONG (*ListReaders)(SCARDCONTEXT context, LPCSTR groups, LPSTR readers, LPDWORD readersLength);
    LONG (*Cancel)(SCARDCONTEXT context);

    // The table in force.
    static const CPcscApi& get();
    // pcsc-lite itself.
    static const CPcscApi& platform();
    // Null puts pcsc-lite back. The table must outlive its use.
    static void set(const CPcscApi* table);

    // Results are compared as the 32-bit codes the service defines.
    static unsigned int code(LONG result) { return static_cast<unsigned int>(result); }
};

#endif
