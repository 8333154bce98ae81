/*
 * Declares one class of static helpers for hexadecimal text, TLV and number encoding, PKCS#11
 * output, PIN checks, text conversion, paths and language. The toolbox files call them without an
 * object: CharArray and readHexKeySetting wipe memory through SecureZeroMemory, and CVelkaSettings
 * derives its search folder from getExecutablePath. The one piece of shared state declared here is
 * the static array rgbResult.
 */
#ifndef VELKA_CUTILS_H
#define VELKA_CUTILS_H

#include <string>
#include <vector>

#include "Toolbox/CString.h"
#include "Toolbox/CharArray.h"

// Forward declarations are enough because both classes appear below only as references; a source
// file that uses a CBuffer must include its header itself, as HexKeySetting.cpp does.
class CBuffer;
class CVelkaSettings;

// Static helpers shared by the core and the card modules.
class CUtils
{
public:
    virtual ~CUtils();

    // Hexadecimal text; blanks, other characters and (comments) are ignored.
    static std::vector<unsigned char> StringToHex(const CString& text);
    // No byte count comes back from this overload, so a caller that needs the length uses one of
    // the two below.
    static unsigned char* StringToLPBYTE(const CString& text);
    // The type of the caller's variable picks the overload, since a non-const reference binds only
    // to its exact type; with unsigned short the count cannot exceed 65535.
    static unsigned char* StringToLPBYTE(const CString& text, unsigned short& count);
    static unsigned char* StringToLPBYTE(const CString& text, unsigned int& count);
    // Takes the vector by value, so the caller's own bytes stay unchanged.
    static unsigned char* HexToLPBYTE(std::vector<unsigned char> bytes);
    static std::vector<unsigned char> HexToHex(const unsigned char* bytes, unsigned int length);
    static CString HexToString(const unsigned char* bytes, unsigned int length, bool spaced);
    static int CharToHex(char ch);
    static bool IsHexa(const CString& text);
    static char ByteToHex(unsigned char nibble);
    static char HexToChar(unsigned char nibble);

    // BER and TLV.
    static CString asBerLength(unsigned int length);
    static void EncapsuleInTLV(CBuffer& out, unsigned char tag, const unsigned char* value,
                               unsigned int length);
    static void EncapsuleInTLVSequence(CBuffer& out, const unsigned char* value, unsigned int length);
    static unsigned int GetTLVLength(const unsigned char* tlv);
    static bool CorrectLengthFromTLV(const unsigned char* bytes, unsigned int& length, unsigned char tag);

    // Numbers and buffers.
    static unsigned int FromBigInt(const unsigned char* bytes, unsigned int length);
    static unsigned char* ToBigInt(unsigned int value);
    static void ReverseBuffer(unsigned char* bytes, unsigned int length);
    static void ReverseBuffer(unsigned char* dst, const unsigned char* src, unsigned int length);
    static void PadLeft(CBuffer& buffer, unsigned int size, unsigned char fill);
    static unsigned char BCDtoByte(unsigned char bcd);
    static int CryptokiStringLength(const unsigned char* text, int length);
    // CharArray calls this before it gives up storage, so count must cover the bytes in use and
    // not just those that are kept.
    static void* SecureZeroMemory(void* ptr, unsigned long count);

    // PKCS#11 output conventions; 234 asks for more room.
    static unsigned int ReturnString(const char* text, unsigned char* out, unsigned int* length);
    static unsigned int ReturnInteger(unsigned int value, unsigned char* out, unsigned int* length);
    static bool CheckFlags(unsigned int flags, unsigned int required);

    // PIN characters.
    static bool isValidChar(unsigned char ch);
    static bool isValidPIN(const unsigned char* pin, unsigned int length);
    static unsigned int SetPinCoding(unsigned int& coding, unsigned int passwordType);

    // Text.
    static size_t FindCaseInsensitive(std::string text, std::string pattern, size_t start = 0);
    static int UnicodeToMBCS(const wchar_t* text, char* out, int outSize, unsigned int codePage);
    static int MBCSToUnicode(const char* text, wchar_t* out, int length, unsigned int codePage);
    // Unlike the overload with outSize, this one takes the output pointer by reference and can
    // therefore change where the caller's pointer points.
    static int UnicodeToMBCS(const wchar_t* text, int length, char*& out);
    static char* toBase64(const unsigned char* bytes, unsigned int length);
    // The result is a CharArray, so the decoded bytes are wiped when it is destroyed; the char
    // pointer from toBase64 has no such destructor.
    static CharArray fromBase64(const char* text);

    // Library and program paths.
    static CString GetVelkaLibPath();
    static CString GetVelkaGUIPath();
    static CString getExecutablePath();
    static CString getExeFileName();
    static bool isFileExist(std::string path);

    // User language and per-language string library.
    static CString getEnvironnementLanguage();
    static void LoadSatelliteDll(CVelkaSettings& settings, const char* baseName, void*& handle);

    // One array serves all callers and threads, so a pointer into it sees whatever was written
    // last.
    static unsigned char rgbResult[4];
};

#endif
