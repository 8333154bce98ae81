/*
 * Parses the content of EF.DIR, a run of 0x61 application records, and checks the resulting list
 * and its lookups. A record that does not decode is logged and skipped, whereas a length that
 * cannot be trusted ends the walk, because the start of the next record is then unknown. The list
 * also holds a current position: getAllDirRec returns the first record and getNextDirRec moves on
 * from there.
 */
#include "P15TestSupport.h"

#include "P15Objects/CDirRecordList.h"

namespace
{

// An empty label leaves out the 0x50 element altogether. Extra elements go last, after the label.
Bytes dirRecord(const Bytes& aid, const std::string& label, const Bytes& extra = Bytes())
{
    Bytes content = tlv(0x4F, aid);
    if (!label.empty())
        content = cat({content, tlv(0x50, text(label))});
    return tlv(0x61, cat({content, extra}));
}

const Bytes kAid = {0xA0, 0x00, 0x00, 0x00, 0x63};

struct ParsedList
{
    // Parses the stored copy rather than the argument. That copy is declared before the list and
    // so is destroyed after it.
    explicit ParsedList(Bytes content) : bytes(content)
    {
        list.InitFormP15List(bytes.data(), static_cast<unsigned int>(bytes.size()), 0);
    }
    Bytes bytes;
    CDirRecordList list;
};

} // namespace

TEST(DirRecords, OneRecordEndedByFiller)
{
    // The length 0x0A covers seven octets of AID element and three of label. The 00 that follows
    // is no record tag and ends the walk.
    ParsedList parsed(
        Bytes{0x61, 0x0A, 0x4F, 0x05, 0xA0, 0x00, 0x00, 0x00, 0x63, 0x50, 0x01, 0x41, 0x00, 0x00});
    ASSERT_EQ(1u, parsed.list.size());
    QEL_DirRecord_s* record = parsed.list.getAllDirRec();
    ASSERT_NE(nullptr, record);
    EXPECT_TRUE(record->aidPresent);
    EXPECT_EQ(kAid, bytesOf(record->aid));
    EXPECT_TRUE(record->labelPresent);
    EXPECT_STREQ("A", record->label);
    EXPECT_FALSE(record->pathPresent);
    EXPECT_FALSE(record->odfPathPresent);
    EXPECT_EQ(nullptr, parsed.list.getNextDirRec());
}

TEST(DirRecords, LongRecordLongLabelAndDiscretionaryData)
{
    // odfPath 3F00 5015 5031, ciaInfoPath [0] 5032, the DDO's own AID.
    Bytes ddo = tlv(0x73, cat({tlv(0x30, tlv(0x04, Bytes{0x3F, 0x00, 0x50, 0x15, 0x50, 0x31})),
                               tlv(0xA0, tlv(0x04, Bytes{0x50, 0x32})), tlv(0x4F, Bytes{0xE8, 0x28})}));
    std::string label(40, 'L');
    // 140 octets push the record past 127, so its length needs the long form that starts with
    // 0x81.
    Bytes padding = tlv(0x51, Bytes(140, 0x3F));
    Bytes record = dirRecord(kAid, label, cat({padding, ddo}));
    ASSERT_EQ(0x81, record[1]);
    ParsedList parsed(record);
    ASSERT_EQ(1u, parsed.list.size());
    QEL_DirRecord_s* r = parsed.list.getAllDirRec();
    // The label field keeps at most 31 characters, and the rest of the 40 is cut off without
    // failing the record.
    EXPECT_EQ(std::string(31, 'L'), std::string(r->label));
    EXPECT_TRUE(r->pathPresent);
    EXPECT_EQ(140, r->path.GetLength());
    EXPECT_TRUE(r->odfPathPresent);
    EXPECT_EQ((Bytes{0x3F, 0x00, 0x50, 0x15, 0x50, 0x31}), bytesOf(r->odfPath));
    EXPECT_TRUE(r->ciaInfoPathPresent);
    EXPECT_EQ((Bytes{0x50, 0x32}), bytesOf(r->ciaInfoPath));
    EXPECT_TRUE(r->ddoAidPresent);
    EXPECT_FALSE(r->ddoOidPresent);
}

