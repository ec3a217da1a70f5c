#include "metadata/JsonBridge.h"
#include "metadata/JsonBridgeRaw_p.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "io/Limits.h"
#include "io/StringConversions.h"
#include "legacy/CLxSerializerXMLString.h"
#include "legacy/CLxVariant.h"
#include "metadata/JsonBridgeNumbers_p.h"

namespace Zov {
namespace JsonMetadata {

namespace {

using ZovLegacy::CLxVariant;

bool isKind(const CLxVariant& value, const char* runtype)
{
    return value.GetRunType().GetName().Equals(runtype);
}

// The value into `out`, its name and kind suffix into the two strings (an
// empty suffix: not converted). `depth` counts the lists entered on the way.
void makeJsonFromCLxVariant_low(json& out, const CLxVariant& value, std::string& name, std::string& suffix,
                                int depth)
{
    name = value.GetName().GetUtf8();
    suffix.clear();
    if (isKind(value, "bool")) {
        suffix = "bol";
        out = value.GetBool();
    } else if (isKind(value, "lx_int32")) {
        suffix = "i32";
        out = value.GetLx_int32();
    } else if (isKind(value, "lx_uint32")) {
        suffix = "u32";
        out = value.GetLx_uint32();
    } else if (isKind(value, "lx_int64")) {
        suffix = "i64";
        out = value.GetLx_int64();
    } else if (isKind(value, "lx_uint64")) {
        suffix = "u64";
        out = value.GetLx_uint64();
    } else if (isKind(value, "double")) {
        suffix = "dbl";
        out = value.GetDouble();
    } else if (isKind(value, "CLxStringW")) {
        suffix = "str";
        out = value.GetCLxStringW().GetUtf8();
    } else if (isKind(value, "CLxByteArray")) {
        // An empty array gives null: "name_bar": null.
        const ZovLegacy::CLxByteArray bytes = value.GetCLxByteArray();
        suffix = "bar";
        out = encodeBase64(bytes.GetData(), bytes.GetSize());
    } else if (value.GetCount() >= 0) {
        if (depth >= kMaxNestingDepth)
            throw std::runtime_error("Record values are nested too deeply");
        json members;
        for (int i = 0; i < value.GetCount(); ++i) {
            const CLxVariant* member = value.IndexPtr(i);
            if (member == nullptr)
                continue;
            json memberValue;
            std::string memberName;
            std::string memberSuffix;
            makeJsonFromCLxVariant_low(memberValue, *member, memberName, memberSuffix, depth + 1);
            if (memberSuffix.empty())
                continue;
            if (memberName.empty() || memberName == "no_name")
                memberName = makeJsonArrayNameFromIndex(i);
            members[makeJsonItemName(memberName, memberSuffix)] = std::move(memberValue);
        }
        if (!members.is_null()) {
            suffix = "dic";
            out = std::move(members);
        }
    }
    // A pointer value, or a null one, converts to nothing.
}

// One JSON member into a new record value named `name` (wide), set into
// `target` with SetOrAppend.
void makeCLxVariantFromJson_low(CLxVariant& target, const json& in, int depth);

void setMember(CLxVariant& target, const std::string& key, const json& value, int depth)
{
    std::string suffix;
    const std::string itemName = makeVariantItemName(key, suffix);
    const ZovLegacy::CLxStringW name(StringConversions::utf8_to_wstring(itemName).c_str());

    if (value.is_object() || value.is_array()) {
        if (depth >= kMaxNestingDepth)
            throw std::runtime_error("JSON metadata is nested too deeply");
        CLxVariant list;
        makeCLxVariantFromJson_low(list, value, depth + 1);
        target.SetOrAppend(name, list);
    } else if (suffix == "bol") {
        target.SetOrAppend(name, CLxVariant(value.get<bool>(), name));
    } else if (suffix == "i32") {
        target.SetOrAppend(name, CLxVariant(detail::toInteger<int>(value), name));
    } else if (suffix == "u32") {
        target.SetOrAppend(name, CLxVariant(detail::toInteger<unsigned int>(value), name));
    } else if (suffix == "i64") {
        target.SetOrAppend(name, CLxVariant(detail::toInteger<long>(value), name));
    } else if (suffix == "u64") {
        target.SetOrAppend(name, CLxVariant(detail::toInteger<unsigned long>(value), name));
    } else if (suffix == "dbl") {
        target.SetOrAppend(name, CLxVariant(value.get<double>(), name));
    } else if (suffix == "str") {
        const ZovLegacy::CLxStringW text(StringConversions::utf8_to_wstring(value.get<std::string>()).c_str());
        target.SetOrAppend(name, CLxVariant(text, name));
    } else if (suffix == "bar") {
        // The XML form reads an empty byte array as null; it goes back as the
        // empty array it was.
        ZovLegacy::CLxByteArray bytes;
        if (!value.is_null()) {
            const std::vector<std::uint8_t> decoded = decodeBase64(value);
            if (!decoded.empty())
                bytes.SetData(decoded.data(), decoded.size(), ZovLegacy::eLxByteArrayOpReplace,
                              ZovLegacy::eLxByteArrayAllocExact);
        }
        target.SetOrAppend(name, CLxVariant(bytes, name));
    }
    // Any other suffix ("ptr", a lone underscore, "dic" on a scalar, the
    // whole key of a name without underscore) is skipped.
}

// The members of `in` in key order. An array with elements, or a scalar,
// raises invalid-iterator 207 from key(); an empty array sets nothing.
void makeCLxVariantFromJson_low(CLxVariant& target, const json& in, int depth)
{
    for (auto it = in.begin(); it != in.end(); ++it)
        setMember(target, it.key(), it.value(), depth);
}

} // namespace

void makeJsonFromCLxVariant(json& out, const CLxVariant& value)
{
    if (value.GetData() == nullptr)
        return;
    json converted;
    std::string name;
    std::string suffix;
    makeJsonFromCLxVariant_low(converted, value, name, suffix, 0);
    if (!name.empty())
        out[makeJsonItemName(name, suffix)] = std::move(converted);
}

json jsonFromSerializedVariant(const ByteBuffer& xmlText)
{
    try {
        // The loader takes a 32-bit length: a longer text is no record.
        if (xmlText.size() > std::numeric_limits<unsigned int>::max())
            return nullptr;
        CLxVariant record;
        record.EnableTypeChange(true);
        CLxVariant params;
        params.Append(CLxVariant(static_cast<void*>(const_cast<char*>(xmlText.data())), L"rawStringUTF8"));
        params.Append(CLxVariant(static_cast<unsigned int>(xmlText.size()), L"rawStringLen"));
        ZovLegacy::CLxSerializerXMLString serializer;
        if (serializer.Load(record, params) != 0)
            return nullptr;
        json out;
        makeJsonFromCLxVariant(out, record);
        return out;
    } catch (...) {
        return nullptr;
    }
}

json readRawMetadataFromVariants(const ByteBuffer& attributes, const ByteBuffer& experiment,
                                 const ByteBuffer& metadata, const ByteBuffer& textInfo)
{
    json a = jsonFromSerializedVariant(attributes);
    json e = jsonFromSerializedVariant(experiment);
    json m = jsonFromSerializedVariant(metadata);
    json t = jsonFromSerializedVariant(textInfo);
    return composeRawMetadataTaking(std::move(a), std::move(e), std::move(m), std::move(t));
}

void makeCLxVariantFromJson(CLxVariant& value, const json& in)
{
    if (!in.is_null())
        makeCLxVariantFromJson_low(value, in, 0);
}

} // namespace JsonMetadata
} // namespace Zov
