// the metadata side of the Qv5 file device's implementation object: the raw
// metadata from the four metadata chunks, the documents built from it on
// first demand and cached, the loop-index table and its search, frame times
// and component ranges from their cache chunks, the frame-device factory,
// custom data, and chunk and raw-metadata writing.

#include "qv5/Qv5FileDeviceImpl.h"

#include "io/IoFileDevice.h"
#include "legacy/CLxLiteVariantR.h"
#include "metadata/JsonBridge.h"
#include "metadata/JsonBridgeNumbers_p.h"
#include "metadata/JsonMetadataDocuments.h"
#include "metadata/RecordBudget_p.h"
#include "qv5/Qv5Format.h"
#include "qv5/Qv5ImageData.h"
#include "qv5/Qv5RawMetadataCheck.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace Zov {

using json = nlohmann::json;

namespace {

constexpr char kMsgNotOpen[] = "device is not open";
constexpr char kMsgNotWritable[] = "device is not writable";
constexpr char kMsgNameEmpty[] = "name is empty";
constexpr char kMsgIndexOutOfRange[] = "Qv5FileDevice: sequence index out of range";
constexpr char kMsgFrameGeometryChanged[] =
    "Qv5FileDevice: the metadata written through this device gives the frames another geometry than the "
    "metadata it read before; open the file again to write its frames";

// The attributes that decide how a frame is laid out in its chunk.
constexpr const char* kFrameGeometryKeys[] = {"widthPx", "heightPx", "componentCount", "bitsPerComponentInMemory",
                                             "bitsPerComponentSignificant", "compressionType"};

bool sameFrameGeometry(const json& a, const json& b)
{
    if (!a.is_object() || !b.is_object())
        return a == b;
    for (const char* key : kFrameGeometryKeys) {
        const auto x = a.find(key), y = b.find(key);
        if ((x == a.end()) != (y == b.end()) || (x != a.end() && *x != *y))
            return false;
    }
    return true;
}

// The metadata chunks. Version 3 holds lite-variant records, version 2 the
// same records in the XML text form. Reading passes the text info last
// although it is stored third.
constexpr char kAttributesLV[] = "ImageAttributesLV!";
constexpr char kExperimentLV[] = "ImageMetadataLV!";
constexpr char kTextInfoLV[] = "ImageTextInfoLV!";
constexpr char kSequenceMetadataLVPrefix[] = "ImageMetadataSeqLV|";
constexpr char kAttributesXml[] = "ImageAttributes!";
constexpr char kExperimentXml[] = "ImageMetadata!";
constexpr char kTextInfoXml[] = "ImageTextInfo!";
constexpr char kSequenceMetadataXmlPrefix[] = "ImageMetadataSeq|";

constexpr char kCustomDataPrefix[] = "CustomData|";
constexpr char kCustomDataSeqPrefix[] = "CustomDataSeq|";
constexpr char kCustomDataVarPrefix[] = "CustomDataVar|";
constexpr char kCustomDataVarSeqPrefix[] = "CustomDataVarSeq|";

// The caches outside software writes as custom data.
constexpr char kFrameTimesName[] = "AcqTimesCache";
constexpr char kComponentRangeName[] = "FloatCompRangeCache";
constexpr char kRangeName[] = "FloatRangeCache";

// Component counts come from the file; the range vectors are sized by them.
// No frame has more components than this, so a larger count gets no ranges
// instead of a vector the file cannot justify.
constexpr int32_t kMaxComponents = 65536;

// A member of the attributes document read as a signed 32-bit integer, 0
// when absent; a float outside every integer's range reads as 0 rather than
// being cast undefinedly.
int32_t attributeInt(const json& attributes, const char* key)
{
    if (!attributes.is_object())
        return 0;
    const auto it = attributes.find(key);
    if (it == attributes.end() || !(it->is_number() || it->is_boolean()))
        return 0;
    return JsonMetadata::detail::toInteger<int32_t>(*it);
}

// The map entries of the metadata chunks as they were before a write, put
// back when the write stops part-way: records of two writes never mix.
struct MetadataEntry
{
    std::string name;
    bool present = false;
    long position = 0;
    long length = 0;
};

std::vector<MetadataEntry> metadataEntries(Qv5FileDevice::ChunkedDevice& container, const std::string& sequenceName)
{
    std::vector<MetadataEntry> entries;
    for (const std::string& name : {std::string(kAttributesLV), std::string(kExperimentLV),
                                    std::string(kTextInfoLV), sequenceName}) {
        MetadataEntry entry;
        entry.name = name;
        entry.present = container.hasChunkInMap(name, &entry.position, &entry.length);
        entries.push_back(std::move(entry));
    }
    return entries;
}

void restoreEntries(Qv5FileDevice::ChunkedDevice& container, const std::vector<MetadataEntry>& entries)
{
    for (const MetadataEntry& entry : entries) {
        if (entry.present)
            container.setChunkIntoMap(entry.name, entry.position, entry.length);
        else
            container.removeChunkFromMap(entry.name);
    }
}

// One pair {float minimum, float maximum} per sequence, little-endian.
struct RangePair
{
    float minimum;
    float maximum;
};

RangePair rangeAt(const ByteBuffer& chunk, size_t index)
{
    RangePair pair;
    const uint32_t lo = Qv5Format::loadU32(chunk.data() + 8 * index);
    const uint32_t hi = Qv5Format::loadU32(chunk.data() + 8 * index + 4);
    std::memcpy(&pair.minimum, &lo, 4);
    std::memcpy(&pair.maximum, &hi, 4);
    return pair;
}

// The least minimum and greatest maximum of the first `count` pairs; NaN
// values never win an ordered comparison and so are skipped.
RangePair overallRange(const ByteBuffer& chunk, size_t count)
{
    RangePair overall{std::numeric_limits<float>::max(), 0.0f};
    bool haveMaximum = false;
    for (size_t s = 0; s < count; ++s) {
        const RangePair pair = rangeAt(chunk, s);
        if (pair.minimum < overall.minimum)
            overall.minimum = pair.minimum;
        if (!haveMaximum) {
            // The maximum starts from the first pair that is a number.
            if (pair.maximum == pair.maximum) {
                overall.maximum = pair.maximum;
                haveMaximum = true;
            }
        } else if (pair.maximum > overall.maximum) {
            overall.maximum = pair.maximum;
        }
    }
    return overall;
}

// The bytes of an encoded record, as its chunk will hold them.
ByteBuffer recordBytes(ZovLegacy::CLxLiteVariantR& record)
{
    const char* data = static_cast<const char*>(record.GetData(0));
    return data ? ByteBuffer(data, data + record.GetSize()) : ByteBuffer();
}

} // namespace

