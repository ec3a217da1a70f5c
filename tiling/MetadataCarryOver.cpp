// Metadata and chunk carry-over between a Qv5 file and its tiles.

#include "tiling/MetadataCarryOver.h"

#include "io/CheckedArithmetic.h"
#include "io/Limits.h"
#include "metadata/JsonBridge.h"
#include "qv5/Qv5FileDevice.h"
#include "tiling/TileGeometry.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Zov {

using json = nlohmann::json;

namespace {

const char* const kLoopTypeNames[] = {"Unknown",   "TimeLoop",   "XYPosLoop",  "XYDiscrLoop",
                                      "ZStackLoop", "PolarLoop",  "SpectLoop",  "CustomLoop",
                                      "NETimeLoop", "ManTimeLoop", "ZStackLoopAccurate"};
constexpr long kLastLoopType = 10;
constexpr long kZStackLoop = 4;

const char kCustomDataPrefix[] = "CustomData|";
const char kFirstItem[] = "i0000000000_dic";

// A whole number held in a JSON value. Decoded records give integers under
// integer keys, but a float is accepted when it is a finite long; anything
// else (null, a string, NaN) raises: the JSON library's type error for
// values that are no number at all.
long integerOf(const json& value)
{
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (!(v > -9.2e18 && v < 9.2e18))
            throw std::runtime_error("integer value out of range");
        return long(v);
    }
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > std::uint64_t(std::numeric_limits<long>::max()))
            throw std::runtime_error("integer value out of range");
        return long(v);
    }
    return value.get<long>();
}

long integerMember(const json& object, const char* key, long fallback)
{
    const auto it = object.find(key);
    return it == object.end() ? fallback : integerOf(*it);
}

double doubleMember(const json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() ? 0.0 : it->get<double>();
}

// The index of a next-level member name "i" + ten digits + "_dic".
bool nextLevelIndex(const std::string& key, long& index)
{
    if (key.size() != 15 || key[0] != 'i' || key.compare(11, 4, "_dic") != 0)
        return false;
    index = 0;
    for (size_t i = 1; i < 11; ++i) {
        if (key[i] < '0' || key[i] > '9')
            return false;
        index = index * 10 + (key[i] - '0');
    }
    return true;
}

void rewriteZStack(json& parameters, long from, long to)
{
    const long count = integerMember(parameters, "uiCount_u32", 0);
    const double low = doubleMember(parameters, "dZLow_dbl");
    const double high = doubleMember(parameters, "dZHigh_dbl");
    double step = doubleMember(parameters, "dZStep_dbl");
    const long zType = integerMember(parameters, "iType_i32", 0);
    if (step == 0.0 && count > 1)
        step = std::fabs(high - low) / double(count - 1);

    parameters["uiCount_u32"] = std::uint32_t(to - from);
    parameters["bAbsolute_bol"] = true;
    // The positions of the range's first and last plane, absolute; the step
    // itself is left as the file had it.
    if (zType > 3) {
        parameters["iType_i32"] = std::int32_t(4);
        parameters["dZLow_dbl"] = high - double(from) * step;
        parameters["dZHigh_dbl"] = high - double(to - 1) * step;
    } else {
        parameters["iType_i32"] = std::int32_t(0);
        parameters["dZLow_dbl"] = low + double(from) * step;
        parameters["dZHigh_dbl"] = low + double(to - 1) * step;
    }
}

void changeExperimentAt(json& level, const std::string& type, long from, long to, int depth)
{
    if (depth >= kMaxNestingDepth)
        throw std::runtime_error("Experiment levels are nested too deeply");
    if (changeExperimentLevel(level, type, from, to))
        return;
    const auto next = level.find("ppNextLevelEx_dic");
    if (next == level.end() || !next->is_object())
        return;
    // As the reader walks them: a count below 1 means every member; else
    // the members of index below the count, found by name rather than by
    // forming count names (a hostile count would make that endless).
    const long stored = integerMember(level, "uiNextLevelCount_u32", 0);
    const auto count = std::int32_t(std::uint32_t(stored));
    for (auto it = next->begin(); it != next->end(); ++it) {
        long index = 0;
        if (count < 1 || (nextLevelIndex(it.key(), index) && index < count))
            changeExperimentAt(*it, type, from, to, depth + 1);
    }
}

} // namespace

const std::vector<std::string>& standardChunkNames()
{
    static const std::vector<std::string>* names = new std::vector<std::string>{
        "ImageAttributesLV!", "ImageMetadataLV!", "ImageTextInfoLV!", "ImageMetadataSeqLV|0!", "ImageDataSeq|"};
    return *names;
}

void changeRawMetadataAttributes(json& raw, long sequenceCount, long width, long height, bool toFloat)
{
    if (!raw.is_object())
        return;
    const auto found = raw.find("Attributes_dic");
    if (found == raw.end())
        return;
    if (sequenceCount < 0 || width < 0 || height < 0)
        throw std::invalid_argument("changeRawMetadataAttributes: negative size");
    json& a = *found;
    if (toFloat) {
        a["ePixelType_i32"] = std::int32_t(2);
        a["uiBpcInMemory_i32"] = std::int32_t(32);
        a["uiBpcSignificant_i32"] = std::int32_t(32);
        // These win over the "_i32" keys when the attributes are read: left
        // alone they would describe the float frames with the old depth.
        for (const char* key : {"uiBpcInMemory_u32", "uiBpcSignificant_u32"})
            if (a.contains(key))
                a[key] = std::uint32_t(32);
    }
    a["uiSequenceCount_u32"] = std::uint64_t(sequenceCount);
    a["uiWidth_u32"] = std::uint64_t(width);
    a["uiHeight_u32"] = std::uint64_t(height);

    // The depth the attributes document takes: a non-zero "_u32" value
    // replaces the "_i32" one. Without either, the null created here is
    // refused as no number.
    long bits = 0;
    const auto unsignedBits = a.find("uiBpcInMemory_u32");
    if (unsignedBits != a.end() && unsignedBits->is_number() && integerOf(*unsignedBits) != 0)
        bits = integerOf(*unsignedBits);
    else
        bits = integerOf(a["uiBpcInMemory_i32"]);
    const long components = integerOf(a["uiComp_u32"]);
    a["uiWidthBytes_u32"] = std::uint64_t(lineSize(integerOf(a["uiWidth_u32"]), bits, components, 4));
}

