// The module base's file layer: selection, transparent and record access,
// creation and deletion, and file reads through the card cache.
#include "ICardModule.h"

#include "CReaderTransaction.h"
#include "CardModule/CFCIParser.h"
#include "LogicalCardView/CApplication.h"
#include "LogicalCardView/CFile.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

#include <string.h>

namespace
{
const unsigned char kIsoClass = 0x00;
// The class for the two commands here that are not plain ISO: sendResize sets it over the
// builder's class, and _deleteRecord passes it directly.
const unsigned char kProprietaryClass = 0x80;
const unsigned char kGetResponseOwnClass = 0x60;
// P1 carries bits 8 to 14 of an offset: anything above cannot be said.
const unsigned int kMaxOffset = 0x7FFF;
// With a short file identifier P2 alone carries the offset.
const unsigned int kMaxSfiOffset = 0xFF;
// The most data one UPDATE BINARY carries in the _updateBinary overload that splits its input, and
// the step between the offsets of its parts. The overloads taking a short file identifier do not
// split.
const unsigned int kUpdateChunk = 228;
// Length set on the response object before each read of a multi-part transfer. A read that fits in
// one command leaves the object as constructed.
const int kMultiReadCapacity = 260;
const int kMultiUpdateCapacity = 255;
// Cache keys are fid + stride * instance. A file identifier has 16 bits, so two instances cannot
// share a key: fid 0x5001 with instance 2 gives 0x25001, and instance 0 keeps the plain fid.
const unsigned int kInstanceStride = 65536;
// Marks a whole-file write in _updateFile. It lies far above kMaxOffset, so it cannot be mistaken
// for a real offset, and it must be turned into 0 before it reaches _updateBinary, which would
// refuse it.
const unsigned int kNoOffset = 0xFFFFFFFF;
// Named files made through createFile: 0 asks for the usual 64 bytes.
const unsigned int kDefaultCreatedSize = 64;
// Checked after the default has replaced 0, so sizes 1 to 4096 are taken as given.
const unsigned int kMaxCreatedSize = 4096;

// Gives the hex text that the CString overloads hand to the builder, padded to four upper-case
// digits: 0x15 becomes "0015" and 0x3F00 becomes "3F00".
CString fidText(unsigned int fid)
{
    CString text;
    text.Format("%04X", fid);
    return text;
}

// Builds P1 for a plain offset. The top bit must stay clear, because a set bit tells the card that
// P1 holds a short file identifier. Offset 0x1234 gives 0x12 here and 0x34 from offsetLow. The
// mask would silently turn 0x8000 into 0, so callers check the range first.
unsigned char offsetHigh(unsigned int offset)
{
    return static_cast<unsigned char>((offset >> 8) & 0x7F);
}

unsigned char offsetLow(unsigned int offset)
{
    return static_cast<unsigned char>(offset & 0xFF);
}
} // namespace

// Moves the card one directory up. createFile relies on it to undo the step down made by
// _selectDF.
unsigned int ICardModule::_selectParent()
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CISOCmdBuilder* builder = getApduBuilder();
    if (builder == nullptr)
        return SCARD_E_UNEXPECTED;
    builder->SetDefaultClassId(kIsoClass);
    // P1 03 selects the parent of the current DF, so no identifier is passed. P2 0C asks for no
    // file data back, and m_lastResponse is left as it was.
    CAPDUCommand select = builder->SelectFileNoResponse(0x03, 0x0C, CString());
    CAPDUResponse status;
    unsigned int result = m_reader->transmitAPDU(select, status, false, true);
    if (result != 0)
        return result;
    return analyseSW(status);
}

