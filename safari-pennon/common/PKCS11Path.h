#ifndef PENNON_PKCS11PATH_H
#define PENNON_PKCS11PATH_H

#include <string>
#include <vector>

#include "common/Pkcs11ModuleChoice.h"
#include "common/Pkcs11ModuleTable.h"

// The ATRs of the cards present now, upper-case hex, in PC/SC's reader
// order. Never throws: a PC/SC failure gives a shorter or empty list and a
// log line.
std::vector<std::string> atrList();

// The module of the first present card the table knows, else OpenSC. The
// ATRs are read afresh on every call; the table is built once per process
// from the installed paths.
Pkcs11ModuleChoice getPkcs11ModulePath();
Pkcs11ModuleChoice getPkcs11ModulePath(const Pkcs11ModuleTable& table);

// The paths this build installs and expects the vendors' modules at.
Pkcs11ModulePaths installedModulePaths();

#endif