// ---------------------------------------------------------------------------
// Checks and the XML hook
// ---------------------------------------------------------------------------

void Qv5FileDevice::Impl::checkOpen() const
{
    if (chunks.io.mode() == 0)
        throw std::logic_error(kMsgNotOpen);
}

void Qv5FileDevice::Impl::checkWritable() const
{
    checkOpen();
    if (!chunks.io.writable())
        throw std::logic_error(kMsgNotWritable);
}

void Qv5FileDevice::Impl::checkFramesWritable(unsigned int sequenceIndex, const char* operation)
{
    checkWritable();
    // A frame past those the file declares would be stored and never read:
    // every reader lists only the frames of the file's loops. The count is
    // that of the metadata written last, through this device or before.
    const std::size_t declared = m_writtenFrames ? *m_writtenFrames : cachedLoopIndexes().size();
    if (sequenceIndex >= declared)
        throw std::out_of_range(std::string("Qv5FileDevice::") + operation + ": frame "
                                + std::to_string(sequenceIndex) + " is past the " + std::to_string(declared)
                                + (declared == 1 ? " frame" : " frames")
                                + " the file's metadata declares; readers would never reach it; nothing was "
                                  "written");
    // Asked only here, where the frame device needs the served attributes
    // anyway: the metadata write itself asks for no document.
    if (m_writtenAttributes.is_null())
        return;
    if (!sameFrameGeometry(cachedAttributes(), m_writtenAttributes))
        throw std::logic_error(kMsgFrameGeometryChanged);
    // The served attributes are built now and never rebuilt: once they
    // agree, they agree until the next metadata write, and the frames
    // after this one are not compared again.
    m_writtenAttributes = nullptr;
}

// ---------------------------------------------------------------------------
// Cache accessors
// ---------------------------------------------------------------------------

