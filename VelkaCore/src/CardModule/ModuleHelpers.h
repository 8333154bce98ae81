#ifndef VELKA_MODULEHELPERS_H
#define VELKA_MODULEHELPERS_H

#include "CardModuleTypes.h"
#include "Cryptoki/CryptokiTypes.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

#include <cstdint>
#include <string>
#include <vector>

// PKCS#11 identifier of a key container: bits 15-8, then 7-0; with width 1
// the low byte alone (cards whose objects carry one-byte identifiers).
CBuffer generate_CKA_ID(uint32_t identifier, unsigned int width = 2);
std::vector<unsigned char> toVector(const unsigned char* bytes, size_t count);
// Value of one hexadecimal digit, -1 for any other character.
int cvthex(char c);
std::wstring toWString(int32_t value);
// The clear bytes of a PIN holder, at most length of them; none without a
// holder or a length. The copy wipes itself.
class PinHolder;
class CFile;
class CLogicalCardView;
CharArray pinBytes(PinHolder* holder, unsigned int length);
// Whether a PIN's bytes are at most maximum bytes and decode (UTF-8) to
// minimum to maximum characters.
bool isPinLengthInRange(PinHolder* pin, unsigned int minimum, unsigned int maximum);
// Wipes and empties a text that held a secret (a PIN's hex copy).
void wipeText(CString& text);
// The key sizes a module announces for every key specification (the record's
// version stays as the caller set it); SCARD_E_INVALID_PARAMETER without one.
unsigned int answerKeySizes(QEL_CARD_KEY_SIZES* sizes, uint32_t minimum, uint32_t byDefault, uint32_t maximum,
                            uint32_t increment);
// A file of the view by directory (empty or null: the root) and name; status
// gets SCARD_E_DIR_NOT_FOUND for an unknown directory, SCARD_E_FILE_NOT_FOUND
// for an unknown file.
CFile* findViewFile(CLogicalCardView* view, const char* directory, const char* file, unsigned int& status);
// A key operation the card refused for now (security status not satisfied,
// or an answer that made no sense): worth one silent re-verification of the
// PIN and one repetition.
bool isRefusedForNow(unsigned int status);
// Verifies the user PIN again for a card that lost its verified state: the
// PIN cached under "user", or, with none (or an empty one) cached, the
// module asks for it. authenticatePin's status.
class ICardModuleBase;
unsigned int verifyUserPinAgain(ICardModuleBase* module);
// Reader names that mark a contactless link: "contactless", or an OMNIKEY
// "-CL" reader (both case-sensitive).
bool isContactlessReaderName(const char* name);

// The token-information record of the maker's proprietary cards: 32 label
// bytes, then the flags big-endian; the rest of info stays. False when the
// record is shorter.
bool readTokenInfoRecord(const unsigned char* record, unsigned int length, CK_TOKEN_INFO* info);
// The same record from the label and the low 32 bits of the flags; false
// when the room is shorter.
bool writeTokenInfoRecord(const CK_TOKEN_INFO& info, unsigned char* record, unsigned int room);

// The PKCS#11 PIN-state bit of a credential from its state query (answer
// and tries left): locked for a blocked PIN (0x8010006C), the final try for
// a wrong-PIN answer (0x8010006B) with 1 try left, count low with 0 or 2;
// none otherwise.
CK_FLAGS pinStateFlag(unsigned int answer, unsigned int tries, CK_FLAGS countLow, CK_FLAGS finalTry,
                      CK_FLAGS locked);

// Copies a card's answer to a caller's buffer whose room *outputLength
// gives on entry. An answer that does not fit is not copied: the result is
// SCARD_E_INSUFFICIENT_BUFFER with the needed length in *outputLength.
unsigned int deliverAnswer(const unsigned char* data, unsigned int length, unsigned char** output,
                           unsigned int* outputLength);

// A module's answer to a mechanism list from its fixed table: the count
// alone without a list, 14 with the count for a list that is too short,
// else the types in table order. typeOf gives a row's mechanism type.
template <typename Row, size_t N, typename TypeOf>
unsigned int answerMechanismList(const Row (&table)[N], TypeOf typeOf, unsigned long* mechanisms,
                                 unsigned int* count)
{
    if (count == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    const unsigned int total = static_cast<unsigned int>(N);
    if (mechanisms != nullptr && *count < total)
    {
        *count = total;
        return ERROR_OUTOFMEMORY;
    }
    if (mechanisms != nullptr)
        for (size_t i = 0; i < N; ++i)
            mechanisms[i] = typeOf(table[i]);
    *count = total;
    return 0;
}

// A module's mechanism information from the same table, whose rows hold the
// type, the minimum and maximum key size and the flags first; 0x70
// (CKR_MECHANISM_INVALID) for a type the table does not hold.
template <typename Row, size_t N>
unsigned int answerMechanismInfo(const Row (&table)[N], unsigned long mechanism, CK_MECHANISM_INFO* info)
{
    for (const Row& row : table)
    {
        if (row[0] != mechanism)
            continue;
        if (info == nullptr)
            return SCARD_E_INVALID_PARAMETER;
        info->ulMinKeySize = row[1];
        info->ulMaxKeySize = row[2];
        info->flags = row[3];
        return 0;
    }
    return CKR_MECHANISM_INVALID;
}

#endif
