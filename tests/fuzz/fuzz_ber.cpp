// Schema-less BER decoder on arbitrary bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "P15Objects/BerDecoder.h"

namespace
{
// Walks what was decoded so every stored length is read back.
void walk(Elem* e, int depth);

// Calls walk on each element, which calls back here for sequences and sets, so the recursion goes
// as deep as the decoded nesting.
void walkList(Elist* l, int depth)
{
    for (; l != nullptr; l = l->tl)
        walk(&l->hd, depth + 1);
}

volatile unsigned char sink;

// The write to a volatile keeps the compiler from dropping the reads; a length of zero or less
// reads nothing.
void touch(const unsigned char* p, int n)
{
    for (int i = 0; i < n; i++)
        sink = p[i];
}

void walk(Elem* e, int depth)
{
    int i = 0;
    Bytes* b = nullptr;
    Bits* bits = nullptr;
    Ints* oid = nullptr;
    Elist* l = nullptr;
    char* s = nullptr;
    is_int(e, &i);
    // The Bytes obtained for a VInt is the caller's to free. Under any other tag it is only read
    // here, as the element's own fields are released by freevalfields after the walk.
    if (is_bigint(e, &b) && e->val.tag == VInt)
        freebytes(b);
    else if (b != nullptr)
        touch(b->data, b->len);
    if (is_bitstring(e, &bits))
        touch(bits->data, bits->len);
    if (is_octetstring(e, &b))
        touch(b->data, b->len);
    // The arcs are stored as ints, so the count is scaled to bytes: 6 arcs are 24 bytes with a
    // 4-byte int.
    if (is_oid(e, &oid))
        touch(reinterpret_cast<unsigned char*>(oid->data), oid->len * static_cast<int>(sizeof(int)));
    // strlen runs to the terminator, so a string stored without one is read past its end.
    if (is_string(e, &s) || is_time(e, &s))
        sink = static_cast<unsigned char>(strlen(s));
    if (is_seq(e, &l) || is_set(e, &l))
        walkList(l, depth);
    if (e->val.tag == VOther && e->val.u.otherval != nullptr)
        touch(e->val.u.otherval->data, e->val.u.otherval->len);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // First byte: which entry point; the copy is exact so ASan sees overruns.
    int mode = data[0] % 3;
    std::vector<unsigned char> in(data + 1, data + size);
    unsigned char* a = in.empty() ? nullptr : in.data();
    int n = static_cast<int>(in.size());
    if (mode == 0)
    {
        Elem e;
        if (decode(a, n, &e) == BER_OK)
        {
            walk(&e, 0);
            freevalfields(&e.val);
        }
    }
    else if (mode == 1)
    {
        Elist* l = nullptr;
        if (decode_seq(a, n, &l) == BER_OK)
        {
            walkList(l, 0);
            // Values are released first, while the nodes that hold them still exist; freeelist
            // then takes the nodes.
            for (Elist* p = l; p != nullptr; p = p->tl)
                freevalfields(&p->hd.val);
            freeelist(l);
        }
    }
    else if (n > 0)
    {
        // A value of a given kind, primitive or constructed.
        int kind = a[0] & 0x1F;
        // Laid out as a BER identifier byte: 0x30 gives kind 16, constructed, and 0x04 gives kind
        // 4, primitive. The value itself starts at the next byte and may be empty.
        int constr = (a[0] >> 5) & 1;
        Value v;
        if (decode_value(a + 1, n - 1, kind, constr, &v) == BER_OK)
            freevalfields(&v);
    }
    return 0;
}