DocumentCache::Sources Qv5FileDevice::Impl::documentSources()
{
    DocumentCache::Sources sources;
    sources.raw = [this] { return loadRawMetadata(); };
    sources.creationDay = [this] {
        return file ? file->fileCreationTime() : 0.0;
    };
    sources.componentRanges = [this](std::vector<float>& minima, std::vector<float>& maxima) {
        maxima = cachedCompRangeMaxima();
        minima = cachedCompRangeMinima();
    };
    return sources;
}

Qv5FileDevice::Impl::Records Qv5FileDevice::Impl::loadRecords()
{
    Records records;
    records[0] = container.loadChunk(kAttributesLV);
    records[1] = container.loadChunk(kExperimentLV);
    records[3] = container.loadChunk(kTextInfoLV);
    records[2] = container.loadChunk(JsonMetadata::chunkName(kSequenceMetadataLVPrefix, 0));
    return records;
}

bool Qv5FileDevice::Impl::loadRecordsAtOpen()
{
    m_openedRecords.reset();
    if (container.version()[0] != 3 || container.isTruncated() || !container.isReadible())
        return true;
    Records records = loadRecords();
    // Charged as the reader charges them (readRawMetadataFromLiteVariants).
    JsonMetadata::RecordBudget budget;
    for (const ByteBuffer& record : records)
        if (!budget.take(record))
            return false;
    m_openedRecords = std::move(records);
    return true;
}

json Qv5FileDevice::Impl::loadRawMetadata()
{
    const int major = container.version()[0];
    if (major == 3) {
        Records records;
        if (m_openedRecords) {
            records = std::move(*m_openedRecords);
            m_openedRecords.reset();
        } else {
            records = loadRecords();
        }
        return JsonMetadata::readRawMetadataFromLiteVariants(records[0], records[1], records[2], records[3]);
    }
    if (major == 2) {
        const ByteBuffer attributes = container.loadChunk(kAttributesXml);
        const ByteBuffer experiment = container.loadChunk(kExperimentXml);
        const ByteBuffer textInfo = container.loadChunk(kTextInfoXml);
        const ByteBuffer metadata = container.loadChunk(JsonMetadata::chunkName(kSequenceMetadataXmlPrefix, 0));
        return JsonMetadata::readRawMetadataFromVariants(attributes, experiment, metadata, textInfo);
    }
    return json();
}

const json& Qv5FileDevice::Impl::cachedRawMetadata()
{
    return m_documents.rawMetadata();
}

void Qv5FileDevice::Impl::rememberRawMetadata(json raw)
{
    m_documents.rememberRawMetadata(std::move(raw));
}

const json& Qv5FileDevice::Impl::cachedAttributes()
{
    return m_documents.attributes();
}

const json& Qv5FileDevice::Impl::cachedTextInfo()
{
    return m_documents.textInfo();
}

const json& Qv5FileDevice::Impl::cachedExperiment()
{
    return m_documents.experiment();
}

const LoopIndexTable& Qv5FileDevice::Impl::cachedLoopIndexes()
{
    return m_documents.loopIndexes();
}

const json& Qv5FileDevice::Impl::cachedGlobalMetadata()
{
    return m_documents.globalMetadata();
}

bool Qv5FileDevice::Impl::loadComponentRanges()
{
    const json& attributes = cachedAttributes();
    int32_t sequences = attributeInt(attributes, "sequenceCount");
    const int32_t components = attributeInt(attributes, "componentCount");
    if (sequences == 0)
        sequences = 1;
    m_compRangeMinima.clear();
    m_compRangeMaxima.clear();
    if (components < 0 || components > kMaxComponents)
        return false;
    m_compRangeMinima.resize(size_t(components), 0.0f);
    m_compRangeMaxima.resize(size_t(components), 0.0f);
    if (components == 0)
        return true;

    // Each chunk must hold one pair per sequence: a chunk of another length
    // belongs to another frame count and is not used at all.
    auto holdsOnePairPerSequence = [sequences](const ByteBuffer& chunk) {
        return !chunk.empty() && sequences > 0 && chunk.size() / 8 == size_t(sequences);
    };
    int32_t component = 0;
    for (; component < components; ++component) {
        const ByteBuffer chunk = customData(kComponentRangeName + std::to_string(component));
        if (!holdsOnePairPerSequence(chunk))
            break;
        const RangePair range = overallRange(chunk, size_t(sequences));
        m_compRangeMinima[size_t(component)] = range.minimum;
        m_compRangeMaxima[size_t(component)] = range.maximum;
    }
    if (component == components)
        return true;

    const ByteBuffer chunk = customData(kRangeName);
    if (!holdsOnePairPerSequence(chunk))
        return false;
    const RangePair range = overallRange(chunk, size_t(sequences));
    std::fill(m_compRangeMinima.begin(), m_compRangeMinima.end(), range.minimum);
    std::fill(m_compRangeMaxima.begin(), m_compRangeMaxima.end(), range.maximum);
    return true;
}