TEST(DirRecords, CorruptRecordIsLoggedAndSkipped)
{
    CLogCapture log;
    // The second record's AID is an INTEGER, which no DIRRecord holds.
    Bytes corrupt = tlv(0x61, tlv(0x02, Bytes{0x01}));
    ParsedList parsed(cat({dirRecord(kAid, "First"), corrupt, dirRecord(kAid, "Third")}));
    ASSERT_EQ(2u, parsed.list.size());
    EXPECT_STREQ("First", parsed.list.getAllDirRec()->label);
    EXPECT_STREQ("Third", parsed.list.getNextDirRec()->label);
    // Elements are counted from 1, and skipped ones count too.
    EXPECT_NE(std::string::npos, log.text().find("Parsing EF.Dir Fails at element 2"));
    EXPECT_EQ(std::string::npos, log.text().find("element 1"));
}

TEST(DirRecords, WalkStopsAtUnreadableLengthsKeepingEarlierRecords)
{
    Bytes first = dirRecord(kAid, "First");
    // Each tail follows one good record, which must survive whatever stops the walk.
    const Bytes tails[] = {
        {0x61, 0x80, 0x4F, 0x00, 0x00, 0x00},                   // indefinite
        {0x61, 0x85, 0x00, 0x00, 0x00, 0x00, 0x05, 0x4F, 0x00}, // five length octets
        {0x61, 0xFF},                                           // no length octets held
        {0x61, 0x82, 0x01},                                     // length octets cut
        {0x61, 0x40, 0x4F, 0x05, 0xA0, 0x00},                   // value runs past the data
        {0x61},                                                 // tag alone
    };
    for (const Bytes& tail : tails)
    {
        ParsedList parsed(cat({first, tail}));
        EXPECT_EQ(1u, parsed.list.size());
        EXPECT_STREQ("First", parsed.list.getAllDirRec()->label);
    }
}

TEST(DirRecords, RecordListFormIsNotParsed)
{
    Bytes content = dirRecord(kAid, "A");
    CDirRecordList list;
    // The third argument selects the record list form. It is not an error: the call returns 0 and
    // the list stays empty.
    EXPECT_EQ(0u, list.InitFormP15List(content.data(), static_cast<unsigned int>(content.size()), 1));
    EXPECT_EQ(0u, list.size());
    EXPECT_EQ(nullptr, list.getAllDirRec());
}

TEST(DirRecords, Lookups)
{
    ParsedList parsed(cat({dirRecord(Bytes(), "Nameless AID"), dirRecord(kAid, ""),
                           dirRecord(Bytes{0xE8, 0x28, 0xBD}, "Default application"),
                           dirRecord(Bytes{0x01, 0x02}, "Qualified SIGNATURE")}));
    ASSERT_EQ(4u, parsed.list.size());

    // The search ignores case and matches inside the label, so "sign" finds "SIGNATURE".
    QEL_DirRecord_s* sign = parsed.list.findDirRec(CString("sign"));
    ASSERT_NE(nullptr, sign);
    EXPECT_STREQ("Qualified SIGNATURE", sign->label);
    // The search also moves the current position. The match is the fourth and last record, so
    // nothing follows it.
    EXPECT_EQ(nullptr, parsed.list.getNextDirRec());

    QEL_DirRecord_s* any = parsed.list.findDirRec(CString(""));
    ASSERT_NE(nullptr, any);
    EXPECT_STREQ("Nameless AID", any->label);

    EXPECT_EQ(nullptr, parsed.list.getDirRec(CString("absent"), false));
    // With true as second argument a failed search falls back to a default record. The first
    // record has an empty AID and is passed over, so the second one is returned.
    QEL_DirRecord_s* fallback = parsed.list.getDirRec(CString("absent"), true);
    ASSERT_NE(nullptr, fallback);
    EXPECT_EQ(kAid, bytesOf(fallback->aid));
    EXPECT_EQ(fallback, parsed.list.findFirstDirRec());
}
