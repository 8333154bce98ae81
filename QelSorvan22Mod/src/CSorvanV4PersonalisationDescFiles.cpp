// The V4 layout's card files: EFs and DFs created and deleted for the file
// interface, with their index records in "eflist" (EF 8001) and "dflist"
// (EF 8000) kept in step.
#include "CSorvanV4PersonalisationDesc.h"

#include <string.h>

#include "CardModule/CProprietaryCmdBuilder.h"
#include "ICardModuleBase.h"
#include "IReader.h"
#include "LogicalCardView/CApplication.h"
#include "LogicalCardView/CFile.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CISOCmdBuilder.h"
#include "Toolbox/PcscStatus.h"

namespace
{

// The name field opens both record kinds, so the fields after it start at offset 8 in fileRecord
// and directoryRecord alike.
const unsigned int kIndexName = 8;
// Eight name bytes, two of index, one internal flag, two of maximum size and two of size: 8 + 2 +
// 1 + 2 + 2 = 15. The offsets in fileRecord must keep adding up to this.
const unsigned int kFileRecord = 15;
// A directory has no flag or sizes: 8 name bytes and 2 of index.
const unsigned int kDirectoryRecord = 10;
const unsigned int kRecordRoom = 255;
// Record numbers travel as one byte, so this bound has to stay below 256.
const unsigned int kLastRecord = 254;
const FILETYPE kRecords = 1;
const unsigned int kEfListSize = 64;
const unsigned int kEfListAccess = 0x05000005;

const unsigned int kInvalid = static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
const unsigned int kUnexpected = static_cast<unsigned int>(SCARD_E_UNEXPECTED);

// A record's name field: longer names would be compared past it.
bool fitsIndex(const CString& name)
{
    // A name of exactly 8 characters passes and fills the field with no terminator. The record
    // builders copy GetLength() bytes without a test of their own, so inKspDF applies this one
    // before a step can build a record.
    return static_cast<unsigned int>(name.GetLength()) <= kIndexName;
}

// Gives the text form in which the command builder takes record contents: two upper-case digits a
// byte with the leading zero kept, so a 15-byte file record becomes 30 characters.
CString hexOf(const unsigned char* bytes, unsigned int count)
{
    CString text;
    for (unsigned int i = 0; i < count; ++i)
    {
        CString byte;
        byte.Format("%02X", bytes[i]);
        text += byte;
    }
    return text;
}

// Stores the low 16 bits, high byte first: 300 is 0x012C and becomes 01 2C. Higher bits are
// dropped, so the sizes and identifiers passed here have to stay below 65536.
void putWord(unsigned char* at, unsigned int value)
{
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value);
}

// For an external file "abc" with index 0x0102, maximum size 300 and size 20 the text is
// 6162630000000000 0102 00 012C 0014, without the spaces. The name must already have passed
// fitsIndex.
CString fileRecord(CFile* file)
{
    // Zeroed first, so a name shorter than 8 characters is padded with 00.
    unsigned char record[kFileRecord] = {};
    const CString name = file->getName();
    memcpy(record, static_cast<const char*>(name), static_cast<size_t>(name.GetLength()));
    putWord(record + 8, file->getIndex());
    record[10] = file->isInternalFile() ? 1 : 0;
    putWord(record + 11, file->getMaxSize());
    putWord(record + 13, file->getSize());
    return hexOf(record, sizeof(record));
}

// A directory "docs" with index 0x5012 gives 646F637300000000 5012, without the space. The same
// name limit applies as for fileRecord.
CString directoryRecord(CApplication* directory)
{
    unsigned char record[kDirectoryRecord] = {};
    const CString name = directory->getName();
    memcpy(record, static_cast<const char*>(name), static_cast<size_t>(name.GetLength()));
    putWord(record + 8, directory->getIndex());
    return hexOf(record, sizeof(record));
}

} // namespace

// Returns only the transport result; the card's own answer is left in status for the caller to
// judge. Zero therefore means that the exchange took place, not that the card accepted the
// command. Response data is dropped, so commands that return data need another route.
unsigned int CSorvanV4PersonalisationDesc::send(CAPDUCommand& command, CAPDUResponse& status)
{
    IReader* reader = m_cardModule->getReader();
    if (reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);
    CAPDUResponse data;
    return reader->transmitAPDU(command, data, status, 0x00, false, true);
}

// Reads the records of the currently selected file from number 1 upwards, so the caller must
// select the list first. A failed read ends the search with that read's code;
// SCARD_E_FILE_NOT_FOUND comes back only when 254 records were read without a match. The number is
// written on success alone.
unsigned int CSorvanV4PersonalisationDesc::findIndexRecord(const CString& name, unsigned char& number)
{
    const unsigned int length = static_cast<unsigned int>(name.GetLength());
    for (unsigned int record = 1; record <= kLastRecord; ++record)
    {
        unsigned char bytes[kRecordRoom];
        // Pointer and length are passed by address, so both are set afresh for each record.
        unsigned char* into = bytes;
        unsigned int received = sizeof(bytes);
        const unsigned int result =
            m_cardModule->_readRecord(static_cast<unsigned char>(record), &into, &received);
        if (result != 0)
            return result;
        // The length test comes first, so a record shorter than the name is passed over and memcmp
        // stays within the bytes received.
        if (received >= length && memcmp(bytes, static_cast<const char*>(name), length) == 0)
        {
            number = static_cast<unsigned char>(record);
            return 0;
        }
    }
    return static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND);
}

