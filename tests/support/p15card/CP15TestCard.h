#ifndef VELKA_TEST_CP15TESTCARD_H
#define VELKA_TEST_CP15TESTCARD_H

#include <string>
#include <vector>

#include "p15card/CMemoryCard.h"

// An in-memory card with a full PKCS#15 structure and the index files of
// the non-PKCS#15 layouts:
//
//   MF 3F00
//     EF.DIR 2F00            default and qualified-signature application
//     "dflist" 8000, "eflist" 8001 and the directories and files they list
//     DF 5015 (default application, kDefaultAid)
//       EF.OD 5031, EF.CIAInfo 5032, AODF 4401, PrKDF 4402, PuKDF 4403,
//       CDF 4404, DODF 4405, SKDF 4406, the files the directories point to,
//       the PIN-policy record 1001, the file-system description FF00 and
//       the minidriver files it lists
//     DF 5016 (qualified-signature application, kQualifiedAid)
//       EF.OD, EF.CIAInfo, PrKDF, CDF and their files
//
// Every PKCS#15 file is DER-encoded from the schema types out of the entries
// below. A test changes an entry and calls rebuild(), or puts a file built
// with one of the static builders in place itself.
class CP15TestCard
{
public:
    typedef CMemoryCard::Bytes Bytes;
    typedef CMemoryCard::Node Node;

    // Application and file identifiers.
    static constexpr unsigned int kDefaultDF = 0x5015;
    static constexpr unsigned int kQualifiedDF = 0x5016;
    static constexpr unsigned int kEFDir = 0x2F00;
    static constexpr unsigned int kEFOD = 0x5031;
    static constexpr unsigned int kCIAInfo = 0x5032;
    static constexpr unsigned int kAODF = 0x4401;
    static constexpr unsigned int kPrKDF = 0x4402;
    static constexpr unsigned int kPuKDF = 0x4403;
    static constexpr unsigned int kCDF = 0x4404;
    static constexpr unsigned int kDODF = 0x4405;
    static constexpr unsigned int kSKDF = 0x4406;
    static constexpr unsigned int kPinPolicy = 0x1001;
    static constexpr unsigned int kFileSystem = 0xFF00;
    static constexpr unsigned int kCardId = 0x2001;
    static constexpr unsigned int kCardCf = 0x2002;
    static constexpr unsigned int kCardApps = 0x2003;
    static constexpr unsigned int kMscpDF = 0x2100;
    static constexpr unsigned int kCmapFile = 0x2101;
    static constexpr unsigned int kDfList = 0x8000;
    static constexpr unsigned int kEfList = 0x8001;

    static const Bytes kDefaultAid;
    static const Bytes kQualifiedAid;
    static const char* const kDefaultLabel;
    static const char* const kQualifiedLabel;

    // One password of the AODF. Flags are PasswordFlags bit numbers.
    struct PinEntry
    {
        std::string label;
        unsigned char authId;
        unsigned char guardedBy; // authId of its unblocking password, 0 for none
        std::vector<int> flags;
        long type; // PasswordType
        long reference;
        long minLength;
        long storedLength;
        long maxLength;
        unsigned char padChar;
    };

    // A key of the PrKDF or PuKDF. Usage and access are KeyUsageFlags and
    // KeyAccessFlags bit numbers; fileId 0 means a value held in the record
    // (public keys) or none.
    struct KeyEntry
    {
        std::string label;
        Bytes id;
        bool ec;
        bool isPrivate;
        unsigned char authId;
        std::vector<int> usage;
        std::vector<int> access;
        long keyReference;
        long modulusBits; // RSA
        unsigned int fileId;
        Bytes fileContent;
        Bytes modulus; // RSA public key held in the record
        Bytes exponent;
    };

    struct CertificateEntry
    {
        std::string label;
        Bytes id;
        bool attributeCertificate;
        bool authority;
        unsigned int fileId;
        Bytes fileContent;
    };

    // A data object kept in a file; "CSP" objects hold key-container records.
    struct DataObjectEntry
    {
        std::string label;
        std::string applicationName;
        unsigned char authId;
        bool isPrivate;
        unsigned int fileId;
        Bytes fileContent;
    };

    struct SecretKeyEntry
    {
        std::string label;
        Bytes id;
        std::vector<long> keyType; // OID arcs
        long keyBits;
        long keyReference;
        unsigned char authId;
    };

    struct CardPolicyEntry
    {
        unsigned char minLength, maxLength;
        unsigned char alphaNumeric, alphabetic, numeric, special, lowercase, uppercase;
        bool strong;
    };

    struct MinidriverFileEntry
    {
        std::string name;
        unsigned int fileId;
        long access; // CardFileAccessCondition
        long size;
    };

    struct MinidriverDirectoryEntry
    {
        std::string name;
        unsigned int fileId;
        long access; // CardDirectoryAccessCondition
        std::vector<MinidriverFileEntry> files;
    };

