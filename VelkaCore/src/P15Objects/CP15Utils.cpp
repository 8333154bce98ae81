/*
 * Converts between the path octets of PKCS#15 entries and file identifiers.
 */
#include "P15Objects/CP15Utils.h"

#include "asn1/Path.h"

void CP15Utils::parseP15PathStruct(Path* path, CString& directory, CString& efid)
{
    if (path == nullptr || path->ref.present != Ref_PR_efidOrPath)
        return;
    directory.Empty();
    const OCTET_STRING_t& octets = path->ref.choice.efidOrPath;
    // A shorter path still leaves `directory` emptied, but `efid` keeps its former text.
    if (octets.buf == nullptr || octets.size < 2)
        return;
    // Path 3F 00 50 15 gives 0x5015, so the text is "5015".
    unsigned int value =
        (static_cast<unsigned int>(octets.buf[octets.size - 2]) << 8) | octets.buf[octets.size - 1];
    efid.Format("%04X", value);
}

CBuffer CP15Utils::efidOctets(unsigned int efid)
{
    CString digits;
    digits.Format("%04X", efid);
    // 0x12345 has five digits and becomes 012345, which fills whole octets.
    if (digits.GetLength() % 2 != 0)
        digits = CString("0") + digits;
    return CBuffer(digits);
}