const std::vector<float>& Qv5FileDevice::Impl::cachedCompRangeMinima()
{
    if (!m_compRangesBuilt) {
        loadComponentRanges();
        m_compRangesBuilt = true;
    }
    return m_compRangeMinima;
}

const std::vector<float>& Qv5FileDevice::Impl::cachedCompRangeMaxima()
{
    cachedCompRangeMinima();
    return m_compRangeMaxima;
}

const json& Qv5FileDevice::Impl::cachedMetadata()
{
    return m_documents.metadata();
}

const DefaultInitVector<double>& Qv5FileDevice::Impl::cachedFrameTimes()
{
    if (!m_frameTimes.empty())
        return m_frameTimes;
    const ByteBuffer chunk = customData(kFrameTimesName);
    const size_t stored = chunk.size() / 8;
    DefaultInitVector<double> times(stored);
    for (size_t i = 0; i < stored; ++i) {
        const uint64_t bits = Qv5Format::loadU64(chunk.data() + 8 * i);
        std::memcpy(&times[i], &bits, 8);
    }
    const size_t frames = cachedLoopIndexes().size();
    if (frames > times.size())
        times.resize(frames, std::numeric_limits<double>::quiet_NaN());
    m_frameTimes = std::move(times);
    return m_frameTimes;
}

// ---------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------

json Qv5FileDevice::Impl::rawMatadata()
{
    checkOpen();
    return cachedRawMetadata();
}

json Qv5FileDevice::Impl::attributes()
{
    checkOpen();
    return cachedAttributes();
}

json Qv5FileDevice::Impl::experiment()
{
    checkOpen();
    return cachedExperiment();
}

json Qv5FileDevice::Impl::metadata()
{
    checkOpen();
    return cachedMetadata();
}

json Qv5FileDevice::Impl::textInfo()
{
    checkOpen();
    return cachedTextInfo();
}

json Qv5FileDevice::Impl::frameMetadata(unsigned int sequenceIndex, const std::string& jsonPointer)
{
    checkOpen();
    const DefaultInitVector<double>& times = cachedFrameTimes();
    const LoopIndexTable& table = cachedLoopIndexes();
    if (sequenceIndex >= table.size())
        throw std::out_of_range(kMsgIndexOutOfRange);
    // The times hold at least one value per tuple.
    const double time = times[sequenceIndex];
    const std::vector<unsigned int> tuple = table.tuple(sequenceIndex);
    const json& experiment = cachedExperiment();
    const json& metadata = cachedMetadata();
    const json& global = cachedGlobalMetadata();
    return JsonMetadata::frameMetadata(global, metadata, experiment, time, tuple, jsonPointer);
}

// ---------------------------------------------------------------------------
// Sequence and loop indexes
// ---------------------------------------------------------------------------

std::vector<std::vector<unsigned int>> Qv5FileDevice::Impl::allLoopIndexes()
{
    checkOpen();
    return cachedLoopIndexes().all();
}

unsigned int Qv5FileDevice::Impl::sequenceCount()
{
    checkOpen();
    return static_cast<unsigned int>(cachedLoopIndexes().size()); // at most 2^24
}

std::vector<unsigned int> Qv5FileDevice::Impl::loopIndexes(unsigned int sequenceIndex)
{
    checkOpen();
    const LoopIndexTable& table = cachedLoopIndexes();
    if (table.empty())
        return {};
    if (sequenceIndex >= table.size())
        throw std::out_of_range(kMsgIndexOutOfRange);
    return table.tuple(sequenceIndex);
}

