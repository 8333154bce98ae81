/*
 * Joins file names to one install root: the built-in folder, unless a test has set another. The
 * override is process-wide and is touched only under rootLock.
 */
#include "Toolbox/CInstallPaths.h"

#include <mutex>
#include <string>

#include "Toolbox/VelkaPlatform.h"

const char* const CInstallPaths::kPinPolicyFileName = "WQPinPolicy.xml";
const char* const CInstallPaths::kP15PinPolicyFileName = "QELPinPolicy.xml";
const char* const CInstallPaths::kMiddlewareConfFileName = "QELMiddlewareConf.xml";

namespace
{

// A local static is created on first use, so other static objects can ask for paths during their
// own construction.
std::mutex& rootLock()
{
    static std::mutex lock;
    return lock;
}

std::string& testRoot()
{
    static std::string root;
    return root;
}

} // namespace

CString CInstallPaths::getInstallRoot()
{
    std::lock_guard<std::mutex> guard(rootLock());
    if (!testRoot().empty())
        return CString(testRoot().c_str());
    return CString(VELKA_INSTALL_ROOT);
}

CString CInstallPaths::getInstallFile(const char* fileName)
{
    CString path = getInstallRoot();
    path += "/";
    if (fileName != nullptr)
        path += fileName;
    return path;
}

void CInstallPaths::setInstallRootForTesting(const char* folder)
{
    std::lock_guard<std::mutex> guard(rootLock());
    std::string root(folder != nullptr ? folder : "");
    // getInstallFile adds its own slash: "/tmp/x//" is stored as "/tmp/x", while "/" stays.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    testRoot() = root;
}
