// Named files of the logical card view, read and kept in step with the card.
#include "ICardModule.h"

#include "CReaderTransaction.h"
#include "LogicalCardView/CApplication.h"
#include "LogicalCardView/CFile.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

#include <string.h>

#include <vector>

namespace
{
// Room for the content of one virtual file in readNamedFile. If the profile reports more than
// this, the read ends with SCARD_E_INSUFFICIENT_BUFFER.
const unsigned int kWorkBufferSize = 4096;
// Highest record number tried. Numbering starts at 1 and the number is passed as one unsigned
// char, so 255 is also the largest that fits.
const unsigned int kMaxRecords = 255;
// The getType() value of a file that is read record by record; a file of another type is read as
// one binary block.
const FILETYPE kRecordFile = 1;
} // namespace

// Reads a whole named file into the caller's buffer; *length is its room on
// entry and what was read on return.
static unsigned int readNamedFile(ICardModule* module, IPersonalisationDesc* profile, CLogicalCardView* view,
                                  const char* directory, const char* name, unsigned char** buffer,
                                  unsigned int* length, short virtualFile)
{
    // The room is saved before *length is cleared, so that the early error returns below report
    // nothing read.
    const unsigned int capacity = *length;
    *length = 0;
    const bool inDirectory = directory != nullptr && directory[0] != '\0';
    if (inDirectory && view->getApplication(CString(directory)) == nullptr)
        return SCARD_E_DIR_NOT_FOUND;
    // A null directory and an empty one both mean the root, so the lookup gets an empty name for
    // either.
    CFile* file = view->getFile(CString(inDirectory ? directory : ""), CString(name));
    if (file == nullptr)
        return SCARD_E_FILE_NOT_FOUND;

    if (file->isVirtualFile() || virtualFile)
    {
        // Virtual content goes through a local buffer because its size is known only once the
        // profile has produced it. With room for 100 bytes and 300 produced, the caller's buffer
        // stays untouched and *length stays 0.
        std::vector<unsigned char> work(kWorkBufferSize, 0);
        unsigned int produced = kWorkBufferSize;
        unsigned int status = profile->readVirtualFile(file, work.data(), &produced);
        if (status != 0)
            return status;
        if (produced > kWorkBufferSize || produced > capacity)
            return SCARD_E_INSUFFICIENT_BUFFER;
        memcpy(*buffer, work.data(), produced);
        *length = produced;
        return 0;
    }

    // From here on the file is a real one on the card. What the selections below reach depends on
    // the current directory, so the profile sets the position first, as it does in writeFile.
    profile->goFromDefaultDFToKSPDF();
    unsigned int status = 0;
    if (inDirectory)
    {
        status = module->_selectDF(CString(view->getApplication(CString(directory))->getEFID()));
        if (status != 0)
            return status;
    }
    status = module->_selectFile(file->getEFID());
    if (status == 0 && file->getType() == kRecordFile)
    {
        // Records are packed one after another. With a capacity of 100 and a first record of 40
        // bytes, room goes in as 100 and comes back as 40, so the next read gets 60 bytes of room
        // at offset 40.
        unsigned int total = 0;
        unsigned int recordStatus = 0;
        for (unsigned int record = 1; record <= kMaxRecords; ++record)
        {
            unsigned int room = capacity - total;
            // A local pointer is handed over, so the caller's *buffer keeps pointing at its start
            // even if the call changes it.
            unsigned char* at = *buffer + total;
            recordStatus = module->_readRecord(static_cast<unsigned char>(record), &at, &room);
            if (recordStatus != 0)
                break;
            total += room;
        }
        *length = total;
        // Running past the last record also shows up as an error, so the error that ended the loop
        // counts only when nothing at all was read.
        status = total > 0 ? 0 : recordStatus;
    }
    else if (status == 0)
    {
        // The view's size, never more than the caller has room for.
        if (file->getSize() > capacity)
            status = SCARD_E_INSUFFICIENT_BUFFER;
        else
        {
            *length = file->getSize();
            status = module->_readBinary(buffer, length);
        }
    }
    // The directory is left even when the file could not be selected or read, and the caller still
    // gets the status of that failure.
    if (inDirectory)
        module->_selectParent();
    return status;
}

