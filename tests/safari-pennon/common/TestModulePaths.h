#ifndef PENNON_TEST_TESTMODULEPATHS_H
#define PENNON_TEST_TESTMODULEPATHS_H

#include <string>

#include "common/Pkcs11ModuleTable.h"

// One distinct module file per vendor in `dir`; none of them exists.
inline Pkcs11ModulePaths modulePathsIn(const std::string& dir)
{
    Pkcs11ModulePaths paths;
    paths.openSC = dir + "/opensc.so";
    paths.latvianEid = dir + "/latvian.so";
    paths.mPollux = dir + "/mpollux.so";
    paths.ccSuite = dir + "/ccsuite.so";
    paths.pwpw = dir + "/pwpw.so";
    paths.belgianEid = dir + "/beid.so";
    paths.eToken = dir + "/etoken.so";
    paths.own = dir + "/own.so";
    return paths;
}

#endif
