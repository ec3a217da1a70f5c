// Small helpers for the raw metadata records that Qv5FileDevice::setRawMetadata
// takes, shared by the writing examples.
#ifndef ZOV_EXAMPLES_RAW_RECORDS_H
#define ZOV_EXAMPLES_RAW_RECORDS_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace RawRecords {

// Unnamed list items are named "i" and a ten-digit index: "i0000000003_dic".
inline std::string item(unsigned index)
{
    char name[16];
    std::snprintf(name, sizeof name, "i%010u_dic", index);
    return name;
}

// The channel list of the picture metadata record ("sPicturePlanes_dic"):
// one single-component plane per channel, with its name and its colour
// 0x00BBGGRR (red in the low byte).
inline nlohmann::json channels(const std::vector<std::pair<std::string, uint32_t>>& namesAndColours)
{
    nlohmann::json planes = nlohmann::json::object();
    for (size_t i = 0; i < namesAndColours.size(); ++i)
        planes[item(unsigned(i))] = {{"sDescription_str", namesAndColours[i].first},
                                     {"uiCompCount_u32", 1},
                                     {"uiColor_u32", namesAndColours[i].second}};
    return {{"uiCount_u32", namesAndColours.size()}, {"sPlane_dic", planes}};
}

} // namespace RawRecords

#endif
