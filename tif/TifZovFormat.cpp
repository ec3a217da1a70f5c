#include "tif/TifZovFormat.h"

#include "metadata/DocumentCache_p.h"
#include "metadata/JsonBridge.h"
#include "metadata/JsonBridgeRaw_p.h"
#include "metadata/JsonMetadataDocuments.h"
#include "metadata/RecordBudget_p.h"
#include "tif/TifDirectoryChain.h"
#include "tif/TifDirectoryIndex.h"
#include "tif/TiffClient_p.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

namespace Zov {

namespace {

using json = nlohmann::json;

const char kSequentialMessage[] = "TifFileDevice::setCurrentDirectory: must be set sequentially when writing";

// The private tags this format reads.
constexpr uint32_t kTagCompPlanes = 65328;
constexpr uint32_t kTagData = 65330;
constexpr uint32_t kTagDataSeq = 65331;
constexpr uint32_t kTagVariant = 65332;
constexpr uint32_t kTagVariantSeq = 65333;

// The records the documents come from.
const char kExperimentRecord[] = "ExperimentTiffV1_0";
const char kTextInfoRecord[] = "TextInfoTiffV1_0";
const char kMetadataRecord[] = "MetadataTiffV1_0";
const char kFrameTimesRecord[] = "AcqTimesCache";

// The component-plane count is stored as a double. A value that is not
// finite, or below 1, means one plane a frame; a fraction is cut off. More
// planes than there are directories would make every frame claim directories
// the file does not have (and width x height x planes of memory to pack
// them): such a file is refused. With mismatched directory sizes only
// directory 0 can be read, so the limit is then 1.
uint32_t componentPlanesOf(double stored, uint32_t directoryCount)
{
    if (!std::isfinite(stored) || stored < 1.0)
        return 1;
    const double limit = double(std::min<uint32_t>(std::max<uint32_t>(directoryCount, 1), 0xFFFF));
    const double planes = std::trunc(stored);
    if (planes > limit)
        throw std::runtime_error("ZOVCompPlanes exceeds the number of directories");
    return uint32_t(planes);
}

// Selects the directory whose private tags and fields the format takes
// (select: libtiff's positioning call). The tags are read anew: one whose
// bytes lie past the end of the file fails the open as a directory that
// cannot be read does.
template <typename Select>
void selectTagDirectory(TIFF* tiff, Select&& select)
{
    TiffClient& client = TiffClient::of(tiff);
    const int ok = client.call(select);
    client.rethrowError();
    if (client.tagBytesMissing())
        client.raiseDamaged("TIFFSetDirectory failed");
    if (!ok)
        client.raise("TIFFSetDirectory failed");
}

// Reads the next directory of the chain, one the hop over it met. One that
// libtiff cannot read, or whose private tags lie past the end of the file,
// means a file damaged: serving the directories before it would pass part
// of a stack off as the whole file, so the open refuses the file.
void readNextDirectory(TIFF* tiff)
{
    TiffClient& client = TiffClient::of(tiff);
    const int read = client.call([&] { return TIFFReadDirectory(tiff); });
    client.rethrowError();
    if (read && !client.tagBytesMissing())
        return;
    if (!client.errorReported())
        client.keepReason("libtiff ends the chain of directories before the hop over it did");
    client.raiseDamaged("TIFFReadDirectory failed");
}

// The blob of a counted BYTE tag; empty when the tag is absent.
ByteBuffer blobOf(TIFF* tiff, uint32_t tag)
{
    uint32_t count = 0;
    const void* values = nullptr;
    if (!TiffFields::getCounted(tiff, tag, count, values) || count == 0)
        return ByteBuffer();
    const char* bytes = static_cast<const char*>(values);
    return ByteBuffer(bytes, bytes + count);
}

} // namespace

// --- detection --------------------------------------------------------------------

std::unique_ptr<TifFileDevice::ZovFormat> TifFileDevice::ZovFormat::create(TIFF* tiff)
{
    if (TiffClient::of(tiff).writable())
        return nullptr;

    // Frames are runs of directories of one size; a directory of another
    // size means the file is no sequence, and only directory 0 is served.
    // The hop goes to the chain's end in any case: every directory it
    // points to must be there.
    // The hop keeps the directories it read for libtiff, which reads the
    // served ones whole below; kept no longer than this open needs them.
    struct DropKeptBytes
    {
        TiffClient& client;
        ~DropKeptBytes() { client.dropKeptFileBytes(); }
    } dropKept{TiffClient::of(tiff)};
    const TifDirectoryChain chain(tiff);
    const uint32_t count = chain.sameSize() ? uint32_t(chain.size()) : 0;
    // The private tags sit on the last directory of a sequence, or on
    // directory 0 when only that one is served. Without a blob there the
    // file is a plain TIFF, and nothing but directory 0, where libtiff
    // still is, was read whole.
    if (!(count == 0 ? chain.first() : chain.last()).blobs)
        return nullptr;

    // The directories served are read whole, recording where each lies so
    // that reads reach their directory without walking the chain again.
    auto index = std::make_unique<TifDirectoryIndex>();
    index->record(tiff);
    for (uint32_t d = 1; d < count; ++d) {
        readNextDirectory(tiff);
        index->record(tiff);
    }
    // The tag directory selected anew, its tags read within a call whose
    // warnings are looked at.
    if (count == 0)
        selectTagDirectory(tiff, [&] { return TIFFSetDirectory(tiff, 0); });
    else
        selectTagDirectory(tiff, [&] { return index->select(tiff, count - 1); });

    ByteBuffer data = blobOf(tiff, kTagData);
    ByteBuffer dataSeq = blobOf(tiff, kTagDataSeq);
    ByteBuffer variant = blobOf(tiff, kTagVariant);
    ByteBuffer variantSeq = blobOf(tiff, kTagVariantSeq);
    if (data.empty() && dataSeq.empty() && variant.empty() && variantSeq.empty())
        return nullptr;

    uint32_t componentPlanes = 1;
    uint32_t n = 0;
    const void* values = nullptr;
    if (TiffFields::getCounted(tiff, kTagCompPlanes, n, values) && n > 0) {
        double stored = 0.0;
        std::memcpy(&stored, values, sizeof stored); // libtiff's array need not be aligned for a double
        componentPlanes = componentPlanesOf(stored, count);
    }

    // The plain format's reading of the same directory, with its checks.
    const Fields fields = BaseFormat::readFields(tiff);
    auto format = std::make_unique<ZovFormat>(tiff, count, componentPlanes, fields, std::move(data),
                                              std::move(variant), std::move(dataSeq), std::move(variantSeq));
    // Records a reader would leave out (past the budget they share) would
    // open the file as another, smaller one: one frame, no loops.
    if (!format->recordsWithinBudget())
        throw TiffRecordsTooLarge("TifFileDevice: the metadata records take more than a reader reads");
    index->keepLayoutOf(fields);
    format->adoptDirectoryIndex(std::move(index));
    return format;
}

TifFileDevice::ZovFormat::ZovFormat(TIFF* tiff, uint32_t directoryCount, uint32_t componentPlanes,
                                    const Fields& fields, ByteBuffer data, ByteBuffer variant, ByteBuffer dataSeq,
                                    ByteBuffer variantSeq)
    // The count as current directory marks none as selected: the first read
    // positions libtiff itself. With count 0 directory 0 is the current one.
    : BaseFormat(tiff, fields, directoryCount, directoryCount, false)
    , m_handle(tiff)
    , m_componentPlanes(std::max<uint32_t>(componentPlanes, 1))
    , m_sequenceCount(std::max<uint32_t>(directoryCount / m_componentPlanes, 1))
    , m_checkedDirectory(kNoDirectory)
    , m_dataBlob(std::move(data))
    , m_variantBlob(std::move(variant))
    , m_dataSeqBlob(std::move(dataSeq))
    , m_variantSeqBlob(std::move(variantSeq))
    , m_data(TifZovBlobs::parseNamedRecords(m_dataBlob))
    , m_variant(TifZovBlobs::parseNamedRecords(m_variantBlob))
    , m_dataSeq(TifZovBlobs::parseSequenceRecords(m_dataSeqBlob))
    , m_variantSeq(TifZovBlobs::parseSequenceRecords(m_variantSeqBlob))
{
    // The loop-index table comes with the experiment, from the document cache.
    m_loopIndexes = LoopIndexTable();
    DocumentCache::Sources sources;
    sources.raw = [this] { return buildRawMetadata(); };
    sources.creationDay = [this] { return TiffClient::of(m_handle).creationDay(); };
    // As for a plain TIFF: the sample type is what SAMPLEFORMAT says, not a
    // guess from 32 significant bits.
    sources.finishAttributes = [this](json& doc) {
        doc["pixelDataType"] = dataFormat() == IoImageDataDevice::Float ? "float" : "unsigned";
    };
    m_documents = std::make_unique<DocumentCache>(std::move(sources));
}

TifFileDevice::ZovFormat::~ZovFormat() = default;

// --- geometry -------------------------------------------------------------------------

IoImageDataDevice::Interpretation TifFileDevice::ZovFormat::interpretation() const
{
    if (BaseFormat::interpretation() != IoImageDataDevice::Rgb)
        return IoImageDataDevice::Default;
    const unsigned components = componentsPerPixel();
    const unsigned planeCount = planes();
    return (planeCount == 1 && components == 3) || (planeCount == 3 && components == 1) ? IoImageDataDevice::Rgb
                                                                                         : IoImageDataDevice::Default;
}

unsigned TifFileDevice::ZovFormat::planes() const
{
    // Both factors fit 16 bits (component planes by construction, the
    // directory's planes as a SHORT sample count).
    return m_componentPlanes * BaseFormat::planes();
}

// --- reading --------------------------------------------------------------------------

uint32_t TifFileDevice::ZovFormat::directoryOf(unsigned seq, unsigned plane) const
{
    if (plane >= planes())
        throw std::out_of_range("TifFileDevice: plane out of range");
    // Planes of one directory (planar-separate samples) follow one another
    // inside a component plane.
    const uint64_t directory = uint64_t(seq) * m_componentPlanes + plane / BaseFormat::planes();
    if (directory >= std::max<uint32_t>(directoryCount(), 1))
        throw std::logic_error(kSequentialMessage);
    return uint32_t(directory);
}

unsigned short TifFileDevice::ZovFormat::selectPlane(unsigned seq, unsigned plane)
{
    const uint32_t directory = directoryOf(seq, plane);
    setCurrentDirectory(directory);
    if (directory != m_checkedDirectory) {
        // Directories whose fields the walk at open compared need no second look.
        const TifDirectoryIndex* index = directoryIndex();
        const bool known = index && directory < index->size() && (*index)[directory].sameLayout;
        if (!known && !TifDirectoryIndex::sameLayout(BaseFormat::readFields(m_handle), m_fields))
            throw std::runtime_error("TifFileDevice::ZovFormat: directory does not match the image format");
        m_checkedDirectory = directory;
    }
    return static_cast<unsigned short>(plane % BaseFormat::planes());
}

void TifFileDevice::ZovFormat::requireFrameInFile(unsigned seq)
{
    const TifDirectoryIndex* index = directoryIndex();
    const uint64_t directory = uint64_t(seq) * m_componentPlanes;
    if (!index || directory >= std::max<uint32_t>(directoryCount(), 1) || directory >= index->size())
        return; // the read refuses it
    // Directories of the layout of the format's fields; one of another
    // layout is refused by the read.
    requireFirstBlockInFile(m_fields, (*index)[size_t(directory)].compression);
}

void TifFileDevice::ZovFormat::readPlane(unsigned seq, unsigned plane, void* dst, size_t dstLineSize)
{
    if (readStoredPlane(directoryOf(seq, plane), static_cast<unsigned short>(plane % BaseFormat::planes()), dst,
                        dstLineSize))
        return;
    const unsigned short sample = selectPlane(seq, plane);
    readCurrentImage(dst, dstLineSize, sample);
}

void TifFileDevice::ZovFormat::readTile(unsigned seq, unsigned plane, unsigned x, unsigned y, void* dst,
                                        size_t dstLineSize)
{
    const unsigned short sample = selectPlane(seq, plane);
    readCurrentTile(dst, dstLineSize, x, y, sample);
}

void TifFileDevice::ZovFormat::readStrip(unsigned seq, unsigned plane, unsigned row, void* dst, size_t dstLineSize)
{
    const unsigned short sample = selectPlane(seq, plane);
    readCurrentStrip(dst, dstLineSize, row, sample);
}

void TifFileDevice::ZovFormat::writePlane(unsigned, unsigned, const void*, size_t)
{
    throw std::logic_error("ZovFormat::writePlane not implemented");
}

void TifFileDevice::ZovFormat::writeTile(unsigned, unsigned, unsigned, unsigned, const void*, size_t)
{
    throw std::logic_error("ZovFormat::writeTile not implemented");
}

void TifFileDevice::ZovFormat::writeStrip(unsigned, unsigned, unsigned, const void*, size_t)
{
    throw std::logic_error("ZovFormat::writeStrip not implemented");
}

// --- records ------------------------------------------------------------------------------

ByteBuffer TifFileDevice::ZovFormat::customData(const std::string& name)
{
    const auto it = m_data.find(name);
    return it == m_data.end() ? ByteBuffer() : TifZovBlobs::recordBytes(m_dataBlob, it->second);
}

ByteBuffer TifFileDevice::ZovFormat::customData(const std::string& name, unsigned seq)
{
    const auto entry = m_dataSeq.find(name);
    if (entry == m_dataSeq.end())
        return ByteBuffer();
    const auto item = entry->second.find(seq);
    return item == entry->second.end() ? ByteBuffer() : TifZovBlobs::recordBytes(m_dataSeqBlob, item->second);
}

json TifFileDevice::ZovFormat::customMetadata(const std::string& name)
{
    const auto it = m_variant.find(name);
    if (it == m_variant.end())
        return json();
    return JsonMetadata::jsonFromSerializedVariant(TifZovBlobs::recordBytes(m_variantBlob, it->second));
}

json TifFileDevice::ZovFormat::customMetadata(const std::string& name, unsigned seq)
{
    const auto entry = m_variantSeq.find(name);
    if (entry == m_variantSeq.end())
        return json();
    const auto item = entry->second.find(seq);
    if (item == entry->second.end())
        return json();
    return JsonMetadata::jsonFromSerializedVariant(TifZovBlobs::recordBytes(m_variantSeqBlob, item->second));
}

std::optional<ByteBuffer> TifFileDevice::ZovFormat::liteRecord(const std::string& name) const
{
    const auto data = m_data.find(name);
    if (data == m_data.end())
        return std::nullopt;
    return TifZovBlobs::recordBytes(m_dataBlob, data->second);
}

bool TifFileDevice::ZovFormat::liteMetadataNamed() const
{
    return m_dataSeq.count(kMetadataRecord) != 0;
}

std::optional<ByteBuffer> TifFileDevice::ZovFormat::liteMetadataRecord() const
{
    const auto data = m_dataSeq.find(kMetadataRecord);
    if (data == m_dataSeq.end())
        return std::nullopt;
    const auto item = data->second.find(0);
    if (item == data->second.end())
        return std::nullopt;
    return TifZovBlobs::recordBytes(m_dataSeqBlob, item->second);
}

bool TifFileDevice::ZovFormat::recordsWithinBudget() const
{
    // Charged in the order the raw metadata reads them (buildRawMetadata).
    JsonMetadata::RecordBudget budget;
    for (const auto& record : {liteRecord(kExperimentRecord), liteRecord(kTextInfoRecord), liteMetadataRecord()})
        if (record && !budget.take(*record))
            return false;
    return true;
}

json TifFileDevice::ZovFormat::recordJson(const std::string& name, JsonMetadata::RecordBudget& budget)
{
    // The lite-variant record wins; the XML one is read only when there is none.
    if (const std::optional<ByteBuffer> record = liteRecord(name))
        return budget.take(*record) ? JsonMetadata::jsonFromLiteVariant(*record) : json();
    const auto variant = m_variant.find(name);
    if (variant != m_variant.end())
        return JsonMetadata::jsonFromSerializedVariant(TifZovBlobs::recordBytes(m_variantBlob, variant->second));
    return json();
}

// --- caches ---------------------------------------------------------------------------------

json TifFileDevice::ZovFormat::buildRawMetadata()
{
    json attributes = json::array({makeAttributes(m_sequenceCount)});
    // Blob entries may all name the same bytes: the records share one
    // expansion cap, as those of a Qv5 file do.
    JsonMetadata::RecordBudget budget;
    json experiment = recordJson(kExperimentRecord, budget);
    json textInfo = recordJson(kTextInfoRecord, budget);
    // Only the item of sequence 0 describes the picture.
    json metadata;
    if (liteMetadataNamed()) {
        const std::optional<ByteBuffer> record = liteMetadataRecord();
        if (record && budget.take(*record))
            metadata = JsonMetadata::jsonFromLiteVariant(*record);
    } else if (const auto variant = m_variantSeq.find(kMetadataRecord); variant != m_variantSeq.end()) {
        const auto item = variant->second.find(0);
        if (item != variant->second.end())
            metadata = JsonMetadata::jsonFromSerializedVariant(
                TifZovBlobs::recordBytes(m_variantSeqBlob, item->second));
    }
    json raw = JsonMetadata::composeRawMetadataTaking(std::move(attributes), std::move(experiment),
                                                      std::move(metadata), std::move(textInfo));
    // The attributes give the count of the frames served, not of the
    // directories: a file whose count and listed frames differed had frames
    // listed that no read reached, or frames counted that none listed.
    const uint32_t served = framesServed(raw);
    if (served != m_sequenceCount)
        raw["Attributes_dic"]["uiSequenceCount_u32"] = served;
    return raw;
}

uint32_t TifFileDevice::ZovFormat::framesServed(const json& raw) const
{
    try {
        LoopIndexTable table;
        JsonMetadata::experiment(raw, JsonMetadata::attributes(raw), table);
        return uint32_t(std::min<std::size_t>(table.size(), m_sequenceCount));
    } catch (const std::exception&) {
        // The experiment raises again where it is asked for.
        return m_sequenceCount;
    }
}

const json& TifFileDevice::ZovFormat::cachedRawMetadata()
{
    return m_documents->rawMetadata();
}

const json& TifFileDevice::ZovFormat::cachedAttributes()
{
    return m_documents->attributes();
}

const json& TifFileDevice::ZovFormat::cachedExperiment()
{
    return m_documents->experiment();
}

const LoopIndexTable& TifFileDevice::ZovFormat::cachedLoopIndexes()
{
    return m_documents->loopIndexes();
}

const json& TifFileDevice::ZovFormat::cachedTextInfo()
{
    return m_documents->textInfo();
}

const json& TifFileDevice::ZovFormat::cachedGlobalMetadata()
{
    return m_documents->globalMetadata();
}

const json& TifFileDevice::ZovFormat::cachedMetadata()
{
    return m_documents->metadata();
}

const std::vector<double>& TifFileDevice::ZovFormat::cachedFrameTimes()
{
    if (!m_frameTimes.empty())
        return m_frameTimes;
    const ByteBuffer record = customData(kFrameTimesRecord);
    std::vector<double> times(record.size() / 8);
    for (size_t i = 0; i < times.size(); ++i) {
        // Little-endian doubles at any offset of the blob: assembled bytewise.
        uint64_t bits = 0;
        for (int b = 7; b >= 0; --b)
            bits = bits << 8 | uint64_t(static_cast<unsigned char>(record[8 * i + size_t(b)]));
        std::memcpy(&times[i], &bits, sizeof bits);
    }
    m_frameTimes = std::move(times);
    return m_frameTimes;
}

// --- documents ------------------------------------------------------------------------------

const LoopIndexTable& TifFileDevice::ZovFormat::loopIndexTable()
{
    if (!m_servedLoopIndexes) {
        // The loops' frames as far as the directories hold them: every
        // frame listed reads.
        LoopIndexTable table = cachedLoopIndexes();
        table.limitTo(m_sequenceCount);
        m_servedLoopIndexes = std::move(table);
    }
    return *m_servedLoopIndexes;
}

json TifFileDevice::ZovFormat::attributes()
{
    return cachedAttributes();
}

json TifFileDevice::ZovFormat::experiment()
{
    return cachedExperiment();
}

json TifFileDevice::ZovFormat::frameMetadata(unsigned seq, const std::string& jsonPointer)
{
    const std::vector<double>& times = cachedFrameTimes();
    const LoopIndexTable& table = loopIndexTable();
    if (seq >= table.size())
        throw std::out_of_range("TifFileDevice::frameMetadata: sequence index out of range");
    const double time = seq < times.size() ? times[seq] : std::numeric_limits<double>::quiet_NaN();
    const json& global = cachedGlobalMetadata();
    const json& metadata = cachedMetadata();
    return JsonMetadata::frameMetadata(global, metadata, cachedExperiment(), time, table.tuple(seq), jsonPointer);
}

json TifFileDevice::ZovFormat::metadata()
{
    return cachedMetadata();
}

json TifFileDevice::ZovFormat::rawMetadata()
{
    return cachedRawMetadata();
}

json TifFileDevice::ZovFormat::textInfo()
{
    return cachedTextInfo();
}

} // namespace Zov
