#ifndef VELKA_BERTLV_H
#define VELKA_BERTLV_H

#include <cstdint>

// BER-TLV search over raw bytes, in place. Every walk is bounded by the
// length it is given: an element whose length field or value runs past it,
// or whose length field has more than 4 length bytes, ends the walk.
// Tags of up to three bytes; a 00 byte ends a sequence (padding).

const uint32_t TLV_NOT_FOUND = 0xFFFFFFFF;

// Tag value of the element at p (within avail bytes); 0, with all outputs
// 0, at a 00 byte or an element that does not fit.
uint32_t getTagLength(const unsigned char* p, uint32_t avail, uint32_t& tagBytes, uint32_t& valueLength,
                      uint32_t& lengthBytes);

// Offset in data of the first element tagged inner directly inside the
// element tagged outer that begins data; TLV_NOT_FOUND otherwise.
uint32_t tlvFindBERTag(uint32_t outer, uint32_t inner, const unsigned char* data, uint32_t dataLength,
                       uint32_t& tagBytes, uint32_t& valueLength, uint32_t& lengthBytes);
// c inside b inside a, a beginning data.
uint32_t tlvFindBERTag(uint32_t a, uint32_t b, uint32_t c, const unsigned char* data, uint32_t dataLength,
                       uint32_t& tagBytes, uint32_t& valueLength, uint32_t& lengthBytes);
// Offset of the first element tagged tag in a flat sequence.
uint32_t tlvFindBERNext(uint32_t tag, const unsigned char* data, uint32_t dataLength, uint32_t& tagBytes,
                        uint32_t& valueLength, uint32_t& lengthBytes);
// The first element tagged tag in a flat sequence (its first tag byte), or
// null. Tag 0 finds a 00 byte.
const unsigned char* getValueWithTag(const unsigned char* data, uint32_t dataLength, uint32_t tag,
                                     uint32_t& valueLength, uint32_t& tagBytes, uint32_t& lengthBytes);
// n bytes (1 to 4) big-endian; 0 for any other n.
uint32_t tlvIntegerValue(const unsigned char* p, uint32_t n);
// Value offset of an element with a one-byte tag; TLV_NOT_FOUND when its
// length field does not fit in avail bytes or is longer than 4 bytes.
uint32_t getTlvValueOffset(const unsigned char* p, uint32_t avail);

#endif
