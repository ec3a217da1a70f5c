#include "qv5/Qv5RawMetadataCheck.h"

#include "io/FrameGeometry.h"
#include "metadata/JsonBridge.h"
#include "metadata/JsonBridgeNumbers_p.h"
#include "metadata/JsonMetadataDocuments.h"
#include "metadata/LoopIndexTable.h"
#include "metadata/RecordBudget_p.h"
#include "qv5/Qv5Format.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace Zov {

namespace {

using json = nlohmann::json;

constexpr char kPrefix[] = "Qv5FileDevice::setRawMetadata: ";
constexpr char kSuffix[] = "; nothing was written";

[[noreturn]] void refuse(const std::string& what)
{
    throw std::invalid_argument(kPrefix + what + kSuffix);
}

std::string quoted(const char* text)
{
    return std::string("\"") + text + "\"";
}

// When an attribute must be given.
enum class Need
{
    Always,         // every frame is sized from it
    WhenCompressed, // the attributes document copies it with every compressed type, and raises without it
    IfGiven,        // a reader reads it as a number where it is given
};

constexpr long long kNoBound = std::numeric_limits<long long>::max();
constexpr long long kMostInt32 = std::numeric_limits<std::int32_t>::max();

// The attributes a reader reads as numbers. The frame device reads its
// geometry from the attributes document as signed 32-bit numbers (absent:
// 0), and a frame outside these ranges is refused by every read, so a file
// written with one would declare frames that all fail.
struct AttributeKey
{
    const char* key;      // in "Attributes_dic"
    const char* otherKey; // the same member under the other kind the reader also takes, or null
    const char* what;     // what it holds
    Need need;
    const char* member;   // the attributes-document member a frame is sized from; null: not checked
    long long least;      // the values a frame can be read with
    long long most;
};

const AttributeKey kAttributeKeys[] = {
    {"uiWidth_u32", nullptr, "the frame width in pixels", Need::Always, "widthPx", 1, kMostInt32},
    {"uiHeight_u32", nullptr, "the frame height in pixels", Need::Always, "heightPx", 1, kMostInt32},
    {"uiComp_u32", nullptr, "the components per pixel", Need::Always, "componentCount", 1, kMostInt32},
    {"uiBpcInMemory_u32", "uiBpcInMemory_i32", "the stored bits per component", Need::Always,
     "bitsPerComponentInMemory", 1, 64},
    // Without it a frame reads as samples of 0 significant bits, its bytes
    // intact: accepted, as readers serve such files.
    {"uiBpcSignificant_u32", "uiBpcSignificant_i32", "the significant bits per component", Need::IfGiven,
     "bitsPerComponentSignificant", 0, 64},
    // Before the level, which it decides the need of.
    {"eCompression_i32", nullptr, "the compression type", Need::IfGiven, nullptr, 0, kNoBound},
    {"dCompressionParam_dbl", nullptr, "the compression level", Need::WhenCompressed, nullptr, 0, kNoBound},
    {"uiWidthBytes_u32", nullptr, "the bytes per row", Need::IfGiven, nullptr, 0, kNoBound},
    {"uiSequenceCount_u32", nullptr, "the number of frames", Need::IfGiven, nullptr, 0, kNoBound},
    {"uiTileWidth_u32", nullptr, "the tile width", Need::IfGiven, nullptr, 0, kNoBound},
    {"uiTileHeight_u32", nullptr, "the tile height", Need::IfGiven, nullptr, 0, kNoBound},
};

std::string keyNames(const AttributeKey& k)
{
    return quoted(k.key) + (k.otherKey ? " (or " + quoted(k.otherKey) + ")" : std::string());
}

std::string mustBe(const AttributeKey& k)
{
    std::string text = "it must be a number";
    if (k.most != kNoBound)
        text += " from " + std::to_string(k.least) + " to " + std::to_string(k.most);
    return text + " (" + k.what + ")";
}

// Frames are compressed when "eCompression_i32" is 0, 1 or absent, read as
// the encoder converts it.
bool compressedFrames(const json& attributes)
{
    const auto type = attributes.find("eCompression_i32");
    if (type == attributes.end())
        return true;
    const std::int32_t value = JsonMetadata::detail::toInteger<std::int32_t>(*type);
    return value == 0 || value == 1;
}

void requireGiven(const json& attributes, const AttributeKey& k)
{
    if (k.need == Need::Always)
        refuse("\"Attributes_dic\" lacks " + keyNames(k) + ", which every frame is sized from; " + mustBe(k));
    if (k.need == Need::WhenCompressed && compressedFrames(attributes))
        refuse("\"Attributes_dic\" lacks " + keyNames(k) + " (" + k.what
               + "), which is required when \"eCompression_i32\" is 0, 1 or absent; give it (0.0 will do) or "
                 "set \"eCompression_i32\" to 2 for uncompressed frames");
}

// The value a frame is sized from, as the frame device reads the attributes
// document: signed 32-bit, 0 when absent.
long long frameValue(const json& document, const char* member)
{
    const auto it = document.find(member);
    return it == document.end() ? 0 : JsonMetadata::detail::toInteger<std::int32_t>(*it);
}

// The values the frames are sized from lie where a frame can be read.
void requireFrameRanges(const json& document)
{
    if (!document.is_object())
        refuse("the \"Attributes_dic\" record gives no attributes document");
    for (const AttributeKey& k : kAttributeKeys) {
        if (!k.member)
            continue;
        const long long value = frameValue(document, k.member);
        if (value < k.least || value > k.most)
            refuse("\"Attributes_dic\" gives " + keyNames(k) + " as " + std::to_string(value) + "; " + mustBe(k)
                   + ", or no frame can be read");
    }
    const long long significant = frameValue(document, "bitsPerComponentSignificant");
    const long long stored = frameValue(document, "bitsPerComponentInMemory");
    if (significant > stored)
        refuse("\"Attributes_dic\" gives \"uiBpcSignificant_u32\" (or \"uiBpcSignificant_i32\") as "
               + std::to_string(significant) + ", more than the " + std::to_string(stored)
               + " stored bits per component; it must be a number from 0 to the stored bits, or no frame can be "
                 "read");
    // Each value in range, a frame's sizes may still overflow.
    try {
        FrameGeometry::validate(long(frameValue(document, "widthPx")), long(frameValue(document, "heightPx")),
                                long(significant), long(stored), long(frameValue(document, "componentCount")), 1,
                                Qv5Format::kRowAlignment);
    } catch (const std::runtime_error& e) {
        refuse(std::string("\"Attributes_dic\" gives frames no size a reader can work with (") + e.what()
               + "); no frame could be read");
    }
}

// The four records in the order the reader charges them to the file's
// budget (readRawMetadataFromLiteVariants): a record the reader would leave
// out, for want of what the records before it left, is refused here.
void requireWithinBudget(const ByteBuffer& attributes, const ByteBuffer& experiment, const ByteBuffer& metadata,
                         const ByteBuffer& textInfo)
{
    const std::pair<const char*, const ByteBuffer*> records[] = {
        {"Attributes_dic", &attributes},
        {"Experiment_dic", &experiment},
        {"Metadata_dic", &metadata},
        {"TextInfo_dic", &textInfo},
    };
    const std::uint64_t limit = JsonMetadata::RecordBudget::limit();
    JsonMetadata::RecordBudget budget;
    for (const auto& record : records) {
        const std::uint64_t left = budget.left();
        if (budget.take(*record.second))
            continue;
        const std::string room = left == limit ? std::string("more than the ")
                                               : "more than the " + std::to_string(left)
                                                     + " bytes the records before it left of the ";
        refuse("the \"" + std::string(record.first) + "\" record is "
               + std::to_string(JsonMetadata::RecordBudget::sizeOf(*record.second))
               + " bytes once encoded (text takes two bytes a character), " + room + std::to_string(limit)
               + " bytes (" + std::to_string(limit >> 20) + " MiB) that the records of one file may take "
               + "together; a reader would leave it out");
    }
}

// The loops of an experiment document as a reader lists them: "TimeLoop of
// 2 x ZStackLoop of 3", or "no loops".
std::string loopsText(const json& experiment)
{
    if (!experiment.is_array() || experiment.empty())
        return "no loops";
    std::string text;
    for (const json& loop : experiment) {
        if (!text.empty())
            text += " x ";
        text += loop.value("type", std::string("a loop")) + " of " + loop.value("count", json(0)).dump();
    }
    return text;
}

// A reader lists the frames the loops reach (one without loops), whatever
// the attributes declare: frames declared past them would be written and
// never read.
void requireCountWithinLoops(const json& attributes, const json& experiment, std::size_t reached)
{
    const auto declared = attributes.find("sequenceCount");
    if (declared == attributes.end())
        return;
    const std::uint64_t count = JsonMetadata::detail::toInteger<std::uint64_t>(*declared);
    if (count <= reached)
        return;
    refuse("\"Attributes_dic\" gives \"uiSequenceCount_u32\" as " + std::to_string(count)
           + " frames, but the loops of \"Experiment_dic\" (" + loopsText(experiment) + ") reach "
           + std::to_string(reached) + (reached == 1 ? " frame" : " frames")
           + "; a reader lists only those: give the loops that make the frames, or the count they make");
}

// The document build() makes, or the refusal naming the record it came from.
template <typename Build>
json builtFrom(const char* record, Build build)
{
    try {
        return build();
    } catch (const std::exception& e) {
        refuse(std::string("the \"") + record + "\" record cannot be read back: " + e.what());
    }
}

} // namespace

