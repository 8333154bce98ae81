/*
 * Stateless helpers that convert identifiers, digits and PINs, find files in a card view, pack and
 * unpack the token record, and turn card answers into flags or caller buffers. Where a function
 * returns a status, 0 is success and the errors are smart-card codes. PIN length checks build on
 * pinBytes, which cuts what a holder gives. verifyUserPinAgain runs from the module's PIN cache to
 * its authenticatePin and falls back to a call without a PIN.
 */
#include "CardModule/ModuleHelpers.h"

#include "CardModule/CPinCache.h"
#include "CardModule/CPinObject.h"
#include "ICardModuleBase.h"
#include "LogicalCardView/CFile.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/TextConversion.h"

#include <openssl/crypto.h>

#include <cstring>

CBuffer generate_CKA_ID(uint32_t identifier, unsigned int width)
{
    // Bits above 15 are dropped, so 0x0102 and 0x10102 both give 01 02; with width 1 both give 02.
    // A width other than 1 counts as 2.
    const unsigned char id[2] = {static_cast<unsigned char>((identifier >> 8) & 0xFF),
                                 static_cast<unsigned char>(identifier & 0xFF)};
    return width == 1 ? CBuffer(id + 1, 1) : CBuffer(id, 2);
}

std::vector<unsigned char> toVector(const unsigned char* bytes, size_t count)
{
    if (bytes == nullptr || count == 0)
    {
        return {};
    }
    return std::vector<unsigned char>(bytes, bytes + count);
}

int cvthex(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    return -1;
}

std::wstring toWString(int32_t value)
{
    return std::to_wstring(value);
}

bool isContactlessReaderName(const char* name)
{
    if (name == nullptr)
    {
        return false;
    }
    if (std::strstr(name, "contactless") != nullptr)
    {
        return true;
    }
    return std::strstr(name, "OMNIKEY") != nullptr && std::strstr(name, "-CL") != nullptr;
}

CharArray pinBytes(PinHolder* holder, unsigned int length)
{
    CharArray bytes;
    if (holder == nullptr || length == 0)
    {
        return bytes;
    }
    holder->GetPin(bytes);
    // A longer PIN is cut without any sign of it. A caller that must notice has to ask for one
    // byte more than it accepts.
    if (bytes.size() > length)
    {
        bytes.resize(length);
    }
    return bytes;
}

void wipeText(CString& text)
{
    if (text.GetLength() > 0)
    {
        // The overwrite has to come before Empty, while the length is still known. OPENSSL_cleanse
        // is used because a compiler may drop a plain memset on memory that is not read again.
        OPENSSL_cleanse(text.GetBuffer(), static_cast<size_t>(text.GetLength()));
    }
    text.Empty();
}

unsigned int answerKeySizes(QEL_CARD_KEY_SIZES* sizes, uint32_t minimum, uint32_t byDefault, uint32_t maximum,
                            uint32_t increment)
{
    if (sizes == nullptr)
    {
        return SCARD_E_INVALID_PARAMETER;
    }
    sizes->dwMinimumBitlen = minimum;
    sizes->dwDefaultBitlen = byDefault;
    sizes->dwMaximumBitlen = maximum;
    sizes->dwIncrementalBitlen = increment;
    return 0;
}

CFile* findViewFile(CLogicalCardView* view, const char* directory, const char* file, unsigned int& status)
{
    // Set first, so that the null arguments below and a failed lookup at the end share this
    // status.
    status = SCARD_E_FILE_NOT_FOUND;
    if (view == nullptr || file == nullptr)
    {
        return nullptr;
    }
    const bool named = directory != nullptr && directory[0] != '\0';
    // The directory is looked up separately only to tell its absence from that of the file; the
    // root is not checked.
    if (named && view->getApplication(CString(directory)) == nullptr)
    {
        status = SCARD_E_DIR_NOT_FOUND;
        return nullptr;
    }
    CFile* found = view->getFile(CString(named ? directory : ""), CString(file));
    if (found != nullptr)
    {
        status = 0;
    }
    return found;
}