// SELECT of a DF (P1 01) or an EF (P1 02). On 6A86 the card lost its place:
// back to the application's default directory and one more try.
static unsigned int selectWithRecovery(ICardModule* module, IReader* reader, CISOCmdBuilder* builder,
                                       IPersonalisationDesc* profile, unsigned char p1, const CString& fid,
                                       CAPDUResponse& last)
{
    builder->SetDefaultClassId(kIsoClass);
    CAPDUCommand select = builder->SelectFile(p1, 0x00, fid, 0);
    CAPDUResponse status;
    unsigned int result = reader->transmitAPDU(select, status, false, true);
    if (result != 0)
        return result;
    if (status.GetStatus() == SW_6A86)
    {
        // Rebuild a known position: first the root, then down to the default directory when there
        // is a profile. Without a profile the second try starts from the root. The results of
        // these moves are not examined; the repeated SELECT shows whether they helped.
        module->_selectRootFile();
        if (profile != nullptr)
            profile->goFromMFToDefaultDF();
        // Set again because the calls above ran in between, and the second command must not depend
        // on the class they left in the builder.
        builder->SetDefaultClassId(kIsoClass);
        CAPDUCommand again = builder->SelectFile(p1, 0x00, fid, 0);
        // Start from a fresh response, so that nothing of the 6A86 answer is carried into the
        // second try.
        status = CAPDUResponse();
        result = reader->transmitAPDU(again, status, false, true);
        if (result != 0)
            return result;
    }
    // This is the module's m_lastResponse, from which getSizeOfCurrentFile later takes the file
    // length. It is replaced even when the card answered with an error status, but a failed
    // transmission returns earlier and leaves the previous answer in place.
    last = status;
    // There is no further retry: a second 6A86 is translated like any other status word.
    return module->analyseSW(status);
}

unsigned int ICardModule::_selectDF(CString fid)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CISOCmdBuilder* builder = getApduBuilder();
    if (builder == nullptr)
        return SCARD_E_UNEXPECTED;
    return selectWithRecovery(this, m_reader, builder, m_persoDesc, 0x01, fid, m_lastResponse);
}

// P1 02 looks for the EF under the current DF, so the result depends on the directory selected
// before. A successful call also leaves the answer that getSizeOfCurrentFile needs.
unsigned int ICardModule::_selectFile(CString fid)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CISOCmdBuilder* builder = getApduBuilder();
    if (builder == nullptr)
        return SCARD_E_UNEXPECTED;
    return selectWithRecovery(this, m_reader, builder, m_persoDesc, 0x02, fid, m_lastResponse);
}

unsigned int ICardModule::_selectDF(unsigned int fid)
{
    return _selectDF(fidText(fid));
}

unsigned int ICardModule::_selectFile(unsigned int fid)
{
    return _selectFile(fidText(fid));
}

unsigned int ICardModule::_selectDF(char* name)
{
    // No name means stay in the current directory: success without a command.
    if (name == nullptr || name[0] == '\0')
        return 0;
    // Names exist in the logical view, not on the card, so the name is first resolved there to an
    // application, whose identifier is then selected.
    CLogicalCardView* view = getLogicalCardView();
    CApplication* application = view == nullptr ? nullptr : view->getApplication(name);
    if (application == nullptr)
        return SCARD_E_DIR_NOT_FOUND;
    return _selectDF(application->getEFID());
}

unsigned int ICardModule::_selectFile(char* name)
{
    CLogicalCardView* view = getLogicalCardView();
    // Unlike the directory overload, a null name is an error here, reported in the same way as an
    // unknown file or a missing view.
    CFile* file = name == nullptr || view == nullptr ? nullptr : view->getFile(name);
    if (file == nullptr)
        return SCARD_E_FILE_NOT_FOUND;
    return _selectFile(file->getEFID());
}

// One READ BINARY of up to 255 bytes at offset into out; received is what came.
static unsigned int readChunk(ICardModule* module, IReader* reader, CISOCmdBuilder* builder,
                              unsigned int offset, unsigned int wanted, unsigned char* out,
                              unsigned int& received, bool multi)
{
    // The offset goes into P1 and P2 unchecked, so the caller must keep it within kMaxOffset. The
    // same offset is also the position in out, which therefore has to be the start of the whole
    // buffer and not of this part.
    builder->SetDefaultClassId(kIsoClass);
    CAPDUCommand read =
        builder->ReadBinary(offsetHigh(offset), offsetLow(offset), static_cast<unsigned short>(wanted));
    read.SetSecretAnswer(module->readsSecret());
    CAPDUResponse data;
    if (multi)
        data.SetLength(kMultiReadCapacity);
    CAPDUResponse status;
    unsigned int result = reader->transmitAPDU(read, data, status, kGetResponseOwnClass, false, true);
    if (result != 0)
        return result;
    // The status is judged before the data is used, so a refused read copies nothing and leaves
    // received unchanged.
    result = module->analyseSW(status);
    if (result != 0)
        return result;
    const unsigned int length = static_cast<unsigned int>(data.GetLength());
    // More than asked would overrun the caller's buffer.
    if (length > wanted)
        return SCARD_E_INSUFFICIENT_BUFFER;
    if (length > 0)
        memcpy(out + offset, data.GetLPBYTE(), length);
    received = length;
    return 0;
}

