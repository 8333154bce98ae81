#ifndef VELKA_CDIRRECORDLIST_H
#define VELKA_CDIRRECORDLIST_H

#include <list>

#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"

struct DIRRecord;

// One application of EF.DIR in plain form. A presence flag is true only
// when its member was present and not empty.
struct QEL_DirRecord_s
{
    QEL_DirRecord_s();

    CBuffer aid;
    short aidPresent;
    // At most 31 octets of the label, zero-terminated.
    char label[32];
    short labelPresent;
    CBuffer path;
    short pathPresent;
    CBuffer ddoOid;
    short ddoOidPresent;
    CBuffer odfPath;
    short odfPathPresent;
    CBuffer ciaInfoPath;
    short ciaInfoPathPresent;
    CBuffer ddoAid;
    short ddoAidPresent;
};

// The applications of a card's EF.DIR, in file order, with one cursor
// shared by the walk and the lookups. The list owns its records.
class CDirRecordList
{
public:
    CDirRecordList();
    virtual ~CDirRecordList();

    // Parses the content unless it is given as a list of records (flag
    // true), which this class does not take apart. Always 0.
    virtual unsigned int InitFormP15List(unsigned char* content, unsigned int length, short isRecordList);

    // Appends one record per application found. A record that does not
    // decode is logged and skipped; a length form that cannot be read or a
    // record that runs past the content ends the walk, keeping what was
    // found. Always 0.
    unsigned int InitFormP15ListOutofTLV(unsigned char* content, unsigned int length);
    // One complete DIRRecord element; a new record owned by the caller, or null.
    QEL_DirRecord_s* parseP15Struct(unsigned char* element, unsigned int length, unsigned char unused);
    QEL_DirRecord_s* convertP15ToStruct(DIRRecord* record);

    // The first record whose label contains the name, letter case aside.
    QEL_DirRecord_s* findDirRec(CString name);
    // As findDirRec; without a match and with the fall-back, the first
    // record that has an AID.
    QEL_DirRecord_s* getDirRec(CString name, bool firstWithAid);
    QEL_DirRecord_s* findFirstDirRec();
    QEL_DirRecord_s* getAllDirRec();
    QEL_DirRecord_s* getNextDirRec();

    size_t size() const { return m_records.size(); }

private:
    CDirRecordList(const CDirRecordList&) = delete;
    CDirRecordList& operator=(const CDirRecordList&) = delete;

    typedef std::list<QEL_DirRecord_s*> RecordList;
    RecordList m_records;
    RecordList::iterator m_cursor;
};

#endif
