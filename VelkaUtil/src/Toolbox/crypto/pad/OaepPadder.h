#ifndef ALGOS_OAEPPADDER_H
#define ALGOS_OAEPPADDER_H

#include "Toolbox/crypto/pad/Padder.h"

namespace Algos
{

// EME-OAEP of PKCS#1 v2 with SHA-1/256/384/512 (CryptoAPI ALG_IDs 0x8004,
// 0x800C, 0x800D, 0x800E) for the label hash and for MGF1. The label is not
// copied: it must outlive the padder.
class OaepPadder : public Padder
{
public:
    OaepPadder(int hashId, int mgf1HashId, const unsigned char* label, int labelLength);
    OaepPadder(const OaepPadder& other);
    OaepPadder& operator=(const OaepPadder& other);
    ~OaepPadder() override;

    using Padder::insert;
    using Padder::remove;
    long insert(const ByteArray& data, ByteArray& out, long length) override;
    // The encoded length k is the capacity of block's array; block holds the
    // minimal big-endian raw RSA result.
    long remove(const ByteArray& block, ByteArray& out) override;
    // As remove, but tells a decoding failure from an empty message, which
    // remove reports alike.
    bool decode(const ByteArray& block, ByteArray& out) const;

    int getHashId() const { return m_hashId; }
    int getMgf1HashId() const { return m_mgf1HashId; }

private:
    int m_hashId;
    int m_mgf1HashId;
    const unsigned char* m_label;
    int m_labelLength;
};

} // namespace Algos

#endif
