#pragma once

// ZovLegacy::CLxLiteVariantR: reads a lite-variant record
// straight from its buffer, without building a tree: it walks
// items, enters and leaves levels, finds members by name or backslash path
// through each level's sorted index and returns typed values with defaults.
// A compressed ("LV0Z") record is expanded on first contact; LV 3.1 levels are
// converted in place.
//
// Records come from files, so nothing in them is trusted (unlike the documented
// reader, which "trusts the record"): every item must lie inside its level (or
// the buffer); a level needs 14 + 2n <= X and S + X + 8C <= its parent's end;
// index entries must point at the level's own children; text scans stop at
// the level end; byte-array counts must fit; unknown tags are no item. A check
// that fails reads as "no item" (-9 or the caller's default), never as an
// access outside the buffer or a walk that does not advance. Levels nest at
// most Zov::kMaxNestingDepth deep.
//
// The buffer, its size and the read position live in the virtual base
// CLxByteArray; the read position is its current offset, the
// offset of the current item's tag byte. One thread at a time; no locks. Even
// reads may change the buffer (expansion, LV 3.1 conversion).
//
// Pointers into the buffer (GetCurrentValue(const char16_t*), the byte-array
// getters) may be unaligned: items follow each other at any byte offset.
// Read them with memcpy.
//
// A record is never edited in place: Merge, Replace and Remove rebuild it with
// a writer and take the result back (CLxLiteVariantREdit.cpp). The record-value
// conversion and the element-text dialect live in CLxLiteVariantValues.cpp.

#include "legacy/CLxByteArray.h"
#include "legacy/CLxStringW.h"
#include "legacy/ELxLiteVariantType.h"

#include <cstdint>
#include <string>

namespace ZovLegacy {

class CLxLiteVariantW;
class CLxVariant;

namespace LiteVariantFormat {
struct LevelHeader;
}

class CLxLiteVariantR : public virtual CLxByteArray
{
public:
    // ---- Construction and state ------------------------------------------
    CLxLiteVariantR();
    // A copy of the source's bytes (read position 0) with its depth and level stack.
    CLxLiteVariantR(const CLxLiteVariantR& other);
    // The same as the copy constructor, for an existing reader.
    CLxLiteVariantR& operator=(const CLxLiteVariantR& other);
    ~CLxLiteVariantR() override;

    // Takes over data, a CLxAlloc block holding size record bytes (allocated
    // bytes in all); frees the former buffer; top level, read position 0.
    int SetPointer(void* data, unsigned long size, unsigned long allocated);
    int Clear(); // frees the buffer and the level stack; top level
    int Reset(); // top level, read position 0; the buffer stays
    // Expands an "LV0Z" record in place. 0 when there was nothing to expand or
    // the expansion succeeded; -9 for a record that cannot be expanded
    // exactly (a raw size the stream cannot justify, a zlib error, an output
    // of another size, a nested "LV0Z"): the reader is then left empty.
    int Decompress();
    // Converts the LV 3.1 level at offset 0 and those reachable through its
    // index to the current layout, in place.
    int ConvertLV31toLV32();

    // ---- Navigation --------------------------------------------------------
    // Tag of the current item (the raw byte, so possibly above 11); eLvNone at
    // or past the end of the buffer. Expands a compressed record first.
    ELxLiteVariantType GetCurrentType();
    // Whether there is an item at the read position in the current level.
    // False when fewer than five bytes remain in the buffer.
    bool IsNextValue();
    int NextValue();  // past the current item; -9 when there is none
    int FirstValue(); // to the first item of the current level
    // Enters the current item, a level; its item count to *count when given.
    int CurrentLevelBegin(unsigned int* count);
    int LevelBegin(const wchar_t* name, unsigned int* count);
    // Back to the tag byte of the level being left; -9 at the top level.
    int LevelEnd();
    // By name in the current level, or by absolute path "\A\B\name" from the
    // top; 0 and the item's buffer offset, or -9 (offset unchanged).
    int Find(const wchar_t* path, unsigned long& offset);
    bool IsValueSet(const wchar_t* path);
    // Name of the current item; empty for an unnamed item or no item. A name
    // that is not valid UTF-16 raises std::range_error.
    CLxStringW GetCurrentName();
    // The name with wcsncpy(buffer, name, len), then a 0 at min(len, n): the
    // buffer must hold len + 1 characters. -9 for a null buffer, len 0 or no item.
    int GetCurrentName(wchar_t* buffer, unsigned int len);