bool Qv5FileDevice::Impl::sequenceIndex(const std::vector<unsigned int>& loopIndexes, unsigned int* sequenceIndex)
{
    checkOpen();
    const LoopIndexTable& table = cachedLoopIndexes();
    if (table.empty()) {
        if (sequenceIndex)
            *sequenceIndex = 0;
        return true;
    }
    std::size_t found = 0;
    if (!table.sequenceIndex(loopIndexes, &found))
        return false;
    if (sequenceIndex)
        *sequenceIndex = static_cast<unsigned int>(found);
    return true;
}

// ---------------------------------------------------------------------------
// Frame devices
// ---------------------------------------------------------------------------

const Qv5FileDevice::Impl::FrameShape& Qv5FileDevice::Impl::buildFrameShape()
{
    FrameShape shape;
    const json& attributes = cachedAttributes();
    // Read as the attributes store them, 32-bit signed: a count above 2^31 - 1
    // turns negative here and the frame's geometry check refuses it at open.
    shape.width = attributeInt(attributes, "widthPx");
    shape.height = attributeInt(attributes, "heightPx");
    shape.components = attributeInt(attributes, "componentCount");
    shape.bitsStored = attributeInt(attributes, "bitsPerComponentInMemory");
    shape.bitsUsed = attributeInt(attributes, "bitsPerComponentSignificant");

    if (attributes.is_object()) {
        const auto it = attributes.find("compressionType");
        if (it != attributes.end() && it->is_string() && it->get_ref<const std::string&>() == "lossless")
            shape.compression = ImageData::Lossless;
    }

    // Three components make an RGB frame when they form one channel; a
    // metadata document that cannot tell decides by the count alone.
    const json& metadata = cachedMetadata();
    if (!metadata.is_object()) {
        if (shape.components == 3)
            shape.interpretation = IoImageDataDevice::Rgb;
    } else if (shape.components == 3) {
        // "/contents/channelCount" of one channel makes RGB; where that count
        // is missing the frame stays Default. A count that is no number, or a
        // "contents" array (whose member name is no index), cannot tell.
        const auto contents = metadata.find("contents");
        if (contents != metadata.end() && contents->is_array()) {
            shape.interpretation = IoImageDataDevice::Rgb;
        } else if (contents != metadata.end() && contents->is_object()) {
            const auto count = contents->find("channelCount");
            if (count != contents->end()
                && (!count->is_number() || JsonMetadata::detail::toInteger<int32_t>(*count) == 1))
                shape.interpretation = IoImageDataDevice::Rgb;
        }
    }
    shape.format = shape.bitsUsed == 32 ? IoImageDataDevice::Float : IoImageDataDevice::Unsigned;
    shape.sequences = attributeInt(attributes, "sequenceCount");
    m_frameShape = shape;
    m_frameShapeBuilt = true;
    return m_frameShape;
}

std::unique_ptr<Qv5FileDevice::ImageData> Qv5FileDevice::Impl::frameDevice(unsigned int sequenceIndex)
{
    checkOpen();
    const FrameShape& shape = cachedFrameShape();
    std::string name = Qv5Format::frameChunkName(sequenceIndex);
    if (container.isWritable())
        expectFramesAfter(shape, sequenceIndex, name.size());
    return std::make_unique<ImageData>(chunks, std::move(name),
                                       shape.width, shape.height, shape.bitsUsed, shape.bitsStored,
                                       shape.components, shape.interpretation, shape.format, shape.compression, 0,
                                       buffers.get());
}

std::unique_ptr<IoImageDataDevice> Qv5FileDevice::Impl::imageData(unsigned int sequenceIndex)
{
    return frameDevice(sequenceIndex);
}

// ---------------------------------------------------------------------------
// Custom data and chunks
// ---------------------------------------------------------------------------

ByteBuffer Qv5FileDevice::Impl::customData(const std::string& name)
{
    if (name.empty())
        throw std::invalid_argument(kMsgNameEmpty);
    checkOpen();
    return container.loadChunk(JsonMetadata::chunkName(kCustomDataPrefix, name));
}

ByteBuffer Qv5FileDevice::Impl::customData(const std::string& name, unsigned int sequenceIndex)
{
    if (name.empty())
        throw std::invalid_argument(kMsgNameEmpty);
    checkOpen();
    return container.loadChunk(JsonMetadata::chunkName(kCustomDataSeqPrefix, name, sequenceIndex));
}

