#ifndef VELKA_CRSAOAEP_H
#define VELKA_CRSAOAEP_H

#include "Objects/ObjectTypes.h"

namespace Algos
{
class OaepPadder;
} // namespace Algos

// The padding an RSA key's encryption or decryption was set up with: none
// for CKM_RSA_PKCS and CKM_RSA_X_509, else the OAEP padder over the key's
// own copy of the label.
class CRsaOaep
{
public:
    CRsaOaep();
    ~CRsaOaep();
    CRsaOaep(const CRsaOaep&) = delete;
    CRsaOaep& operator=(const CRsaOaep&) = delete;

    // 0, CKR_MECHANISM_PARAM_INVALID or CKR_MECHANISM_INVALID. Building the
    // padder may throw; the label is kept then until the next choice.
    unsigned int choose(const _MECHANISM_PARAM& mechanism);
    // Wipes the label.
    void release();

    // Null without OAEP.
    Algos::OaepPadder* getPadder() const { return m_padder; }

private:
    Algos::OaepPadder* m_padder;
    unsigned char* m_label;
    unsigned int m_labelLength;
};

#endif
