/*
 * Walks EF.DIR content as a run of 0x61 elements, has CAsn1Codec decode them one at a time and
 * keeps the results as plain records in a list. Loading goes from InitFormP15List through
 * parseP15Struct to convertP15ToStruct, and the lookups then read the list. They share m_cursor: a
 * search or getAllDirRec places it and getNextDirRec moves on from there, so two interleaved walks
 * disturb each other. Record pointers handed out by the lookups stay owned by the list and end
 * with it.
 */
#include "P15Objects/CDirRecordList.h"

#include "Toolbox/WinTypes.h"

#include <cstring>
#include <string>

#include "Codec/CAsn1Codec.h"
#include "Toolbox/CLogger.h"
#include "asn1/DIRRecord.h"

namespace
{

const unsigned char kDirRecordTag = 0x61;
const unsigned int kMaxLengthOctets = 4;
const size_t kLabelCapacity = 31;

// An absent or empty source leaves target and flag untouched, so the flags must already be zero,
// as the QEL_DirRecord_s constructor makes them.
template <typename S> void copyOctets(const S* source, CBuffer& target, short& present)
{
    if (source != nullptr && source->buf != nullptr && source->size > 0)
    {
        target.SetBuffer(source->buf, source->size);
        present = 1;
    }
}

// The efidOrPath octets of a path, the only form the records keep.
void copyPath(const Path* path, CBuffer& target, short& present)
{
    if (path != nullptr && path->ref.present == Ref_PR_efidOrPath)
        copyOctets(&path->ref.choice.efidOrPath, target, present);
}

std::string lowered(const char* text)
{
    CString copy(text);
    copy.MakeLower();
    return std::string(static_cast<const char*>(copy));
}

} // namespace

QEL_DirRecord_s::QEL_DirRecord_s()
    : aid(0), aidPresent(0), labelPresent(0), path(0), pathPresent(0), ddoOid(0), ddoOidPresent(0),
      odfPath(0), odfPathPresent(0), ciaInfoPath(0), ciaInfoPathPresent(0), ddoAid(0), ddoAidPresent(0)
{
    std::memset(label, 0, sizeof(label));
}

// m_records is declared before m_cursor and so exists when end() is taken. Starting at the end
// makes getNextDirRec return null until a lookup has placed the cursor.
CDirRecordList::CDirRecordList() : m_cursor(m_records.end()) {}

CDirRecordList::~CDirRecordList()
{
    for (QEL_DirRecord_s* record : m_records)
        delete record;
}

unsigned int CDirRecordList::InitFormP15List(unsigned char* content, unsigned int length, short isRecordList)
{
    if (!isRecordList)
        return InitFormP15ListOutofTLV(content, length);
    return ERROR_SUCCESS;
}

unsigned int CDirRecordList::InitFormP15ListOutofTLV(unsigned char* content, unsigned int length)
{
    if (content == nullptr)
        return ERROR_SUCCESS;
    unsigned int pos = 0;
    int element = 0;
    // A byte other than 0x61, such as a zero filler, ends the walk with the records found so far.
    while (pos < length && content[pos] == kDirRecordTag)
    {
        // Tag and first length octet.
        if (length - pos < 2)
            break;
        unsigned int header = 2;
        unsigned int valueLength = content[pos + 1];
        // Long form: the low seven bits count the length octets that follow, so 61 82 01 04 gives
        // count 2, valueLength 260, header 4 and total 264. A count of 0 is BER's indefinite form
        // and ends the walk; more than four octets would not fit a 32-bit length.
        if (valueLength >= 0x80)
        {
            unsigned int count = valueLength & 0x7F;
            if (count == 0 || count > kMaxLengthOctets || count > length - pos - 2)
                break;
            valueLength = 0;
            for (unsigned int i = 0; i < count; ++i)
                valueLength = (valueLength << 8) | content[pos + 2 + i];
            header += count;
        }
        // Compared by subtraction because pos + header + valueLength could wrap for a huge length;
        // the checks above keep header within the remaining bytes.
        if (valueLength > length - pos - header)
            break;
        unsigned int total = header + valueLength;

        QEL_DirRecord_s* record = parseP15Struct(content + pos, total, 0);
        // Counted before the outcome is known, so the logged number is the position in the
        // content, from 1, failed elements included.
        ++element;
        if (record != nullptr)
            m_records.push_back(record);
        else
            CLogger::getInstance(__FILE__, __LINE__)
                ->writeLogs(SEV_DEBUG, "Parsing EF.Dir Fails at element %d", element);
        pos += total;
    }
    return ERROR_SUCCESS;
}

