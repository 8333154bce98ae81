#ifndef VELKA_MSFTPERSONALISATIONDESC_H
#define VELKA_MSFTPERSONALISATIONDESC_H

#include "MSFTLibrary/MinidriverKeyContainerInfo.h"
#include "MSFTLibrary/VfsPath.h"
#include "PIVLibrary/DataContainerInfo.h"
#include "PIVLibrary/KeyContainerDescription.h"
#include "PIVLibrary/KeyContainerInfo.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/CBuffer.h"

#include <cstdint>
#include <vector>

class CCryptoObject;
class CKeyContainer;
class MSFTCardModule;

// The layout profile of the minidriver card: the card's key containers and
// data-object containers as its discovery objects list them, the logical
// card view built from them, the user PIN's state, and the minidriver file
// system: the file directory (SFI 0x15), cardcf, mscp/cmapfile and mkci.
// A new key goes into the lowest container index mkci leaves free: key
// reference index + 1, cmapfile record index + 1; the card's file and
// directory operations are refused, its virtual files and object lists
// are no-ops.
//
// The file directory maps each minidriver path to the SFI of its file, or to
// 0x30 + NN for the certificate paths mscp/kxcNN and mscp/kscNN, whose content
// lives in a data object. Its bytes: 1 the entries in use E, 2 the names in
// use S, 3 the block version, then 4-byte entries from offset 4 and 8-byte
// names from the end backwards (name slot 1 is the last 8 bytes). Every change
// is checked for room first, goes to the card first and reaches the copy only
// once the card took it.
class MSFTPersonalisationDesc : public IPersonalisationDesc
{
public:
    static constexpr unsigned char DIRECTORY_FILE = 0x95;
    static constexpr unsigned char CARDCF_FILE = 0x83;
    static constexpr unsigned char CMAPFILE_FILE = 0x85;
    static constexpr unsigned int CMAP_RECORD_SIZE = 168;
    static constexpr unsigned int CMAP_RECORDS = 20;
    static constexpr unsigned int MKCI_FILE_SIZE = 42;
    // SFIs never given to new files: 2 to 5, 21, 26, 27 and 28.
    static constexpr uint32_t RESERVED_SFI_MASK = 0x1C20003C;
    static constexpr uint32_t DEFAULT_TAG_BASE = 0xFE0100;
    // Entry codes of the standard paths.
    enum PathCode : unsigned char
    {
        CODE_KSC = 0xF8,
        CODE_KXC = 0xF9,
        CODE_MSROOTS = 0xFA,
        CODE_CMAPFILE = 0xFB,
        CODE_MSCP = 0xFC,
        CODE_CARDAPPS = 0xFD,
        CODE_CARDCF = 0xFE,
        CODE_CARDID = 0xFF,
    };
    // Entry identifier of an indexed path: INDEXED_ID_BASE + NN.
    static constexpr unsigned char INDEXED_ID_BASE = 0x30;

    explicit MSFTPersonalisationDesc(MSFTCardModule* module);
    ~MSFTPersonalisationDesc() override;

    std::vector<KeyContainerInfo>& getKeyContainers() { return m_keyContainers; }
    std::vector<DataContainerInfo>& getDataContainers() { return m_dataContainers; }

    unsigned int getPINID() override;
    unsigned int isPinVerified(const wchar_t* pinName, unsigned int* triesLeft) override;
    unsigned int unlockPin(PinHolder* puk, unsigned int pukLength, PinHolder* newPin,
                           unsigned int newPinLength, unsigned int pinId) override;
    unsigned int initializePin(const wchar_t* pinName, PinHolder* pin, unsigned int length) override;

    CKeyContainer* createContainer(unsigned int index, unsigned int keySize) override;
    CCertificate* createCertificate() override;
    unsigned int changeAdministratorKey(unsigned char* key, unsigned int length) override;
    unsigned int readVirtualFile(CFile* file, unsigned char* buffer, unsigned int* length) override;
    unsigned int writeVirtualFile(CFile* file, unsigned char* data, unsigned int length) override;
    unsigned int createVirtualFile(CFile* file, CApplication* directory) override;
    unsigned int deleteVirtualFile(CFile* file, CApplication* directory) override;
    unsigned int createFile(CFile* file) override;
    unsigned int deleteFile(CFile* file) override;
    unsigned int resizeFile(CFile* file) override;
    unsigned int createDirectory(CApplication* directory) override;
    unsigned int deleteDirectory(CApplication* directory) override;
    unsigned int createContainerKeyGen(CKeyContainer* container, short smartCardLogon,
                                       CKeyPair* keyPair) override;
    unsigned int createContainerKeyImport(unsigned int keySpec, CKeyContainer* container,
                                          short smartCardLogon) override;
    unsigned int deleteContainer(CKeyContainer* container, short smartCardLogon) override;
    unsigned int createObject(CCardObject* object) override;
    unsigned int removeObject(CCardObject* object) override;
    unsigned int readTokenInfo(CK_TOKEN_INFO* info) override;
    unsigned int writeTokenInfo(CK_TOKEN_INFO* info, PinHolder* adminPin, unsigned int length) override;
    unsigned int cleanToken(PinHolder* adminPin, unsigned int length) override;
    unsigned int updateObjectPrivateList(CCardObject* object, short add) override;
    unsigned int updateObjectPublicList(CCardObject* object, short add) override;
    unsigned int updateObjectContainerList(CKeyContainer* container, short update,
                                           short smartCardLogon) override;
    unsigned int readContainerIndex(short mode) override;
    unsigned int readObjectsIndex() override;
    unsigned int goFromDefaultDFToVELKADF() override;
    unsigned int goFromVELKADFToDefaultDF() override;
    unsigned int readDirectoryIndex() override;
    unsigned int readFileIndex(const char* directory) override;