// Opens no transaction of its own, unlike readFile, so a caller that needs the selection and the
// read to stay together must already hold one. The parameter and state errors leave *length as it
// was.
unsigned int ICardModule::_readFile(const char* directory, const char* file, unsigned char** buffer,
                                    unsigned int* length, short virtualFile)
{
    if (buffer == nullptr || *buffer == nullptr || length == nullptr || file == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CLogicalCardView* view = getLogicalCardView();
    if (m_persoDesc == nullptr || view == nullptr)
        return SCARD_E_UNEXPECTED;
    return readNamedFile(this, m_persoDesc, view, directory, file, buffer, length, virtualFile);
}

// Checks both names against the view first, so an unknown directory or file is reported without a
// transaction being started. readNamedFile looks them up again and does the actual reading inside
// the transaction.
unsigned int ICardModule::readFile(char* directory, char* file, unsigned char** buffer, unsigned int* length,
                                   short virtualFile)
{
    if (buffer == nullptr || *buffer == nullptr || length == nullptr || file == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CLogicalCardView* view = getLogicalCardView();
    if (m_persoDesc == nullptr || view == nullptr || m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    const bool inDirectory = directory != nullptr && directory[0] != '\0';
    if (inDirectory && view->getApplication(CString(directory)) == nullptr)
    {
        *length = 0;
        return SCARD_E_DIR_NOT_FOUND;
    }
    if (view->getFile(CString(inDirectory ? directory : ""), CString(file)) == nullptr)
    {
        *length = 0;
        return SCARD_E_FILE_NOT_FOUND;
    }
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, 0);
    if (status != 0)
        return status;
    status = readNamedFile(this, m_persoDesc, view, directory, file, buffer, length, virtualFile);
    return status;
}

// Replaces the whole content: the file is resized to length and then written from offset 0. The
// file must already be in the view, because nothing is created here.
unsigned int ICardModule::writeFile(char* directory, char* file, unsigned char* data, unsigned int length,
                                    short virtualFile)
{
    // Null data is accepted together with a length of 0, which empties the file.
    if (file == nullptr || (data == nullptr && length > 0))
        return SCARD_E_INVALID_PARAMETER;
    CLogicalCardView* view = getLogicalCardView();
    if (m_persoDesc == nullptr || view == nullptr || m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    const bool inDirectory = directory != nullptr && directory[0] != '\0';
    if (inDirectory && view->getApplication(CString(directory)) == nullptr)
        return SCARD_E_DIR_NOT_FOUND;
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, 0);
    if (status != 0)
        return status;
    CFile* target = view->getFile(CString(inDirectory ? directory : ""), CString(file));
    if (target == nullptr)
        status = SCARD_E_FILE_NOT_FOUND;
    else if (target->isVirtualFile() || virtualFile)
        status = m_persoDesc->writeVirtualFile(target, data, length);
    else
    {
        m_persoDesc->goFromDefaultDFToKSPDF();
        status = inDirectory ? _selectDF(directory) : 0;
        // Remembered separately because status is overwritten by the later steps, while the
        // directory must be left whenever it was entered.
        const bool selected = inDirectory && status == 0;
        if (status == 0)
        {
            // resizeFile is given no length, only the file object, so the new size has to be in
            // the view before the call. If a later select or write fails, the new size stays,
            // since the card has already been resized.
            const unsigned int oldSize = target->getSize();
            target->setFileSize(length);
            status = m_persoDesc->resizeFile(target);
            // The card kept the old size, so does the view.
            if (status != 0)
                target->setFileSize(oldSize);
        }
        // The update names no file and acts on the selected one, so the selection has to come
        // right before it.
        if (status == 0)
            status = _selectFile(target->getEFID());
        if (status == 0)
            status = _updateBinary(0u, data, length, 0);
        if (selected)
            _selectParent();
    }
    return status;
}

// Removes the file from the card first and from the view only after that succeeded, so a refused
// deletion leaves the view's entry in place.
unsigned int ICardModule::deleteFile(char* directory, char* file, short virtualFile)
{
    if (file == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CLogicalCardView* view = getLogicalCardView();
    if (m_persoDesc == nullptr || view == nullptr || m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, 0);
    if (status != 0)
        return status;
    const bool inDirectory = directory != nullptr && directory[0] != '\0';
    // Stays null for a file in the root, which sends the lookup below to the view's root files
    // instead of a directory's own list.
    CApplication* application = inDirectory ? view->getApplication(CString(directory)) : nullptr;
    CFile* target = nullptr;
    if (inDirectory && application == nullptr)
        status = SCARD_E_DIR_NOT_FOUND;
    else
    {
        target =
            application != nullptr ? application->getFile(CString(file)) : view->getRootFile(CString(file));
        if (target == nullptr)
            status = SCARD_E_FILE_NOT_FOUND;
    }
    if (target != nullptr)
    {
        // The profile's virtual deletion runs only when the caller asks for it and the view's file
        // really is virtual; for a root file the application passed is null.
        if (virtualFile && target->isVirtualFile())
            m_persoDesc->deleteVirtualFile(target, application);
        target->setVirtualFile(virtualFile);
        // Deleting in whatever directory happens to be current could take
        // another file of the same identifier.
        status = inDirectory ? _selectDF(directory) : 0;
        if (status == 0)
        {
            status = m_persoDesc->deleteFile(target);
            if (status == 0 && inDirectory)
                application->removeFile(CString(file));
            else if (status == 0)
                view->removeRootFile(CString(file));
            // Reached only when the directory was selected, and done whether or not the card
            // deleted the file.
            if (inDirectory)
                _selectParent();
        }
    }
    return status;
}

// The profile works from an application object, so the view's entry is made before the card's
// directory and taken out again if the card refuses it.
unsigned int ICardModule::createDirectory(char* name, QEL_CARD_DIRECTORY_ACCESS_CONDITION access)
{
    CLogicalCardView* view = getLogicalCardView();
    if (name == nullptr || name[0] == '\0')
        return SCARD_E_INVALID_PARAMETER;
    if (m_persoDesc == nullptr || view == nullptr || m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    // A duplicate name is refused before the view changes. Otherwise the cleanup after a failure
    // could remove the directory that was there before.
    if (view->getApplication(CString(name)) != nullptr)
        return ERROR_FILE_EXISTS;
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, 0);
    if (status != 0)
        return status;
    CApplication* application = view->addApplication(CString(name), access, 0);
    status = m_persoDesc->createDirectory(application);
    if (status != 0)
        view->removeApplication(CString(name));
    return status;
}

// Works in the opposite order to createDirectory: the view's entry goes only after the card has
// deleted the directory, because the profile still needs the object.
unsigned int ICardModule::deleteDirectory(char* name)
{
    CLogicalCardView* view = getLogicalCardView();
    if (name == nullptr || name[0] == '\0')
        return SCARD_E_INVALID_PARAMETER;
    if (m_persoDesc == nullptr || view == nullptr || m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    CApplication* application = view->getApplication(CString(name));
    if (application == nullptr)
        return SCARD_E_DIR_NOT_FOUND;
    // Emptiness is judged by the view's file count, without asking the card. The files have to be
    // removed with deleteFile first.
    if (application->countFile() > 0)
        return ERROR_DIR_NOT_EMPTY;
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, 0);
    if (status != 0)
        return status;
    status = m_persoDesc->deleteDirectory(application);
    if (status == 0)
        view->removeApplication(CString(name));
    return status;
}
