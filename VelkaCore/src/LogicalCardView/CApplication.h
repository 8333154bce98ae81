#ifndef VELKA_CAPPLICATION_H
#define VELKA_CAPPLICATION_H

#include <list>

#include "LogicalCardView/CardFileTypes.h"
#include "Toolbox/CString.h"

class CFile;

// One card directory of the logical card view with the files it holds,
// which it owns. Its lookups and its file walk share one cursor.
class CApplication
{
public:
    CApplication();
    CApplication(CString name, QEL_CARD_DIRECTORY_ACCESS_CONDITION accessCondition, unsigned int index);
    virtual ~CApplication();

    CString getName() const { return m_name; }
    unsigned int getIndex() const { return m_index; }
    // Nothing in the view enforces it.
    unsigned int getMaxNbFile() const { return m_maxNbFile; }
    unsigned int getCreator() const { return m_creator; }
    QEL_CARD_DIRECTORY_ACCESS_CONDITION getAccessCondition() const { return m_accessCondition; }
    // The index as four upper-case hexadecimal digits.
    CString getEFID() const;
    void setCreator(unsigned int creator) { m_creator = creator; }

    // Appends the file and becomes its parent; null is ignored.
    void addFile(CFile* file);
    // Index 0 numbers the file: the smallest index from 1 up that no file
    // here carries. The file gets this directory's creator.
    CFile* createNewFile(CString name, unsigned int index, FILETYPE type, unsigned int size,
                         unsigned int maxSize, QEL_CARD_FILE_ACCESS_CONDITION accessCondition,
                         short internalFile, short virtualFile);
    // Name compared without regard to letter case.
    CFile* getFile(CString name);
    CFile* getFile(unsigned int index);
    void removeFile(CString name);
    void removeAllFile();
    int countFile() const { return static_cast<int>(m_files.size()); }
    CFile* getAllFiles();
    CFile* getNextFile();

    // Name, index and access condition; no files, creator 0.
    CApplication* clone() const;

private:
    CApplication(const CApplication&) = delete;
    CApplication& operator=(const CApplication&) = delete;

    typedef std::list<CFile*> FileList;

    FileList::iterator findFile(const CString& name);
    FileList::iterator findFile(unsigned int index);

    CString m_name;
    unsigned int m_index;
    unsigned int m_maxNbFile;
    unsigned int m_creator;
    QEL_CARD_DIRECTORY_ACCESS_CONDITION m_accessCondition;
    FileList m_files;
    FileList::iterator m_fileCursor;
};

#endif
