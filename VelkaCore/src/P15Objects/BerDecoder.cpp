/*
 * Turns BER octets into a tree of Elem and Value records and supplies the typed readers,
 * constructors and release functions for that tree. ber_decode reads a tag and a length, then
 * passes the content to value_decode, which comes back to ber_decode through seq_decode or
 * octet_decode when values are nested. The decoders that take a cursor by address move it only on
 * success and report failure through a BER_ code. The sole state kept between calls is a nesting
 * counter, one per thread.
 */
#include "P15Objects/BerDecoder.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace
{
// The first encoded number fills two arcs, so up to 19 encoded numbers fit.
const int kMaxOidArcs = 20;
const int kMaxBitStringOctets = 268435455;
// Deeper nesting than any card structure uses is refused: each level costs
// stack in the decoder and in whoever walks or frees the result.
const int kMaxDepth = 128;

// Per thread, so decodes running in parallel do not count towards each other's limit.
thread_local int t_depth = 0;

// Counts in the constructor and destructor, so each early return from ber_decode still lowers the
// depth.
struct DepthGuard
{
    DepthGuard() { ++t_depth; }
    ~DepthGuard() { --t_depth; }
    // The outermost element counts as 1, so level 128 is accepted and level 129 refused.
    bool tooDeep() const { return t_depth > kMaxDepth; }
};

void* allocZeroed(size_t n)
{
    // Asking for at least one byte means a null result can only be a failed allocation.
    return calloc(n > 0 ? n : 1, 1);
}

void freeList(Elist* el)
{
    // Values go first, because the cells that lead to them are freed right after. Nested lists
    // come back here through freevalfields.
    for (Elist* l = el; l != nullptr; l = l->tl)
        freevalfields(&l->hd.val);
    freeelist(el);
}

Elist* reverseList(Elist* el)
{
    // mkel adds at the front, so a list built while reading 1, 2, 3 stands as 3, 2, 1. Relinking
    // the cells in place restores the input order without allocating.
    Elist* out = nullptr;
    while (el != nullptr)
    {
        Elist* next = el->tl;
        el->tl = out;
        out = el;
        el = next;
    }
    return out;
}

bool isUniversal(Elem* pe, int num)
{
    return pe != nullptr && pe->tag.klass == BER_UNIVERSAL && pe->tag.num == num;
}

// A zero-filled record of len items (never smaller than the bare struct),
// holding a copy of buf when one is given.
template <typename Record, typename Item> Record* makeRecord(const Item* buf, int len)
{
    if (len < 0)
        len = 0;
    size_t payload = static_cast<size_t>(len) * sizeof(Item);
    // The items sit in the same block as the header, starting at data, so one free releases the
    // whole record.
    size_t size = offsetof(Record, data) + payload;
    if (size < sizeof(Record))
        size = sizeof(Record);
    Record* r = static_cast<Record*>(allocZeroed(size));
    if (r == nullptr)
        return nullptr;
    r->len = len;
    if (buf != nullptr && len > 0)
        memcpy(r->data, buf, payload);
    return r;
}
} // namespace

int decode(unsigned char* a, int alen, Elem* pelem)
{
    if (a == nullptr || alen < 0)
        return BER_ESHORT;
    // The local cursor is dropped afterwards, so octets following the first element are ignored
    // without an error.
    unsigned char* p = a;
    return ber_decode(&p, a + alen, pelem);
}

int decode_value(unsigned char* a, int alen, int kind, int isconstr, Value* pval)
{
    if (a == nullptr || alen < 0)
        return BER_ESHORT;
    unsigned char* p = a;
    // The buffer holds content only, with no tag or length in front. The caller names the type
    // through kind, which suits the raw octets ber_decode keeps for tagged values.
    return value_decode(&p, a + alen, alen, kind, isconstr, pval);
}

int decode_seq(unsigned char* a, int alen, Elist** pelist)
{
    *pelist = nullptr;
    if (a == nullptr || alen < 0)
        return BER_ESHORT;
    unsigned char* p = a;
    unsigned char* pend = a + alen;
    Elist* list = nullptr;
    int err;
    for (;;)
    {
        Elem e;
        err = ber_decode(&p, pend, &e);
        if (err != BER_OK)
            break;
        if (e.val.tag == VEOC)
            break;
        list = mkel(e, list);
    }
    if (err != BER_OK)
    {
        // Elements read before the failure are released, and the caller's list stays null.
        freeList(list);
        return err;
    }
    *pelist = reverseList(list);
    return BER_OK;
}

