#ifndef VELKA_WINTYPES_H
#define VELKA_WINTYPES_H

// Win32-style vocabulary on POSIX. The basic integer types come from the
// PC/SC headers when they are present so that code talking to pcsc-lite and
// code using these names agree on one definition of DWORD, LONG, BOOL...
#include <cstddef>
#include <cstdint>
#include <cwchar>

#if defined(__has_include)
#if __has_include(<PCSC/wintypes.h>)
#include <PCSC/wintypes.h>
#define VELKA_HAVE_PCSC_WINTYPES 1
#endif
#endif

#ifndef VELKA_HAVE_PCSC_WINTYPES
// Same types the PC/SC headers give on this platform.
typedef unsigned char BYTE;
typedef unsigned char UCHAR;
typedef UCHAR* PUCHAR;
typedef unsigned short USHORT;
typedef const void* LPCVOID;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef const BYTE* LPCBYTE;
typedef BYTE* LPBYTE;
#ifdef __APPLE__
typedef uint32_t ULONG;
typedef void* LPVOID;
typedef int16_t BOOL;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef int32_t LONG;
#else
typedef unsigned long ULONG;
typedef void* LPVOID;
typedef unsigned long DWORD;
typedef long LONG;
typedef LPSTR LPTSTR;
typedef LPCSTR LPCTSTR;
typedef short BOOL;
typedef unsigned short WORD;
#endif
typedef ULONG* PULONG;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
#endif

#ifdef __APPLE__
typedef LPSTR LPTSTR;
typedef LPCSTR LPCTSTR;
#endif

typedef char CHAR;
typedef short SHORT;
typedef int INT;
typedef unsigned int UINT;
typedef wchar_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef BYTE* PBYTE;
typedef void* PVOID;
typedef BOOL* LPBOOL;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef int32_t HRESULT;

typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef void* HMODULE;
typedef void* HINSTANCE;
typedef void* HWND;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#ifndef INVALID_HANDLE_VALUE
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#endif
#ifndef INFINITE
#define INFINITE 0xFFFFFFFF
#endif

#define CP_ACP 0
#define CP_UTF8 65001

// Small Win32 status numbers the core reports.
#define ERROR_SUCCESS 0
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_BLOCK 9
#define ERROR_INVALID_DATA 13
#define ERROR_OUTOFMEMORY 14
#define ERROR_BAD_LENGTH 24
#define ERROR_GEN_FAILURE 31
#define ERROR_INVALID_PARAMETER 87
#define ERROR_MORE_DATA 234
#define ERROR_OPERATION_ABORTED 995
#define ERROR_CANCELLED 1223

// CryptoAPI-style status values.
#define NTE_BAD_LEN 0x80090004
#define NTE_BAD_DATA 0x80090005
#define NTE_BAD_SIGNATURE 0x80090006
#define NTE_BAD_TYPE 0x8009000A
#define NTE_PERM 0x80090010

#endif
