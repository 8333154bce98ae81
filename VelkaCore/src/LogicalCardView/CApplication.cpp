#include "CApplication.h"

#include "CFile.h"

namespace {

bool sameNameNoCase(CString left, CString right)
{
    left.MakeLower();
    right.MakeLower();
    return left == right;
}

} // namespace

CApplication::CApplication() : m_index(0), m_maxNbFile(0), m_creator(0), m_accessCondition(0)
{
    m_fileCursor = m_files.end();
}

CApplication::CApplication(CString name, QEL_CARD_DIRECTORY_ACCESS_CONDITION accessCondition, unsigned int index)
    : m_name(name), m_index(index), m_maxNbFile(10), m_creator(0), m_accessCondition(accessCondition)
{
    m_fileCursor = m_files.end();
}

CApplication::~CApplication()
{
    removeAllFile();
}

CString CApplication::getEFID() const
{
    CString efid;
    efid.Format("%04X", m_index);
    return efid;
}

CFile* CApplication::atCursor() const
{
    return m_fileCursor == m_files.end() ? nullptr : *m_fileCursor;
}

CApplication::FileList::iterator CApplication::findFile(const CString& name)
{
    for (m_fileCursor = m_files.begin(); m_fileCursor != m_files.end(); ++m_fileCursor)
        if (sameNameNoCase((*m_fileCursor)->getName(), name))
            break;
    return m_fileCursor;
}

CApplication::FileList::iterator CApplication::findFile(unsigned int index)
{
    for (m_fileCursor = m_files.begin(); m_fileCursor != m_files.end(); ++m_fileCursor)
        if ((*m_fileCursor)->getIndex() == index)
            break;
    return m_fileCursor;
}

void CApplication::addFile(CFile* file)
{
    if (file == nullptr)
        return;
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
    findFile(name);
    return atCursor();
}

CFile* CApplication::getFile(unsigned int index)
{
    findFile(index);
    return atCursor();
}

void CApplication::removeFile(CString name)
{
    FileList::iterator it = findFile(name);
    if (it == m_files.end())
        return;
    delete *it;
    m_files.erase(it);
    m_fileCursor = m_files.end();
}

void CApplication::removeAllFile()
{
    for (CFile* file : m_files)
        delete file;
    m_files.clear();
    m_fileCursor = m_files.end();
}

CFile* CApplication::getAllFiles()
{
    m_fileCursor = m_files.begin();
    return atCursor();
}

CFile* CApplication::getNextFile()
{
    if (m_fileCursor == m_files.end())
        return nullptr;
    ++m_fileCursor;
    return atCursor();
}

CApplication* CApplication::clone() const
{
    return new CApplication(m_name, m_accessCondition, m_index);
}
