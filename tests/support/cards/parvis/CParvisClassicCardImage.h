// Builds the layout files of a virtual Parvis Classic card: the container
// list EF 8001, the object lists EF 8002 / 8003, the dflist EF 8006 and the
// eflists of the root (EF 8007) and of the directories, in the byte layout
// the module reads; and keys as an import leaves them.
#pragma once

#include <cstdint>
#include <string>

#include "cards/parvis/CParvisClassicCardDescription.h"

namespace parviscard
{

class CParvisClassicCardImage
{
public:
    static constexpr std::size_t CONTAINER_RECORD_SIZE = 101;
    static constexpr std::size_t DF_RECORD_SIZE = 14;
    static constexpr std::size_t EF_RECORD_SIZE = 20;

    struct Container
    {
        std::string name;
        std::uint16_t exchangePublic = 0, exchangePrivate = 0, exchangeCertificate = 0, exchangeSize = 0;
        std::uint16_t signaturePublic = 0, signaturePrivate = 0, signatureCertificate = 0, signatureSize = 0;
        std::uint32_t flags = 1;
        // The length byte as written; the name's real length unless a test sets it.
        int nameLength = -1;
    };

    // An RSA key pair in slot s: the card's key s (BSOs 20ss and 21ss), the
    // private key 30ss with its attribute EF 31ss in the private list, the
    // public key's value EF 10ss and attribute EF 11ss in the public list.
    struct RsaKeyPair
    {
        std::uint8_t slot = 1;
        Bytes modulus, privateExponent, publicExponent;
        std::string label;
        Bytes id;
    };

    explicit CParvisClassicCardImage(ParvisClassicCardDescription& card) : m_card(card) {}

    // Record index of the container list (grown with free records as needed).
    CParvisClassicCardImage& container(unsigned index, const Container& container);
    CParvisClassicCardImage& publicObject(std::uint16_t fid, std::uint16_t size);
    CParvisClassicCardImage& privateObject(std::uint16_t fid, std::uint16_t size);
    // A dflist record and the directory's DF below DF 5011 with its eflist.
    CParvisClassicCardImage& directory(const std::string& name, std::uint16_t fid,
                                       std::uint32_t access = 0x00050500);
    // An eflist record of the root (directory 0) or of a directory.
    CParvisClassicCardImage& file(std::uint16_t directory, const std::string& name, std::uint16_t fid,
                                  std::uint8_t kind, std::uint16_t maxSize, std::uint16_t size,
                                  std::uint8_t creator = 1, std::uint32_t access = 0x05000505);

    CParvisClassicCardImage& rsaKeyPair(const RsaKeyPair& pair);

    static Bytes containerRecord(const Container& container);

private:
    static void appendEntry(Bytes& list, std::uint16_t fid, std::uint16_t size);

    ParvisClassicCardDescription& m_card;
};

} // namespace parviscard
