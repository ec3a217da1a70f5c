#include "io/CheckedArithmetic.h"
#include "metadata/JsonBridge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "io/Limits.h"
#include "metadata/JsonBridgeNumbers_p.h"

namespace Zov {
namespace JsonMetadata {

namespace {

using detail::integerMember;
using detail::toInteger;

// Loop types by the node's "eType_u32".
enum LoopType : std::uint32_t
{
    eUnknownLoop = 0,
    eTimeLoop = 1,
    eXYPosLoop = 2,
    eZStackLoop = 4,
    eSpectLoop = 6,
    eNETimeLoop = 8,
    eLastLoopType = 10
};

const char* const kLoopTypeNames[eLastLoopType + 1] = {
    "Unknown",   "TimeLoop",   "XYPosLoop",  "XYDiscrLoop", "ZStackLoop",        "PolarLoop",
    "SpectLoop", "CustomLoop", "NETimeLoop", "ManTimeLoop", "ZStackLoopAccurate"};

bool nonNegativeNumber(const json& value)
{
    return value.is_number() && value.get<double>() >= 0.0; // NaN fails
}

// Type error 302 for anything but a string.
bool nonEmptyString(const json& value)
{
    return !value.get<std::string>().empty();
}

// Validity flags of the items of a node ("pItemValid") or of the periods of a
// parameter object ("pPeriodValid"): the bytes of the "_bar" member (not 0 is
// valid), else the booleans of the "_dic" member in key order, else none. A
// null "_bar" is what an empty byte array of the XML form becomes; it counts
// as absent rather than failing the whole experiment.
std::optional<std::vector<bool>> validityFlags(const json& holder, const std::string& name)
{
    if (!holder.is_object())
        return std::nullopt;
    const auto bar = holder.find(name + "_bar");
    if (bar != holder.end() && !bar->is_null()) {
        std::vector<bool> flags;
        for (const std::uint8_t byte : decodeBase64(*bar))
            flags.push_back(byte != 0);
        return flags;
    }
    const auto dic = holder.find(name + "_dic");
    if (dic != holder.end()) {
        std::vector<bool> flags;
        for (const json& flag : *dic)
            flags.push_back(flag.get<bool>());
        return flags;
    }
    return std::nullopt;
}

bool isSet(const std::vector<bool>& flags, std::size_t i)
{
    return i < flags.size() && flags[i];
}

// One time period and its frame count; null (count unchanged) for count 0.
json readTimePeriod(const json& period, int* count)
{
    const auto c = integerMember<std::int32_t>(period, "uiCount_u32", 0);
    if (c == 0)
        return nullptr;
    *count = c;
    json result = json::object();
    jcpy(result, "startMs", period, "dStart_dbl");
    jcpy(result, "periodMs", period, "dPeriod_dbl");
    jcpy(result, "durationMs", period, "dDuration_dbl");
    json diff;
    jcpy(diff, "min", period, "dMinPeriodDiff_dbl", nonNegativeNumber);
    jcpy(diff, "max", period, "dMaxPeriodDiff_dbl", nonNegativeNumber);
    jcpy(diff, "avg", period, "dAvgPeriodDiff_dbl", nonNegativeNumber);
    if (!diff.is_null())
        result["periodDiff"] = std::move(diff);
    return result;
}

// The valid periods of a non-equidistant time loop; the loop's count is the
// sum of theirs, in 64 bits (two periods can exceed a signed 32-bit count).
json nonEquidistantPeriods(const json& pars, std::int64_t& count)
{
    count = 0;
    const auto flags = validityFlags(pars, "pPeriodValid");
    if (!flags || !pars.contains("pPeriod_dic"))
        return nullptr;
    json periods;
    std::size_t i = 0;
    for (const json& element : pars["pPeriod_dic"]) {
        if (isSet(*flags, i++)) {
            int frames = 0;
            json period = readTimePeriod(element, &frames);
            if (!period.is_null()) {
                period["count"] = frames;
                periods.push_back(std::move(period));
                count += frames;
            }
        }
    }
    if (periods.is_null())
        return nullptr;
    json parameters;
    parameters["periods"] = std::move(periods);
    return parameters;
}

std::vector<double> numberList(const json& pars, const char* key)
{
    std::vector<double> values;
    if (pars.contains(key))
        for (const json& value : pars[key])
            values.push_back(value.get<double>());
    return values;
}

std::vector<std::string> stringList(const json& pars, const char* key)
{
    std::vector<std::string> values;
    if (pars.contains(key))
        for (const json& value : pars[key])
            values.push_back(value.get<std::string>());
    return values;
}

json stagePoint(double x, double y, double z)
{
    json point;
    point["stagePositionUm"] = json::array({x, y, z});
    return point;
}

// The stage points of a position loop, from the newer "Points_dic" form or
// the older parallel lists, filtered by the validity flags of the tree node.
json stagePositions(const json& pars, const json& node, std::int64_t& count)
{
    count = 0;
    const bool useZ = pars.value("bUseZ_bol", false);
    double refX = 0.0;
    double refY = 0.0;
    if (pars.value("bRelativeXY_bol", false)) {
        refX = pars.value("dReferenceX_dbl", 0.0);
        refY = pars.value("dReferenceY_dbl", 0.0);
    }

    std::vector<json> points;
    if (pars.contains("Points_dic")) {
        for (const json& element : pars["Points_dic"]) {
            json point = stagePoint(element.value("dPosX_dbl", 0.0) + refX,
                                    element.value("dPosY_dbl", 0.0) + refY,
                                    useZ ? element.value("dPosZ_dbl", 0.0) : 0.0);
            const double offset = element.value("dQRNOffset_dbl", 0.0);
            if (offset >= 0.0)
                point["qrnOffset"] = offset;
            jcpy(point, "name", element, "pPosName_str", nonEmptyString);
            points.push_back(std::move(point));
        }
    } else {
        const auto xs = numberList(pars, "dPosX_dic");
        const auto ys = numberList(pars, "dPosY_dic");
        const auto zs = useZ ? numberList(pars, "dPosZ_dic") : std::vector<double>();
        const auto offsets = numberList(pars, "dQRNOffset_dic");
        const auto names = stringList(pars, "pPosName_dic");
        for (std::size_t j = 0; j < xs.size(); ++j) {
            json point = stagePoint(xs[j] + refX, j < ys.size() ? ys[j] + refY : 0.0,
                                    j < zs.size() ? zs[j] : 0.0);
            if (j < offsets.size() && offsets[j] >= 0.0)
                point["qrnOffset"] = offsets[j];
            if (j < names.size() && !names[j].empty())
                point["name"] = names[j];
            points.push_back(std::move(point));
        }
    }
    if (points.empty())
        return nullptr;

    const auto flags = validityFlags(node, "pItemValid");
    json kept; // stays null when no point is valid
    for (std::size_t i = 0; i < points.size(); ++i)
        if (!flags || isSet(*flags, i))
            kept.push_back(std::move(points[i]));
    count = kept.is_null() ? 0 : static_cast<std::int64_t>(kept.size());

    json parameters;
    parameters["points"] = std::move(kept);
    parameters["isSettingZ"] = useZ;
    return parameters;
}

// The index of the home plane in a stack of n planes. Computed in double and
// kept inside the stack: a tiny step, equal low and high ends or values that
// are not finite fall back to the middle plane, and the result is clamped to
// [0, max(n - 1, 0)] before it becomes an integer (n may be 0 or negative
// here, since the count is only tested afterwards).
int homeIndex(std::int32_t n, std::int32_t kind, double low, double high, double home,
              double step, bool inverted)
{
    const double last = static_cast<double>(n) - 1.0;
    const double middle = std::trunc(last / 2.0);
    const bool fromLow = kind == 2 || kind == 3;
    const bool fromHigh = kind == 6 || kind == 7;
    double index = middle;
    if (fromLow || fromHigh) {
        const double d = (fromLow != inverted) ? std::fabs(low - home) : std::fabs(high - home);
        if (step > 0.0)
            index = std::fabs(std::ceil((d - 0.05 * step) / step));
        else
            index = std::trunc(last * d / std::fabs(high - low));
        if (!std::isfinite(index))
            index = middle;
        index = std::min(index, last);
    }
    index = std::max(0.0, std::min(index, std::max(last, 0.0)));
    return static_cast<int>(index);
}

json zStack(const json& pars, std::int32_t n)
{
    const double low = pars.value("dZLow_dbl", 0.0);
    const double high = pars.value("dZHigh_dbl", 0.0);
    double step = pars.value("dZStep_dbl", 0.0);
    const double home = pars.value("dZHome_dbl", 0.0);
    const bool inverted = pars.value("bZInverted_bol", false);
    const auto kind = integerMember<std::int32_t>(pars, "iType_i32", 0);
    if (step == 0.0 && n > 1)
        step = std::fabs(high - low) / (static_cast<double>(n) - 1.0);

    json parameters;
    parameters["homeIndex"] = homeIndex(n, kind, low, high, home, step, inverted);
    parameters["stepUm"] = step;
    parameters["bottomToTop"] = kind <= 3;
    jcpy(parameters, "deviceName", pars, "wsZDevice_str", nonEmptyString);
    return parameters;
}

// The index of a next-level key "i" + ten digits + "_dic", or false for any
// other key.
bool nextLevelIndex(const std::string& key, std::uint64_t& index)
{
    if (key.size() != 15 || key[0] != 'i' || key.compare(11, 4, "_dic") != 0)
        return false;
    index = 0;
    for (std::size_t i = 1; i <= 10; ++i) {
        if (key[i] < '0' || key[i] > '9')
            return false;
        index = index * 10 + static_cast<std::uint64_t>(key[i] - '0');
    }
    return true;
}

void loadExperimentLoop(int level, json& loops, const json& node, int depth);

// The next-level nodes of a node. With a count m >= 1 only the position
// members below m are walked, in key order (which is index order, the names
// being zero-filled); the members are looked up in the sorted object rather
// than by forming m names, which a stored count of 2^31 would make endless.
void loadNextLevels(int level, json& loops, const json& node, int depth)
{
    if (!node.contains("ppNextLevelEx_dic"))
        return;
    const json& next = node["ppNextLevelEx_dic"];
    const auto m = integerMember<std::int32_t>(node, "uiNextLevelCount_u32", 0);
    if (m < 1) {
        for (const json& child : next)
            loadExperimentLoop(level, loops, child, depth);
        return;
    }
    if (!next.is_object())
        return;
    const auto& members = next.get_ref<const json::object_t&>();
    const auto first = members.lower_bound(makeJsonItemName(makeJsonArrayNameFromIndex(0), "dic"));
    const auto end = members.upper_bound(makeJsonItemName(makeJsonArrayNameFromIndex(m - 1), "dic"));
    for (auto it = first; it != end; ++it) {
        std::uint64_t index = 0;
        if (nextLevelIndex(it->first, index) && index < static_cast<std::uint64_t>(m))
            loadExperimentLoop(level, loops, it->second, depth);
    }
}

// Appends the listed loops of one subtree to `loops`.
void loadExperimentLoop(int level, json& loops, const json& node, int depth)
{
    if (depth >= kMaxNestingDepth)
        throw std::runtime_error("Experiment levels are nested too deeply");

    const auto type = integerMember<std::uint32_t>(node, "eType_u32", 0);
    if (type > eLastLoopType || !node.contains("uLoopPars_dic"))
        return;
    const json& loopPars = node["uLoopPars_dic"];
    const json& pars = loopPars.is_object() && loopPars.contains("i0000000000_dic")
                           ? loopPars["i0000000000_dic"]
                           : loopPars;
    if (pars.is_null())
        return;

    std::int64_t count = 0;
    json parameters;
    switch (type) {
    case eTimeLoop: {
        int frames = 0;
        parameters = readTimePeriod(pars, &frames);
        count = frames;
        break;
    }
    case eXYPosLoop:
        parameters = stagePositions(pars, node, count);
        break;
    case eZStackLoop: {
        const auto n = integerMember<std::int32_t>(pars, "uiCount_u32", 0);
        parameters = zStack(pars, n);
        count = n;
        break;
    }
    case eSpectLoop:
        if (pars.contains("pPlanes_dic"))
            count = integerMember<std::int32_t>(pars["pPlanes_dic"], "uiCount_u32", 0);
        break;
    case eNETimeLoop:
        parameters = nonEquidistantPeriods(pars, count);
        break;
    default:
        count = integerMember<std::int32_t>(pars, "uiCount_u32", 0);
        break;
    }
    // A stored count of 0xFFFFFFFF reads as -1: no frames, like 0.
    if (count <= 0 || type == eUnknownLoop)
        return;

    // A spectral loop is not listed: its next levels take its place.
    if (type == eSpectLoop) {
        loadNextLevels(level, loops, node, depth + 1);
        return;
    }

    json loop;
    loop["type"] = kLoopTypeNames[type];
    loop["count"] = count;
    loop["nestingLevel"] = level;
    if (parameters.is_object())
        loop["parameters"] = std::move(parameters);

    // Loops are listed at strictly increasing levels; of two loops of one
    // type at one level the larger stays, a loop of another type at a level
    // already listed is dropped.
    if (loops.empty()) {
        loops.push_back(std::move(loop));
    } else {
        json& last = loops.back();
        const int lastLevel = last["nestingLevel"].get<int>();
        if (level > lastLevel)
            loops.push_back(std::move(loop));
        else if (level == lastLevel && last["type"] == loop["type"] &&
                 last["count"].get<std::int64_t>() < count)
            last = std::move(loop);
    }
    loadNextLevels(level + 1, loops, node, depth + 1);
}

// The loop-index table of the listed loops. The number of tuples is the
// product of the counts, multiplied in 64 bits and capped.
LoopIndexTable loopIndexTable(const json& loops, const json& attributes)
{
    std::vector<unsigned int> counts;
    for (const json& loop : loops) {
        // Each count is above 0, and can pass 32 bits (a non-equidistant time
        // loop sums its periods' counts): one above the cap is refused before
        // it is narrowed, as the product of all of them would be.
        const auto count = loop["count"].get<std::int64_t>();
        if (static_cast<std::uint64_t>(count) > LoopIndexTable::kMaxTuples)
            throw std::runtime_error("Experiment loops give too many frames");
        counts.push_back(static_cast<unsigned int>(count));
    }
    LoopIndexTable table(std::move(counts));
    // "sequenceCount" is only the expected number of tuples; it is read all
    // the same, so a value that is no number is refused as it always was.
    if (attributes.is_object() && attributes.contains("sequenceCount"))
        (void)toInteger<std::uint64_t>(attributes["sequenceCount"]);
    return table;
}

} // namespace

json experiment(const json& raw, const json& attributes, LoopIndexTable& table)
{
    if (!raw.is_object() || !raw.contains("Experiment_dic")) {
        table = LoopIndexTable(std::vector<unsigned int>());
        return nullptr;
    }
    if (!raw.contains("Attributes_dic"))
        throw std::runtime_error("Cannot parse image attributes");

    json loops;
    loadExperimentLoop(0, loops, raw["Experiment_dic"], 0);
    table = loops.is_null() ? LoopIndexTable(std::vector<unsigned int>()) : loopIndexTable(loops, attributes);
    return loops;
}

json experiment(const json& raw, const json& attributes,
                std::vector<std::vector<unsigned int>>& allLoopIndexes)
{
    LoopIndexTable table;
    json loops = experiment(raw, attributes, table);
    if (table.counts().empty())
        allLoopIndexes.assign(1, std::vector<unsigned int>());
    else
        table.appendTo(allLoopIndexes);
    return loops;
}

} // namespace JsonMetadata
} // namespace Zov
