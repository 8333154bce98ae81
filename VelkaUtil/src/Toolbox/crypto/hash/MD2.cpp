/*
 * Computes the MD2 digest with its own 16-byte buffering. insert collects bytes in m_input and
 * passes full blocks to processBlock, which updates the chaining value m_x and then the running
 * checksum. compute pads the message, feeds the checksum through insert as a last block and copies
 * m_x out. That changes the live state, so reset has to come before the next message.
 */
#include "Toolbox/crypto/hash/MD2.h"

#include <cstring>

namespace Algos
{

const unsigned char permutation[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243,
    192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,
    103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142,
    187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,
    128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179,
    72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184, 56,  210, 150, 164, 125, 182,
    118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100, 113, 135, 32,  134, 91,  207, 101,
    230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,  97,  105, 52,  64,  126, 15,
    85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,  44,  83,  13,  110,
    133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193, 171, 250,
    36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,
    49,  68,  80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};

namespace
{

const char kOid[] = "1.2.840.113549.2.2";

} // namespace

MD2::MD2()
{
    MD2::reset();
}

MD2::~MD2() = default;

const char* MD2::getOID() const
{
    return kOid;
}
unsigned int MD2::getType() const
{
    return 0x4D443220u;
}
long MD2::blockSize() const
{
    return 16;
}

void MD2::reset()
{
    std::memset(m_input, 0, sizeof(m_input));
    std::memset(m_x, 0, sizeof(m_x));
    std::memset(m_checksum, 0, sizeof(m_checksum));
    m_count = 0;
}

// Does nothing: blocks go through processBlock, since the MD2 state is made of bytes, not of
// words.
void MD2::transform(unsigned int*, unsigned int*) {}

void MD2::processBlock(const unsigned char* block)
{
    unsigned char x[48];
    std::memcpy(x, m_x, 16);
    for (int i = 0; i < 16; ++i)
    {
        x[16 + i] = block[i];
        x[32 + i] = static_cast<unsigned char>(block[i] ^ m_x[i]);
    }
    unsigned int t = 0;
    for (int round = 0; round < 18; ++round)
    {
        for (int k = 0; k < 48; ++k)
        {
            x[k] ^= permutation[t];
            t = x[k];
        }
        // The mask keeps t a valid index into the 256-entry table.
        t = (t + static_cast<unsigned int>(round)) & 0xFF;
    }
    std::memcpy(m_x, x, 16);

    // The chain starts from the last checksum byte of the block before, which makes the checksum
    // depend on block order.
    unsigned char l = m_checksum[15];
    for (int i = 0; i < 16; ++i)
    {
        m_checksum[i] ^= permutation[block[i] ^ l];
        l = m_checksum[i];
    }
}

void MD2::insert(const unsigned char* p, long n)
{
    if (p == nullptr || n <= 0)
        return;
    unsigned int index = m_count;
    // m_count holds the waiting bytes, 0 to 15. With 10 waiting and 30 new, 6 complete the buffer,
    // 16 are processed straight from p, and 8 stay behind: (10 + 30) & 15 = 8.
    m_count = static_cast<unsigned int>((m_count + static_cast<unsigned long>(n)) & 15);
    unsigned long room = 16 - index;
    unsigned long len = static_cast<unsigned long>(n);
    unsigned long i = 0;
    if (len >= room)
    {
        std::memcpy(m_input + index, p, room);
        processBlock(m_input);
        for (i = room; i + 15 < len; i += 16)
            processBlock(p + i);
        index = 0;
    }
    std::memcpy(m_input + index, p + i, len - i);
}

long MD2::compute(char* out)
{
    // Padding is 1 to 16 bytes that each hold the pad length: 3 waiting bytes get thirteen 13s,
    // and an empty buffer gets a whole block of 16s.
    unsigned int padLen = 16 - m_count;
    unsigned char pad[16];
    std::memset(pad, static_cast<int>(padLen), padLen);
    insert(pad, padLen);
    // Read after the padding, which changes the checksum too. The buffer is empty by now, so these
    // 16 bytes are processed at once.
    unsigned char checksum[16];
    std::memcpy(checksum, m_checksum, 16);
    insert(checksum, 16);
    std::memcpy(out, m_x, 16);
    return 16;
}

ByteArray MD2::getState() const
{
    ByteArray state = CHash::getState();
    state.insertData(m_input, 16);
    state.insertData(m_x, 16);
    state.insertData(m_checksum, 16);
    state.insertData(reinterpret_cast<const unsigned char*>(&m_count), 4);
    return state;
}

} // namespace Algos
