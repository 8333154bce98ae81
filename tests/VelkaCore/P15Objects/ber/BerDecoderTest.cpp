/*
 * Feeds hex-written encodings to the BER decoder and compares the return code, the decoded value
 * and the read cursor with what is expected. Most tests go through Decoded, which decodes in its
 * constructor and frees the value at the end of its scope; accessors such as is_int and is_seq
 * then pull the value out. An Elem or Value decoded without it is freed by hand with
 * freevalfields, after a successful decode only.
 */
#include "P15Objects/BerDecoder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace
{
// Takes hex digits in pairs and skips every other character, so the spaces are just for reading. A
// last digit without a partner is dropped.
std::vector<unsigned char> hex(const std::string& text)
{
    std::vector<unsigned char> out;
    int hi = -1;
    for (char c : text)
    {
        if (!isxdigit(static_cast<unsigned char>(c)))
            continue;
        int v = isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10);
        if (hi < 0)
        {
            hi = v;
        }
        else
        {
            out.push_back(static_cast<unsigned char>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

// Owns one decoded element for the length of a test.
struct Decoded
{
    Elem e{};
    int rc = -1;
    explicit Decoded(std::vector<unsigned char> der) : bytes(std::move(der))
    {
        rc = decode(bytes.data(), static_cast<int>(bytes.size()), &e);
    }
    ~Decoded()
    {
        // A failed decode leaves e as it was, so there is a value to free only on BER_OK. Do not
        // copy a Decoded: both copies would free the same value.
        if (rc == BER_OK)
            freevalfields(&e.val);
    }
    std::vector<unsigned char> bytes;
};

std::vector<unsigned char> toVector(const Bytes* b)
{
    // Null and a zero-length value both give an empty vector; check the pointer itself where the
    // difference matters.
    return b ? std::vector<unsigned char>(b->data, b->data + b->len) : std::vector<unsigned char>();
}

struct Row
{
    const char* der;
    int result;
    int kind; // checked when result is 0
};

class BerTable : public ::testing::TestWithParam<Row>
{
};

TEST_P(BerTable, ResultAndKind)
{
    const Row& row = GetParam();
    Decoded d(hex(row.der));
    EXPECT_EQ(d.rc, row.result) << row.der;
    if (row.result == BER_OK && d.rc == BER_OK)
    {
        EXPECT_EQ(d.e.val.tag, row.kind) << row.der;
    }
}

// Many rows sit on either side of a limit. A BIT STRING with 7 unused bits passes, one with 8
// fails. The length 80 00 00 00 is 2^31, past the range of int, and gives BER_ETOOBIG; 7F FF FF FF
// fits an int but runs past the data, so it gives BER_EVALLEN. The base-128 groups 8F FF FF FF 7F
// add up to 2^32 - 1, too big for an OID arc and for a tag number.
INSTANTIATE_TEST_SUITE_P(
    Elements, BerTable,
    ::testing::Values(
        Row{"02 01 FF", BER_OK, VInt}, Row{"02 00", BER_OK, VInt},
        Row{"02 05 00 80 00 00 00", BER_OK, VBigInt}, Row{"0A 01 03", BER_OK, VInt},
        Row{"22 00", BER_ECONSTR, 0}, Row{"01 01 00", BER_OK, VBool}, Row{"01 02 00 00", BER_EVALLEN, 0},
        Row{"21 01 00", BER_ECONSTR, 0}, Row{"05 00", BER_OK, VNull}, Row{"05 01 00", BER_EVALLEN, 0},
        Row{"00 00", BER_OK, VNull}, Row{"00 01 00", BER_EINVAL, 0}, Row{"03 01 00", BER_OK, VBitString},
        Row{"03 01 01", BER_EINVAL, 0}, Row{"03 00", BER_EINVAL, 0}, Row{"03 02 08 00", BER_EINVAL, 0},
        Row{"03 02 07 80", BER_OK, VBitString}, Row{"23 00", BER_EUNIMPL, 0},
        Row{"04 02 41 42", BER_OK, VOctets}, Row{"07 01 41", BER_OK, VOctets},
        Row{"06 03 2A 86 48", BER_OK, VObjId}, Row{"06 00", BER_EVALLEN, 0},
        Row{"06 02 2A 86", BER_EVALLEN, 0}, Row{"26 00", BER_ECONSTR, 0},
        Row{"06 06 2A 8F FF FF FF 7F", BER_ETOOBIG, 0}, Row{"09 01 00", BER_OK, VReal},
        Row{"0C 02 41 42", BER_OK, VOther}, Row{"1D 01 41", BER_OK, VOther},
        Row{"13 02 41 42", BER_OK, VString},
        Row{"17 0D 34 39 31 32 33 31 32 33 35 39 35 39 5A", BER_OK, VString},
        Row{"1E 02 00 41", BER_OK, VString}, Row{"30 00", BER_OK, VSeq}, Row{"31 03 02 01 01", BER_OK, VSet},
        Row{"10 00", BER_EPRIM, 0}, Row{"30 80 02 01 01", BER_OK, VSeq},
        Row{"A8 03 02 01 05", BER_OK, VOctets}, Row{"5F 20 01 41", BER_OK, VOctets},
        // Truncation and oversized lengths.
        Row{"30", BER_ESHORT, 0}, Row{"", BER_ESHORT, 0}, Row{"30 05 02 01 01", BER_EVALLEN, 0},
        Row{"30 81", BER_ESHORT, 0}, Row{"30 82 01", BER_ESHORT, 0},
        Row{"30 85 01 01 01 01 01", BER_ETOOBIG, 0}, Row{"30 84 80 00 00 00", BER_ETOOBIG, 0},
        Row{"30 84 7F FF FF FF 00", BER_EVALLEN, 0}, Row{"30 03 02 02 01 01", BER_EVALLEN, 0},
        Row{"1F 81", BER_ESHORT, 0}, Row{"1F 01", BER_ESHORT, 0}, Row{"1F 8F FF FF FF 7F 00", BER_ETOOBIG, 0},
        Row{"A0 02 01", BER_EVALLEN, 0}, Row{"24 06 04 01 41 02 01 01", BER_EINVAL, 0},
        Row{"24 03 04 02 41", BER_EVALLEN, 0}));

// Content is read as two's complement: FF 7F is -129, while the leading 00 in 00 80 keeps 128
// positive. Empty content gives 0, and the BOOLEAN content 05 is reported as 1.
TEST(BerDecoder, IntegerValues)
{
    struct
    {
        const char* der;
        int value;
    } cases[] = {{"02 01 FF", -1},
                 {"02 02 00 80", 128},
                 {"02 00", 0},
                 {"02 04 7F FF FF FF", 0x7FFFFFFF},
                 {"02 04 80 00 00 00", static_cast<int>(0x80000000u)},
                 {"02 02 FF 7F", -129},
                 {"01 01 05", 1}};
    for (const auto& c : cases)
    {
        Decoded d(hex(c.der));
        ASSERT_EQ(d.rc, BER_OK) << c.der;
        int v = 0;
        ASSERT_TRUE(is_int(&d.e, &v)) << c.der;
        EXPECT_EQ(v, c.value) << c.der;
    }
    // ENUMERATED and big integers are not "int".
    Decoded en(hex("0A 01 03"));
    int v = 0;
    EXPECT_FALSE(is_int(&en.e, &v));
    Decoded big(hex("02 05 00 80 00 00 00"));
    EXPECT_FALSE(is_int(&big.e, &v));
}

// is_bigint answers in two ways. For a VBigInt it hands out the pointer held in the element, which
// Decoded frees; for a small INTEGER it builds a new Bytes that the caller must free.
TEST(BerDecoder, BigIntegers)
{
    Decoded big(hex("02 05 00 80 00 00 00"));
    ASSERT_EQ(big.rc, BER_OK);
    Bytes* b = nullptr;
    ASSERT_TRUE(is_bigint(&big.e, &b));
    EXPECT_EQ(toVector(b), hex("00 80 00 00 00")); // the element's own octets, sign byte kept
    EXPECT_EQ(b, big.e.val.u.bigintval);

    // Small values are rebuilt without leading sign octets, so 00 FF (255) comes back as FF. The
    // content FF (-1) gives the same octet, so the result does not carry the sign.
    struct
    {
        const char* der;
        const char* bytes;
    } small[] = {{"02 02 01 2C", "01 2C"},
                 {"02 01 05", "05"},
                 {"02 03 01 00 00", "01 00 00"},
                 {"02 04 01 00 00 00", "01 00 00 00"},
                 {"02 01 FF", "FF"},
                 {"02 02 00 FF", "FF"}};
    for (const auto& c : small)
    {
        Decoded d(hex(c.der));
        ASSERT_EQ(d.rc, BER_OK);
        Bytes* out = nullptr;
        ASSERT_TRUE(is_bigint(&d.e, &out)) << c.der;
        EXPECT_EQ(toVector(out), hex(c.bytes)) << c.der;
        freebytes(out); // rebuilt for the caller
    }
    Decoded oct(hex("04 01 05"));
    Bytes* out = nullptr;
    EXPECT_FALSE(is_bigint(&oct.e, &out));
}

TEST(BerDecoder, StringsTimesAndOctets)
{
    Decoded printable(hex("13 02 41 42"));
    char* s = nullptr;
    ASSERT_TRUE(is_string(&printable.e, &s));
    EXPECT_STREQ(s, "AB");
    EXPECT_FALSE(is_time(&printable.e, &s));

    Decoded utf8(hex("0C 02 41 42"));
    EXPECT_FALSE(is_string(&utf8.e, &s));
    EXPECT_EQ(toVector(utf8.e.val.u.otherval), hex("41 42"));

    Decoded utc(hex("17 0D 34 39 31 32 33 31 32 33 35 39 35 39 5A"));
    EXPECT_FALSE(is_string(&utc.e, &s));
    ASSERT_TRUE(is_time(&utc.e, &s));
    EXPECT_STREQ(s, "491231235959Z");

    // A8 is 10 1 01000 in binary: context class, constructed, number 8. The tag does not tell the
    // type inside, so the content stays raw octets and is not decoded as an INTEGER.
    Decoded tagged(hex("A8 03 02 01 05"));
    ASSERT_EQ(tagged.rc, BER_OK);
    EXPECT_EQ(tagged.e.tag.klass, BER_CONTEXT);
    EXPECT_EQ(tagged.e.tag.num, 8);
    EXPECT_EQ(toVector(tagged.e.val.u.octetsval), hex("02 01 05"));
    Bytes* b = nullptr;
    EXPECT_FALSE(is_octetstring(&tagged.e, &b)); // not universal

    Decoded pieces(hex("24 08 04 02 41 42 04 02 43 44"));
    ASSERT_EQ(pieces.rc, BER_OK);
    ASSERT_TRUE(is_octetstring(&pieces.e, &b));
    EXPECT_EQ(toVector(b), hex("41 42 43 44"));

    // The low five bits of 1F are all set, so the number follows in base 128: 81 gives 1 with more
    // to come, then 01 gives 1 * 128 + 1 = 129.
    Decoded highTag(hex("1F 81 01 01 41"));
    ASSERT_EQ(highTag.rc, BER_OK);
    EXPECT_EQ(highTag.e.tag.num, 129);
}

// The first content octet of a BIT STRING counts the unused bits and is not part of data, so 07 86
// 80 gives len 2. The first octet of an OID holds two arcs: 2A is 42 = 40 * 1 + 2, and 86 48 is 6
// * 128 + 72 = 840.
TEST(BerDecoder, BitStringsAndOids)
{
    Decoded empty(hex("03 01 00"));
    Bits* bits = nullptr;
    ASSERT_TRUE(is_bitstring(&empty.e, &bits));
    EXPECT_EQ(bits->len, 0);
    EXPECT_EQ(bits->unusedbits, 0);

    Decoded ku(hex("03 03 07 86 80"));
    ASSERT_TRUE(is_bitstring(&ku.e, &bits));
    EXPECT_EQ(bits->len, 2);
    EXPECT_EQ(bits->unusedbits, 7);
    EXPECT_EQ(bits->data[0], 0x86);

    Decoded oid(hex("06 03 2A 86 48"));
    Ints* arcs = nullptr;
    ASSERT_TRUE(is_oid(&oid.e, &arcs));
    int expected[] = {1, 2, 840};
    Ints* want = makeints(expected, 3);
    EXPECT_TRUE(ints_eq(arcs, want));
    freeints(want);

    Decoded cn(hex("06 03 55 04 03"));
    ASSERT_TRUE(is_oid(&cn.e, &arcs));
    ASSERT_EQ(arcs->len, 4);
    EXPECT_EQ(arcs->data[0], 2);
    EXPECT_EQ(arcs->data[3], 3);

    // 19 arcs after the split of the first fit; one more does not.
    std::string longOid = "06 13 2A";
    for (int i = 0; i < 18; i++)
        longOid += " 01";
    Decoded twenty(hex(longOid));
    ASSERT_EQ(twenty.rc, BER_OK);
    EXPECT_EQ(twenty.e.val.u.objidval->len, 20);
    // replace turns the length octet from 13 into 14 (20 octets) in longOid itself; with the added
    // 01 there are 21 arcs.
    Decoded tooMany(hex(longOid.replace(3, 2, "14") + " 01"));
    EXPECT_EQ(tooMany.rc, BER_EVALLEN);
}

TEST(BerDecoder, SequencesKeepOrderAndCursor)
{
    // A PKCS#8-shaped value: SEQUENCE { INTEGER 0, SEQUENCE { OID, NULL }, OCTET STRING { SEQUENCE { ... } }
    // }
    Decoded outer(hex("30 16 02 01 00 30 07 06 03 2A 86 48 05 00 04 08 30 06 02 01 00 02 01 07"));
    ASSERT_EQ(outer.rc, BER_OK);
    Elist* list = nullptr;
    ASSERT_TRUE(is_seq(&outer.e, &list));
    ASSERT_EQ(elistlen(list), 3);
    int v = -1;
    EXPECT_TRUE(is_int(&list->hd, &v));
    EXPECT_EQ(v, 0);
    Elist* algo = nullptr;
    ASSERT_TRUE(is_seq(&list->tl->hd, &algo));
    EXPECT_EQ(elistlen(algo), 2);
    EXPECT_EQ(algo->tl->hd.val.tag, VNull);
    Bytes* inner = nullptr;
    ASSERT_TRUE(is_octetstring(&list->tl->tl->hd, &inner));

    Elem key;
    // The content of the OCTET STRING is BER again, which the first decode leaves closed. These
    // octets belong to outer, so outer must still be alive.
    ASSERT_EQ(decode(inner->data, inner->len, &key), BER_OK);
    Elist* fields = nullptr;
    ASSERT_TRUE(is_seq(&key, &fields));
    ASSERT_EQ(elistlen(fields), 2);
    EXPECT_TRUE(is_int(&fields->tl->hd, &v));
    EXPECT_EQ(v, 7);
    Elist* set = nullptr;
    EXPECT_FALSE(is_set(&key, &set));
    freevalfields(&key.val);

    // Indefinite length is read as empty; the cursor stops right after the header.
    std::vector<unsigned char> indef = hex("30 80 02 01 01 00 00");
    unsigned char* p = indef.data();
    Elem e;
    ASSERT_EQ(ber_decode(&p, indef.data() + indef.size(), &e), BER_OK);
    EXPECT_EQ(p, indef.data() + 2);
    EXPECT_EQ(e.val.u.seqval, nullptr);
    freevalfields(&e.val);

    // Trailing octets after an element are ignored by decode.
    Decoded trailing(hex("02 01 05 FF FF"));
    EXPECT_EQ(trailing.rc, BER_OK);
}

// The first INTEGER is good, then 02 05 01 claims five octets where one is left. The decoder gives
// up with one element already read and must still leave p and e as the caller had them.
TEST(BerDecoder, FailedDecodeLeavesElementUntouched)
{
    std::vector<unsigned char> bad = hex("30 06 02 01 01 02 05 01");
    Elem e;
    e.tag.klass = 0x55;
    e.tag.num = 0x55;
    e.val.tag = 0x55;
    unsigned char* p = bad.data();
    EXPECT_EQ(ber_decode(&p, bad.data() + bad.size(), &e), BER_EVALLEN);
    EXPECT_EQ(p, bad.data());
    EXPECT_EQ(e.tag.klass, 0x55);
    EXPECT_EQ(e.val.tag, 0x55);

    // Unlike ber_decode, decode_seq sets its output to null on failure. The cast just supplies a
    // non-null start value, which is never followed.
    Elist* list = reinterpret_cast<Elist*>(&e);
    EXPECT_NE(decode_seq(bad.data(), static_cast<int>(bad.size()), &list), BER_OK);
    EXPECT_EQ(list, nullptr);
    // With no end-of-contents element, decode_seq always runs into the end of the data.
    std::vector<unsigned char> good = hex("02 01 01 02 01 02");
    list = reinterpret_cast<Elist*>(&e);
    EXPECT_EQ(decode_seq(good.data(), static_cast<int>(good.size()), &list), BER_ESHORT);
    EXPECT_EQ(list, nullptr);
}

// SEQUENCEs (or constructed OCTET STRINGs) nested depth deep around an INTEGER.
std::vector<unsigned char> nested(int depth, unsigned char tag, unsigned char innerTag)
{
    // Wraps from the inside out, so the content length is known when each header is written.
    std::vector<unsigned char> der = {innerTag, 0x01, 0x07};
    for (int i = 0; i < depth; ++i)
    {
        size_t n = der.size();
        std::vector<unsigned char> header = {tag};
        if (n < 0x80)
        {
            header.push_back(static_cast<unsigned char>(n));
        }
        else if (n < 0x100)
        {
            header.insert(header.end(), {0x81, static_cast<unsigned char>(n)});
        }
        else
        {
            // Two length octets hold up to 65535; 16000 levels come to 63834 octets, so every
            // length still fits.
            header.insert(header.end(),
                          {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
        }
        der.insert(der.begin(), header.begin(), header.end());
    }
    return der;
}

// The limit counts the innermost element: 127 SEQUENCEs around an INTEGER make 128 levels and
// decode, while 128 around it make 129 and give BER_EUNIMPL.
TEST(BerDecoder, NestingBeyondAnyCardStructureIsRefusedNotRecursedInto)
{
    // A 64 KiB card file of nothing but headers once ran the decoder out of stack.
    Decoded deep(nested(16000, 0x30, 0x02));
    EXPECT_EQ(deep.rc, BER_EUNIMPL);
    Decoded deepOctets(nested(16000, 0x24, 0x04));
    EXPECT_EQ(deepOctets.rc, BER_EUNIMPL);

    Decoded fits(nested(127, 0x30, 0x02));
    ASSERT_EQ(fits.rc, BER_OK);
    Elem* e = &fits.e;
    Elist* list = nullptr;
    for (int i = 0; i < 127; ++i)
    {
        ASSERT_TRUE(is_seq(e, &list));
        e = &list->hd;
    }
    int v = 0;
    EXPECT_TRUE(is_int(e, &v));
    EXPECT_EQ(v, 7);
    EXPECT_EQ(Decoded(nested(128, 0x30, 0x02)).rc, BER_EUNIMPL);

    // The refusal leaves nothing behind for the next decode on the thread.
    EXPECT_EQ(Decoded(nested(127, 0x30, 0x02)).rc, BER_OK);
}

TEST(BerDecoder, DecodeValueAndPrimitives)
{
    std::vector<unsigned char> content = hex("2A 86 48");
    Value v;
    ASSERT_EQ(decode_value(content.data(), 3, BER_OBJECT_ID, 0, &v), BER_OK);
    EXPECT_EQ(v.tag, VObjId);
    EXPECT_EQ(v.u.objidval->data[2], 840);
    freevalfields(&v);

    std::vector<unsigned char> four = hex("80 00 00 01");
    unsigned char* p = four.data();
    int out = 0;
    // The fourth argument decides about a set top bit in four octets: with 1 the value is refused
    // as too big, with 0 the same bits are stored in the int.
    EXPECT_EQ(int_decode(&p, four.data() + 4, 4, 1, &out), BER_ETOOBIG);
    p = four.data();
    EXPECT_EQ(int_decode(&p, four.data() + 4, 4, 0, &out), BER_OK);
    EXPECT_EQ(out, static_cast<int>(0x80000001u));
    p = four.data();
    EXPECT_EQ(int_decode(&p, four.data() + 3, 4, 0, &out), BER_ESHORT);
}

// The inputs of catbytes are freed separately from its result, and two null inputs give an empty
// object, not null, which has to be freed as well.
TEST(BerDecoder, ConstructionHelpers)
{
    unsigned char ab[] = {0x41, 0x42};
    Bytes* a = makebytes(ab, 2);
    Bytes* zero = newbytes(3);
    Bytes* joined = catbytes(a, zero);
    EXPECT_EQ(toVector(joined), hex("41 42 00 00 00"));
    Bytes* none = catbytes(nullptr, nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->len, 0);
    freebytes(a);
    freebytes(zero);
    freebytes(joined);
    freebytes(none);
    freebytes(nullptr);

    Bits* bits = makebits(ab, 2, 3);
    EXPECT_EQ(bits->unusedbits, 3);
    freebits(bits);
    Bits* nb = newbits(4);
    EXPECT_EQ(nb->unusedbits, 0);
    EXPECT_EQ(nb->len, 4);
    freebits(nb);

    int one[] = {1, 2};
    Ints* x = makeints(one, 2);
    Ints* y = newints(2);
    EXPECT_FALSE(ints_eq(x, y));
    y->data[0] = 1;
    y->data[1] = 2;
    EXPECT_TRUE(ints_eq(x, y));
    freeints(x);
    freeints(y);

    Elem e{};
    e.val.tag = VNull;
    Elist* l = mkel(e, mkel(e, nullptr));
    EXPECT_EQ(elistlen(l), 2);
    EXPECT_EQ(elistlen(nullptr), 0);
    freeelist(l);

    char text[] = "abc";
    char* copy = estrdup(text);
    EXPECT_STREQ(copy, "abc");
    free(copy);
    EXPECT_EQ(estrdup(nullptr), nullptr);
    // The C standard lets malloc(0) return null; emalloc is held to a non-null result.
    void* m = emalloc(0);
    EXPECT_NE(m, nullptr);
    free(m);
}
} // namespace
