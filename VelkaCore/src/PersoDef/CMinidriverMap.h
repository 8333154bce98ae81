#ifndef VELKA_CMINIDRIVERMAP_H
#define VELKA_CMINIDRIVERMAP_H

#include <vector>

#include "Toolbox/CString.h"

class CCertificate;
class CFile;
class CKeyContainer;
class CLogicalCardView;
class CPublicKey;
class IPersonalisationDesc;

// The minidriver files a layout profile makes up from its logical card
// view: "cmapfile", one 86-byte entry per container index (name, flags,
// key sizes in bits little-endian), and the certificate files "kxcNN" /
// "kscNN" of a container's exchange or signature certificate.
class CMinidriverMap
{
public:
    static constexpr unsigned int ENTRIES = 10;
    static constexpr unsigned int ENTRY_SIZE = 86;
    static constexpr unsigned int NAME_SIZE = 80;
    static constexpr unsigned int SIZE = ENTRIES * ENTRY_SIZE;
    // The framework's buffer for a virtual file.
    static constexpr unsigned int FILE_BUFFER = 4096;

    struct Entry
    {
        CString name;
        // Byte 81 x 256 + byte 80.
        unsigned int flags = 0;
        unsigned int signatureBits = 0;
        unsigned int exchangeBits = 0;
    };

    // A container's entry: the name cut to its field, the flags byte, a
    // zero byte 81 and the two sizes.
    static void putEntry(unsigned char* entry, const CString& name, unsigned char flags,
                         unsigned int signatureBits, unsigned int exchangeBits);
    // The entry as a writer gave it; an empty name describes no container.
    static Entry readEntry(const unsigned char* entry);
    static unsigned int bitsOf(CPublicKey* key);

    static bool startsWith(const CString& name, const char* prefix);
    static bool isSignatureFile(const CString& name) { return startsWith(name, "ksc"); }
    static bool isExchangeFile(const CString& name) { return startsWith(name, "kxc"); }
    // The container index after the first three characters, read as a
    // decimal number; -1 when there is none.
    static int certificateIndex(const CString& name);
    // The certificate of the container linked to a "kxc" or "ksc" file.
    static CCertificate* certificateOf(CFile* file);

    // The view's container of entry index with the entry's flags and the
    // sizes of the pairs it has; without one a new container of the
    // profile under the entry's name (known false), which the caller adds
    // to the view or deletes.
    // Null when none can be made.
    static CKeyContainer* applyEntry(IPersonalisationDesc& profile, CLogicalCardView* view,
                                     unsigned int index, const Entry& entry, bool& known);

    // Certificates of certificate files not written yet, kept by the
    // profile: adopt hands one that reached the card to the view (false
    // when it was not pending).
    static bool isPending(const std::vector<CCertificate*>& pending, CCertificate* certificate);
    static bool adopt(std::vector<CCertificate*>& pending, CCertificate* certificate, CLogicalCardView* view);
};

#endif
