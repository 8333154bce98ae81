#ifndef VELKA_CSORVANV3AESKEY_H
#define VELKA_CSORVANV3AESKEY_H

#include "CSorvanV3SecretKeyObject.h"

// An AES key of the Sorvan V3 key store; it enciphers and
// deciphers on the card.
class CSorvanV3AESKey : public CSorvanV3SecretKeyObject<CSorvanV3AESKey, CSorvanV3AESKeyTraits>
{
public:
    explicit CSorvanV3AESKey(ICardModuleBase* module);
    ~CSorvanV3AESKey() override;
};

extern template class CSorvanV3SecretKeyObject<CSorvanV3AESKey, CSorvanV3AESKeyTraits>;

#endif
