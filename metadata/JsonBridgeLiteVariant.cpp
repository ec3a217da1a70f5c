#include "metadata/JsonBridge.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "io/Limits.h"
#include "legacy/CLxLiteVariantR.h"
#include "legacy/CLxStringW.h"
#include "metadata/JsonBridgeRaw_p.h"
#include "metadata/RecordBudget_p.h"

namespace Zov {
namespace JsonMetadata {

namespace {

using ZovLegacy::CLxLiteVariantR;

// The reader's current item into `out`, its name and kind suffix into the two
// strings (an empty suffix: not converted). `depth` counts the levels entered
// on the way here.
//
// Levels are entered as the current item (CurrentLevelBegin), never looked up
// by the stored name: a name is data, and one beginning with a backslash would
// be taken for a path (a level "\R" inside R would enter R again, without
// end), one with an embedded 0 unit could find another level. For the same
// reason values come from the current-item getters, each chosen by the tag it
// accepts.
void makeJsonFromCLxLiteVariantR_low(json& out, CLxLiteVariantR& reader, std::string& name,
                                     std::string& suffix, int depth)
{
    name = reader.GetCurrentName().GetUtf8();
    suffix.clear();
    switch (reader.GetCurrentType()) {
    case ZovLegacy::eLvBool:
        suffix = "bol";
        out = reader.GetCurrentValue(false);
        break;
    case ZovLegacy::eLvInt32:
        suffix = "i32";
        out = reader.GetCurrentValue(0);
        break;
    case ZovLegacy::eLvUInt32:
        suffix = "u32";
        out = reader.GetCurrentValue(0u);
        break;
    case ZovLegacy::eLvInt64:
        suffix = "i64";
        out = reader.GetCurrentValue(0L);
        break;
    case ZovLegacy::eLvUInt64:
        suffix = "u64";
        out = reader.GetCurrentValue(0UL);
        break;
    case ZovLegacy::eLvDouble:
        suffix = "dbl";
        out = reader.GetCurrentValue(0.0);
        break;
    case ZovLegacy::eLvVoidPtr: {
        // The pointer value only meant something to the process that wrote
        // it; its eight bytes are kept as Base64 text.
        void* const pointer = reader.GetCurrentValue(static_cast<void*>(nullptr));
        unsigned char bytes[8] = {};
        std::memcpy(bytes, &pointer, sizeof bytes);
        suffix = "ptr";
        out = encodeBase64(bytes, sizeof bytes);
        break;
    }
    case ZovLegacy::eLvString: {
        ZovLegacy::CLxStringW text;
        reader.GetCurrentValueCLxStringW(text, L"");
        suffix = "str";
        out = text.GetUtf8();
        break;
    }
    case ZovLegacy::eLvByteArray: {
        // An empty byte array is not converted.
        unsigned long size = 0;
        const void* bytes = reader.GetCurrentValue(&size);
        if (bytes != nullptr && size > 0) {
            suffix = "bar";
            out = encodeBase64(bytes, size);
        }
        break;
    }
    case ZovLegacy::eLvLevel: {
        if (depth >= kMaxNestingDepth)
            throw std::runtime_error("Lite-variant levels are nested too deeply");
        unsigned int count = 0;
        if (reader.CurrentLevelBegin(&count) != 0)
            break;
        json members;
        // Stored counts are not trusted: the walk also ends at the level's
        // last item.
        for (unsigned int i = 0; i < count && reader.IsNextValue(); ++i) {
            json value;
            std::string itemName;
            std::string itemSuffix;
            makeJsonFromCLxLiteVariantR_low(value, reader, itemName, itemSuffix, depth + 1);
            if (itemName.empty())
                itemName = makeJsonArrayNameFromIndex(static_cast<int>(i));
            members[makeJsonItemName(itemName, itemSuffix)] = std::move(value);
            if (reader.NextValue() != 0)
                break;
        }
        if (!members.is_null()) {
            suffix = "dic";
            out = std::move(members);
        }
        reader.LevelEnd();
        break;
    }
    default: // nothing at the read position, an unconverted LV 3.1 level, an unknown tag
        break;
    }
}

// The reader's current item as a member of `out`, keyed by its name and
// suffix as they are (also when empty).
void makeJsonFromCLxLiteVariantR(json& out, CLxLiteVariantR& reader)
{
    // Looking at the first item expands a compressed record; one that cannot
    // be expanded leaves the reader empty. An empty reader, or bytes that do
    // not start with an item at all, are no record: nothing is stored.
    const auto tag = reader.GetCurrentType();
    if (reader.GetSize() == 0 || reader.GetData() == nullptr || tag == ZovLegacy::eLvNone ||
        tag > ZovLegacy::eLvLevel)
        return;
    json value;
    std::string name;
    std::string suffix;
    makeJsonFromCLxLiteVariantR_low(value, reader, name, suffix, 0);
    out[makeJsonItemName(name, suffix)] = std::move(value);
}

} // namespace

json jsonFromLiteVariant(const ByteBuffer& record)
{
    try {
        CLxLiteVariantR reader;
        if (!record.empty())
            reader.SetData(record.data(), record.size(), ZovLegacy::eLxByteArrayOpReplace,
                           ZovLegacy::eLxByteArrayAllocExact);
        json out;
        makeJsonFromCLxLiteVariantR(out, reader);
        return out;
    } catch (...) {
        return nullptr;
    }
}

json readRawMetadataFromLiteVariants(const ByteBuffer& attributes, const ByteBuffer& experiment,
                                     const ByteBuffer& metadata, const ByteBuffer& textInfo)
{
    // In this order, so that the attributes, without which nothing opens,
    // are the first to be charged; a record past the budget is left out as
    // an unreadable one is.
    RecordBudget budget;
    json a = budget.take(attributes) ? jsonFromLiteVariant(attributes) : json();
    json e = budget.take(experiment) ? jsonFromLiteVariant(experiment) : json();
    json m = budget.take(metadata) ? jsonFromLiteVariant(metadata) : json();
    json t = budget.take(textInfo) ? jsonFromLiteVariant(textInfo) : json();
    return composeRawMetadataTaking(std::move(a), std::move(e), std::move(m), std::move(t));
}

} // namespace JsonMetadata
} // namespace Zov
