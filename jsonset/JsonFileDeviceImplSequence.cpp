// The loop-index table of a JSON file set, its "frames" array and the
// frames' metadata.

#include "io/CheckedArithmetic.h"
#include "jsonset/JsonFileDeviceImpl.h"

#include "metadata/IoImageFile.h"
#include "metadata/LoopIndexTable.h"

#include <stdexcept>

namespace Zov {

namespace {

using json = nlohmann::json;

constexpr int kWriteBits = IoDevice::Write | IoDevice::Append | IoDevice::Update;

// A writable set grows its "frames" array to whatever index it is asked for;
// past this many frames the index is a mistake, and growing towards it would
// exhaust memory element by element.
constexpr std::uint64_t kMaxGrownFrames = std::uint64_t(1) << 24;

[[noreturn]] void raiseLoopIndexCount()
{
    throw std::runtime_error("JsonFileDevice: LoopIndex count differs from SequenceCount");
}

} // namespace

const LoopIndexTable& JsonFileDevice::Impl::cachedLoopIndexes()
{
    if (loopIndexesCache.valid)
        return loopIndexesCache.value;

    IoImageFile::Attributes attributes{};
    nlohmann::adl_serializer<IoImageFile::Attributes>::from_json(cachedAttributes(), attributes);
    std::vector<IoImageFile::ExperimentLoop> loops;
    nlohmann::adl_serializer<std::vector<IoImageFile::ExperimentLoop>>::from_json(cachedExperiment(), loops);

    std::vector<unsigned int> counts;
    counts.reserve(loops.size());
    std::int64_t product = 1;
    for (const auto& loop : loops) {
        // A negative count cannot be enumerated, however the signs multiply.
        if (loop.count < 0 || mulOverflows(product, std::int64_t(loop.count), &product))
            raiseLoopIndexCount();
        counts.push_back(static_cast<unsigned int>(loop.count));
    }
    if (product != attributes.sequenceCount)
        raiseLoopIndexCount();
    // Counts that only the document states are capped like every other
    // loop-index table of the system, and so is the number of indexes all
    // tuples hold together, before anything is looked up.
    std::uint64_t indexes = 0;
    if (static_cast<std::uint64_t>(product) > LoopIndexTable::kMaxTuples
        || mulOverflows(static_cast<std::uint64_t>(product), counts.size(), &indexes)
        || indexes > LoopIndexTable::kMaxIndexes)
        throw std::runtime_error("Experiment loops give too many frames");

    // A loop of count 0 makes the product 0: no frame at all, rather than
    // tuples naming an index of the empty loop.
    loopIndexesCache.value = product > 0 ? LoopIndexTable(std::move(counts)) : LoopIndexTable();
    loopIndexesCache.valid = true;
    return loopIndexesCache.value;
}

bool JsonFileDevice::Impl::sequenceIndex(const std::vector<unsigned int>& loopIndexes, unsigned int* seqIndex)
{
    checkReadAccess();
    std::size_t index = 0;
    if (!cachedLoopIndexes().sequenceIndex(loopIndexes, &index))
        return false;
    if (seqIndex)
        *seqIndex = static_cast<unsigned int>(index);
    return true;
}

std::vector<unsigned int> JsonFileDevice::Impl::loopIndexes(unsigned int seqIndex)
{
    checkReadAccess();
    const LoopIndexTable& table = cachedLoopIndexes();
    if (table.empty())
        return {0};
    if (seqIndex >= table.size())
        throw std::out_of_range("JsonFileDevice: seqIndex out of range");
    return table.tuple(seqIndex);
}

std::vector<std::vector<unsigned int>> JsonFileDevice::Impl::allLoopIndexes()
{
    checkReadAccess();
    return cachedLoopIndexes().all();
}

nlohmann::json& JsonFileDevice::Impl::cachedFrame(unsigned int seqIndex)
{
    json& document = cachedJson();
    if (document.is_object()) {
        const auto frames = document.find("frames");
        if (frames != document.end() && frames->is_array() && frames->size() > seqIndex)
            return (*frames)[seqIndex];
    }
    if (!(mode & kWriteBits))
        throw std::runtime_error("JsonFileDevice: seqIndex out of range");
    if (seqIndex >= kMaxGrownFrames)
        throw std::out_of_range("JsonFileDevice: seqIndex too large");
    json& frames = document["frames"]; // a document that is no object is type error 305
    if (!frames.is_array())
        frames = json::array();
    while (frames.size() <= seqIndex)
        frames.push_back(json::object());
    changed = true;
    return frames[seqIndex];
}

void JsonFileDevice::Impl::setFrameMetadata(unsigned int seqIndex, const json& metadata)
{
    checkWriteAccess();
    json& frame = cachedFrame(seqIndex);
    frame["metadata"] = metadata; // a null element becomes an object; another kind is type error 305
    changed = true;
}

nlohmann::json JsonFileDevice::Impl::frameMetadata(unsigned int seqIndex, const std::string&)
{
    checkReadAccess();
    const json frame = cachedFrame(seqIndex);
    const json* source = nullptr;
    if (frame.is_object()) {
        const auto stored = frame.find("metadata");
        if (stored != frame.end() && stored->is_object())
            source = &*stored;
    }
    if (!source) {
        // A frame without its own metadata is served the global metadata
        // alone. The table is still built, so an experiment that does not
        // match the sequence count is reported here as everywhere else.
        cachedLoopIndexes();
    }

    json result = cachedGlobalMetadata();
    if (!source || !result.contains("channels") || !source->contains("channels"))
        return result;
    const json& from = (*source)["channels"];
    json& to = result["channels"];
    if (from.size() != to.size())
        return result;
    for (std::size_t k = 0; k < from.size(); ++k) {
        // Positional access: channels held in an object are type error 305.
        const json& channel = from[k];
        if (!channel.is_object())
            continue;
        for (const char* key : {"time", "position"}) {
            const auto value = channel.find(key);
            if (value != channel.end())
                to[k][key] = *value;
        }
    }
    return result;
}

} // namespace Zov
