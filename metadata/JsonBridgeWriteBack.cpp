#include "metadata/JsonBridge.h"

#include <stdexcept>
#include <string>

#include "io/Limits.h"
#include "io/StringConversions.h"
#include "legacy/CLxLiteVariantR.h"
#include "legacy/CLxLiteVariantW.h"
#include "metadata/JsonBridgeNumbers_p.h"

namespace Zov {
namespace JsonMetadata {

namespace {

using detail::toInteger;
using ZovLegacy::CLxLiteVariantW;

void makeCLxLiteVariantWFromJson_low(CLxLiteVariantW& writer, const json& in, int depth);

// One member: an object or array becomes a level of the item name, a scalar
// an item of the kind its suffix names. Value conversions are the JSON
// library's (type error 302 for a value of the wrong kind), except that a
// floating-point value out of integer range becomes 0 rather than undefined
// behaviour.
void writeMember(CLxLiteVariantW& writer, const std::string& key, const json& value, int depth)
{
    std::string suffix;
    const std::string itemName = makeVariantItemName(key, suffix);
    auto name = [&itemName] { return StringConversions::utf8_to_wstring(itemName); };

    if (value.is_object() || value.is_array()) {
        if (depth >= kMaxNestingDepth)
            throw std::runtime_error("JSON metadata is nested too deeply");
        // A level the writer refuses (at the top level of a non-empty
        // record) must not close its parent: its members go where the writer
        // stands.
        const bool opened = writer.LevelBegin(name().c_str()) == 0;
        makeCLxLiteVariantWFromJson_low(writer, value, depth + 1);
        if (opened)
            writer.LevelEnd();
    } else if (suffix == "bol") {
        writer.Set(value.get<bool>(), name().c_str());
    } else if (suffix == "i32") {
        writer.Set(toInteger<int>(value), name().c_str());
    } else if (suffix == "u32") {
        writer.Set(toInteger<unsigned int>(value), name().c_str());
    } else if (suffix == "i64") {
        writer.Set(toInteger<long>(value), name().c_str());
    } else if (suffix == "u64") {
        writer.Set(toInteger<unsigned long>(value), name().c_str());
    } else if (suffix == "dbl") {
        writer.Set(value.get<double>(), name().c_str());
    } else if (suffix == "str") {
        const std::wstring text = StringConversions::utf8_to_wstring(value.get<std::string>());
        writer.Set(text.c_str(), name().c_str());
    } else if (suffix == "bar") {
        // An empty byte array read from the XML form is null: write it back
        // as the empty array it was.
        static const unsigned char kNoBytes = 0;
        const std::vector<std::uint8_t> bytes =
            value.is_null() ? std::vector<std::uint8_t>() : decodeBase64(value);
        const unsigned long size = bytes.size();
        writer.Set(bytes.empty() ? static_cast<const void*>(&kNoBytes) : bytes.data(), size,
                   name().c_str());
    }
    // Any other suffix ("ptr", a lone underscore, "dic" on a scalar, the
    // whole key of a name without underscore) is not written.
}

// The members of `in` in key order. An array with elements, or a scalar,
// raises invalid-iterator 207 from key(); an empty array writes nothing.
void makeCLxLiteVariantWFromJson_low(CLxLiteVariantW& writer, const json& in, int depth)
{
    for (auto it = in.begin(); it != in.end(); ++it)
        writeMember(writer, it.key(), it.value(), depth);
}

struct Section
{
    const char* member; // in the raw metadata
    const char* root;   // name of the record's root level
};

const Section kSections[] = {
    {"Attributes_dic", "SLxImageAttributes"},
    {"Experiment_dic", "SLxExperiment"},
    {"Metadata_dic", "SLxPictureMetadata"},
    {"TextInfo_dic", "SLxImageTextInfo"},
};

} // namespace

void makeCLxLiteVariantWFromJson(CLxLiteVariantW& writer, const json& in)
{
    if (!in.is_null())
        makeCLxLiteVariantWFromJson_low(writer, in, 0);
}

void writeRawMetadataToLiteVariants(const json& raw, ZovLegacy::CLxLiteVariantR& attributes,
                                    ZovLegacy::CLxLiteVariantR& experiment,
                                    ZovLegacy::CLxLiteVariantR& metadata,
                                    ZovLegacy::CLxLiteVariantR& textInfo)
{
    if (!raw.is_object())
        return;
    ZovLegacy::CLxLiteVariantR* const targets[] = {&attributes, &experiment, &metadata, &textInfo};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto it = raw.find(kSections[i].member);
        if (it == raw.end())
            continue;
        // The section is written as the one member {root: section}: the root
        // name has no underscore, so an object or array section becomes the
        // root level and any other value writes nothing.
        CLxLiteVariantW writer;
        writeMember(writer, kSections[i].root, *it, 0);
        writer.Finalize(*targets[i], 0);
    }
}

} // namespace JsonMetadata
} // namespace Zov