    // ---- Values of the current item (the read position stays) -------------
    bool GetCurrentValue(bool dflt);                       // tag 1
    int GetCurrentValue(int dflt);                         // tags 2, 3
    unsigned int GetCurrentValue(unsigned int dflt);       // tags 2, 3
    long GetCurrentValue(long dflt);                       // tag 4 only
    unsigned long GetCurrentValue(unsigned long dflt);     // tag 5 only
    double GetCurrentValue(double dflt);                   // tag 6
    void* GetCurrentValue(void* dflt);                     // tag 7
    const char16_t* GetCurrentValue(const char16_t* dflt); // tag 8: the text in the buffer
    // Tag 9: the bytes in the buffer, their count to *count when given; else null.
    void* GetCurrentValue(unsigned long* count);
    int GetCurrentValue(CLxByteArray& out);               // tag 9: a copy; 0 or -9
    int GetCurrentValue(void* dst, unsigned long max);    // tag 9: min(max, L) bytes; 0 or -9
    // Tag 8: out = the text, else out = dflt; returns out. Text that is not
    // valid UTF-16 raises std::range_error.
    CLxStringW& GetCurrentValueCLxStringW(CLxStringW& out, const wchar_t* dflt);
    // Tag 8: wcsncpy(buffer, text, len), else the same with dflt; 0 (-9 only
    // for a null buffer).
    int GetCurrentValueIntoBuffer(wchar_t* buffer, int len, const wchar_t* dflt);
    // The value without a tag test: size 1, 4 or 8 copies that many bytes; any
    // other size stores in dst the address of the text (tag 8) or of the bytes
    // (tag 9), or copies size bytes for other tags. -9 when there is no item
    // or the bytes would run past the current level.
    int ReadCurrentValue(void* dst, unsigned long size);

    // ---- Values by name or path (Find, then on to the item) ----------------
    // Tag must match (2 and 3 stand for each other, so do 4 and 5):
    // ReadCurrentValue, then NextValue; 0, or -9.
    int Read(unsigned char tag, const wchar_t* name, void* dst, unsigned long size);
    bool Get(const wchar_t* name, bool dflt);                       // tag 1
    int Get(const wchar_t* name, int dflt);                         // tags 2, 3
    unsigned int Get(const wchar_t* name, unsigned int dflt);       // tags 2, 3
    long Get(const wchar_t* name, long dflt);                       // tags 4, 5
    unsigned long Get(const wchar_t* name, unsigned long dflt);     // tags 4, 5
    double Get(const wchar_t* name, double dflt);                   // tag 6
    void* Get(const wchar_t* name, void* dflt);                     // tag 7
    const char16_t* Get(const wchar_t* name, const char16_t* dflt); // tag 8
    int Get(const wchar_t* name, CLxByteArray& out);                // tag 9
    int Get(const wchar_t* name, void* dst, unsigned long max);     // tag 9
    void* Get(const wchar_t* name, unsigned long* count);           // tag 9
    CLxStringW& GetCLxStringW(CLxStringW& out, const wchar_t* name, const wchar_t* dflt);
    int GetStringIntoBuffer(wchar_t* buffer, int len, const wchar_t* name, const wchar_t* dflt);

    // ---- Extraction ----------------------------------------------------------
    // target = a record of the current item alone; this reader does not move.
    int ExtractCurrent(CLxLiteVariantR& target);
    int Extract(const wchar_t* name, CLxLiteVariantR& target);

    // ---- Record values (CLxLiteVariantValues.cpp) ------------------------------
    // value = the current item with its whole subtree, a level's "__m_runType"
    // text as its record type; the read position stays (on the level item).
    // 0, or -9 when there is no current item or the item is not whole.
    int GetCurrentValue(CLxVariant& value);
    // Find(path), the read position to the item, GetCurrentValue(value); -9 when absent.
    int Get(const wchar_t* path, CLxVariant& value);
    // Appends the element text of the items from the read position to the end
    // of the current level (where the read position ends); 0.
    int LiteVariantToXML(CLxStringW& out);
    // Replaces the record by the one the element text describes; top level; 0.
    int LiteVariantFromXML(CLxStringW& text);
    // Prints LiteVariantToXML's text up to its last '>' to standard output; 0.
    int Trace();

