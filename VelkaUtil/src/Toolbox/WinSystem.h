#ifndef VELKA_WINSYSTEM_H
#define VELKA_WINSYSTEM_H

// The small Win32-named system interface the core and the card modules are
// written against, on POSIX threads and the dynamic loader.
#include <pthread.h>

typedef pthread_mutex_t CRITICAL_SECTION;
typedef pthread_mutex_t* LPCRITICAL_SECTION;

// Milliseconds since boot, counted in whole seconds; all bits set when the
// boot time cannot be read.
unsigned int GetTickCount();
void Sleep(unsigned int milliseconds);
unsigned long GetCurrentThreadId();
unsigned int GetCurrentProcessId();

// Recursive mutexes owned by the caller.
void InitializeCriticalSection(pthread_mutex_t* section);
void DeleteCriticalSection(pthread_mutex_t* section);
int EnterCriticalSection(pthread_mutex_t* section);
int LeaveCriticalSection(pthread_mutex_t* section);

// Events without a signalled state: a signal wakes one thread waiting at
// that moment and is lost otherwise.
void* CreateEvent();
bool SetEvent(void* event);
unsigned int WaitForEvent(void* event, unsigned int milliseconds);
bool CloseEvent(void* event);

void* LoadLibrary(const char* path);
bool FreeLibrary(void* handle);
void* GetProcAddress(void* handle, const char* name);

#endif