// On entry length is the number of bytes wanted and the room in the buffer; on success it becomes
// the number received. On an error it keeps its value, though earlier parts may already be in the
// buffer.
unsigned int ICardModule::_readBinary(unsigned char** buffer, unsigned int* length)
{
    if (buffer == nullptr || *buffer == nullptr || length == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CISOCmdBuilder* builder = getApduBuilder();
    if (builder == nullptr)
        return SCARD_E_UNEXPECTED;
    const unsigned int chunk = getMaxBinaryReadLength();
    const unsigned int total = *length;
    unsigned char* out = *buffer;
    unsigned int received = 0;
    if (total <= chunk)
    {
        unsigned int result = readChunk(this, m_reader, builder, 0, total, out, received, false);
        if (result == 0)
            *length = received;
        return result;
    }
    // Must come before the modulo and the division below, which would otherwise divide by zero.
    if (chunk == 0)
        return SCARD_E_INVALID_PARAMETER;
    // With a chunk of 255, a total of 600 leaves 90: two full reads at 0 and 255, then 90 bytes at
    // 510. A total of 510 leaves 0, and the last read is the full one at 255.
    const unsigned int remainder = total % chunk;
    // The last offset must still fit in P1 and P2.
    const unsigned int lastOffset = remainder != 0 ? total - remainder : total - chunk;
    if (lastOffset > kMaxOffset)
        return SCARD_E_INVALID_PARAMETER;
    const unsigned int fullChunks = total / chunk;
    for (unsigned int i = 0; i < fullChunks; ++i)
    {
        const unsigned int offset = i * chunk;
        unsigned int result = readChunk(this, m_reader, builder, offset, chunk, out, received, true);
        if (result != 0)
            return result;
        // A part shorter than asked means that the file has ended. With chunks of 255, 100 bytes
        // from the second read give a length of 355, and no further command is sent.
        if (received < chunk)
        {
            *length = offset + received;
            return 0;
        }
    }
    if (remainder != 0)
    {
        // The same value as fullChunks * chunk, so the tail follows directly on the last full
        // part. It may come back short as well, hence the sum below instead of total.
        const unsigned int offset = total - remainder;
        unsigned int result = readChunk(this, m_reader, builder, offset, remainder, out, received, true);
        if (result != 0)
            return result;
        *length = offset + received;
        return 0;
    }
    *length = total;
    return 0;
}

unsigned int ICardModule::_readRecord(unsigned char record, unsigned char** buffer, unsigned int* length)
{
    if (buffer == nullptr || *buffer == nullptr || length == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CISOCmdBuilder* builder = getApduBuilder();
    if (builder == nullptr)
        return SCARD_E_UNEXPECTED;
    builder->SetDefaultClassId(kIsoClass);
    // P2 04 makes P1 a record number in the currently selected file, so that file must be selected
    // beforehand.
    CAPDUCommand read = builder->ReadRecord(record, 0x04, 0);
    CAPDUResponse data;
    CAPDUResponse status;
    unsigned int result = m_reader->transmitAPDU(read, data, status, kGetResponseOwnClass, false, true);
    if (result != 0)
        return result;
    result = analyseSW(status);
    if (result != 0)
        return result;
    const unsigned int received = static_cast<unsigned int>(data.GetLength());
    // The length on entry is the room there is.
    if (received > *length)
        return SCARD_E_INSUFFICIENT_BUFFER;
    if (received > 0)
        memcpy(*buffer, data.GetLPBYTE(), received);
    *length = received;
    return 0;
}

// Sends a command whose answer carries no data the caller needs.
static unsigned int sendCommand(ICardModule* module, CAPDUCommand& command, int capacity = 0)
{
    // The reader is used without a null test, so callers check m_reader before they get here. A
    // capacity above 0 gives the response that length before sending, which multi-part updates ask
    // for.
    CAPDUResponse data;
    if (capacity > 0)
        data.SetLength(capacity);
    CAPDUResponse status;
    unsigned int result =
        module->getReader()->transmitAPDU(command, data, status, kGetResponseOwnClass, false, true);
    if (result != 0)
        return result;
    return module->analyseSW(status);
}

static unsigned int sendResize(ICardModule* module, unsigned int newLength)
{
    CAPDUCommand resize = module->getApduBuilder()->ResizeBinary(static_cast<unsigned short>(newLength));
    // Overrides the class on the finished command and leaves the builder's default class alone.
    resize.SetCLA(kProprietaryClass);
    return sendCommand(module, resize);
}

static unsigned int sendUpdate(ICardModule* module, unsigned char p1, unsigned char p2, unsigned char* data,
                               unsigned int length, bool multi)
{
    // P1 and P2 arrive ready made, because they mean different things with and without a short
    // file identifier.
    CAPDUCommand update(kIsoClass, 0xD6, p1, p2, length, data);
    update.SetCmdName("UPDATE BINARY");
    update.SetSecretData(module->writesSecret());
    return sendCommand(module, update, multi ? kMultiUpdateCapacity : 0);
}

unsigned int ICardModule::_updateBinary(unsigned char sfi, unsigned int offset, unsigned char* data,
                                        unsigned int length, short resize)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    if (getApduBuilder() == nullptr)
        return SCARD_E_UNEXPECTED;
    if (data == nullptr && length != 0)
        return SCARD_E_INVALID_PARAMETER;
    // With a short file identifier P1 is taken, so 0xFF is the highest offset; without one, 0x7FFF
    // is.
    if (offset > (sfi != 0 ? kMaxSfiOffset : kMaxOffset))
        return SCARD_E_INVALID_PARAMETER;
    if (resize)
    {
        // The new size is the end of the data to be written: offset 100 and length 50 give 150. It
        // goes out before the update, and if it fails nothing is written.
        unsigned int result = sendResize(this, offset + length);
        if (result != 0)
            return result;
    }
    // The set top bit marks P1 as a short file identifier held in the low five bits: 5 becomes
    // 0x85. The card then finds the file by itself, while the sfi 0 path below writes to the
    // selected one.
    if (sfi != 0)
        return sendUpdate(this, static_cast<unsigned char>(0x80 | (sfi & 0x1F)), offsetLow(offset), data,
                          length, false);
    return sendUpdate(this, offsetHigh(offset), offsetLow(offset), data, length, false);
}

unsigned int ICardModule::_updateBinary(unsigned int sfi, unsigned int offset, unsigned char* data,
                                        unsigned int length, short resize)
{
    return _updateBinary(static_cast<unsigned char>(sfi & 0xFF), offset, data, length, resize);
}

unsigned int ICardModule::_updateBinary(unsigned int offset, unsigned char* data, unsigned int length,
                                        short resize)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    if (getApduBuilder() == nullptr)
        return SCARD_E_UNEXPECTED;
    if (data == nullptr && length != 0)
        return SCARD_E_INVALID_PARAMETER;
    // Every chunk's offset must fit in P1 and P2.
    const unsigned int lastOffset =
        length <= kUpdateChunk ? offset : offset + ((length - 1) / kUpdateChunk) * kUpdateChunk;
    // Checked before anything is sent, so that a long write cannot stop halfway on an offset that
    // does not fit. The last comparison catches a sum that wrapped around. For offset 0 and length
    // 500 the last offset is 456; the length - 1 above keeps exactly 456 bytes at two parts, with
    // the last at 228.
    if (offset > kMaxOffset || lastOffset > kMaxOffset || lastOffset < offset)
        return SCARD_E_INVALID_PARAMETER;
    if (resize)
    {
        unsigned int result = sendResize(this, offset + length);
        if (result != 0)
            return result;
    }
    if (length <= kUpdateChunk)
        return sendUpdate(this, offsetHigh(offset), offsetLow(offset), data, length, false);
    unsigned int done = 0;
    // 500 bytes go out as 228, 228 and 44. An error ends the loop at once, and the parts already
    // written stay on the card.
    while (done < length)
    {
        const unsigned int part = length - done < kUpdateChunk ? length - done : kUpdateChunk;
        const unsigned int at = offset + done;
        unsigned int result = sendUpdate(this, offsetHigh(at), offsetLow(at), data + done, part, true);
        if (result != 0)
            return result;
        done += part;
    }
    return 0;
}