    // ---- Rebuilding (CLxLiteVariantREdit.cpp); 0, or -9 and the record kept --
    // The root level (the first item) merged with the level of the same name
    // in other: items of both keep this record's value, levels of both merge,
    // items only in other are added after this level's own.
    int Merge(CLxLiteVariantR& other);
    // Every item at the absolute path "\A\B\name" exchanged for source's current item.
    int Replace(const wchar_t* path, CLxLiteVariantR& source);
    // Every item at the absolute path dropped.
    int Remove(const wchar_t* path);
    // The workers, each over the current level(s) of its readers, writing into out.
    static int MergeLevel(CLxLiteVariantW& out, CLxLiteVariantR& first, CLxLiteVariantR& second);
    static int MergeLevelEx(CLxLiteVariantW& out, CLxLiteVariantR& reader, CLxLiteVariantR& source,
                            const wchar_t* path);
    static int RemoveLevelEx(CLxLiteVariantW& out, CLxLiteVariantR& reader, const wchar_t* path);

private:
    friend class CLxLiteVariantW; // Append measures the reader's current item

    // The current item, checked to lie wholly inside the current level.
    struct Item
    {
        std::uint64_t pos = 0;
        unsigned char tag = 0;
        unsigned nameUnits = 0;
        std::uint64_t valueOffset = 0;
        std::uint64_t size = 0;
    };

    const unsigned char* Bytes() const;
    unsigned char* MutableBytes();
    std::uint64_t Position() const;
    void MoveTo(std::uint64_t pos);
    // The innermost entered level, re-read from the buffer and checked
    // against it: the stack was checked on entry, but the byte array is
    // public and may have changed since.
    bool CurrentLevel(LiteVariantFormat::LevelHeader& level) const;
    // Where items of the current level end: S + X inside a level, the buffer
    // size at the top level; 0 when the current level is no longer valid.
    std::uint64_t CurrentLimit() const;
    // Expands the buffer when the byte at the read position is 0x4C.
    void ExpandIfCompressed();
    // The current item when it is whole and its tag known; LV 3.1 levels are
    // converted first when convert is set.
    bool CurrentItem(Item& item, bool convert);
    void FreeStack();
    void CopyStackFrom(const CLxLiteVariantR& other);
    bool PushLevel(std::uint64_t start);
    // Find for a key already in UTF-16.
    bool FindKey(const std::u16string& key, std::uint64_t& offset);
    // Find(name), then the read position on the item found.
    bool MoveToNamed(const wchar_t* name);
    template <typename T> T CurrentScalar(unsigned tagMask, T dflt);
    template <typename T> T NamedScalar(const wchar_t* name, unsigned tagMask, T dflt);
    const char16_t* CurrentText();
    void* CurrentBytes(unsigned long* count);

    // Name lookups of the rebuilding operations: always in the current level,
    // never as a path. A stored name that begins with a backslash must not
    // send Find back to the top of the record in the middle of a walk.
    bool FindHere(const wchar_t* name, std::uint64_t& offset);
    int LevelBeginHere(const wchar_t* name);
    // The walks of MergeLevelEx and RemoveLevelEx (source null: remove).
    static int RebuildLevel(CLxLiteVariantW& out, CLxLiteVariantR& reader, CLxLiteVariantR* source,
                            const wchar_t* path);
    // One item of a MergeLevel walk written to out from the current item of from.
    static int CopyMergedItem(CLxLiteVariantW& out, CLxLiteVariantR& from, const CLxStringW& name);
    // Name and text of the current item for the value conversions: a unit
    // that is no UTF-16 does not fail them (it becomes U+FFFD).
    std::wstring LenientCurrentName();
    std::wstring LenientCurrentText();
    void AppendDialect(std::wstring& out);
    int CurrentValueAt(CLxVariant& value);

    std::int32_t m_Depth;          // entered levels minus 1; -1 at the top level
    std::uint32_t m_StackCapacity; // entries allocated in m_pLevelStack
    // CLxAlloc block; entry i is the buffer offset of the tag byte of the i-th
    // entered level, outermost first; null at the top level.
    std::uint64_t* m_pLevelStack;
};

// The recursive step of ConvertLV31toLV32: converts the LV 3.1 level whose tag
// byte is at offset, and the LV 3.1 levels its index reaches, to the current
// layout, reading and writing only inside the size bytes of buffer. A level
// whose header, extent or index does not fit is left as it is (and so cannot
// be entered); an index entry that points outside its level's children is
// rewritten as 0, which readers refuse.
void OffsetIndicesToRelative(void* buffer, unsigned long size, unsigned long offset);
// The documented form, for a buffer that is a CLxAlloc block: bounded by the
// block's recorded size.
void OffsetIndicesToRelative(void* buffer, unsigned long offset);

} // namespace ZovLegacy