void changeRawMetadataExperiment(json& raw, const std::string& type, long from, long to)
{
    if (!raw.is_object())
        return;
    const auto found = raw.find("Experiment_dic");
    if (found != raw.end())
        changeExperiment(*found, type, from, to);
}

void changeExperiment(json& level, const std::string& type, long from, long to)
{
    changeExperimentAt(level, type, from, to, 0);
}

bool changeExperimentLevel(json& level, const std::string& type, long from, long to)
{
    if (!level.is_object())
        (void)level.value("eType_u32", 0); // the JSON library's type error 306
    const long e = integerMember(level, "eType_u32", 0);
    if (e < 0 || e > kLastLoopType || type != kLoopTypeNames[e])
        return false;
    const auto parsFound = level.find("uLoopPars_dic");
    if (parsFound == level.end() || parsFound->is_null())
        return false;
    // The reader takes the first unnamed item as the parameters when there
    // is one; rewriting the outer object would leave the count it reads.
    json* target = &*parsFound;
    if (target->is_object()) {
        const auto item = target->find(kFirstItem);
        if (item != target->end()) {
            if (item->is_null())
                return false;
            target = &*item;
        }
    }
    json parameters = *target;
    if (e == kZStackLoop) {
        if (!parameters.is_object())
            (void)parameters.value("uiCount_u32", 0); // type error: no parameter object
        rewriteZStack(parameters, from, to);
    }
    *target = std::move(parameters);
    return true;
}

void sortChunks(const std::vector<std::string>& names, const std::vector<std::string>& standard,
                std::vector<std::string>& customKeys, std::vector<std::string>& others)
{
    for (const std::string& name : names) {
        bool isStandard = false;
        for (const std::string& s : standard)
            if (name.find(s) != std::string::npos) {
                isStandard = true;
                break;
            }
        if (isStandard)
            continue;
        if (name.find(kCustomDataPrefix) != std::string::npos) {
            const size_t bar = name.find('|');
            const size_t bang = name.find('!', bar + 1);
            const std::string key = name.substr(bar + 1, bang == std::string::npos ? std::string::npos : bang - bar - 1);
            if (key == "X" || key == "Y" || key == "Z" || key == "Z1" || key == "Z2") {
                customKeys.push_back(key);
                continue;
            }
        }
        others.push_back(name);
    }
}

std::vector<ByteBuffer> fillCustomMetadata(std::unique_ptr<Qv5FileDevice>& device,
                                           const std::vector<std::string>& keys)
{
    std::vector<ByteBuffer> buffers;
    buffers.reserve(keys.size());
    for (const std::string& key : keys)
        buffers.push_back(device->chunkedData(JsonMetadata::chunkName(kCustomDataPrefix, key)));
    return buffers;
}

std::vector<ByteBuffer> allocCustomMetadata(const std::vector<std::string>& keys, long frames, long entrySize)
{
    long bytes = 0;
    if (frames < 0 || entrySize < 0 || mulOverflows(frames, entrySize, &bytes))
        throw std::invalid_argument("allocCustomMetadata: invalid entry count or size");
    return std::vector<ByteBuffer>(keys.size(), ByteBuffer(size_t(bytes), 0));
}

void synchronizeCustomMetadata(const std::vector<ByteBuffer>& source, long sourceIndex,
                               std::vector<ByteBuffer>& destination, long destinationIndex, long entrySize)
{
    if (source.size() > destination.size() || destination.empty())
        return;
    long from = 0, to = 0;
    if (sourceIndex < 0 || destinationIndex < 0 || entrySize < 1 ||
        mulOverflows(sourceIndex, entrySize, &from) ||
        mulOverflows(destinationIndex, entrySize, &to))
        return;
    for (size_t i = 0; i < destination.size() && i < source.size(); ++i) {
        const ByteBuffer& s = source[i];
        ByteBuffer& d = destination[i];
        if (size_t(from) > s.size() || s.size() - size_t(from) < size_t(entrySize) || size_t(to) > d.size() ||
            d.size() - size_t(to) < size_t(entrySize))
            continue;
        std::memcpy(d.data() + to, s.data() + from, size_t(entrySize));
    }
}

void storeCustomMetadata(std::unique_ptr<Qv5FileDevice>& device, const std::vector<std::string>& keys,
                         const std::vector<ByteBuffer>& buffers)
{
    for (size_t i = 0; i < keys.size() && i < buffers.size(); ++i)
        if (!buffers[i].empty())
            device->setChunkedData(JsonMetadata::chunkName(kCustomDataPrefix, keys[i]), buffers[i]);
}

void storeUninterprettedChunks(std::unique_ptr<Qv5FileDevice>& from, std::unique_ptr<Qv5FileDevice>& to,
                               const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        const ByteBuffer data = from->chunkedData(name);
        if (!data.empty())
            to->setChunkedData(name, data);
    }
}

} // namespace Zov
