// The rebuilding operations of CLxLiteVariantR: Merge, Replace and Remove.
// A record is never edited in place; each operation walks the record with the
// reader, writes the result with a CLxLiteVariantW and takes the finished
// buffer back with Finalize. On failure the writer and its partial record are
// dropped and the reader keeps its record.
//
// The walks run over file data, so beyond the reader's own checks:
// - every step must advance: an item the reader cannot step over (damaged, or
//   an unknown tag) fails the walk instead of being visited again and again;
// - names read from the record are looked up in the current level only, never
//   as paths: a stored name beginning with a backslash would otherwise send the
//   lookup back to the top of the record in the middle of a walk;
// - values are taken from the item being walked, not looked up again by name,
//   which with duplicate or odd names could find another item;
// - a stored name or text that has no wide form fails the operation (-9)
//   instead of raising.
// Recursion follows entered levels, which the reader caps at
// Zov::kMaxNestingDepth.
#include "legacy/CLxLiteVariantR.h"

#include "legacy/CLxByteArray.h"
#include "legacy/CLxLiteVariantW.h"
#include "legacy/LiteVariantFormat_p.h"
#include "legacy/LxStatus.h"

#include <cwchar>
#include <stdexcept>
#include <string>

namespace ZovLegacy {

using namespace LiteVariantFormat;

namespace {

// The relative path of an absolute one (the text after its leading
// backslash); null for anything else.
const wchar_t* RelativePath(const wchar_t* path)
{
    return path && path[0] == L'\\' ? path + 1 : nullptr;
}

// A reader at the same place in its own copy of the record: the walkers read
// two records in step, and one reader cannot stand in for both.
CLxLiteVariantR CopyInPlace(const CLxLiteVariantR& reader)
{
    CLxLiteVariantR copy(reader);
    copy.SetCurrentOffset(reader.GetCurrentOffset());
    return copy;
}

} // namespace

bool CLxLiteVariantR::FindHere(const wchar_t* name, std::uint64_t& offset)
{
    std::u16string key;
    try {
        key = WideToUtf16(name, std::wcslen(name));
    } catch (const std::range_error&) {
        return false; // no stored name equals a key without a UTF-16 form
    }
    return FindKey(key, offset);
}

int CLxLiteVariantR::LevelBeginHere(const wchar_t* name)
{
    std::uint64_t offset = 0;
    if (!FindHere(name, offset))
        return eLxFailed;
    MoveTo(offset);
    return CurrentLevelBegin(nullptr);
}

// ---- Replace and Remove ----------------------------------------------------------

int CLxLiteVariantR::RebuildLevel(CLxLiteVariantW& out, CLxLiteVariantR& reader,
                                  CLxLiteVariantR* source, const wchar_t* path)
{
    const wchar_t* cut = std::wcschr(path, L'\\');
    const std::wstring head = cut ? std::wstring(path, cut) : std::wstring();
    while (reader.IsNextValue()) {
        const unsigned tag = reader.GetCurrentType();
        const CLxStringW name = reader.GetCurrentName();
        int rc = eLxOk;
        if (std::wcscmp(name.GetString(), path) == 0) {
            if (source)
                rc = out.Append(*source); // the source item keeps its own name
        } else if (tag == eLvLevel && cut && head == name.GetString()) {
            if (reader.CurrentLevelBegin(nullptr) != eLxOk)
                return eLxFailed;
            if (out.LevelBegin(name.GetString()) != eLxOk) {
                reader.LevelEnd();
                return eLxFailed;
            }
            rc = RebuildLevel(out, reader, source, cut + 1);
            if (rc != eLxOk)
                return rc;
            out.LevelEnd();
            reader.LevelEnd();
        } else {
            rc = out.Append(reader);
        }
        if (rc != eLxOk)
            return rc;
        if (reader.NextValue() != eLxOk)
            return eLxFailed; // an item that cannot be stepped over: a damaged record
    }
    return eLxOk;
}

int CLxLiteVariantR::MergeLevelEx(CLxLiteVariantW& out, CLxLiteVariantR& reader,
                                  CLxLiteVariantR& source, const wchar_t* path)
{
    if (!path)
        return eLxFailed;
    try {
        return RebuildLevel(out, reader, &source, path);
    } catch (const std::range_error&) {
        return eLxFailed;
    }
}

int CLxLiteVariantR::RemoveLevelEx(CLxLiteVariantW& out, CLxLiteVariantR& reader,
                                   const wchar_t* path)
{
    if (!path)
        return eLxFailed;
    try {
        return RebuildLevel(out, reader, nullptr, path);
    } catch (const std::range_error&) {
        return eLxFailed;
    }
}

int CLxLiteVariantR::Replace(const wchar_t* path, CLxLiteVariantR& source)
{
    const wchar_t* relative = RelativePath(path);
    if (!relative)
        return eLxFailed;
    Reset();
    CLxLiteVariantW writer;
    if (MergeLevelEx(writer, *this, source, relative) != eLxOk)
        return eLxFailed;
    writer.Finalize(*this, 0);
    return eLxOk;
}

int CLxLiteVariantR::Remove(const wchar_t* path)
{
    const wchar_t* relative = RelativePath(path);
    if (!relative)
        return eLxFailed;
    Reset();
    CLxLiteVariantW writer;
    if (RemoveLevelEx(writer, *this, relative) != eLxOk)
        return eLxFailed;
    writer.Finalize(*this, 0);
    return eLxOk;
}

// ---- Merge ------------------------------------------------------------------------

int CLxLiteVariantR::CopyMergedItem(CLxLiteVariantW& out, CLxLiteVariantR& from,
                                    const CLxStringW& name)
{
    const wchar_t* n = name.GetString();
    int rc = eLxFailed;
    switch (from.GetCurrentType()) {
    case eLvBool: rc = out.Set(from.GetCurrentValue(false), n); break;
    case eLvInt32: rc = out.Set(from.GetCurrentValue(0), n); break;
    case eLvUInt32: rc = out.Set(from.GetCurrentValue(0u), n); break;
    case eLvInt64: rc = out.Set(from.GetCurrentValue(0L), n); break;
    case eLvUInt64: rc = out.Set(from.GetCurrentValue(0UL), n); break;
    case eLvDouble: rc = out.Set(from.GetCurrentValue(0.0), n); break;
    case eLvVoidPtr: rc = out.Set(from.GetCurrentValue(static_cast<void*>(nullptr)), n); break;
    case eLvString: {
        CLxStringW text;
        from.GetCurrentValueCLxStringW(text, L"");
        rc = out.Set(text.GetString(), n);
        break;
    }
    case eLvByteArray: {
        CLxByteArray bytes;
        if (from.GetCurrentValue(bytes) == eLxOk)
            rc = out.Set(bytes, n);
        break;
    }
    default: break; // levels are handled by the walk; anything else is no item
    }
    if (rc != eLxOk)
        return rc;
    // The value was read from the item, so it is whole and this step advances;
    // a failure here is a damaged level.
    return from.NextValue() == eLxOk ? eLxOk : eLxFailed;
}

int CLxLiteVariantR::MergeLevel(CLxLiteVariantW& out, CLxLiteVariantR& first,
                                CLxLiteVariantR& second)
{
    if (&first == &second) {
        CLxLiteVariantR copy = CopyInPlace(second);
        return MergeLevel(out, first, copy);
    }
    try {
        // First's items, in order; levels that second has too are merged.
        while (first.IsNextValue()) {
            const CLxStringW name = first.GetCurrentName();
            if (first.GetCurrentType() != eLvLevel) {
                const int rc = CopyMergedItem(out, first, name);
                if (rc != eLxOk)
                    return rc;
                continue;
            }
            if (second.LevelBeginHere(name.GetString()) != eLxOk) {
                if (out.Append(first) != eLxOk)
                    return eLxFailed;
            } else {
                if (first.CurrentLevelBegin(nullptr) != eLxOk) {
                    second.LevelEnd();
                    first.NextValue();
                    return eLxFailed;
                }
                if (out.LevelBegin(name.GetString()) != eLxOk) {
                    first.LevelEnd();
                    second.LevelEnd();
                    first.NextValue();
                    return eLxFailed;
                }
                const int rc = MergeLevel(out, first, second);
                if (rc != eLxOk)
                    return rc;
                out.LevelEnd();
                first.LevelEnd();
                second.LevelEnd();
            }
            if (first.NextValue() != eLxOk)
                return eLxFailed;
        }

        // Then second's named items that first lacks, in second's order.
        first.FirstValue();
        second.FirstValue();
        while (second.IsNextValue()) {
            const CLxStringW name = second.GetCurrentName();
            std::uint64_t found = 0;
            if (name.IsEmpty() || first.FindHere(name.GetString(), found)) {
                if (second.NextValue() != eLxOk)
                    return eLxFailed;
                continue;
            }
            if (second.GetCurrentType() == eLvLevel) {
                if (out.Append(second) != eLxOk || second.NextValue() != eLxOk)
                    return eLxFailed;
                continue;
            }
            const int rc = CopyMergedItem(out, second, name);
            if (rc != eLxOk)
                return rc;
        }
        return eLxOk;
    } catch (const std::range_error&) {
        return eLxFailed;
    }
}

int CLxLiteVariantR::Merge(CLxLiteVariantR& other)
{
    if (&other == this) {
        CLxLiteVariantR copy = CopyInPlace(other);
        return Merge(copy);
    }
    try {
        if (FirstValue() != eLxOk || GetCurrentType() != eLvLevel)
            return eLxFailed; // an LV 3.1 level nothing has converted yet is refused too
        const CLxStringW name = GetCurrentName();
        if (CurrentLevelBegin(nullptr) != eLxOk)
            return eLxFailed;
        if (other.LevelBeginHere(name.GetString()) != eLxOk) {
            LevelEnd();
            return eLxFailed;
        }
        CLxLiteVariantW writer;
        if (writer.LevelBegin(name.GetString()) != eLxOk) {
            other.LevelEnd();
            LevelEnd();
            return eLxFailed;
        }
        const int rc = MergeLevel(writer, *this, other);
        writer.LevelEnd();
        other.LevelEnd();
        LevelEnd();
        if (rc != eLxOk)
            return rc;
        writer.Finalize(*this, 0);
        return eLxOk;
    } catch (const std::range_error&) {
        return eLxFailed;
    }
}

} // namespace ZovLegacy