unsigned int ICardModule::_appendRecord(unsigned char* data, unsigned int length)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    if (getApduBuilder() == nullptr)
        return SCARD_E_UNEXPECTED;
    // No record number is given: the record is added to the currently selected file.
    CAPDUCommand append(kIsoClass, 0xE2, 0x00, 0x00, length, data);
    append.SetCmdName("APPEND RECORD");
    return sendCommand(this, append);
}

unsigned int ICardModule::_updateRecord(unsigned char record, unsigned char* data, unsigned int length)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    if (getApduBuilder() == nullptr)
        return SCARD_E_UNEXPECTED;
    // P2 04 again makes P1 the number of the record to replace in the current file.
    CAPDUCommand update(kIsoClass, 0xDC, record, 0x04, length, data);
    update.SetCmdName("UPDATE RECORD");
    return sendCommand(this, update);
}

unsigned int ICardModule::_deleteRecord(unsigned char record)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    if (getApduBuilder() == nullptr)
        return SCARD_E_UNEXPECTED;
    CAPDUCommand remove(kProprietaryClass, 0x32, record, 0x04);
    remove.SetCmdName("DELETE RECORD");
    return sendCommand(this, remove);
}

unsigned int ICardModule::_createFile(FILETYPE type, unsigned int fid, unsigned int size, CString access)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CISOCmdBuilder* builder = getApduBuilder();
    if (builder == nullptr)
        return SCARD_E_UNEXPECTED;
    // The builder method turns type, identifier, size and access conditions into the command data;
    // _createDF sends the same command with directory data instead.
    CString parameter = buildCreateEFParameter(type, fid, size, access);
    builder->SetDefaultClassId(kIsoClass);
    CAPDUCommand create = builder->CreateFile(0x00, 0x00, parameter);
    return sendCommand(this, create);
}

