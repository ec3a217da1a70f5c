#include "metadata/JsonBridge.h"
#include "metadata/JsonBridgeRaw_p.h"

#include <stdexcept>
#include <utility>

namespace Zov {
namespace JsonMetadata {

namespace {

// Null, or an object or array without elements; a scalar is never empty.
bool isEmptyRecord(const json& value)
{
    return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

// The value of the first member in key order, the first element, or a scalar
// itself. The single-record readers return one-member objects, so this is the
// record's root content. A record given up by its caller is moved out, not
// copied: a record's JSON can be many MiB.
json firstElement(const json& value)
{
    if (value.is_object() || value.is_array())
        return *value.begin();
    return value;
}

json firstElement(json&& value)
{
    if (value.is_object() || value.is_array())
        return std::move(*value.begin());
    return std::move(value);
}

template <typename Record>
json compose(Record&& attributes, Record&& experiment, Record&& metadata, Record&& textInfo)
{
    if (isEmptyRecord(attributes))
        throw std::runtime_error("Cannot parse image attributes");
    json raw;
    raw["Attributes_dic"] = firstElement(std::forward<Record>(attributes));
    if (!isEmptyRecord(experiment))
        raw["Experiment_dic"] = firstElement(std::forward<Record>(experiment));
    if (!isEmptyRecord(metadata))
        raw["Metadata_dic"] = firstElement(std::forward<Record>(metadata));
    if (!isEmptyRecord(textInfo))
        raw["TextInfo_dic"] = firstElement(std::forward<Record>(textInfo));
    return raw;
}

// The member of an object source, or null when the source is no object or
// lacks the key.
const json* findMember(const json& src, const std::string& key)
{
    if (!src.is_object())
        return nullptr;
    const auto it = src.find(key);
    return it == src.end() ? nullptr : &*it;
}

} // namespace

bool jalways(const json&)
{
    return true;
}

json junchanged(const json& value)
{
    return value;
}

bool jcpy(json& dst, const std::string& dstKey, const json& src, const std::string& srcKey,
          JsonPredicate predicate, JsonTransform transform)
{
    const json* value = findMember(src, srcKey);
    if (value == nullptr || !predicate(*value))
        return false;
    dst[dstKey] = transform(*value);
    return true;
}

void jcpyarray(json& dst, const std::string& dstKey, const json& src,
               const std::vector<std::string>& srcKeys, const json& defaultValue,
               JsonPredicate predicate, JsonTransform transform)
{
    json& array = dst[dstKey];
    array = json::array();
    for (const std::string& key : srcKeys) {
        const json* value = findMember(src, key);
        array.push_back(transform(value != nullptr && predicate(*value) ? *value : defaultValue));
    }
}

void jcpyarray(json& dst, const std::string& dstKey, const json& src,
               const std::vector<std::string>& srcKeys)
{
    json& array = dst[dstKey];
    array = json::array();
    for (const std::string& key : srcKeys)
        if (const json* value = findMember(src, key))
            array.push_back(*value);
}

json jgetnotnull(const json& src, const std::vector<std::string>& keys)
{
    for (const std::string& key : keys)
        if (const json* value = findMember(src, key))
            return *value;
    return nullptr;
}

json composeRawMetadata(const json& attributes, const json& experiment, const json& metadata,
                        const json& textInfo)
{
    return compose(attributes, experiment, metadata, textInfo);
}

json composeRawMetadataTaking(json&& attributes, json&& experiment, json&& metadata, json&& textInfo)
{
    return compose(std::move(attributes), std::move(experiment), std::move(metadata), std::move(textInfo));
}

} // namespace JsonMetadata
} // namespace Zov
