#ifndef VELKA_CLOGICALCARDVIEW_H
#define VELKA_CLOGICALCARDVIEW_H

#include <list>
#include <map>

#include "LogicalCardView/CardFileTypes.h"
#include "Toolbox/CString.h"

class CApplication;
class CFile;
class CCryptoObject;
class CKeyContainer;

// In-memory view of one card: its directories and files, its key
// containers, every PKCS#11 object of the token under its handle, and the
// token's credentials. The view owns all of them; it does no card input or
// output and reports no status: lookups answer null, additions and removals
// do not fail.
//
// Handles come from one counter that starts at 1 and only grows, so a
// handle is never reused while the view lives.
//
// Each collection has one cursor, shared by its walk and its lookups: a
// lookup inside a walk of the same collection moves the walk.
class CLogicalCardView
{
public:
    CLogicalCardView();
    virtual ~CLogicalCardView();

    // First file id and first directory id: where automatic numbering starts.
    void initialize(unsigned int firstFileId, unsigned int firstDirectoryId);

    // Directories and files. Names of directories and files are compared
    // without regard to letter case.
    // Index 0 numbers the directory from the first directory id up. The new
    // directory goes to the front of the list.
    CApplication* addApplication(CString name, QEL_CARD_DIRECTORY_ACCESS_CONDITION accessCondition,
                                 unsigned int index);
    void addApplication(CApplication* application);
    // A root file, appended; index 0 numbers it from the first file id up.
    CFile* createNewFile(CString name, unsigned int index, FILETYPE type, unsigned int size,
                         unsigned int maxSize, QEL_CARD_FILE_ACCESS_CONDITION accessCondition,
                         short internalFile, short virtualFile);
    void addRootFile(CFile* file);
    // Appends clones of the other view's root files and puts clones of its
    // directories, with clones of their files, in front of this view's.
    void addFileStructure(CLogicalCardView* other);
    CApplication* getApplication(CString name);
    CApplication* getApplication(unsigned int index);
    CFile* getRootFile(CString name);
    CFile* getRootFile(unsigned int index);
    // An empty directory name means the root.
    CFile* getFile(CString directory, CString name);
    CFile* getFile(CString directory, unsigned int index);
    // The root file of that name, else the first one in the directories.
    CFile* getFile(CString name);
    void removeApplication(CString name);
    void removeRootFile(CString name);
    void removeAllApplication();
    void removeAllRootFile();
    int countRootFile() const { return static_cast<int>(m_rootFiles.size()); }
    CApplication* getAllApplication();
    CApplication* getNextApplication();
    CFile* getAllRootFile();
    CFile* getNextFile();

    // Objects.
    void addObject(CCryptoObject* object);
    CCryptoObject* getObject(unsigned int handle);
    // Takes the object out of the store and deletes it; one that is in no
    // entry is deleted too, unless the store is empty.
    void removeObject(CCryptoObject* object);
    void removeAllObject();
    void removeAllSessionObject(unsigned int sessionId);
    // The stored object with the same handle takes over the given values.
    void updateObject(CCryptoObject* object);
    // A token object of the same class and CKA_ID is already held.
    bool isObjectAlreadyPresent(CCryptoObject* candidate);
    CCryptoObject* getObjectByEFID(unsigned int efid);
    // An EFID of the object's own family that no stored object uses; the
    // object is given it.
    unsigned int getNewFreeObjectEFID(CCryptoObject* object);
    // The first key-pair index from start on whose private and public key
    // EFIDs are both free.
    unsigned int getNewFreeRsaKeyPairIndex(CKeyContainer* container, unsigned int start);
    unsigned int getNewFreeEccKeyPairIndex(CKeyContainer* container, unsigned int start);
    CCryptoObject* getAllObject();
    CCryptoObject* getNextObject();

    // Containers. A stored container belongs to the view.
    // Stored under its index unless that is taken (the caller keeps it
    // then); its keys with an EFID not yet in the store are added either way.
    void addKeyContainer(CKeyContainer* container);
    // Registers the container's keys and certificates that are not in the
    // store yet, each under a new handle.
    void addContainerObject(CKeyContainer* container);
    CKeyContainer* createNewContainer(CKeyContainer* container, CString name, unsigned int index,
                                      unsigned int exchangePrivateEfid, unsigned int exchangePublicEfid,
                                      unsigned int signaturePrivateEfid, unsigned int signaturePublicEfid);
    void associateContainerKeys(CKeyContainer* container, unsigned int exchangePrivateEfid,
                                unsigned int exchangePublicEfid, unsigned int signaturePrivateEfid,
                                unsigned int signaturePublicEfid, unsigned int signatureCertificateEfid,
                                unsigned int exchangeCertificateEfid);
    // Drops the container's certificates from it (they stay here) and
    // deletes its keys and key-pair records.
    void cleanContainerObject(CKeyContainer* container);
    CKeyContainer* getContainer(unsigned int index);
    // Exact, case-sensitive name; an empty name never matches.
    CKeyContainer* getContainer(CString name);
    unsigned int getContainerIndex(CKeyContainer* container);
    // The first container with flags 3, else the one with the lowest index.
    CKeyContainer* getDefaultContainer();
    unsigned int getFreeIndex();
    int countContainer() const { return static_cast<int>(m_containers.size()); }
    void removeContainer(unsigned int index);
    void removeContainer(CString name);
    void removeAllContainer();
    void swapContaineIndex(unsigned int first, unsigned int second);
    // Empties the linked copies of the container in the "mscp" directory.
    void removeContainerLink(CKeyContainer* container);
    CKeyContainer* getAllContainer();
    CKeyContainer* getFirstContainer();
    CKeyContainer* getNextContainer();

    // Credentials.
    void addCredential(CCryptoObject* credential);
    CCryptoObject* getAllCredential();
    CCryptoObject* getNextCredential();
    void removeAllCredential();

private:
    CLogicalCardView(const CLogicalCardView&) = delete;
    CLogicalCardView& operator=(const CLogicalCardView&) = delete;

    typedef std::list<CApplication*> ApplicationList;
    typedef std::list<CFile*> FileList;
    typedef std::map<unsigned int, CKeyContainer*> ContainerMap;
    typedef std::map<unsigned int, CCryptoObject*> ObjectMap;
    typedef std::list<CCryptoObject*> CredentialList;

    // Locate operations: leave the cursor on the match (or past the end).
    ApplicationList::iterator findApplication(const CString& name);
    ApplicationList::iterator findApplication(unsigned int index);
    FileList::iterator findRootFile(const CString& name);
    FileList::iterator findRootFile(unsigned int index);
    ContainerMap::iterator findContainer(unsigned int index);
    ContainerMap::iterator findContainer(const CString& name);
    ObjectMap::iterator findObject(unsigned int handle);

    bool isEfidUsed(unsigned int efid) const;
    bool isStored(CCryptoObject* object) const;
    // Removes the entry that holds the object (if any) and deletes it.
    void eraseObject(CCryptoObject* object);
    unsigned int freeKeyPairIndex(CCryptoObject* privateKey, CCryptoObject* publicKey, unsigned int start);

    ApplicationList m_applications;
    ApplicationList::iterator m_applicationCursor;
    FileList m_rootFiles;
    FileList::iterator m_rootFileCursor;
    ContainerMap m_containers;
    ContainerMap::iterator m_containerCursor;
    ObjectMap m_objects;
    ObjectMap::iterator m_objectCursor;
    CredentialList m_credentials;
    CredentialList::iterator m_credentialCursor;
    unsigned int m_nextHandle;
    unsigned int m_firstFileId;
    unsigned int m_firstDirectoryId;
};

#endif