unsigned int ICardModule::_createDF(unsigned int fid, unsigned int maxFiles, CString access)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CISOCmdBuilder* builder = getApduBuilder();
    if (builder == nullptr)
        return SCARD_E_UNEXPECTED;
    CString parameter = buildCreateDFParameter(fid, maxFiles, access);
    builder->SetDefaultClassId(kIsoClass);
    CAPDUCommand create = builder->CreateFile(0x00, 0x00, parameter);
    return sendCommand(this, create);
}

unsigned int ICardModule::_deleteFile(CString fid)
{
    CISOCmdBuilder* builder = getApduBuilder();
    // Without a builder or a reader the call ends with 0 and sends nothing. The numeric overload
    // takes that 0 as success and goes on to drop its cache entry.
    if (builder == nullptr || m_reader == nullptr)
        return 0;
    builder->SetDefaultClassId(kIsoClass);
    // P1 02 names an EF, as in _selectFile; _deleteDF uses 01 for a directory.
    CAPDUCommand remove = builder->DeleteFile(0x02, 0x00, fid);
    return sendCommand(this, remove);
}

unsigned int ICardModule::_deleteDF(CString fid)
{
    CISOCmdBuilder* builder = getApduBuilder();
    if (builder == nullptr || m_reader == nullptr)
        return 0;
    builder->SetDefaultClassId(kIsoClass);
    CAPDUCommand remove = builder->DeleteFile(0x01, 0x00, fid);
    return sendCommand(this, remove);
}

unsigned int ICardModule::_deleteFile(unsigned int fid)
{
    unsigned int result = _deleteFile(fidText(fid));
    // Only a security refusal is worth a second try, after one new authentication. If that fails,
    // the caller gets the original refusal and not the authentication error.
    if (result == SCARD_W_SECURITY_VIOLATION)
    {
        if (_reAuthenticate(false, 0) != 0)
            return SCARD_W_SECURITY_VIOLATION;
        result = _deleteFile(fidText(fid));
    }
    // Once the file is gone its copy must go too, or _readFile would keep answering from the
    // cache. The plain fid is the key of instance 0.
    if (result == 0)
        deleteFileinStorage(fid);
    return result;
}

unsigned int ICardModule::_deleteDF(unsigned int fid)
{
    return _deleteDF(fidText(fid));
}