int ber_decode(unsigned char** pp, unsigned char* pend, Elem* pelem)
{
    DepthGuard depth;
    if (depth.tooDeep())
        return BER_EUNIMPL;
    unsigned char* p = *pp;
    // The shortest element is a tag octet and a length octet, such as 05 00 for NULL.
    if (pend - p < 2)
        return BER_ESHORT;

    Tag tag;
    int isconstr = 0;
    int err = tag_decode(&p, pend, &tag, &isconstr);
    if (err != BER_OK)
        return err;
    int length = 0;
    err = length_decode(&p, pend, &length);
    if (err != BER_OK)
        return err;

    Value val;
    memset(&val, 0, sizeof(val));
    // Only a universal tag number tells the type; in the other classes its meaning depends on the
    // surrounding structure.
    if (tag.klass == BER_UNIVERSAL)
    {
        err = value_decode(&p, pend, length, tag.num, isconstr, &val);
    }
    else
    {
        // Tagged values are kept as raw octets; callers decode them again.
        val.tag = VOctets;
        // Passing 0 for isconstr copies even constructed content untouched, inner tags and lengths
        // included.
        err = octet_decode(&p, pend, length, 0, &val.u.octetsval);
    }
    if (err != BER_OK)
        return err;

    // Written only now, so a failed decode leaves the caller's element and cursor as they were.
    pelem->tag = tag;
    pelem->val = val;
    *pp = p;
    return BER_OK;
}