void Qv5RawMetadataCheck::requireAttributes(const json& raw)
{
    const auto found = raw.is_object() ? raw.find("Attributes_dic") : raw.end();
    if (!raw.is_object() || found == raw.end())
        refuse("there is no \"Attributes_dic\" record, the image attributes every reader needs; give it as an "
               "object with at least \"uiWidth_u32\", \"uiHeight_u32\", \"uiComp_u32\" and "
               "\"uiBpcInMemory_u32\"");
    const json& attributes = *found;
    if (!attributes.is_object())
        refuse("\"Attributes_dic\" is a " + std::string(attributes.type_name())
               + "; it must be an object of the image attributes");
    for (const AttributeKey& k : kAttributeKeys) {
        auto given = attributes.find(k.key);
        if (given == attributes.end() && k.otherKey)
            given = attributes.find(k.otherKey);
        if (given == attributes.end()) {
            requireGiven(attributes, k);
            continue;
        }
        for (const char* key : {k.key, k.otherKey}) {
            const auto value = key ? attributes.find(key) : attributes.end();
            if (value != attributes.end() && !value->is_number())
                refuse("\"Attributes_dic\" gives " + quoted(key) + " as a " + value->type_name() + "; "
                       + mustBe(k));
        }
    }
}

json Qv5RawMetadataCheck::requireReadable(const ByteBuffer& attributesRecord, const ByteBuffer& experimentRecord,
                                          const ByteBuffer& metadataRecord, const ByteBuffer& textInfoRecord,
                                          std::size_t* frameCount)
{
    requireWithinBudget(attributesRecord, experimentRecord, metadataRecord, textInfoRecord);

    // Decoded as a reader decodes the file's chunks: what survives the
    // encoding (keys of an unknown kind do not) is what is checked.
    json readBack = builtFrom("Attributes_dic", [&] {
        return JsonMetadata::readRawMetadataFromLiteVariants(attributesRecord, experimentRecord, metadataRecord,
                                                             textInfoRecord);
    });
    const auto found = readBack.find("Attributes_dic");
    if (found == readBack.end() || !found->is_object())
        refuse("the \"Attributes_dic\" record is missing or empty");

    // Each document in the order a reader builds it; a failure names the
    // record it was built from.
    const json attributes = builtFrom("Attributes_dic", [&] { return JsonMetadata::attributes(readBack); });
    requireFrameRanges(attributes);
    const json textInfo = builtFrom("TextInfo_dic", [&] { return JsonMetadata::textInfo(readBack); });
    LoopIndexTable table;
    const json experiment =
        builtFrom("Experiment_dic", [&] { return JsonMetadata::experiment(readBack, attributes, table); });
    requireCountWithinLoops(attributes, experiment, table.size());
    if (frameCount)
        *frameCount = table.size();
    builtFrom("Metadata_dic", [&] {
        const json global = JsonMetadata::globalMetadata(readBack, experiment, textInfo, 0.0);
        return JsonMetadata::metadata(readBack, global, {}, {});
    });
    return readBack;
}

} // namespace Zov
