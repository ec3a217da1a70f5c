// Fuzz target: a JSON document through the typed metadata records. Each
// record type reads the document and each of its first members; a record
// that was read must survive its own JSON form unchanged.

#include "metadata/IoImageFile.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using json = nlohmann::json;
using Zov::IoImageFile;

// Reading a record never clears it, so the form written from the first read
// is compared with the form written after reading that form into a fresh
// record.
template <typename T>
void throughRecord(const json& j)
{
    T first;
    try {
        j.get_to(first);
    } catch (const json::exception&) {
        return; // type errors are the documented refusal
    }
    const json written = first;
    T second;
    written.get_to(second);
    const json rewritten = second;
    if (written != rewritten)
        std::abort();
}

void throughEveryRecord(const json& j)
{
    throughRecord<IoImageFile::Attributes>(j);
    throughRecord<IoImageFile::TextInfo>(j);
    throughRecord<IoImageFile::ExperimentLoop>(j);
    throughRecord<std::vector<IoImageFile::ExperimentLoop>>(j);
    throughRecord<IoImageFile::FrameTime>(j);
    throughRecord<IoImageFile::FramePosition>(j);
    throughRecord<IoImageFile::ChannelFrameMetadata>(j);
    throughRecord<IoImageFile::FrameMetadata>(j);
    throughRecord<IoImageFile::ChannelInfo>(j);
    throughRecord<IoImageFile::MicroscopeInfo>(j);
    throughRecord<IoImageFile::VolumeInfo>(j);
    throughRecord<IoImageFile::ChannelMetadata>(j);
    throughRecord<IoImageFile::Metadata>(j);
}

// Members of the document a record may stand for (a loop list, a channel).
constexpr int kMaxMembers = 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The parser is iterative, but values nested deeper than a metadata
    // reader accepts are dropped, so that no recursive conversion runs deep.
    const json j = json::parse(
        data, data + size, [](int d, json::parse_event_t, json&) { return d <= 256; }, false);
    if (j.is_discarded())
        return 0;
    throughEveryRecord(j);
    int members = 0;
    if (j.is_structured())
        for (const auto& member : j) {
            if (members++ >= kMaxMembers)
                break;
            throughEveryRecord(member);
        }
    return 0;
}
