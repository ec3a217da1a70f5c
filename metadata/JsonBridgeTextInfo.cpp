#include "metadata/JsonBridge.h"

#include <string>

namespace Zov {
namespace JsonMetadata {

namespace {

// Type error 302 ("type must be string, but is ...") for anything but a string.
bool nonEmptyString(const json& value)
{
    return !value.get<std::string>().empty();
}

struct TextInfoItem
{
    const char* key;    // item in the raw section
    const char* member; // member of the document
};

// In item order, which is the order of copying.
const TextInfoItem kTextInfoItems[] = {
    {"TextInfoItem_0_str", "imageId"},      {"TextInfoItem_1_str", "type"},
    {"TextInfoItem_2_str", "group"},        {"TextInfoItem_3_str", "sampleId"},
    {"TextInfoItem_4_str", "author"},       {"TextInfoItem_5_str", "description"},
    {"TextInfoItem_6_str", "capturing"},    {"TextInfoItem_7_str", "sampling"},
    {"TextInfoItem_8_str", "location"},     {"TextInfoItem_9_str", "date"},
    {"TextInfoItem_10_str", "conclusion"},  {"TextInfoItem_11_str", "info1"},
    {"TextInfoItem_12_str", "info2"},       {"TextInfoItem_13_str", "optics"},
    {"TextInfoItem_14_str", "appVersion"},
};

} // namespace

json textInfo(const json& raw)
{
    json doc;
    if (!raw.is_object() || !raw.contains("TextInfo_dic"))
        return doc;
    const json& section = raw["TextInfo_dic"];
    for (const TextInfoItem& item : kTextInfoItems)
        jcpy(doc, item.member, section, item.key, nonEmptyString);
    return doc;
}

} // namespace JsonMetadata
} // namespace Zov