    // cardcf, cmapfile and mkci.
    virtual unsigned int readCMapFile();
    virtual unsigned int readMkciFile();
    // Index from 1; without a container the record is cleared.
    virtual unsigned int updateCMapFile(unsigned int index, CKeyContainer* container);
    // A specification of 0 or less removes the index.
    virtual unsigned int updateMkciFile(unsigned char index, int keySpec);
    unsigned int updateCardCf();
    unsigned char getMkciSFI() const;
    unsigned int cleanCardCf();
    unsigned int cleanMkci();
    unsigned int cleanCMapFile();
    const CBuffer& getCMapFile() const { return m_cmapFile; }
    unsigned int getCMapRecordsInUse() const { return m_cmapRecordsInUse; }
    MinidriverKeyContainerInfo& getMkci() { return m_mkci; }

    // The file directory.
    unsigned int readFileDirectory();
    const std::vector<unsigned char>& getFileDirectory() const { return m_directory; }
    // Indexed paths get an entry only; other paths an entry and a card file
    // of size + 2 bytes.
    virtual unsigned int createNewFile(const VfsPath& path, unsigned long size);
    virtual unsigned int removeFileEntry(unsigned char id);
    unsigned int addFileEntry(unsigned char id, unsigned char attributes, const VfsPath& path);
    uint32_t getTagBase() const { return m_tagBase; }
    // The tag base from data object FE0000 (bytes 10 to 12); an object that
    // cannot be read or is shorter leaves it as it was.
    unsigned int readTagBase();
    // The first private key of the view with this CKA_ID; null when none.
    virtual CCryptoObject* findPrivateKey(CBuffer id);

    // Discovery. The view is rebuilt from 3FF6, 3FF7, the containers'
    // certificate data objects and the certificates the directory lists
    // (mode 2: the containers only).
    unsigned int initialize(ICardModuleBase* module, OBJINITIALIZE mode) override;
    // A container of the card with its keys and certificate; nothing when
    // the view has it already or its key kind cannot be told.
    virtual unsigned int addMSFTContainer(const KeyContainerDescription& description, CBuffer& certificate,
                                          const KeyContainerInfo* entry);
    // The certificates of mscp/kxcNN and mscp/kscNN the view lacks.
    void addCertificates();
    void setTagBase(uint32_t tagBase) { m_tagBase = tagBase; }

    static void encodeSpecialPath(const VfsPath& path, unsigned char& code, unsigned char& number);
    static VfsPath decodeSpecialPath(unsigned char code, unsigned char number);
    VfsPath decodePath(unsigned char first, unsigned char second) const;
    // The name in name slot k (from 1); empty outside the names in use.
    std::string decodePathComponent(unsigned char slot) const;

    // Queries on the directory copy.
    bool fileEntry(unsigned char id, unsigned char entry[4]) const;
    unsigned char entryAttributes(const unsigned char entry[4]) const { return entry[1]; }
    unsigned int entryPathFamily(const unsigned char entry[4]) const { return entry[2] == CODE_KXC ? 0 : 1; }
    unsigned int entryPathIndex(const unsigned char entry[4]) const { return entry[3]; }
    uint32_t tagForEntry(const unsigned char entry[4]) const;
    static bool isIndexedPath(const VfsPath& path);
    static unsigned int pathFamily(const VfsPath& path);
    static unsigned int pathIndex(const VfsPath& path);
    uint32_t tagForPath(const VfsPath& path) const;
    static bool hasEfStorage(unsigned char id) { return id >= 1 && id <= 31; }

protected:
    // The directory's writers: each sends one UPDATE BINARY of file 0x95 and
    // changes the copy only when the card took it.
    unsigned int writeDirectory(unsigned int offset, const std::vector<unsigned char>& bytes);
    unsigned int newBlockVersion();
    unsigned int updateCount(unsigned int offset, unsigned char value);
    unsigned int eraseEntry(unsigned int entry);
    unsigned int newFileEntry(unsigned int entry, unsigned char id, unsigned char attributes,
                              unsigned char first, unsigned char second);
    unsigned int updateString(unsigned char slot, const unsigned char key[8]);
    unsigned int updateEntry(unsigned int entry, unsigned char mask, unsigned char value);

private:
    // The card's key slots or containers changed: the cached 3FF7 and 3FF6
    // copies go.
    void keySetChanged();
    // The smallest SFI from 2 to 31 neither used nor reserved; 0 when none.
    unsigned char freeSfi() const;
    // Records in use, counted as the position of the last used one.
    void countCMapRecords();
    // Reads mkci into the buffer and, on success, the map.
    unsigned int readMkci(CBuffer& content);

    MSFTCardModule* m_module;
    std::vector<KeyContainerInfo> m_keyContainers;
    std::vector<DataContainerInfo> m_dataContainers;
    uint32_t m_tagBase;
    std::vector<unsigned char> m_directory;
    CBuffer m_cmapFile;
    unsigned int m_cmapRecordsInUse;
    MinidriverKeyContainerInfo m_mkci;
};

#endif