// Tries the cache first, then selects and reads the file and stores what came. On entry length is
// the room in the buffer, on success the number of bytes placed there.
unsigned int ICardModule::_readFile(unsigned int fid, unsigned char** buffer, unsigned int& length,
                                    unsigned int instance)
{
    if (buffer == nullptr || *buffer == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    const unsigned int capacity = length;
    const unsigned int id = fid + kInstanceStride * instance;
    unsigned int cached = capacity;
    // An empty cached copy counts as a miss, so the card is asked again.
    if (readFileinStorage(id, buffer, cached) && cached != 0)
    {
        if (cached > capacity)
            return SCARD_E_INSUFFICIENT_BUFFER;
        length = cached;
        return 0;
    }
    unsigned int size = 0;
    // This overload also reports the file's size, which sets how much is read below.
    unsigned int result = _selectFile(fid, size);
    if (result != 0)
        return result;
    // The card's size, never more than the caller has room for.
    if (size > capacity)
        return SCARD_E_INSUFFICIENT_BUFFER;
    length = size;
    result = _readBinary(buffer, &length);
    if (result == SCARD_W_SECURITY_VIOLATION)
    {
        // A new authentication is tried only if the module was authenticated before; otherwise the
        // refusal goes straight back to the caller. There is one retry.
        if (!isAuthenticate() || _reAuthenticate(false, 0) != 0)
            return SCARD_W_SECURITY_VIOLATION;
        length = size;
        result = _readBinary(buffer, &length);
    }
    if (result != 0)
        return result;
    // Stored under the instance key with the length really received, which may be below the size
    // reported by the selection.
    writeFileinStorage(id, *buffer, length);
    return 0;
}

// Keeps an attached card cache in step with what was just written.
static unsigned int afterUpdate(ICardModule* module, bool cached, unsigned int fid, unsigned int offset,
                                unsigned char* data, unsigned int length, unsigned int instance)
{
    // Without an attached cache there is nothing to keep in step, and the cache ID is not touched.
    if (!cached)
        return 0;
    const unsigned int id = fid + kInstanceStride * instance;
    // A whole new content replaces the copy; a part written leaves the copy
    // stale, so it goes and the next read fetches the card's.
    if (offset == kNoOffset)
        module->writeFileinStorage(id, data, length);
    else
        module->deleteFileinStorage(id);
    // Runs after the copy was replaced or removed, so it follows both kinds of change.
    module->_updateCacheID();
    return 0;
}

unsigned int ICardModule::_updateFile(unsigned int fid, unsigned char sfi, unsigned int offset,
                                      unsigned char** data, unsigned int length, short resize,
                                      unsigned int instance)
{
    // Nothing to write counts as success: neither the card nor the cache is touched.
    if (data == nullptr || *data == nullptr || length == 0)
        return 0;
    // The marker becomes offset 0 for the card but goes unchanged to afterUpdate. So an explicit
    // offset 0 still counts as a part and drops the copy, while kNoOffset replaces it.
    unsigned int result = _updateBinary(sfi, offset == kNoOffset ? 0 : offset, *data, length, resize);
    if (result != 0)
        return result;
    return afterUpdate(this, m_cacheStorage.getCache() != nullptr, fid, offset, *data, length, instance);
}

unsigned int ICardModule::_updateFile(unsigned int fid, unsigned int offset, unsigned char** data,
                                      unsigned int length, short resize, unsigned int instance)
{
    if (data == nullptr || *data == nullptr || length == 0)
        return 0;
    // No file is selected here: fid serves only as the cache key, so the caller must have selected
    // the matching file before.
    unsigned int result = _updateBinary(offset == kNoOffset ? 0 : offset, *data, length, resize);
    if (result != 0)
        return result;
    return afterUpdate(this, m_cacheStorage.getCache() != nullptr, fid, offset, *data, length, instance);
}

// Reads straight from the card, without the cache and without a new authentication. On entry
// length is the room in the buffer.
unsigned int ICardModule::_selectAndReadBinaryFile(unsigned int fid, unsigned char** buffer,
                                                   unsigned int* length)
{
    if (length == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    unsigned int result = _selectFile(fid);
    if (result != 0)
    {
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "Error during selection of file (efid = 0x%.04X)", fid);
        return result;
    }
    // Takes the length from the answer that _selectFile has just stored, so no other selection may
    // come between the two.
    const unsigned int size = getSizeOfCurrentFile();
    if (size > *length)
        return SCARD_E_INSUFFICIENT_BUFFER;
    *length = size;
    result = _readBinary(buffer, length);
    if (result != 0)
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "Error during reading file (efid = 0x%.04X)", fid);
    return result;
}