int value_decode(unsigned char** pp, unsigned char* pend, int length, int kind, int isconstr, Value* pval)
{
    unsigned char* p = *pp;
    // Comparing with the octets left, rather than adding length to p first, avoids forming a
    // pointer beyond the buffer.
    if (length < 0 || length > pend - p)
        return BER_EVALLEN;
    unsigned char* vend = p + length;

    Value val;
    // Zeroed pointers let the cleanup at the end run even when a case fails before allocating
    // anything.
    memset(&val, 0, sizeof(val));
    int err = BER_OK;

    switch (kind)
    {
    case BER_EOC:
        if (length != 0)
            err = BER_EINVAL;
        else
            val.tag = VNull;
        break;

    case BER_BOOLEAN:
        if (isconstr)
            err = BER_ECONSTR;
        else if (length != 1)
            err = BER_EVALLEN;
        else
        {
            val.tag = VBool;
            // Any nonzero octet counts as true and is stored as 1.
            val.u.boolval = (p[0] != 0) ? 1 : 0;
        }
        break;

    case BER_INTEGER:
    case BER_ENUMERATED:
        // Up to four octets become a signed int, so content 01 00 gives 256. Longer content keeps
        // its octets unchanged: 00 80 00 00 00 is stored as a five-octet VBigInt.
        if (isconstr)
            err = BER_ECONSTR;
        else if (length <= 4)
        {
            unsigned char* q = p;
            val.tag = VInt;
            err = int_decode(&q, vend, length, 0, &val.u.intval);
        }
        else
        {
            val.tag = VBigInt;
            val.u.bigintval = makebytes(p, length);
        }
        break;

    // The first content octet counts the unused bits at the end of the last octet: 04 F0 is one
    // data octet with 4 bits unused. A lone first octet means no data, so it has to be 0.
    case BER_BIT_STRING:
        if (isconstr)
            err = BER_EUNIMPL;
        else if (length == 0)
            err = BER_EINVAL;
        else if (length == 1)
        {
            if (p[0] != 0)
                err = BER_EINVAL;
            else
            {
                val.tag = VBitString;
                val.u.bitstringval = makebits(nullptr, 0, 0);
            }
        }
        else if (p[0] > 7)
            err = BER_EINVAL;
        else if (length - 1 > kMaxBitStringOctets)
            err = BER_ETOOBIG;
        else
        {
            val.tag = VBitString;
            val.u.bitstringval = makebits(p + 1, length - 1, p[0]);
        }
        break;

    case BER_OCTET_STRING:
    case BER_OBJECT_DESCRIPTOR:
    {
        // A copy of the cursor is advanced, since the shared exit sets *pp to vend.
        unsigned char* q = p;
        val.tag = VOctets;
        err = octet_decode(&q, pend, length, isconstr, &val.u.octetsval);
        break;
    }

    case BER_NULL:
        if (isconstr)
            err = BER_ECONSTR;
        else if (length != 0)
            err = BER_EVALLEN;
        else
            val.tag = VNull;
        break;

    case BER_OBJECT_ID:
        if (isconstr)
            err = BER_ECONSTR;
        else if (length == 0)
            err = BER_EVALLEN;
        else
        {
            int arcs[kMaxOidArcs];
            int n = 0;
            unsigned char* q = p;
            while (q < vend && n < kMaxOidArcs)
            {
                int v = 0;
                err = uint7_decode(&q, vend, &v);
                if (err != BER_OK)
                    break;
                // The first number carries two arcs, split by 40: 2A is 42 and gives 1 and 2.
                if (n == 0)
                {
                    arcs[0] = v / 40;
                    arcs[1] = v % 40;
                    n = 2;
                }
                else
                {
                    arcs[n++] = v;
                }
            }
            // An arc cut off by the end of the value is a length fault.
            if (err == BER_ESHORT)
                err = BER_EVALLEN;
            // Octets left over without an error mean the arc array filled up before the value
            // ended.
            if (err == BER_OK && q != vend)
                err = BER_EVALLEN;
            if (err == BER_OK)
            {
                val.tag = VObjId;
                val.u.objidval = makeints(arcs, n);
            }
        }
        break;

    case BER_REAL:
        if (isconstr)
            err = BER_ECONSTR;
        else
        {
            // The octets are kept as they stand; no floating-point number is computed.
            val.tag = VReal;
            val.u.realval = makebytes(p, length);
        }
        break;

    case BER_SEQUENCE:
    case BER_SET:
    {
        if (!isconstr)
        {
            err = BER_EPRIM;
            break;
        }
        unsigned char* q = p;
        Elist* list = nullptr;
        err = seq_decode(&q, pend, length, isconstr, &list);
        if (err == BER_OK)
        {
            // Sets are stored through seqval as well, while is_set reads setval, so these two
            // members must keep sharing storage and type.
            val.tag = (kind == BER_SEQUENCE) ? VSeq : VSet;
            val.u.seqval = list;
        }
        break;
    }

    // These string and time types become zero-terminated text. Tag 29 is left out and takes the
    // default branch.
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 30:
    {
        unsigned char* q = p;
        Bytes* b = nullptr;
        err = octet_decode(&q, pend, length, isconstr, &b);
        if (err == BER_OK)
        {
            int n = (b != nullptr) ? b->len : 0;
            // The extra byte stays zero and ends the string. The length itself is not stored, so a
            // zero octet inside the content ends the text early for C string functions.
            char* s = static_cast<char*>(allocZeroed(static_cast<size_t>(n) + 1));
            if (s != nullptr && n > 0)
                memcpy(s, b->data, n);
            val.tag = VString;
            val.u.stringval = s;
        }
        // The octets were only an intermediate copy; on a decoding error the pointer is null and
        // freeing it does nothing.
        freebytes(b);
        break;
    }

    default:
    {
        // A universal type without a case of its own, such as UTF8String with tag 12, is kept as
        // raw octets.
        unsigned char* q = p;
        val.tag = VOther;
        err = octet_decode(&q, pend, length, isconstr, &val.u.otherval);
        break;
    }
    }

    if (err != BER_OK)
    {
        freevalfields(&val);
        return err;
    }
    *pval = val;
    *pp = vend;
    return BER_OK;
}

int seq_decode(unsigned char** pp, unsigned char* pend, int length, int isconstr, Elist** pelist)
{
    (void)isconstr; // checked by the caller
    *pelist = nullptr;
    unsigned char* p = *pp;
    if (length < 0 || length > pend - p)
        return BER_EVALLEN;
    unsigned char* vend = p + length;

    Elist* list = nullptr;
    int err = BER_OK;
    while (p < vend)
    {
        Elem e;
        // Children are limited by pend, not by vend, so one of them may run past the end of this
        // sequence.
        err = ber_decode(&p, pend, &e);
        if (err != BER_OK)
            break;
        list = mkel(e, list);
        if (e.val.tag == VEOC)
        {
            err = BER_EINVAL;
            break;
        }
    }
    // Catches that overrun: if the content is 4 octets and its child takes 5, p has passed vend
    // and the whole sequence is refused.
    if (err == BER_OK && p != vend)
        err = BER_EVALLEN;
    if (err != BER_OK)
    {
        freeList(list);
        return err;
    }
    *pelist = reverseList(list);
    *pp = p;
    return BER_OK;
}

