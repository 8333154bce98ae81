#ifndef VELKA_WIN32STATUS_H
#define VELKA_WIN32STATUS_H

// Win32 and CryptoAPI status values, under their standard names. The one
// place these numbers are written; Toolbox/WinTypes.h brings them along.

// Small Win32 status numbers the core reports.
#define ERROR_SUCCESS 0
#define ERROR_ACCESS_DENIED 5
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_BLOCK 9
#define ERROR_INVALID_ACCESS 12
#define ERROR_INVALID_DATA 13
#define ERROR_OUTOFMEMORY 14
#define ERROR_BAD_COMMAND 22
#define ERROR_BAD_LENGTH 24
#define ERROR_GEN_FAILURE 31
#define ERROR_NOT_SUPPORTED 50
#define ERROR_FILE_EXISTS 80
#define ERROR_ALREADY_ASSIGNED 85
#define ERROR_INVALID_PARAMETER 87
#define ERROR_DIR_NOT_EMPTY 145
#define ERROR_MORE_DATA 234
#define ERROR_OPERATION_ABORTED 995
#define ERROR_NOACCESS 998
#define ERROR_CANCELLED 1223
#define RPC_X_BAD_STUB_DATA 1783
#define WAIT_FAILED 0xFFFFFFFF

// CryptoAPI-style status values.
#define E_FAIL 0x80004005
#define NTE_BAD_LEN 0x80090004
#define NTE_BAD_DATA 0x80090005
#define NTE_BAD_SIGNATURE 0x80090006
#define NTE_BAD_ALGID 0x80090008
#define NTE_BAD_TYPE 0x8009000A
#define NTE_BAD_HASH_STATE 0x8009000C
#define NTE_PERM 0x80090010
#define NTE_FAIL 0x80090020

#endif
