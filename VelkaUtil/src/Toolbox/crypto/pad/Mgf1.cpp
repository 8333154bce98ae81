/*
 * Stretches a seed into a mask of any length by hashing the seed followed by a rising counter and
 * joining the digests. The seed is read again for each digest, so it must not overlap the mask. On
 * failure the mask may be partly written.
 */
#include "Toolbox/crypto/pad/Mgf1.h"

#include <openssl/evp.h>

namespace Algos
{

bool mgf1(unsigned char* mask, long len, const unsigned char* seed, long seedLen, const EVP_MD* md)
{
    if (md == nullptr || len < 0 || seedLen < 0)
        return false;
    const int mdLen = EVP_MD_get_size(md);
    if (mdLen <= 0)
        return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr)
        return false;

    bool ok = true;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned long counter = 0;
    for (long done = 0; done < len; done += mdLen, ++counter)
    {
        // The counter is hashed as four big-endian bytes, whatever the host's order.
        const unsigned char c[4] = {(unsigned char)(counter >> 24), (unsigned char)(counter >> 16),
                                    (unsigned char)(counter >> 8), (unsigned char)counter};
        if (EVP_DigestInit_ex(ctx, md, nullptr) != 1 || EVP_DigestUpdate(ctx, seed, (size_t)seedLen) != 1 ||
            EVP_DigestUpdate(ctx, c, sizeof(c)) != 1)
        {
            ok = false;
            break;
        }
        const long rest = len - done;
        if (rest >= mdLen)
        {
            if (EVP_DigestFinal_ex(ctx, mask + done, nullptr) != 1)
            {
                ok = false;
                break;
            }
        }
        else
        {
            // A short tail goes through digest so that nothing is written past len: 50 bytes with
            // a 20-byte hash take 20, 20 and 10.
            if (EVP_DigestFinal_ex(ctx, digest, nullptr) != 1)
            {
                ok = false;
                break;
            }
            for (long i = 0; i < rest; ++i)
                mask[done + i] = digest[i];
        }
    }
    OPENSSL_cleanse(digest, sizeof(digest));
    EVP_MD_CTX_free(ctx);
    return ok;
}

} // namespace Algos