int octet_decode(unsigned char** pp, unsigned char* pend, int length, int isconstr, Bytes** pbytes)
{
    *pbytes = nullptr;
    unsigned char* p = *pp;
    if (length < 0 || length > pend - p)
        return BER_EVALLEN;
    unsigned char* vend = p + length;

    // Primitive content is copied in one go, and empty content still gives a record with len 0.
    if (!isconstr)
    {
        *pbytes = makebytes(p, length);
        *pp = vend;
        return BER_OK;
    }

    // Constructed form: a series of primitive pieces, concatenated.
    Bytes* ans = newbytes(0);
    int err = BER_OK;
    while (p < vend)
    {
        Elem e;
        err = ber_decode(&p, pend, &e);
        if (err != BER_OK)
            break;
        if (e.val.tag != VOctets)
        {
            freevalfields(&e.val);
            err = BER_EINVAL;
            break;
        }
        // Joining copies both inputs, so the piece and the previous total can be freed afterwards.
        // The pieces 04 02 AA BB and 04 01 CC give AA BB CC.
        Bytes* joined = catbytes(ans, e.val.u.octetsval);
        freevalfields(&e.val);
        freebytes(ans);
        ans = joined;
    }
    // As in seq_decode, a piece that reaches beyond the content is detected here.
    if (err == BER_OK && p != vend)
        err = BER_EVALLEN;
    if (err != BER_OK)
    {
        freebytes(ans);
        return err;
    }
    *pbytes = ans;
    *pp = p;
    return BER_OK;
}

int tag_decode(unsigned char** pp, unsigned char* pend, Tag* ptag, int* pisconstr)
{
    unsigned char* p = *pp;
    if (p >= pend)
        return BER_ESHORT;
    int v = *p++;
    // The class bits stay in place rather than being shifted down, so klass must be compared with
    // masked values. For example, A3 gives klass 0x80, constructed, number 3.
    ptag->klass = v & 0xC0;
    *pisconstr = (v & 0x20) ? 1 : 0;
    int num = v & 0x1F;
    // All five low bits set announce that the number follows in 7-bit groups: 7F 49 is number 73.
    if (num == 31)
    {
        int err = uint7_decode(&p, pend, &num);
        if (err != BER_OK)
            return err;
        // A length octet has to follow the tag, so ending here is already too short.
        if (p >= pend)
            return BER_ESHORT;
    }
    ptag->num = num;
    *pp = p;
    return BER_OK;
}

int length_decode(unsigned char** pp, unsigned char* pend, int* plength)
{
    unsigned char* p = *pp;
    if (p >= pend)
        return BER_ESHORT;
    int v = *p++;
    int length = 0;
    if (v < 0x80)
    {
        length = v;
    }
    else if (v == 0x80)
    {
        // Indefinite length is read as an empty value.
        length = 0;
    }
    else
    {
        // The low seven bits count the length octets that follow: 82 01 00 means two octets and a
        // length of 256.
        int n = v & 0x7F;
        if (n > 4)
            return BER_ETOOBIG;
        if (pend - p < n)
            return BER_ESHORT;
        // Read as unsigned, so a four-octet length with its top bit set is refused instead of
        // turning negative.
        int err = int_decode(&p, pend, n, 1, &length);
        if (err != BER_OK)
            return err;
    }
    *plength = length;
    *pp = p;
    return BER_OK;
}

int uint7_decode(unsigned char** pp, unsigned char* pend, int* pint)
{
    unsigned char* p = *pp;
    unsigned int num = 0;
    bool more = true;
    while (more && p < pend)
    {
        unsigned int v = *p++;
        // Checked before the shift: with the top eight bits clear, the next value is at most
        // 0x7FFFFFFF and still fits a positive int.
        if (num & 0xFF000000u)
            return BER_ETOOBIG;
        // Each octet adds seven bits, and its high bit says whether more follow: 86 48 gives 6 *
        // 128 + 72 = 840.
        num = (num << 7) | (v & 0x7F);
        more = (v & 0x80) != 0;
    }
    // The input ended within a number, or there was none to begin with.
    if (more)
        return BER_ESHORT;
    *pint = static_cast<int>(num);
    *pp = p;
    return BER_OK;
}

