#include "CardModule/CSharedMemory.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Toolbox/CLogger.h"

namespace
{

// Handles carry descriptor + 1 so that a valid descriptor 0 is not null.
void* toHandle(int fd)
{
    return reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
}

int fromHandle(void* handle)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(handle) - 1);
}

// Another user can create a name in the shared folder before us; such a
// segment (or one anybody else may read or write) would let them read
// cached card files or plant forged ones.
bool isPrivateSegment(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

int openExisting(const char* systemName)
{
    int fd = shm_open(systemName, O_RDWR, 0);
    if (fd < 0)
        return -1;
    if (!isPrivateSegment(fd))
    {
        ::close(fd);
        VELKA_LOGGER->writeLogs(SEV_WARNING, "Shared segment %s refused: not a private segment of this user",
                                systemName);
        errno = EACCES;
        return -1;
    }
    return fd;
}

} // namespace

CSharedMemory::CSharedMemory() : m_fd(-1), m_created(1) {}

CSharedMemory::~CSharedMemory()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

CString CSharedMemory::getSystemName(const char* name)
{
    CString result("/");
    result += (name != nullptr && name[0] == '/') ? name + 1 : (name != nullptr ? name : "");
    CString user;
    user.Format("-u%u", static_cast<unsigned int>(geteuid()));
    result += user;
    return result;
}

unsigned int CSharedMemory::roundToPages(unsigned int size)
{
    long page = sysconf(_SC_PAGESIZE);
    unsigned long unit = page > 0 ? static_cast<unsigned long>(page) : 4096ul;
    unsigned long rounded = (static_cast<unsigned long>(size) + unit - 1) / unit * unit;
    return static_cast<unsigned int>(rounded);
}

int CSharedMemory::openDescriptor(const char* name, unsigned int size, short& created)
{
    if (name == nullptr || name[0] == '\0' || size == 0)
        return -1;
    CString systemName = getSystemName(name);
    int fd = openExisting(systemName);
    if (fd >= 0)
    {
        created = 0;
        return fd;
    }
    if (errno != ENOENT)
        return -1;
    fd = shm_open(systemName, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
    {
        // Another process created it in between.
        if (errno != EEXIST)
            return -1;
        fd = openExisting(systemName);
        if (fd >= 0)
            created = 0;
        return fd;
    }
    // The umask must not decide who else can reach the cache.
    if (fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(roundToPages(size))) != 0)
    {
        ::close(fd);
        // An unsized segment of ours would make every later open fail.
        shm_unlink(systemName);
        return -1;
    }
    created = 1;
    return fd;
}

void* CSharedMemory::mapDescriptor(int fd, unsigned int size)
{
    if (fd < 0 || size == 0)
        return nullptr;
    // A segment shorter than its layout (cut by hand, or still being sized by
    // its creator) would fault on first access.
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(size))
        return nullptr;
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : address;
}

int CSharedMemory::create(const char* name, unsigned int size, short& created)
{
    if (m_fd >= 0)
    {
        ::close(m_fd);
        m_fd = -1;
    }
    short made = 0;
    int fd = openDescriptor(name, size, made);
    if (fd < 0)
        return 0;
    m_fd = fd;
    m_created = made;
    created = made;
    return 1;
}

int CSharedMemory::open(const char* name)
{
    if (m_fd >= 0)
        return 1;
    if (name == nullptr || name[0] == '\0')
        return 0;
    int fd = openExisting(getSystemName(name));
    if (fd < 0)
        return 0;
    m_fd = fd;
    m_created = 0;
    return 1;
}

void* CSharedMemory::getHandle(unsigned int size)
{
    return mapDescriptor(m_fd, size);
}

int CSharedMemory::close(void* address, unsigned int size)
{
    if (address != nullptr)
        munmap(address, size);
    if (m_fd >= 0)
    {
        ::close(m_fd);
        m_fd = -1;
    }
    return 1;
}

void* CSharedMemory::openBlock(const char* name, unsigned int size, short& created)
{
    short made = 0;
    int fd = openDescriptor(name, size, made);
    if (fd < 0)
        return nullptr;
    created = made;
    return toHandle(fd);
}

void* CSharedMemory::getBlock(void* handle, unsigned int size)
{
    if (handle == nullptr)
        return nullptr;
    return mapDescriptor(fromHandle(handle), size);
}

void CSharedMemory::closeBlock(void* handle, void* address, unsigned int size)
{
    if (handle == nullptr)
        return;
    if (address != nullptr)
        munmap(address, size);
    ::close(fromHandle(handle));
}

void CSharedMemory::closeHandle(void* handle)
{
    if (handle != nullptr)
        ::close(fromHandle(handle));
}
