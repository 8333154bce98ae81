/*
 * Keeps the files of one card directory as a list of owned pointers and finds them by name or
 * index. Lookups and the getAllFiles/getNextFile walk pass the same cursor to CursorWalk, so a
 * lookup made during a walk can change which file comes next. createNewFile with index 0 does such
 * lookups too.
 */
#include "LogicalCardView/CApplication.h"

#include "LogicalCardView/CFile.h"
#include "LogicalCardView/CursorWalk.h"

namespace
{

// Both strings are taken by value, so lowering them changes only the copies.
bool sameNameNoCase(CString left, CString right)
{
    left.MakeLower();
    right.MakeLower();
    return left == right;
}

} // namespace

CApplication::CApplication() : m_index(0), m_maxNbFile(0), m_creator(0), m_accessCondition(0)
{
    // end() gives the cursor a valid position in the still empty list; a default-constructed
    // iterator could not be compared with it.
    m_fileCursor = m_files.end();
}

CApplication::CApplication(CString name, QEL_CARD_DIRECTORY_ACCESS_CONDITION accessCondition,
                           unsigned int index)
    : m_name(name), m_index(index), m_maxNbFile(10), m_creator(0), m_accessCondition(accessCondition)
{
    m_fileCursor = m_files.end();
}

CApplication::~CApplication()
{
    // The list holds raw pointers and would not delete the files by itself.
    removeAllFile();
}

CString CApplication::getEFID() const
{
    CString efid;
    // Index 0x15 gives "0015". Four digits are a minimum, so an index above 0xFFFF gives a longer
    // text.
    efid.Format("%04X", m_index);
    return efid;
}

CApplication::FileList::iterator CApplication::findFile(const CString& name)
{
    return CursorWalk::walkTo(m_files, m_fileCursor,
                              [&](CFile* file) { return sameNameNoCase(file->getName(), name); });
}

CApplication::FileList::iterator CApplication::findFile(unsigned int index)
{
    return CursorWalk::walkTo(m_files, m_fileCursor, [&](CFile* file) { return file->getIndex() == index; });
}

void CApplication::addFile(CFile* file)
{
    if (file == nullptr)
        return;
    // From here on the directory owns the file. A name or index already present is not refused.
    m_files.push_back(file);
    file->setParent(this);
}

CFile* CApplication::createNewFile(CString name, unsigned int index, FILETYPE type, unsigned int size,
                                   unsigned int maxSize, QEL_CARD_FILE_ACCESS_CONDITION accessCondition,
                                   short internalFile, short virtualFile)
{
    if (index == 0)
    {
        index = 1;
        // With indexes 1, 2 and 4 taken, the loop stops at 3.
        while (getFile(index) != nullptr)
            ++index;
    }
    CFile* file = new CFile(name, index, type, size, maxSize, accessCondition, internalFile, virtualFile);
    file->setCreator(m_creator);
    addFile(file);
    return file;
}

CFile* CApplication::getFile(CString name)
{
    return CursorWalk::entryAt(m_files, findFile(name));
}

CFile* CApplication::getFile(unsigned int index)
{
    return CursorWalk::entryAt(m_files, findFile(index));
}

void CApplication::removeFile(CString name)
{
    // The cursor goes along because erasing a list entry invalidates iterators to it.
    CursorWalk::eraseEntry(m_files, findFile(name), m_fileCursor);
}

void CApplication::removeAllFile()
{
    CursorWalk::clearEntries(m_files, m_fileCursor);
}

CFile* CApplication::getAllFiles()
{
    return CursorWalk::walkFirst(m_files, m_fileCursor);
}

CFile* CApplication::getNextFile()
{
    return CursorWalk::walkNext(m_files, m_fileCursor);
}

CApplication* CApplication::clone() const
{
    return new CApplication(m_name, m_accessCondition, m_index);
}