QEL_DirRecord_s* CDirRecordList::parseP15Struct(unsigned char* element, unsigned int length, unsigned char)
{
    if (element == nullptr || length == 0)
        return nullptr;
    CAsn1Value<DIRRecord_t> record(asn_DEF_DIRRecord);
    if (!CAsn1Codec::decode(element, length, record))
        return nullptr;
    return convertP15ToStruct(record.get());
}

QEL_DirRecord_s* CDirRecordList::convertP15ToStruct(DIRRecord* record)
{
    if (record == nullptr)
        return nullptr;
    QEL_DirRecord_s* converted = new QEL_DirRecord_s();
    copyOctets(&record->aid, converted->aid, converted->aidPresent);
    if (record->label != nullptr && record->label->buf != nullptr && record->label->size > 0)
    {
        size_t count = static_cast<size_t>(record->label->size);
        // A 40-octet label keeps 31; the last byte of label stays the zero set by the constructor.
        if (count > kLabelCapacity)
            count = kLabelCapacity;
        std::memcpy(converted->label, record->label->buf, count);
        converted->labelPresent = 1;
    }
    copyOctets(record->path, converted->path, converted->pathPresent);
    if (record->ddo != nullptr)
    {
        copyOctets(record->ddo->oid, converted->ddoOid, converted->ddoOidPresent);
        copyPath(record->ddo->odfPath, converted->odfPath, converted->odfPathPresent);
        copyPath(record->ddo->ciaInfoPath, converted->ciaInfoPath, converted->ciaInfoPathPresent);
        copyOctets(record->ddo->aid, converted->ddoAid, converted->ddoAidPresent);
    }
    return converted;
}

QEL_DirRecord_s* CDirRecordList::findDirRec(CString name)
{
    std::string wanted = lowered(name);
    // The search moves the shared cursor itself: after a match getNextDirRec goes on with the
    // record behind it, after a miss it returns null.
    for (m_cursor = m_records.begin(); m_cursor != m_records.end(); ++m_cursor)
    {
        std::string label = lowered((*m_cursor)->label);
        if (!label.empty() && label.find(wanted) != std::string::npos)
            return *m_cursor;
    }
    return nullptr;
}

QEL_DirRecord_s* CDirRecordList::getDirRec(CString name, bool firstWithAid)
{
    QEL_DirRecord_s* record = findDirRec(name);
    if (record == nullptr && firstWithAid)
        record = findFirstDirRec();
    return record;
}

QEL_DirRecord_s* CDirRecordList::findFirstDirRec()
{
    for (m_cursor = m_records.begin(); m_cursor != m_records.end(); ++m_cursor)
    {
        if ((*m_cursor)->aidPresent)
            return *m_cursor;
    }
    return nullptr;
}

QEL_DirRecord_s* CDirRecordList::getAllDirRec()
{
    m_cursor = m_records.begin();
    return m_cursor != m_records.end() ? *m_cursor : nullptr;
}

QEL_DirRecord_s* CDirRecordList::getNextDirRec()
{
    if (m_cursor == m_records.end())
        return nullptr;
    ++m_cursor;
    return m_cursor != m_records.end() ? *m_cursor : nullptr;
}