int int_decode(unsigned char** pp, unsigned char* pend, int count, int unsgned, int* pint)
{
    unsigned char* p = *pp;
    if (count < 0 || count > 4)
        return BER_ETOOBIG;
    if (pend - p < count)
        return BER_ESHORT;
    if (count == 4 && unsgned && (p[0] & 0x80))
        return BER_ETOOBIG;
    unsigned int num = 0;
    // Starting from all ones extends the sign, so a single octet 80 becomes -128 and FF becomes
    // -1. With a count of 0 the result is 0.
    if (count > 0 && !unsgned && (p[0] & 0x80))
        num = 0xFFFFFFFFu;
    for (int i = 0; i < count; i++)
        num = (num << 8) | *p++;
    *pint = static_cast<int>(num);
    *pp = p;
    return BER_OK;
}

int is_int(Elem* pe, int* pint)
{
    if (pe == nullptr || pe->tag.klass != BER_UNIVERSAL)
        return 0;
    if (pe->tag.num == BER_INTEGER && pe->val.tag == VInt)
    {
        *pint = pe->val.u.intval;
        return 1;
    }
    // Booleans are accepted too and yield 0 or 1. An integer too long for VInt is not; is_bigint
    // handles that one.
    if (pe->tag.num == BER_BOOLEAN && pe->val.tag == VBool)
    {
        *pint = pe->val.u.boolval;
        return 1;
    }
    return 0;
}

int is_bigint(Elem* pe, Bytes** pbigint)
{
    if (!isUniversal(pe, BER_INTEGER))
        return 0;
    // Here the caller gets the element's own record, while the VInt path below allocates a new one
    // that the element does not own. The two therefore differ in who frees the result.
    if (pe->val.tag == VBigInt)
    {
        *pbigint = pe->val.u.bigintval;
        return 1;
    }
    if (pe->val.tag != VInt)
        return 0;
    int v = pe->val.u.intval;
    unsigned int u = static_cast<unsigned int>(v);
    int n;
    if (v < 0 || u < 0x100u)
        n = 1;
    else if (u < 0x10000u)
        n = 2;
    else if (u < 0x1000000u)
        n = 3;
    else
        n = 4;
    Bytes* b = newbytes(n);
    if (b != nullptr)
    {
        // Writes the most significant octet first: 256 has n = 2 and gives 01 00.
        for (int i = 0; i < n; i++)
            b->data[i] = static_cast<unsigned char>(u >> (8 * (n - 1 - i)));
    }
    *pbigint = b;
    return 1;
}

int is_bitstring(Elem* pe, Bits** pbits)
{
    if (!isUniversal(pe, BER_BIT_STRING) || pe->val.tag != VBitString)
        return 0;
    *pbits = pe->val.u.bitstringval;
    return 1;
}

int is_octetstring(Elem* pe, Bytes** poctets)
{
    if (!isUniversal(pe, BER_OCTET_STRING) || pe->val.tag != VOctets)
        return 0;
    *poctets = pe->val.u.octetsval;
    return 1;
}

int is_oid(Elem* pe, Ints** poid)
{
    if (!isUniversal(pe, BER_OBJECT_ID) || pe->val.tag != VObjId)
        return 0;
    *poid = pe->val.u.objidval;
    return 1;
}

int is_seq(Elem* pe, Elist** pseq)
{
    if (!isUniversal(pe, BER_SEQUENCE) || pe->val.tag != VSeq)
        return 0;
    *pseq = pe->val.u.seqval;
    return 1;
}

int is_set(Elem* pe, Elist** pset)
{
    if (!isUniversal(pe, BER_SET) || pe->val.tag != VSet)
        return 0;
    *pset = pe->val.u.setval;
    return 1;
}

int is_string(Elem* pe, char** pstring)
{
    if (pe == nullptr || pe->tag.klass != BER_UNIVERSAL || pe->val.tag != VString)
        return 0;
    int n = pe->tag.num;
    // The time types lie inside this range and also use VString; they are turned away here and
    // left to is_time.
    if (n < BER_NUMERIC_STRING || n > BER_BMP_STRING || n == BER_UTC_TIME || n == BER_GENERALIZED_TIME ||
        n == BER_CHARACTER_STRING)
        return 0;
    *pstring = pe->val.u.stringval;
    return 1;
}

