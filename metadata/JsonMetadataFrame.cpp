#include "metadata/JsonMetadataDocuments.h"

#include <cmath>

#include "metadata/JsonBridge.h"
#include "metadata/JsonBridgeNumbers_p.h"

namespace Zov {
namespace JsonMetadata {

using json = nlohmann::json;

namespace {

using detail::integerAt;
using detail::integerMember;

// Index of the loop at `position` of the experiment and that loop, when the
// tuple and the experiment both reach that far.
const json* loopAt(const json& experiment, const std::vector<unsigned>& loopIndexes, std::int64_t position,
                   unsigned& index)
{
    if (position < 0 || static_cast<std::uint64_t>(position) >= loopIndexes.size() || !experiment.is_array()
        || static_cast<std::uint64_t>(position) >= experiment.size())
        return nullptr;
    index = loopIndexes[static_cast<std::size_t>(position)];
    const json& loop = experiment[static_cast<std::size_t>(position)];
    if (index >= integerMember<unsigned>(loop, "count", 0u))
        return nullptr;
    return &loop;
}

// Resolves a JSON pointer without creating anything: a missing member or
// element, "-" on an array or a null on the way yields null, while a
// malformed pointer or index and a scalar on the way raise as the JSON
// library does for its own pointer lookups.
json resolveReadOnly(const json& doc, const std::string& pointer)
{
    const json::json_pointer validated(pointer); // raises on a malformed pointer
    (void)validated;
    const json* cur = &doc;
    std::size_t pos = 1;
    while (pos <= pointer.size()) {
        std::size_t next = pointer.find('/', pos);
        if (next == std::string::npos)
            next = pointer.size();
        const std::string escaped = pointer.substr(pos, next - pos);
        pos = next + 1;

        if (cur->is_null())
            return json();
        if (cur->is_object()) {
            std::string token;
            for (std::size_t k = 0; k < escaped.size(); ++k) {
                if (escaped[k] == '~' && k + 1 < escaped.size()) {
                    token += escaped[k + 1] == '1' ? '/' : '~';
                    ++k;
                } else {
                    token += escaped[k];
                }
            }
            auto it = cur->find(token);
            if (it == cur->end())
                return json();
            cur = &*it;
        } else if (cur->is_array()) {
            if (escaped == "-")
                return json();
            try {
                cur = &cur->at(json::json_pointer("/" + escaped));
            } catch (const json::out_of_range&) {
                return json();
            }
        } else {
            // Raises the library's "unresolved reference token" error.
            return cur->at(json::json_pointer("/" + escaped));
        }
    }
    return *cur;
}

} // namespace

json frameMetadata(const json& global, const json& metadata, const json& experiment, double frameTimeMs,
                   const std::vector<unsigned>& loopIndexes, const std::string& jsonPointer)
{
    const auto z = integerAt<std::int64_t>(global, "/loops/ZStackLoop"_json_pointer, -1);
    const auto xy = integerAt<std::int64_t>(global, "/loops/XYPosLoop"_json_pointer, -1);

    json result;
    if (metadata.is_object() && metadata.contains("channels")) {
        json channels = metadata["channels"];
        for (auto& ch : channels) {
            if (std::isfinite(frameTimeMs)) {
                ch["time"]["relativeTimeMs"] = frameTimeMs;
                ch["time"]["absoluteJulianDayNumber"] =
                    global.value("/time/absoluteJulianDayNumber"_json_pointer, 0.0) + frameTimeMs / 8.64e7;
            } else {
                ch["time"] = global.value("time", json());
            }
            ch["position"] = global.value("position", json());

            unsigned k = 0;
            if (const json* loop = loopAt(experiment, loopIndexes, xy, k)) {
                const json points = loop->value("/parameters/points"_json_pointer, json());
                if (points.is_array() && k < points.size()) {
                    const json p = points[k].is_object() ? points[k].value("stagePositionUm", json()) : json();
                    // Each coordinate the point holds is taken; one it lacks
                    // stays as copied from the global position.
                    const std::size_t have = p.is_array() ? p.size() : 0;
                    if (have > 0)
                        ch["/position/stagePositionUm/0"_json_pointer] = p[0];
                    if (have > 1)
                        ch["/position/stagePositionUm/1"_json_pointer] = p[1];
                    if (have > 2 && loop->value("/parameters/isSettingZ"_json_pointer, false))
                        ch["/position/stagePositionUm/2"_json_pointer] = p[2];
                }
            }
            if (const json* loop = loopAt(experiment, loopIndexes, z, k)) {
                const auto home = integerAt<std::int64_t>(*loop, "/parameters/homeIndex"_json_pointer, 0);
                const double step = loop->value("/parameters/stepUm"_json_pointer, 1.0);
                const double current = ch.value("/position/stagePositionUm/2"_json_pointer, 0.0);
                // k - home in double: a home index from a document can be any
                // 64-bit value, and the integer difference could overflow.
                ch["/position/stagePositionUm/2"_json_pointer] =
                    current + (static_cast<double>(k) - static_cast<double>(home)) * step;
            }
        }
        result["channels"] = std::move(channels);
    }
    jcpy(result, "contents", metadata, "contents");

    if (jsonPointer.empty())
        return result;
    return resolveReadOnly(result, jsonPointer);
}

} // namespace JsonMetadata
} // namespace Zov
