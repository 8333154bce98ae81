/*
 * Turns signing into verification for block-cipher MAC keys: the verify calls start and feed the
 * same MAC, and both final calls compute it through the key's macFinal.
 */
#include "Objects/CBlockMacKey.h"

unsigned int CBlockMacKey::signFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                                     unsigned int* signatureLength, short)
{
    // The lambda captures the arguments by reference, so it must run before this call returns.
    return macSignFinal([&](unsigned char* mac) { return macFinal(data, length, mac); }, signature,
                        signatureLength);
}

unsigned int CBlockMacKey::signAbort()
{
    return macAbort();
}

unsigned int CBlockMacKey::verifyInit(const _MECHANISM_PARAM& mechanism)
{
    return signInit(mechanism);
}

unsigned int CBlockMacKey::verifyUpdate(unsigned char* data, unsigned int length)
{
    return signUpdate(data, length);
}

unsigned int CBlockMacKey::verifyFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                                       unsigned int signatureLength)
{
    return macVerifyFinal([&](unsigned char* mac) { return macFinal(data, length, mac); }, signature,
                          signatureLength);
}

unsigned int CBlockMacKey::verifyAbort()
{
    // The qualified name bypasses virtual dispatch, so a derived signAbort is not run from here.
    return CBlockMacKey::signAbort();
}
