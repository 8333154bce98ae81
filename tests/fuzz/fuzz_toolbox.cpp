// Hex text, BER/TLV lengths, base64 and CBuffer from hex text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"
#include "Toolbox/CUtils.h"

// The first byte modulo 4 picks the group of helpers, the rest is their input. An empty rest
// reaches them as a null pointer with length 0, while text keeps embedded zero bytes that c_str()
// users stop at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int mode = data[0] % 4;
    std::vector<unsigned char> in(data + 1, data + size);
    const unsigned char* p = in.empty() ? nullptr : in.data();
    const unsigned int n = static_cast<unsigned int>(in.size());
    std::string text(in.begin(), in.end());

    switch (mode)
    {
    case 0:
    {
        CString s(text.c_str());
        CUtils::StringToHex(s);
        CUtils::IsHexa(s);
        unsigned int count = 0;
        // The returned array belongs to the caller, hence delete[]. The type of the count variable
        // selects the overload, so both the int and the short version run.
        delete[] CUtils::StringToLPBYTE(s, count);
        unsigned short shortCount = 0;
        delete[] CUtils::StringToLPBYTE(s, shortCount);
        CBuffer b(s);
        CUtils::HexToString(b.GetLPBYTE(), static_cast<unsigned int>(b.GetLength()), true);
        break;
    }
    case 1:
    {
        // GetTLVLength reads the length octets its header announces.
        if (n >= 2 && (p[1] < 0x80 || n >= 2u + (p[1] & 0x7Fu)))
            CUtils::GetTLVLength(p);
        for (unsigned int tag : {0xFFu, 0x30u})
        {
            // Starts from n again for each tag, so what one call does to length cannot reach the
            // next.
            unsigned int length = n;
            CUtils::CorrectLengthFromTLV(p, length, static_cast<unsigned char>(tag));
        }
        CUtils::FromBigInt(p, n);
        CUtils::CryptokiStringLength(p, static_cast<int>(n));
        CUtils::isValidPIN(p, n);
        break;
    }
    case 2:
    {
        // Base64 as the PIN dialog reply carries it: pieces between blanks.
        CUtils::fromBase64(text.c_str());
        // strtok_r writes terminators into its buffer, so it gets a terminated copy of its own:
        // "QUJD REVG" is decoded as two pieces, "QUJD" and "REVG".
        std::vector<char> line(text.begin(), text.end());
        line.push_back(0);
        char* save = nullptr;
        for (char* piece = strtok_r(line.data(), " ", &save); piece != nullptr;
             piece = strtok_r(nullptr, " ", &save))
            CUtils::fromBase64(piece);
        break;
    }
    default:
    {
        char* encoded = CUtils::toBase64(p, n);
        if (encoded != nullptr)
        {
            // Encoding and decoding must give the same bytes back. The n > 0 test keeps memcmp
            // away from the null pointer of an empty input.
            CharArray back = CUtils::fromBase64(encoded);
            if (back.size() != n || (n > 0 && memcmp(back.data(), p, n) != 0))
                abort();
            free(encoded);
        }
        CBuffer padded(p, static_cast<int>(n));
        // The target length is never below n: 5 becomes 5 + 5 = 10, 8 stays 8.
        CUtils::PadLeft(padded, n + (n & 7), 0);
        break;
    }
    }
    return 0;
}
