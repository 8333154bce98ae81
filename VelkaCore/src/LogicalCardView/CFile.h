#ifndef VELKA_CFILE_H
#define VELKA_CFILE_H

#include "LogicalCardView/CardFileTypes.h"
#include "Toolbox/CString.h"

class CApplication;
class CKeyContainer;

// One card file of the logical card view. A virtual file has no
// counterpart on the card and keeps its content here.
//
// The linked container is a private copy of a key container that the file
// stands for. The file owns the copy and, with it, the key objects the copy
// holds (its key pairs are clones, made with their own keys).
class CFile
{
public:
    CFile();
    CFile(CString name, unsigned int index, FILETYPE type, unsigned int size, unsigned int maxSize,
          QEL_CARD_FILE_ACCESS_CONDITION accessCondition, short internalFile, short virtualFile);
    CFile(CString name, unsigned int index, FILETYPE type);
    virtual ~CFile();

    CString getName() const { return m_name; }
    unsigned int getIndex() const { return m_index; }
    FILETYPE getType() const { return m_type; }
    unsigned int getSize() const { return m_size; }
    unsigned int getMaxSize() const { return m_maxSize; }
    QEL_CARD_FILE_ACCESS_CONDITION getAccessCondition() const { return m_accessCondition; }
    unsigned int getCreator() const { return m_creator; }
    CApplication* getParent() const { return m_parent; }
    unsigned char getSFI() const { return m_sfi; }
    short isInternalFile() const { return m_internalFile; }
    short isVirtualFile() const { return m_virtualFile; }
    // At most kMaxDataSize bytes; set the length with setDataSize afterwards.
    unsigned char* getData() { return m_data; }
    unsigned int getDataSize() const { return m_dataSize; }
    CKeyContainer* getLinkedContainer() const { return m_linkedContainer; }
    // The index as four upper-case hexadecimal digits.
    CString getEFID() const;

    void setFileSize(unsigned int size) { m_size = size; }
    void setMaxFileSize(unsigned int size) { m_maxSize = size; }
    void setCreator(unsigned int creator) { m_creator = creator; }
    void setParent(CApplication* parent) { m_parent = parent; }
    void setSFI(unsigned char sfi) { m_sfi = sfi; }
    void setVirtualFile(short virtualFile) { m_virtualFile = virtualFile; }
    // False, and the length unchanged, for more than the content holds.
    bool setDataSize(unsigned int size);
    // Copies the content; false, and nothing changed, when it does not fit.
    bool setData(const unsigned char* data, unsigned int size);

    // Keeps a clone of the container in place of the current copy; null
    // only drops the copy.
    void setLinkedContainer(CKeyContainer* container);
    // Leaves the linked copy in place but empty: no pairs, no certificates,
    // no name, flags 0.
    void emptyLinkedContainer();

    // Name, index, type, sizes, access condition and SFI; nothing else.
    CFile* clone() const;

    static constexpr unsigned int kMaxDataSize = 4096;

private:
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    void releaseLinkedContainer();

    CString m_name;
    unsigned int m_index;
    unsigned int m_size;
    unsigned int m_maxSize;
    unsigned char m_sfi;
    FILETYPE m_type;
    QEL_CARD_FILE_ACCESS_CONDITION m_accessCondition;
    short m_internalFile;
    short m_virtualFile;
    CKeyContainer* m_linkedContainer;
    unsigned char m_data[kMaxDataSize];
    unsigned int m_dataSize;
    CApplication* m_parent;
    unsigned int m_creator;
};

#endif
