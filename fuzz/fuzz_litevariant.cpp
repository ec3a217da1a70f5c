// Fuzz target: one lite-variant record, as a metadata chunk or a private TIFF
// tag would hand it over. Walks every item the reader lets it reach with
// every typed getter, then converts the record to raw JSON and writes that
// JSON back to a record, which is converted again.

#include "io/ByteBuffer.h"
#include "io/Limits.h"
#include "legacy/CLxLiteVariantR.h"
#include "legacy/CLxLiteVariantW.h"
#include "metadata/JsonBridge.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace {

using ZovLegacy::CLxLiteVariantR;

// A record of a few kilobytes may still describe a wide tree; the walk stops
// after this many items so that one input costs milliseconds.
constexpr int kMaxItems = 4096;

void visitValues(CLxLiteVariantR& r)
{
    (void)r.GetCurrentValue(false);
    (void)r.GetCurrentValue(int(7));
    (void)r.GetCurrentValue(7u);
    (void)r.GetCurrentValue(7L);
    (void)r.GetCurrentValue(7UL);
    (void)r.GetCurrentValue(0.5);
    (void)r.GetCurrentValue(static_cast<void*>(nullptr));
    (void)r.GetCurrentValue(static_cast<const char16_t*>(nullptr));
    unsigned long count = 0;
    (void)r.GetCurrentValue(&count);
    unsigned char bytes[16];
    (void)r.GetCurrentValue(bytes, sizeof bytes);
    wchar_t text[9];
    (void)r.GetCurrentValueIntoBuffer(text, 8, L"dflt");
    (void)r.GetCurrentName(text, 8);
    std::uint64_t raw[2];
    (void)r.ReadCurrentValue(raw, 8);
    (void)r.GetCurrentName();
    ZovLegacy::CLxStringW s;
    r.GetCurrentValueCLxStringW(s, L"dflt");
}

void visitCurrent(CLxLiteVariantR& r)
{
    try {
        visitValues(r);
    } catch (const std::range_error&) {
        // Names and texts that are not UTF-16 are refused this way.
    }
}

void walk(CLxLiteVariantR& r, int depth, int& budget)
{
    if (r.FirstValue() != 0)
        return;
    while (budget-- > 0 && r.IsNextValue()) {
        visitCurrent(r);
        const auto type = r.GetCurrentType();
        if ((type == ZovLegacy::eLvLevel || type == ZovLegacy::eLvLevelV31) && depth < Zov::kMaxNestingDepth + 2) {
            unsigned int count = 0;
            if (r.CurrentLevelBegin(&count) == 0) {
                walk(r, depth + 1, budget);
                if (r.LevelEnd() != 0)
                    std::abort(); // a level entered must be left
            }
        }
        if (r.NextValue() != 0)
            break;
    }
}

// The JSON written to a record and read back.
nlohmann::json throughRecord(const nlohmann::json& json)
{
    ZovLegacy::CLxLiteVariantW writer;
    Zov::JsonMetadata::makeCLxLiteVariantWFromJson(writer, json);
    CLxLiteVariantR back;
    writer.Finalize(back, 0);
    const auto* p = static_cast<const std::uint8_t*>(back.GetData());
    return Zov::JsonMetadata::jsonFromLiteVariant(Zov::ByteBuffer(p, p + back.GetSize()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        CLxLiteVariantR r;
        r.SetData(size ? data : nullptr, size, ZovLegacy::eLxByteArrayOpReplace, ZovLegacy::eLxByteArrayAllocExact);
        int budget = kMaxItems;
        walk(r, 0, budget);
        unsigned long offset = 0;
        (void)r.Find(L"\\SLxImageAttributes\\uiWidth", offset);
        (void)r.Get(L"uiComp", 0u);
        CLxLiteVariantR extracted;
        r.Reset();
        (void)r.ExtractCurrent(extracted);
    }

    const auto json = Zov::JsonMetadata::jsonFromLiteVariant(Zov::ByteBuffer(data, data + size));
    if (json.is_null())
        return 0;
    // The record as the attributes and the text-info section of raw
    // metadata, through the documents built from them. (The experiment
    // document is left to a whole-file target: its loop table may grow to
    // millions of tuples, which a per-input bound must cut first.)
    try {
        const auto raw = Zov::JsonMetadata::composeRawMetadata(json, nullptr, nullptr, json);
        (void)Zov::JsonMetadata::attributes(raw);
        (void)Zov::JsonMetadata::textInfo(raw);
    } catch (const std::exception&) {
        // "Cannot parse image attributes" and the JSON library's type errors.
    }
    // No equality is asked of the way back: pointer values are not
    // written, and a level left empty reads back as a null "name_" member,
    // which the next writing drops.
    try {
        (void)throughRecord(json);
    } catch (const std::exception&) {
        // The writer refuses what it cannot store (a name too long, say).
    }
    return 0;
}