// Selects the list, looks the name up and deletes the record found. It must run while the DF
// holding that list is current, which is why the callers use it inside their inKspDF step.
unsigned int CSorvanV4PersonalisationDesc::deleteIndexRecord(unsigned int list, const CString& name)
{
    unsigned int result = m_cardModule->_selectFile(list);
    if (result != 0)
        return result;
    unsigned char number = 0;
    result = findIndexRecord(name, number);
    if (result != 0)
        return result;
    CProprietaryCmdBuilder* builder = dynamic_cast<CProprietaryCmdBuilder*>(m_cardModule->getApduBuilder());
    if (builder == nullptr)
        return kUnexpected;
    // DeleteRecord is built under class 0x80 while the other commands here use 0x00. The builder
    // is shared through the card module, so the class is put back below before the result is
    // looked at, and a failed send restores it too.
    builder->SetDefaultClassId(0x80);
    CAPDUCommand command = builder->DeleteRecord(number);
    CAPDUResponse status;
    result = send(command, status);
    builder->SetDefaultClassId(0x00);
    return result != 0 ? result : m_cardModule->analyseSW(status);
}

// A transport error is returned as it is; the status words are analysed only when the exchange
// itself succeeded, since otherwise they hold no answer from the card.
unsigned int CSorvanV4PersonalisationDesc::sendChecked(CAPDUCommand& command)
{
    CAPDUResponse status;
    const unsigned int result = send(command, status);
    return result != 0 ? result : m_cardModule->analyseSW(status);
}

// Name and builder are checked before the card is moved, so a refused call leaves the current DF
// alone. The step must report failure through its return value: that value is what the caller
// gets, and the way back to the default DF is taken whether it is zero or not.
unsigned int CSorvanV4PersonalisationDesc::inKspDF(const CString& name,
                                                   const std::function<unsigned int(CISOCmdBuilder&)>& step)
{
    if (m_cardModule == nullptr || !fitsIndex(name))
        return kInvalid;
    CISOCmdBuilder* builder = m_cardModule->getApduBuilder();
    if (builder == nullptr)
        return kUnexpected;
    goFromDefaultDFToKSPDF();
    const unsigned int result = step(*builder);
    goFromKSPDFToDefaultDF();
    return result;
}

// The index record is appended before the EF is created. A transport error or a failure to select
// the list ends the step early, with no EF made.
unsigned int CSorvanV4PersonalisationDesc::createFile(CFile* file)
{
    if (file == nullptr)
        return kInvalid;
    return inKspDF(file->getName(),
                   [&](CISOCmdBuilder& builder)
                   {
                       builder.SetDefaultClassId(0x00);
                       unsigned int result = 0;
                       // The list file is not entered in itself: when it is the file being created
                       // there is no list yet to select.
                       if (file->getName() != CString(EF_CARD_EF_LIST_NAME))
                       {
                           result = m_cardModule->_selectFile(EF_CARD_EF_LIST_EFID);
                           if (result == 0)
                           {
                               // The class is set again after the select, so the append is built
                               // under 0x00 whatever the select left in the shared builder.
                               builder.SetDefaultClassId(0x00);
                               CAPDUCommand append = builder.AppendRecord(0x00, fileRecord(file));
                               // The index is kept best effort: only a lost link stops here.
                               CAPDUResponse status;
                               result = send(append, status);
                           }
                       }
                       if (result != 0)
                           return result;
                       builder.SetDefaultClassId(0x00);
                       CAPDUCommand create =
                           builder.CreateFile(0x00, 0x00,
                                              m_cardModule->buildCreateEFParameter(
                                                  file->getType(), file->getIndex(), file->getMaxSize(),
                                                  file->getAccessCondition()));
                       // Unlike the append, the creation has its status words judged, so a refusal
                       // by the card reaches the caller.
                       return sendChecked(create);
                   });
}

// The record is rebuilt from the CFile as it stands now, so the caller must have set the new size
// on the object beforehand. A file without a record gives the search's error and nothing is
// written.
unsigned int CSorvanV4PersonalisationDesc::resizeFile(CFile* file)
{
    if (file == nullptr)
        return kInvalid;
    return inKspDF(file->getName(),
                   [&](CISOCmdBuilder& builder)
                   {
                       unsigned int result = m_cardModule->_selectFile(EF_CARD_EF_LIST_EFID);
                       unsigned char number = 0;
                       if (result == 0)
                           result = findIndexRecord(file->getName(), number);
                       if (result != 0)
                           return result;
                       // Files are made at their maximum size: only the record changes.
                       builder.SetDefaultClassId(0x00);
                       // The whole 15-byte record is replaced, name and index included, not just
                       // the size field.
                       CAPDUCommand update = builder.UpdateRecord(number, 0x04, fileRecord(file));
                       return sendChecked(update);
                   });
}

