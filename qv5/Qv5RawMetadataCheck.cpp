#include "qv5/Qv5RawMetadataCheck.h"

#include "metadata/JsonBridge.h"
#include "metadata/JsonMetadataDocuments.h"
#include "metadata/LoopIndexTable.h"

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

void requireCompressionLevel(const json& attributes)
{
    // The attributes document copies the level with every compressed type
    // (0, 1 or no type at all), and a reader raises without it.
    const auto type = attributes.find("eCompression_i32");
    const bool compressed = type == attributes.end()
        || (type->is_number_integer() && (type->get<long long>() == 0 || type->get<long long>() == 1));
    if (compressed && !attributes.contains("dCompressionParam_dbl"))
        refuse("\"Attributes_dic\" lacks \"dCompressionParam_dbl\" (the compression level), which is required "
               "when \"eCompression_i32\" is 0, 1 or absent; give it (0.0 will do) or set \"eCompression_i32\" "
               "to 2 for uncompressed frames");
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

void Qv5RawMetadataCheck::requireReadable(const ByteBuffer& attributesRecord, const ByteBuffer& experimentRecord,
                                          const ByteBuffer& metadataRecord, const ByteBuffer& textInfoRecord)
{
    // Decoded as a reader decodes the file's chunks: what survives the
    // encoding (keys of an unknown kind do not) is what is checked.
    const json readBack = builtFrom("Attributes_dic", [&] {
        return JsonMetadata::readRawMetadataFromLiteVariants(attributesRecord, experimentRecord, metadataRecord,
                                                             textInfoRecord);
    });
    const auto found = readBack.find("Attributes_dic");
    if (found == readBack.end() || !found->is_object())
        refuse("the \"Attributes_dic\" record is missing or empty");
    requireCompressionLevel(*found);

    // Each document in the order a reader builds it; a failure names the
    // record it was built from.
    const json attributes = builtFrom("Attributes_dic", [&] { return JsonMetadata::attributes(readBack); });
    const json textInfo = builtFrom("TextInfo_dic", [&] { return JsonMetadata::textInfo(readBack); });
    const json experiment = builtFrom("Experiment_dic", [&] {
        LoopIndexTable table;
        return JsonMetadata::experiment(readBack, attributes, table);
    });
    builtFrom("Metadata_dic", [&] {
        const json global = JsonMetadata::globalMetadata(readBack, experiment, textInfo, 0.0);
        return JsonMetadata::metadata(readBack, global, {}, {});
    });
}

} // namespace Zov