unsigned int ICardModule::getSizeOfCurrentFile()
{
    // No answer stored yet, so no size is known; 0 stands for that as well as for an empty file.
    if (m_lastResponse.GetLength() == 0)
        return 0;
    return getSizeOfCurrentFile(m_lastResponse);
}

unsigned int ICardModule::getSizeOfCurrentFile(CAPDUResponse response)
{
    CFCIParser parser;
    // The template tag comes from the module and has to be set before parsing.
    parser.setTemplateTag(static_cast<unsigned char>(getFCPTag()));
    parser.parse(response);
    const CFCIData* element = parser.getElement(static_cast<unsigned char>(getTagForLengthOfFile()));
    // Two bytes are needed for the sum below; a missing or shorter element gives 0.
    if (element == nullptr || element->getLength() < 2)
        return 0;
    CBuffer value;
    element->getData(value);
    // High byte first: 0x01 0x2C gives 300. Bytes after the second are ignored.
    return (static_cast<unsigned int>(value[0]) << 8) | value[1];
}

// Adds a file to the logical view and creates it on the card, in the named directory or at the
// root. A name already in the view is refused with ERROR_FILE_EXISTS before any creation.
unsigned int ICardModule::createFile(char* directory, char* file, unsigned int size,
                                     QEL_CARD_FILE_ACCESS_CONDITION access, short virtualFile)
{
    if (size == 0)
        size = kDefaultCreatedSize;
    if (size > kMaxCreatedSize || file == nullptr || file[0] == '\0')
        return SCARD_E_INVALID_PARAMETER;
    CLogicalCardView* view = getLogicalCardView();
    if (m_persoDesc == nullptr || view == nullptr || m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    // Declared at function level so that it spans the selection, the creation and the step back
    // up.
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, 0);
    if (status != 0)
        return status;
    m_persoDesc->goFromDefaultDFToKSPDF();
    CLogicalCardView* defaults = getDefaultFileStructure();
    const bool inDirectory = directory != nullptr && directory[0] != '\0';
    if (inDirectory)
    {
        CApplication* application = view->getApplication(directory);
        if (application == nullptr)
            status = SCARD_E_DIR_NOT_FOUND;
        else if (application->getFile(file) != nullptr)
            status = ERROR_FILE_EXISTS;
        else
        {
            // A default entry of the same name takes precedence: its clone is used, and the
            // caller's size and access go only into a newly built CFile. Cloning keeps the virtual
            // flag set below off the default entry.
            CFile* model = defaults == nullptr ? nullptr : defaults->getFile(directory, file);
            CFile* created =
                model != nullptr ? model->clone() : new CFile(file, 0, 0, size, size, access, 0, 0);
            created->setVirtualFile(virtualFile);
            // Entered in the view before the card is touched, so a failed creation of a
            // non-virtual file has to take it out again.
            application->addFile(created);
            const unsigned int selected = _selectDF(directory);
            if (virtualFile)
            {
                if (selected == 0)
                {
                    // For a virtual file this step does not decide the outcome: it is skipped if
                    // the directory cannot be selected, and its result is not kept. The status
                    // comes from createVirtualFile.
                    m_persoDesc->createFile(created);
                    _selectParent();
                }
                status = m_persoDesc->createVirtualFile(created, application);
            }
            else
            {
                status = selected;
                if (selected == 0)
                {
                    status = m_persoDesc->createFile(created);
                    // Leaves the directory whether or not the creation worked. Its result is not
                    // looked at, so the creation status stands.
                    _selectParent();
                }
                // Covers a failed selection as well as a failed creation, so the view does not
                // list a file the card lacks and a later call is not refused as a duplicate.
                if (status != 0)
                    application->removeFile(file);
            }
        }
    }
    else if (view->getRootFile(CString(file)) != nullptr)
    {
        status = ERROR_FILE_EXISTS;
    }
    else
    {
        // The same pattern at the root: clone or build, enter in the view, create, and take out on
        // failure. No directory is selected, so there is no step back up, and a virtual file takes
        // this same path.
        CFile* model = defaults == nullptr ? nullptr : defaults->getRootFile(CString(file));
        CFile* created = model != nullptr ? model->clone() : new CFile(file, 0, 0, size, size, access, 0, 0);
        created->setVirtualFile(virtualFile);
        view->addRootFile(created);
        status = m_persoDesc->createFile(created);
        if (status != 0)
            view->removeRootFile(CString(file));
    }
    return status;
}
