// What a virtual Sorvan 2.2 card holds, as one description that tests
// adjust: the ATR, the version GET DATA DF65 answers, the PINs, the
// administrator's DES key and the files of the product DF 5011.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VcardTypes.h"

namespace sorvan22card
{

using pcsctest::Bytes;

struct Sorvan22CardDescription
{
    static const Bytes AID; // A0 00 00 00 77 01 03 03
    // T=1, historical bytes "VELKA-SV22".
    static const Bytes DEFAULT_ATR;

    Bytes atr = DEFAULT_ATR;
    // GET DATA 80 CA DF 65: five bytes; byte 3's high nibble and byte 4 are
    // the firmware version (5.7 here).
    Bytes version{0x00, 0x00, 0x00, 0x52, 0x07};

    // VERIFY P2 81 (CHANGE REFERENCE DATA P2 01) and P2 84 (P2 04); values
    // unpadded, the card strips the FF padding of the 64-byte blocks.
    std::string userPin = "1234";
    std::string adminPin = "87654321";
    unsigned tries = 3;

    // Without DF 5011 the card has the applet only.
    bool hasProductDf = true;
    // EF 0009: the administrator key, 8, 16 or 24 bytes, never readable.
    Bytes adminKey{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                   0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    // EF 1000, the token-information record: 32 label bytes, then the flags
    // big-endian. Without it the card has no EF 1000.
    bool hasTokenInfo = true;
    std::string label = "Sorvan Test Token";
    std::uint32_t flags = 0x40D;
    // EF 2000: the reset code that prefixes a new user PIN.
    Bytes resetCode = Bytes(16, 0x5A);

    // The container list EF 3000 (141-byte records), the object lists EF
    // 4000 (public) and EF 5000 (private) of 5-byte entries, and the card
    // cmapfile EF 0001 of DF 7000 (6 bytes per container).
    std::vector<Bytes> containerRecords;
    Bytes publicList = Bytes(5, 0x00);
    Bytes privateList = Bytes(5, 0x00);
    Bytes cmapFile = Bytes(6 * 16, 0x00);
    // Further EFs of the object DFs: 0x9001 or 0x9002, identifier, content.
    // Key files carry their 62 template (descriptor, size in bits,
    // security attributes) and their components in place of content.
    struct ObjectFile
    {
        std::uint16_t df;
        std::uint16_t fid;
        Bytes content;
        Bytes fcp;
        std::vector<Bytes> components;
        std::string read;
    };
    std::vector<ObjectFile> objectFiles;

    // The 36-byte EF 1000 content from label and flags.
    Bytes tokenInfoRecord() const;
    // Personalisation: a container record naming the value EFs (0 for
    // none) and the name; an entry FF fid size in the public or private
    // list (the first empty entry is replaced).
    void addContainer(const std::string& name, std::uint16_t exchangePublic, std::uint16_t exchangePrivate,
                      std::uint16_t exchangeCertificate, std::uint16_t signaturePublic = 0,
                      std::uint16_t signaturePrivate = 0, std::uint16_t signatureCertificate = 0);
    void listObject(bool isPrivate, std::uint16_t fid, std::uint16_t size);
    static Bytes containerRecord(const std::string& name, const std::uint16_t fids[6]);

    // Objects as the module stores them: value and attribute EFs in the
    // object DF, listed, and for a key pair its container record and card
    // cmapfile entry. Each takes the next free slot of its kind and
    // answers its value EF.
    std::uint16_t addCertificate(const Bytes& der, const Bytes& id, const std::string& label);
    std::uint16_t addData(const std::string& label, const std::string& application, const Bytes& value,
                          bool isPrivate);
    // An RSA key (an OpenSSL EVP_PKEY) in a new container, as its
    // exchange pair; the certificate EF, when given, joins the container.
    std::uint16_t addKeyPair(const void* rsaKey, const Bytes& id, const std::string& label,
                             const std::string& container, std::uint16_t certificate = 0);

private:
    std::uint16_t freeSlot(std::uint16_t df, std::uint16_t base) const;
};

} // namespace sorvan22card
