#ifndef VELKA_CINSTALLPATHS_H
#define VELKA_CINSTALLPATHS_H

#include "Toolbox/CString.h"

// Paths of the files the middleware reads from its install folder. Every
// such path is built here from the install root, so one place decides where
// they live.
class CInstallPaths
{
public:
    static const char* const kPinPolicyFileName;      // "WQPinPolicy.xml"
    static const char* const kP15PinPolicyFileName;   // "QELPinPolicy.xml"
    static const char* const kMiddlewareConfFileName; // "QELMiddlewareConf.xml"

    // The install root, without a trailing '/'.
    static CString getInstallRoot();
    // The root, '/', and the file name.
    static CString getInstallFile(const char* fileName);

    // Test seam: tests point the root at a folder of their own; null or an
    // empty text goes back to the built-in root. Not read from anywhere
    // outside the process.
    static void setInstallRootForTesting(const char* folder);
};

#endif
