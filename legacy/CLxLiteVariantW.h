#pragma once

// ZovLegacy::CLxLiteVariantW: builds a lite-variant record item
// by item in one growing buffer, closes levels by appending
// their name-sorted indexes and hands the finished record, optionally
// zlib-compressed, to a reader (CLxLiteVariantR).
//
// Results: 0 success, -9 refusal (nothing written), -3 when the buffer or a
// level array cannot grow (nothing written). One thread at a time; no locks.
//
// Sound where the documented form is not:
// - a name cut at 255 UTF-16 units never splits a surrogate pair: when the
//   255th unit would be a high surrogate, 254 units and a 0 unit are stored
//   (n stays 255), so every reader can still decode the name;
// - Write converts the name before it records the child in its level, so a
//   name that cannot be converted (std::range_error) leaves no index entry for
//   an item that was never written;
// - Write with a null value and a size above 0 refuses (-9), except size 8,
//   which is written as 8 zero bytes;
// - Write refuses tags outside 1 to 9 and value sizes their tag cannot have
//   (levels are written with LevelBegin/LevelEnd or Append), and levels
//   nest at most Zov::kMaxNestingDepth deep, as readers require.
//
// Set(const CLxVariant&, name) writes a whole record value; it lives in
// CLxLiteVariantValues.cpp with the reader's side of that conversion.

#include <cstdint>

namespace ZovLegacy {

class CLxByteArray;
class CLxLiteVariantR;
class CLxVariant;

class CLxLiteVariantW
{
public:
    CLxLiteVariantW();
    CLxLiteVariantW(const CLxLiteVariantW&) = delete;
    CLxLiteVariantW& operator=(const CLxLiteVariantW&) = delete;
    virtual ~CLxLiteVariantW();

    // Room for n more bytes after the written ones (zero-filled); 0, or -3.
    int Reserve(unsigned long n);
    // Opens a level named name (null or empty: unnamed) in the current level;
    // -9 at the top level once anything has been written.
    int LevelBegin(const wchar_t* name);
    // Closes the innermost open level, writing its count, index offset and
    // sorted index; -9 when none is open.
    int LevelEnd();
    // One item of tag 1 to 9 with size value bytes (for tag 9 the count is
    // written before them). A null value is 8 zero bytes for size 8 and a
    // refusal for any other size above 0.
    int Write(unsigned char tag, const wchar_t* name, const void* value, unsigned long size);

    int Set(bool value, const wchar_t* name);          // tag 1
    int Set(int value, const wchar_t* name);           // tag 2
    int Set(unsigned int value, const wchar_t* name);  // tag 3
    int Set(long value, const wchar_t* name);          // tag 4
    int Set(unsigned long value, const wchar_t* name); // tag 5
    int Set(double value, const wchar_t* name);        // tag 6
    int Set(void* value, const wchar_t* name);         // tag 7
    // Tag 8: the text in UTF-16 and its 0 unit; -9 for a null text.
    int Set(const wchar_t* text, const wchar_t* name);
    int Set(const CLxByteArray& bytes, const wchar_t* name);                     // tag 9
    int Set(const void* data, const unsigned long& size, const wchar_t* name);   // tag 9
    // A whole record value: a list as a level (a record's first child the text
    // "__m_runType" naming its type) with its members, a scalar as its item, a
    // null value as an empty level (nothing when unnamed). A null name takes
    // the value's own name. Refusals are not reported; returns 0.
    int Set(const CLxVariant& value, const wchar_t* name);

    // Copies the reader's current item, bytes unchanged, into the current
    // level; -9 for no item, an unknown tag, an item that does not fit its
    // level, or a reader still holding a compressed record.
    int Append(const CLxLiteVariantR& reader);
    // Closes every open level and hands the record to reader (compressed into
    // an "LV0Z" record when compress is 1); the writer is then empty. Returns
    // the reader's data pointer, or null when compression failed or did not
    // shrink the record: the writer then keeps its closed record.
    void* Finalize(CLxLiteVariantR& reader, int compress);

    // Name order of two items, given as pointers to pointers to
    // their tag bytes (a sort comparator); -1, 0 or 1.
    static int CompareItems(const void* a, const void* b);

private:
    struct Level
    {
        std::uint64_t* pItemOffsets;    // children's offsets from start, in written order; CLxAlloc block
        std::uint64_t start;            // offset of the level's tag byte in the buffer (S)
        std::uint32_t count;            // children written so far
        std::uint32_t offsetsCapacity;  // entries allocated in pItemOffsets
    };

    // Room for one more child offset in the innermost open level; false when
    // the array cannot grow.
    bool ReserveChild();
    // Records a child starting at the current length in the innermost open
    // level (room reserved with ReserveChild).
    void RecordChild();
    // Appends bytes at length; room was reserved.
    void Put(const void* bytes, std::uint64_t n);
    void PutByte(unsigned char byte);
    void FreeLevels();
    void SetVariant(const CLxVariant& value, const wchar_t* name);
    void Empty(bool freeBuffer);

    unsigned char* m_pBuffer;     // CLxAlloc block, 16-byte aligned; null while empty
    std::uint64_t m_Capacity;     // bytes allocated in m_pBuffer
    std::uint64_t m_Length;       // bytes written; where the next item starts
    std::int32_t m_Depth;         // innermost open level, -1 when none is open
    std::uint32_t m_LevelCapacity; // records allocated in m_pLevels
    Level* m_pLevels;             // CLxAlloc array, one record per open level, outermost first
};

} // namespace ZovLegacy
