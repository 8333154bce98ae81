/*
 * Sets validity dates and permitted operations on both keys of a pair; the two methods are
 * independent of each other. For the operations a certificate's usages outrank the usage bits: a
 * single usage in the list is enough for the bits to be ignored. Most operations come in halves,
 * such as encrypt on the public key and decrypt on the private one.
 */
#include "CardModule/KeyUsageRules.h"

#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CKey.h"

void KeyUsageRules::setKeyDates(CCertificate* certificate, CKey* privateKey, CKey* publicKey)
{
    // Without a certificate both keys keep the dates they had.
    if (certificate == nullptr)
        return;
    _CRYPTO_DATE notBefore{};
    _CRYPTO_DATE notAfter{};
    certificate->getDateNotBefore(notBefore);
    certificate->getDateNotAfter(notAfter);
    privateKey->setStartDate(notBefore);
    privateKey->setEndDate(notAfter);
    publicKey->setStartDate(notBefore);
    publicKey->setEndDate(notAfter);
}

void KeyUsageRules::setOperations(CKey* privateKey, CKey* publicKey, unsigned int usageBits,
                                  const std::vector<CCertificate::KeyUsage>& usages)
{
    // Each bit switches its operation on or off outright. Bits 0x30, for example, allow
    // encrypt/decrypt and verify/sign and turn recover, wrap and derive off.
    if (usages.empty())
    {
        publicKey->setEncrypt((usageBits & USAGE_ENCRYPT) != 0);
        privateKey->setDecrypt((usageBits & USAGE_ENCRYPT) != 0);
        publicKey->setVerify((usageBits & USAGE_SIGN) != 0);
        privateKey->setSign((usageBits & USAGE_SIGN) != 0);
        publicKey->setVerifyRecover((usageBits & USAGE_SIGN_RECOVER) != 0);
        privateKey->setSignRecover((usageBits & USAGE_SIGN_RECOVER) != 0);
        publicKey->setWrap((usageBits & USAGE_WRAP) != 0);
        privateKey->setUnwrap((usageBits & USAGE_WRAP) != 0);
        privateKey->setDerive((usageBits & USAGE_DERIVE) != 0);
        publicKey->setDerive(0);
        return;
    }
    // Clearing everything first lets the loop only add rights, so several usages combine in
    // whatever order they come, and no right from an earlier setting survives.
    publicKey->setEncrypt(0);
    privateKey->setDecrypt(0);
    publicKey->setVerify(0);
    privateKey->setSign(0);
    publicKey->setVerifyRecover(0);
    privateKey->setSignRecover(0);
    publicKey->setWrap(0);
    privateKey->setUnwrap(0);
    privateKey->setDerive(0);
    publicKey->setDerive(0);
    // An EC key transports no key by encryption but agrees on one, so keyEncipherment gives it
    // derive where other key types get wrap and encrypt.
    const bool ecKey = privateKey->getKeyType() == CKK_EC;
    for (CCertificate::KeyUsage usage : usages)
    {
        switch (usage)
        {
        case CCertificate::digitalSignature:
        case CCertificate::nonRepudiation:
        case CCertificate::cRLSign:
        case CCertificate::keyCertSign:
            // Signature usages bring the recover operations with them, whereas the usage bits need
            // 0x80 for those.
            publicKey->setVerify(1);
            privateKey->setSign(1);
            publicKey->setVerifyRecover(1);
            privateKey->setSignRecover(1);
            break;
        case CCertificate::dataEncipherment:
            publicKey->setEncrypt(1);
            privateKey->setDecrypt(1);
            break;
        case CCertificate::keyAgreement:
            privateKey->setDerive(1);
            publicKey->setDerive(0);
            break;
        case CCertificate::keyEncipherment:
            if (ecKey)
            {
                privateKey->setDerive(1);
                publicKey->setDerive(0);
            }
            else
            {
                publicKey->setWrap(1);
                privateKey->setUnwrap(1);
                publicKey->setEncrypt(1);
                privateKey->setDecrypt(1);
            }
            break;
        // This usage and decipherOnly each open one half of the pair and leave the other key's
        // flag as the remaining usages set it.
        case CCertificate::encipherOnly:
            publicKey->setEncrypt(1);
            break;
        case CCertificate::decipherOnly:
            privateKey->setDecrypt(1);
            break;
        }
    }
}