// The EF goes first and its record second. If the card refuses the deletion the index stays as it
// was; if the second step fails, what remains is a record without a file and not a file without a
// record.
unsigned int CSorvanV4PersonalisationDesc::deleteFile(CFile* file)
{
    if (file == nullptr)
        return kInvalid;
    return inKspDF(file->getName(),
                   [&](CISOCmdBuilder& builder)
                   {
                       builder.SetDefaultClassId(0x00);
                       CAPDUCommand remove = builder.DeleteFile(0x02, 0x00, file->getEFID());
                       const unsigned int result = sendChecked(remove);
                       return result != 0 ? result : deleteIndexRecord(EF_CARD_EF_LIST_EFID, file->getName());
                   });
}

// Works from the outside in: record in the directory list, the DF itself, then the DF's own file
// list. A non-zero result skips the steps that follow it.
unsigned int CSorvanV4PersonalisationDesc::createDirectory(CApplication* directory)
{
    if (directory == nullptr)
        return kInvalid;
    return inKspDF(directory->getName(),
                   [&](CISOCmdBuilder& builder)
                   {
                       builder.SetDefaultClassId(0x00);
                       m_cardModule->_selectFile(EF_CARD_DF_LIST_EFID);
                       builder.SetDefaultClassId(0x00);
                       CAPDUCommand append = builder.AppendRecord(0x00, directoryRecord(directory));
                       CAPDUResponse status;
                       // As in createFile, only a transport error counts here; the status words of
                       // the append are not judged.
                       unsigned int result = send(append, status);
                       if (result == 0)
                       {
                           builder.SetDefaultClassId(0x00);
                           CAPDUCommand create =
                               builder.CreateFile(0x00, 0x00,
                                                  m_cardModule->buildCreateDFParameter(
                                                      directory->getEFID(), directory->getMaxNbFile(),
                                                      directory->getAccessCondition()));
                           // The response object is used a second time, so it is emptied of the
                           // append's answer first.
                           status = CAPDUResponse();
                           result = send(create, status);
                       }
                       // The creation's status words are not analysed, so this select is what
                       // shows whether the DF can be entered. It takes the directory's index,
                       // whereas the creation parameters take its EFID.
                       if (result == 0)
                           result = m_cardModule->_selectDF(directory->getIndex());
                       if (result == 0)
                       {
                           // An "eflist" object already held by the directory is used again;
                           // otherwise one is made from the constants at the top. A null object
                           // ends in SCARD_E_UNEXPECTED.
                           CFile* list = directory->getFile(CString(EF_CARD_EF_LIST_NAME));
                           if (list == nullptr)
                               list = directory->createNewFile(EF_CARD_EF_LIST_NAME, EF_CARD_EF_LIST_EFID,
                                                               kRecords, 0, kEfListSize, kEfListAccess, 1, 0);
                           result = list != nullptr ? createFile(list) : kUnexpected;
                       }
                       if (result == 0)
                           result = m_cardModule->_selectParent();
                       return result;
                   });
}

// Reverses createDirectory: the inner file list, then the DF, then its record in the directory
// list. Both the DF and its list must be selectable, or nothing is deleted.
unsigned int CSorvanV4PersonalisationDesc::deleteDirectory(CApplication* directory)
{
    if (directory == nullptr)
        return kInvalid;
    return inKspDF(directory->getName(),
                   [&](CISOCmdBuilder& builder)
                   {
                       unsigned int result = m_cardModule->_selectDF(directory->getIndex());
                       if (result == 0)
                           result = m_cardModule->_selectFile(EF_CARD_EF_LIST_EFID);
                       // The list is deleted only if the directory object knows of it; without one
                       // the step goes straight on to the DF.
                       if (result == 0 && directory->getFile(CString(EF_CARD_EF_LIST_NAME)) != nullptr)
                       {
                           builder.SetDefaultClassId(0x00);
                           CAPDUCommand removeList = builder.DeleteFile(0x02, 0x00, CString("8001"));
                           result = sendChecked(removeList);
                       }
                       if (result == 0)
                       {
                           // The DF was entered above, so the card steps back to its parent before
                           // the DF is deleted by identifier.
                           m_cardModule->_selectParent();
                           builder.SetDefaultClassId(0x00);
                           // The first argument is 0x01 for a DF, where the EF deletions pass
                           // 0x02.
                           CAPDUCommand remove = builder.DeleteFile(0x01, 0x00, directory->getEFID());
                           result = sendChecked(remove);
                       }
                       // The record is removed last, so a DF that could not be deleted stays
                       // listed.
                       if (result == 0)
                           result = deleteIndexRecord(EF_CARD_DF_LIST_EFID, directory->getName());
                       return result;
                   });
}
