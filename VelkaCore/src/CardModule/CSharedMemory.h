#ifndef VELKA_CSHAREDMEMORY_H
#define VELKA_CSHAREDMEMORY_H

#include "Toolbox/CString.h"

// Named POSIX shared-memory segments of the card cache. Every name is scoped
// to the effective user (the uid is appended) and segments are created 0600;
// an existing segment is used only when it is a regular segment of this user
// that nobody else may read or write. Segments are never unlinked by the
// cache: they outlive the processes until the system removes them.
class CSharedMemory
{
public:
    CSharedMemory();
    virtual ~CSharedMemory();

    // Opens the segment, creating and sizing it (to whole pages) when there is
    // none; created tells which. 1 on success, 0 on failure.
    int create(const char* name, unsigned int size, short& created);
    // Whether an existing segment was opened (1 at once when one is held).
    int open(const char* name);
    // Maps the held segment; null when it is smaller than size.
    void* getHandle(unsigned int size);
    // Unmaps address (when given) and closes the segment; always 1.
    int close(void* address, unsigned int size);

    // The same for segments the caller keeps itself: an opaque handle, null on failure.
    void* openBlock(const char* name, unsigned int size, short& created);
    void* getBlock(void* handle, unsigned int size);
    void closeBlock(void* handle, void* address, unsigned int size);
    void closeHandle(void* handle);

    // The system name of a segment: a leading "/" and this user's suffix.
    static CString getSystemName(const char* name);
    static unsigned int roundToPages(unsigned int size);

private:
    CSharedMemory(const CSharedMemory&) = delete;
    CSharedMemory& operator=(const CSharedMemory&) = delete;

    static int openDescriptor(const char* name, unsigned int size, short& created);
    static void* mapDescriptor(int fd, unsigned int size);

    int m_fd;
    short m_created;
};

#endif