    // Records of "dflist" and "eflist".
    struct DirectoryIndexEntry
    {
        std::string name;
        unsigned int fileId;
    };
    struct FileIndexEntry
    {
        std::string name;
        unsigned int fileId;
        unsigned char type; // bit 7 virtual, low bits 1 record file
        unsigned int maxSize;
        unsigned int size;
        unsigned char creator;
    };
    // A directory of the index layout and its own "eflist".
    struct IndexDirectoryEntry
    {
        std::string name;
        unsigned int fileId;
        bool listed; // in "dflist"
        std::vector<FileIndexEntry> files;
    };

    CP15TestCard();

    CMemoryCard& getCard() { return m_card; }
    Node* getDefaultApplication();
    Node* getQualifiedApplication();
    Node* getFile(Node* directory, unsigned int fileId) { return m_card.findChild(directory, fileId); }

    // Rebuilds every file from the entries; scripted failures are cleared.
    void rebuild();

    // Entries of the default application (qualified: the q-prefixed ones).
    std::vector<PinEntry> pins;
    std::vector<KeyEntry> privateKeys;
    std::vector<KeyEntry> publicKeys;
    std::vector<CertificateEntry> certificates;
    std::vector<DataObjectEntry> dataObjects;
    std::vector<SecretKeyEntry> secretKeys;
    std::vector<KeyEntry> qualifiedPrivateKeys;
    std::vector<CertificateEntry> qualifiedCertificates;
    CardPolicyEntry cardPolicy;
    std::vector<MinidriverFileEntry> minidriverFiles;
    std::vector<MinidriverDirectoryEntry> minidriverDirectories;
    std::vector<DirectoryIndexEntry> freeDirectoryRecords; // extra "dflist" records
    std::vector<FileIndexEntry> rootFiles;                 // the root "eflist"
    std::vector<IndexDirectoryEntry> indexDirectories;

    // Builders of single files.
    static Bytes buildEFDir(const std::vector<std::pair<Bytes, std::string>>& applications);
    // One EF.DIR record with its path and a DDO naming the EF.OD and the
    // CIAInfo by path (an empty path is left out, as is a DDO without any).
    static Bytes buildDirRecord(const Bytes& aid, const std::string& label, const Bytes& path,
                                const Bytes& odfPath, const Bytes& ciaInfoPath);
    static Bytes buildCIAInfo(const std::string& label, const Bytes& serialNumber);
    // One AlgorithmInfo: reference, PKCS#11 mechanism, Operations bit numbers
    // (compute-checksum 0 ... generate-key 7).
    struct AlgorithmEntry
    {
        long reference;
        long mechanism;
        std::vector<int> operations;
    };
    // CardFlags bit numbers (readonly 0, authRequired 1, prnGeneration 2);
    // an empty label or manufacturer is left out.
    static Bytes buildCIAInfo(const std::string& label, const Bytes& serialNumber,
                              const std::vector<int>& cardFlags,
                              const std::vector<AlgorithmEntry>& algorithms,
                              const std::string& manufacturer = "Velka");
    // Entries of EF.OD: the directory kind (a CIOChoice alternative number)
    // and the path of its file.
    static Bytes buildEFOD(const std::vector<std::pair<int, Bytes>>& entries);
    static Bytes buildAODF(const std::vector<PinEntry>& pins);
    // The same, the passwords whose authId is listed carrying an access rule
    // that their use goes under secure messaging (execute, authReference
    // with the secureMessaging method).
    static Bytes buildAODF(const std::vector<PinEntry>& pins,
                           const std::vector<unsigned char>& secureMessaging);
    static Bytes buildPrKDF(const std::vector<KeyEntry>& keys);
    static Bytes buildPuKDF(const std::vector<KeyEntry>& keys);
    static Bytes buildCDF(const std::vector<CertificateEntry>& certificates);
    static Bytes buildDODF(const std::vector<DataObjectEntry>& objects);
    static Bytes buildSKDF(const std::vector<SecretKeyEntry>& keys);
    // A key-container record: the extended form with index and flags, or
    // the older bare list of (key identifier, key specification).
    static Bytes buildContainerRecord(const std::vector<std::pair<Bytes, long>>& keys, long index,
                                      long flags);
    static Bytes buildOldContainerRecord(const std::vector<std::pair<Bytes, long>>& keys);
    static Bytes buildECPoint(const Bytes& point);
    static Bytes buildCardPolicy(const CardPolicyEntry& policy);
    static Bytes buildFileSystem(const std::vector<MinidriverFileEntry>& files,
                                 const std::vector<MinidriverDirectoryEntry>& directories);
    static Bytes buildDfList(const std::vector<DirectoryIndexEntry>& entries);
    static std::vector<Bytes> buildEfListRecords(const std::vector<FileIndexEntry>& entries);

    // The content octets of a DER element: what a directory file holds of
    // the SEQUENCE OF that describes it.
    static Bytes contentOf(const Bytes& element);

private:
    void setDefaults();

    CMemoryCard m_card;
};

#endif
