#ifndef VELKA_CSORVANV3DESKEY_H
#define VELKA_CSORVANV3DESKEY_H

#include "CSorvanV3SecretKeyObject.h"

// A DES or triple-DES key of the Sorvan V3 key store; it enciphers and
// deciphers on the card.
class CSorvanV3DESKey : public CSorvanV3SecretKeyObject<CSorvanV3DESKey, CSorvanV3DESKeyTraits>
{
public:
    explicit CSorvanV3DESKey(ICardModuleBase* module);
    ~CSorvanV3DESKey() override;
};

extern template class CSorvanV3SecretKeyObject<CSorvanV3DESKey, CSorvanV3DESKeyTraits>;

#endif
