#ifndef VELKA_PCSCSTATUS_H
#define VELKA_PCSCSTATUS_H

// PC/SC status values (SCARD_*). They are pcsc-lite's own where its headers
// are present; a build without them gets the few the core reports.
#include "Toolbox/WinTypes.h"

#if defined(__has_include)
#if __has_include(<PCSC/pcsclite.h>)
#include <PCSC/pcsclite.h>
#define VELKA_HAVE_PCSC_STATUS 1
#endif
#endif

#ifndef VELKA_HAVE_PCSC_STATUS
#define SCARD_S_SUCCESS ((LONG)0x00000000)
#define SCARD_E_INVALID_PARAMETER ((LONG)0x80100004)
#define SCARD_E_NOT_TRANSACTED ((LONG)0x80100016)
#define SCARD_E_UNEXPECTED ((LONG)0x8010001F)
#define SCARD_W_REMOVED_CARD ((LONG)0x80100069)
#endif

#endif
