#ifndef VELKA_P15OBJECTS_BERDECODER_H
#define VELKA_P15OBJECTS_BERDECODER_H

// A small schema-less BER decoder: every element becomes a tag and a value of
// one of a fixed set of kinds. Records live on the C heap; release what you
// receive with the free functions below.

struct Elist;

// Tag classes (the two high bits of the identifier octet).
enum BerClass
{
    BER_UNIVERSAL = 0x00,
    BER_APPLICATION = 0x40,
    BER_CONTEXT = 0x80,
    BER_PRIVATE = 0xC0
};

// Universal tag numbers the decoder treats specially.
enum BerUniversal
{
    BER_EOC = 0,
    BER_BOOLEAN = 1,
    BER_INTEGER = 2,
    BER_BIT_STRING = 3,
    BER_OCTET_STRING = 4,
    BER_NULL = 5,
    BER_OBJECT_ID = 6,
    BER_OBJECT_DESCRIPTOR = 7,
    BER_EXTERNAL = 8,
    BER_REAL = 9,
    BER_ENUMERATED = 10,
    BER_EMBEDDED_PDV = 11,
    BER_UTF8_STRING = 12,
    BER_SEQUENCE = 16,
    BER_SET = 17,
    BER_NUMERIC_STRING = 18,
    BER_UTC_TIME = 23,
    BER_GENERALIZED_TIME = 24,
    BER_UNIVERSAL_STRING = 28,
    BER_CHARACTER_STRING = 29,
    BER_BMP_STRING = 30
};

// Value kinds.
enum BerKind
{
    VBool = 0,
    VInt = 1,
    VOctets = 2,
    VBigInt = 3,
    VReal = 4,
    VOther = 5,
    VBitString = 6,
    VNull = 7,
    VEOC = 8,
    VObjId = 9,
    VString = 10,
    VSeq = 11,
    VSet = 12
};

// Result codes of the decoding functions.
enum BerResult
{
    BER_OK = 0,
    BER_ESHORT = 1,  // data ends too early
    BER_ETOOBIG = 2, // a number does not fit
    BER_EVALLEN = 3, // a value length that does not fit
    BER_ECONSTR = 4, // constructed where primitive is required
    BER_EPRIM = 5,   // primitive where constructed is required
    BER_EINVAL = 6,  // invalid value
    BER_EUNIMPL = 7  // not supported
};

struct Tag
{
    int klass;
    int num;
};

struct Bytes
{
    int len;
    unsigned char data[1];
};

struct Ints
{
    int len;
    int data[1];
};

struct Bits
{
    int len;
    int unusedbits;
    unsigned char data[1];
};

struct Value
{
    int tag; // BerKind
    union
    {
        int boolval;
        int intval;
        Bytes* octetsval;
        Bytes* bigintval;
        Bytes* realval;
        Bytes* otherval;
        Bits* bitstringval;
        Ints* objidval;
        char* stringval;
        Elist* seqval;
        Elist* setval;
    } u;
};

struct Elem
{
    Tag tag;
    Value val;
};

struct Elist
{
    Elist* tl;
    Elem hd;
};

// Decoding.
int decode(unsigned char* a, int alen, Elem* pelem);
int decode_value(unsigned char* a, int alen, int kind, int isconstr, Value* pval);
int decode_seq(unsigned char* a, int alen, Elist** pelist);

int ber_decode(unsigned char** pp, unsigned char* pend, Elem* pelem);
int value_decode(unsigned char** pp, unsigned char* pend, int length, int kind, int isconstr, Value* pval);
int seq_decode(unsigned char** pp, unsigned char* pend, int length, int isconstr, Elist** pelist);
int octet_decode(unsigned char** pp, unsigned char* pend, int length, int isconstr, Bytes** pbytes);
int tag_decode(unsigned char** pp, unsigned char* pend, Tag* ptag, int* pisconstr);
int length_decode(unsigned char** pp, unsigned char* pend, int* plength);
int uint7_decode(unsigned char** pp, unsigned char* pend, int* pint);
int int_decode(unsigned char** pp, unsigned char* pend, int count, int unsgned, int* pint);

// Queries: 1 with the payload stored when the element has the named
// universal number and kind, else 0.
int is_int(Elem* pe, int* pint);
int is_bigint(Elem* pe, Bytes** pbigint);
int is_bitstring(Elem* pe, Bits** pbits);
int is_octetstring(Elem* pe, Bytes** poctets);
int is_oid(Elem* pe, Ints** poid);
int is_seq(Elem* pe, Elist** pseq);
int is_set(Elem* pe, Elist** pset);
int is_string(Elem* pe, char** pstring);
int is_time(Elem* pe, char** ptime);

// Construction and release.
void* emalloc(int n);
char* estrdup(char* s);
Bytes* makebytes(unsigned char* buf, int len);
Bytes* newbytes(int len);
Bytes* catbytes(Bytes* b1, Bytes* b2);
Ints* makeints(int* buf, int len);
Ints* newints(int len);
Bits* makebits(unsigned char* buf, int len, int unusedbits);
Bits* newbits(int len);
Elist* mkel(Elem e, Elist* tail);
int elistlen(Elist* el);
int ints_eq(Ints* a, Ints* b);
void freebytes(Bytes* b);
void freeints(Ints* b);
void freebits(Bits* b);
void freeelist(Elist* el);
void freevalfields(Value* v);

#endif