json Qv5FileDevice::Impl::customMetadata(const std::string& name)
{
    if (name.empty())
        throw std::invalid_argument(kMsgNameEmpty);
    checkOpen();
    const ByteBuffer text = container.loadChunk(JsonMetadata::chunkName(kCustomDataVarPrefix, name));
    return text.empty() ? json() : JsonMetadata::jsonFromSerializedVariant(text);
}

json Qv5FileDevice::Impl::customMetadata(const std::string& name, unsigned int sequenceIndex)
{
    if (name.empty())
        throw std::invalid_argument(kMsgNameEmpty);
    checkOpen();
    const ByteBuffer text =
        container.loadChunk(JsonMetadata::chunkName(kCustomDataVarSeqPrefix, name, sequenceIndex));
    return text.empty() ? json() : JsonMetadata::jsonFromSerializedVariant(text);
}

ByteBuffer Qv5FileDevice::Impl::chunkedData(const std::string& chunkName)
{
    checkOpen();
    return container.loadChunk(chunkName);
}

size_t Qv5FileDevice::Impl::setChunkedData(const std::string& chunkName, const ByteBuffer& data)
{
    checkWritable();
    return container.storeChunk(chunkName, data.data(), data.size());
}

bool Qv5FileDevice::Impl::setRawMetadata(const json& raw)
{
    checkWritable();
    if (container.version()[0] != 3)
        return false;
    // Records a reader could not read back whole, or build the documents
    // and size the frames from, are refused before anything is stored.
    Qv5RawMetadataCheck::requireAttributes(raw);
    ZovLegacy::CLxLiteVariantR attributes, experiment, metadata, textInfo;
    JsonMetadata::writeRawMetadataToLiteVariants(raw, attributes, experiment, metadata, textInfo);
    // The documents are built from the records about to be stored, as a
    // reader of those chunks builds them, instead of reading the chunks back
    // (the first frame device would otherwise do so).
    std::size_t frames = 0;
    json stored = Qv5RawMetadataCheck::requireReadable(recordBytes(attributes), recordBytes(experiment),
                                                       recordBytes(metadata), recordBytes(textInfo), &frames);

    const std::string sequenceName = JsonMetadata::chunkName(kSequenceMetadataLVPrefix, 0);
    const std::vector<MetadataEntry> before = metadataEntries(container, sequenceName);
    // The other sections may be missing (a single frame has no experiment):
    // readers take an absent chunk as an absent section, so an empty record
    // is not stored, and an earlier chunk of its name (a file opened for
    // update) leaves the map rather than being served with the new ones.
    const std::pair<std::string, ZovLegacy::CLxLiteVariantR*> rest[] = {
        {kExperimentLV, &experiment},
        {kTextInfoLV, &textInfo},
        {sequenceName, &metadata},
    };
    // The room for every record is taken with the first one's.
    long more = 0;
    for (const auto& section : rest) {
        uint64_t chunkSize = 0;
        const size_t size = section.second->GetSize();
        if (size != 0 && Qv5Format::namePadding(section.first.size(), size, nullptr, &chunkSize))
            more += long(chunkSize); // records of at most 64 MiB together
    }
    chunks.expectAppends(more);
    try {
        container.storeChunk(kAttributesLV, attributes.GetData(0), attributes.GetSize());
        for (const auto& section : rest) {
            ZovLegacy::CLxLiteVariantR& record = *section.second;
            if (record.GetSize() != 0)
                container.storeChunk(section.first, record.GetData(0), record.GetSize());
            else if (container.hasChunk(section.first, nullptr))
                container.removeChunkFromMap(section.first);
        }
    } catch (...) {
        // A record that did not reach the file takes the ones stored before
        // it out of the map again (their bytes stay, unreferenced): the file
        // keeps the records it had, never a mix of two writes.
        restoreEntries(container, before);
        throw;
    }
    // Documents built before are served on; frames must then not be written
    // in the geometry they give when the file's attributes now give another.
    m_writtenAttributes = JsonMetadata::attributes(stored);
    m_writtenFrames = frames;
    m_openedRecords.reset();
    rememberRawMetadata(std::move(stored));
    return true;
}

} // namespace Zov
