#ifndef VELKA_CP15UTILS_H
#define VELKA_CP15UTILS_H

#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"

struct Path;

// Paths of PKCS#15 entries and the file identifiers they name.
class CP15Utils
{
public:
    virtual ~CP15Utils() {}

    // For an efidOrPath reference: `directory` emptied and, when the path
    // has two octets or more, `efid` set to its last two octets as four
    // upper-case hexadecimal digits. Other references change nothing.
    static void parseP15PathStruct(Path* path, CString& directory, CString& efid);
    // The identifier's digits ("%04X") as octets, for a written path.
    static CBuffer efidOctets(unsigned int efid);
};

#endif