bool readTokenInfoRecord(const unsigned char* record, unsigned int length, CK_TOKEN_INFO* info)
{
    const unsigned int labelSize = static_cast<unsigned int>(sizeof(info->label));
    // The record needs 32 + 4 = 36 bytes; with 35 the function returns before info is touched.
    if (record == nullptr || info == nullptr || length < labelSize + 4)
        return false;
    memcpy(info->label, record, labelSize);
    const unsigned char* flags = record + labelSize;
    // Each byte is widened before its shift, since a first byte of 0x80 or more shifted by 24 as
    // an int would reach the sign bit.
    info->flags = static_cast<CK_FLAGS>(flags[0]) << 24 | static_cast<CK_FLAGS>(flags[1]) << 16 |
                  static_cast<CK_FLAGS>(flags[2]) << 8 | flags[3];
    return true;
}

bool writeTokenInfoRecord(const CK_TOKEN_INFO& info, unsigned char* record, unsigned int room)
{
    const unsigned int labelSize = static_cast<unsigned int>(sizeof(info.label));
    if (record == nullptr || room < labelSize + 4)
        return false;
    memcpy(record, info.label, labelSize);
    // CK_FLAGS can be wider than 32 bits on some platforms, and the record has room for the low
    // four bytes only.
    const uint32_t flags = static_cast<uint32_t>(info.flags);
    record[labelSize] = static_cast<unsigned char>(flags >> 24);
    record[labelSize + 1] = static_cast<unsigned char>(flags >> 16);
    record[labelSize + 2] = static_cast<unsigned char>(flags >> 8);
    record[labelSize + 3] = static_cast<unsigned char>(flags);
    return true;
}

CK_FLAGS pinStateFlag(unsigned int answer, unsigned int tries, CK_FLAGS countLow, CK_FLAGS finalTry,
                      CK_FLAGS locked)
{
    if (answer == static_cast<unsigned int>(SCARD_W_CHV_BLOCKED))
        return locked;
    if (answer != static_cast<unsigned int>(SCARD_W_WRONG_CHV))
        return 0;
    if (tries == 1)
        return finalTry;
    // A wrong-PIN answer with 0 tries counts as low, not as locked, because only the blocked
    // answer sets locked.
    return tries == 0 || tries == 2 ? countLow : 0;
}

unsigned int deliverAnswer(const unsigned char* data, unsigned int length, unsigned char** output,
                           unsigned int* outputLength)
{
    // A null buffer passes only with an empty answer, so it cannot be used to ask for the length;
    // *outputLength then stays as it was.
    if (outputLength == nullptr || output == nullptr || (*output == nullptr && length != 0))
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    // The room is saved before the length replaces it. With room for 16 and an answer of 20 bytes,
    // *outputLength becomes 20 and nothing is copied.
    const unsigned int room = *outputLength;
    *outputLength = length;
    if (length > room)
        return static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER);
    if (length != 0)
        std::memcpy(*output, data, length);
    return 0;
}

bool isPinLengthInRange(PinHolder* pin, unsigned int minimum, unsigned int maximum)
{
    // The extra byte tells a PIN that is too long from one that just fits: with maximum 8, a PIN
    // of 12 bytes comes back as 9 and is refused, not cut to a valid 8.
    CharArray bytes = pinBytes(pin, maximum + 1);
    if (bytes.empty() || bytes.size() > maximum)
        return false;
    // A null output of size 0 makes the call only count. Four ASCII letters and two two-byte
    // letters take 8 bytes but count as 6, so a minimum of 8 refuses them.
    const int characters = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<int>(bytes.size()), nullptr, 0);
    return characters >= static_cast<int>(minimum) && characters <= static_cast<int>(maximum);
}

bool isRefusedForNow(unsigned int status)
{
    return status == static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION) ||
           status == static_cast<unsigned int>(SCARD_E_UNEXPECTED);
}

unsigned int verifyUserPinAgain(ICardModuleBase* module)
{
    if (module == nullptr)
        return SCARD_E_UNEXPECTED;
    CPinCache* cache = module->getPinCache();
    CPinObject* cached = cache != nullptr ? cache->getPIN(CString("user")) : nullptr;
    CBuffer value(0);
    if (cached != nullptr)
        cached->getValue(value);
    // Covers a module without a cache, a cache without the entry and an empty entry alike.
    if (value.GetLength() <= 0)
        return module->authenticatePin(L"user", nullptr, 0, nullptr);
    const unsigned int length = static_cast<unsigned int>(value.GetLength());
    PinHolder pin(value.GetLPBYTE(), length);
    // The holder has to take the PIN before this plain copy is wiped. It is used after the wipe,
    // so this order relies on the holder keeping its own bytes.
    OPENSSL_cleanse(value.GetLPBYTE(), length);
    return module->authenticatePin(L"user", &pin, length, nullptr);
}
