#pragma once

// ZovLegacy::ELxLiteVariantType: the item tags of the lite-variant record
// encoding. The full byte format is described once, in
// legacy/LiteVariantFormat_p.h, next to the helpers that read it.

namespace ZovLegacy {

// The underlying type is fixed so that any byte read from a file is a valid
// value of the type: a reader hands back the raw tag byte, and tags above 11
// must not be undefined behaviour before the caller gets to reject them.
enum ELxLiteVariantType : unsigned char
{
    eLvNone = 0,       // never written; a reader reports it at the end of its data
    eLvBool = 1,       // 1 byte, 0 false, 1 true
    eLvInt32 = 2,      // 4 bytes, signed
    eLvUInt32 = 3,     // 4 bytes, unsigned
    eLvInt64 = 4,      // 8 bytes, signed
    eLvUInt64 = 5,     // 8 bytes, unsigned
    eLvDouble = 6,     // 8 bytes, IEEE 754 binary64
    eLvVoidPtr = 7,    // 8 bytes, a pointer value of the writing process
    eLvString = 8,     // UTF-16LE text and one 0 unit
    eLvByteArray = 9,  // u64 byte count L, then L bytes
    eLvLevelV31 = 10,  // a level in the LV 3.1 layout: read, converted, never written
    eLvLevel = 11      // a level
};

} // namespace ZovLegacy