int is_time(Elem* pe, char** ptime)
{
    if (pe == nullptr || pe->tag.klass != BER_UNIVERSAL || pe->val.tag != VString)
        return 0;
    if (pe->tag.num != BER_UTC_TIME && pe->tag.num != BER_GENERALIZED_TIME)
        return 0;
    *ptime = pe->val.u.stringval;
    return 1;
}

void* emalloc(int n)
{
    // Zero and negative sizes still give one zeroed byte.
    return allocZeroed(n > 0 ? static_cast<size_t>(n) : 1);
}

char* estrdup(char* s)
{
    if (s == nullptr)
        return nullptr;
    size_t n = strlen(s);
    // The zeroed extra byte serves as the terminator, so only the n characters are copied.
    char* d = static_cast<char*>(allocZeroed(n + 1));
    if (d != nullptr)
        memcpy(d, s, n);
    return d;
}

Bytes* makebytes(unsigned char* buf, int len)
{
    return makeRecord<Bytes>(buf, len);
}

Bytes* newbytes(int len)
{
    // With no source buffer the record keeps its length but its data stays zero.
    return makebytes(nullptr, len);
}

Bytes* catbytes(Bytes* b1, Bytes* b2)
{
    // A null record counts as empty. Neither input is changed or freed.
    int n1 = (b1 != nullptr) ? b1->len : 0;
    int n2 = (b2 != nullptr) ? b2->len : 0;
    Bytes* b = newbytes(n1 + n2);
    if (b == nullptr)
        return nullptr;
    if (n1 > 0)
        memcpy(b->data, b1->data, n1);
    if (n2 > 0)
        memcpy(b->data + n1, b2->data, n2);
    return b;
}

Ints* makeints(int* buf, int len)
{
    return makeRecord<Ints>(buf, len);
}

Ints* newints(int len)
{
    return makeints(nullptr, len);
}

Bits* makebits(unsigned char* buf, int len, int unusedbits)
{
    Bits* b = makeRecord<Bits>(buf, len);
    // No range check here; value_decode admits only 0 to 7 before calling.
    if (b != nullptr)
        b->unusedbits = unusedbits;
    return b;
}

Bits* newbits(int len)
{
    return makebits(nullptr, len, 0);
}

Elist* mkel(Elem e, Elist* tail)
{
    Elist* el = static_cast<Elist*>(allocZeroed(sizeof(Elist)));
    if (el == nullptr)
        return tail;
    // The element is copied by value, but its pointers are shared, so from here on the list is
    // what releases them.
    el->hd = e;
    el->tl = tail;
    return el;
}

int elistlen(Elist* el)
{
    int n = 0;
    for (; el != nullptr; el = el->tl)
        n++;
    return n;
}

int ints_eq(Ints* a, Ints* b)
{
    // Null equals nothing, not even another null.
    if (a == nullptr || b == nullptr)
        return 0;
    if (a->len != b->len)
        return 0;
    for (int i = 0; i < a->len; i++)
        if (a->data[i] != b->data[i])
            return 0;
    return 1;
}

void freebytes(Bytes* b)
{
    free(b);
}

void freeints(Ints* b)
{
    free(b);
}

void freebits(Bits* b)
{
    free(b);
}

void freeelist(Elist* el)
{
    // Frees the cells alone and leaves the values they point to; freeList releases both.
    while (el != nullptr)
    {
        Elist* next = el->tl;
        free(el);
        el = next;
    }
}

void freevalfields(Value* v)
{
    if (v == nullptr)
        return;
    switch (v->tag)
    {
    case VOctets:
    case VBigInt:
    case VReal:
    case VOther:
        // These four kinds all hold a Bytes record and are released through octetsval, which
        // relies on their members sharing storage.
        freebytes(v->u.octetsval);
        // Clearing the pointer makes a second call on the same value harmless.
        v->u.octetsval = nullptr;
        break;
    case VBitString:
        freebits(v->u.bitstringval);
        v->u.bitstringval = nullptr;
        break;
    case VObjId:
        freeints(v->u.objidval);
        v->u.objidval = nullptr;
        break;
    case VString:
        free(v->u.stringval);
        v->u.stringval = nullptr;
        break;
    case VSeq:
    case VSet:
        // Recurses once per nesting level, which kMaxDepth limits for decoded trees.
        freeList(v->u.seqval);
        v->u.seqval = nullptr;
        break;
    // The remaining kinds, such as VInt, VBool and VNull, hold no allocated memory.
    default:
        break;
    }
}
