#ifndef VELKA_CCARDMODULEFACTORY_H
#define VELKA_CCARDMODULEFACTORY_H

#include "Toolbox/CString.h"

class CBuffer;
class ICardModuleBase;
class IReader;
class CSmartCardConfiguration;

// Module loading failures, beside the PC/SC statuses.
const unsigned int VELKA_E_MODULE_LIBRARY = 10001; // library or its export missing
const unsigned int VELKA_E_NO_MODULE = 10002;      // no module object

// Identifies the card in a reader and loads the card module that serves it.
// Keeps no state: every entry is a service of its own.
class CCardModuleFactory
{
public:
    // The configured module for the card in the reader, or none with the
    // reason in the status: SCARD_E_UNKNOWN_CARD for a card that no entry
    // matches or whose module cannot be loaded (told to syslog). The reader
    // is left powered and outside any transaction.
    static ICardModuleBase* getInstance(IReader* reader, unsigned int* status);
    // The module of the library named after moduleName in the library folder.
    static ICardModuleBase* getInstance(const CString& moduleName, unsigned int* status);
    // The software-token module.
    static ICardModuleBase* getInstance();

    static CSmartCardConfiguration* tryToFindCardModuleWithoutCheckingATR(IReader* reader);

    // A library name from the settings names a file in the library folder
    // only: letters, digits, '_', '.' and '-', and no "..".
    static bool isPlainName(const CString& name);
    // The library folder's "lib<name>" + the library suffix; empty for a
    // name that is not plain.
    static CString libraryPath(const CString& name);

    // The free memory of a GET DATA DF64 answer (DF 64 02 hi lo, or DF 64 03
    // and three bytes); -1 when the answer is another or too short.
    static long parseFreeMemory(const CBuffer& answer);

    static const char* const kSoftTokenModule;

private:
    CCardModuleFactory() = delete;
};

#endif
