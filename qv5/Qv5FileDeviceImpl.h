#pragma once

// Private implementation object of Zov::Qv5FileDevice. Not installed.
//
// One class, three sections, one source file each:
//   - the shell (construction, open, close, mode, name):
//     Qv5FileDeviceImpl.cpp;
//   - the metadata side (documents, loop indexes, custom data,
//     the frame-device factory, chunk and raw-metadata writing):
//     Qv5FileDeviceImplMetadata.cpp;
//   - frame writing: Qv5FileDeviceImplFrameWriting.cpp.

#include "io/ByteBuffer.h"
#include "io/IoDevice.h"
#include "io/IoImageDataDevice.h"
#include "io/IoImageFileDevice.h"
#include "qv5/ChunkedDeviceImpl.h"
#include "metadata/DocumentCache_p.h"
#include "metadata/LoopIndexTable.h"
#include "qv5/Qv5FileDevice.h"
#include "qv5/Qv5ImageData.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zov {

class BufferPool;
class IoFileDevice;

// Polymorphic, no base class and no subclass. The virtual operations stand in
// the slot order.
class Qv5FileDevice::Impl
{
public:
    // --- construction ---------------------------------------------
    // A container without a byte device.
    Impl();
    // A container owning the byte device.
    explicit Impl(std::unique_ptr<IoDevice> device);
    // A container owning a file device, kept in view for what only a file
    // has: its name and its creation time. The frames borrow their buffers
    // from `buffers` when given (a pool shared with other files), else from
    // a pool of this device's own.
    explicit Impl(std::unique_ptr<IoFileDevice> file, std::shared_ptr<BufferPool> buffers = nullptr);
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // Frees the caches, then the container closes (storing a chunk map when
    // writable with StoreChunkMap) and deletes the byte device.
    virtual ~Impl();

    // --- open, close, mode, name ----------------------------------
    virtual bool open(IoDevice::OpenMode mode, IoImageFileDevice::OpenOptions options, int* error);
    virtual void close();
    virtual IoDevice::OpenMode openMode();
    virtual std::string filename();

    // --- metadata documents (Qv5FileDeviceImplMetadata.cpp) --------
    virtual bool sequenceIndex(const std::vector<unsigned int>& loopIndexes, unsigned int* sequenceIndex);
    virtual std::vector<unsigned int> loopIndexes(unsigned int sequenceIndex);
    virtual std::vector<std::vector<unsigned int>> allLoopIndexes();
    virtual unsigned int sequenceCount();
    virtual nlohmann::json rawMatadata();
    virtual nlohmann::json attributes();
    virtual ByteBuffer customData(const std::string& name);
    virtual ByteBuffer customData(const std::string& name, unsigned int sequenceIndex);
    virtual nlohmann::json customMetadata(const std::string& name);
    virtual nlohmann::json customMetadata(const std::string& name, unsigned int sequenceIndex);
    virtual nlohmann::json experiment();
    virtual nlohmann::json frameMetadata(unsigned int sequenceIndex, const std::string& jsonPointer);
    virtual std::unique_ptr<IoImageDataDevice> imageData(unsigned int sequenceIndex);
    virtual nlohmann::json metadata();
    virtual nlohmann::json textInfo();
    virtual ByteBuffer chunkedData(const std::string& chunkName);
    virtual size_t setChunkedData(const std::string& chunkName, const ByteBuffer& data);
    virtual bool setRawMetadata(const nlohmann::json& raw);

    // --- frame writing (Qv5FileDeviceImplFrameWriting.cpp) ---------
    virtual bool setImageData(const ByteBuffer& data, unsigned int sequenceIndex);
    virtual bool addImageData(const ByteBuffer& data, unsigned int sequenceIndex);
    virtual bool setImageDataRect(const ByteBuffer& data, unsigned int sequenceIndex, const Rectangle& rect);
    virtual bool addImageDataRect(const ByteBuffer& data, unsigned int sequenceIndex, const Rectangle& rect);

    // Beside the slots: setImageData from `bytes` bytes of rows at `rows`,
    // in the frame's own line size (the public setImageData of rows in
    // memory). False when the file has no such frame; the refusals and
    // errors of setImageData.
    bool storeFrame(const char* rows, size_t bytes, unsigned int sequenceIndex);

    // --- cache accessors (Qv5FileDeviceImplMetadata.cpp) -------------
    // Each builds its cache on first demand (and what it depends on) and
    // returns it. A cache is marked built only when its builder returned, so
    // an exception leaves it to be tried again; built caches are never
    // cleared, not by close, a later open or a write through this device.
    // They do not check the open state: their callers do.
    const nlohmann::json& cachedRawMetadata();
    const nlohmann::json& cachedAttributes();
    const nlohmann::json& cachedTextInfo();
    const nlohmann::json& cachedExperiment();
    const LoopIndexTable& cachedLoopIndexes();
    const nlohmann::json& cachedGlobalMetadata();
    const std::vector<float>& cachedCompRangeMinima();
    const std::vector<float>& cachedCompRangeMaxima();
    const nlohmann::json& cachedMetadata();
    const DefaultInitVector<double>& cachedFrameTimes();
    // Fills both range vectors from the range-cache chunks; false when a
    // component got no range from them.
    bool loadComponentRanges();

    // What every frame device of the file is built from, taken from the
    // attributes and metadata documents once rather than per frame.
    struct FrameShape
    {
        int32_t width = 0;                 // "widthPx"
        int32_t height = 0;                // "heightPx"
        int32_t components = 0;            // "componentCount"
        int32_t bitsStored = 0;            // "bitsPerComponentInMemory"
        int32_t bitsUsed = 0;              // "bitsPerComponentSignificant"
        ImageData::Compression compression = ImageData::None; // "compressionType" "lossless"
        IoImageDataDevice::Interpretation interpretation = IoImageDataDevice::Default; // Rgb for one RGB channel
        IoImageDataDevice::DataFormat format = IoImageDataDevice::Unsigned; // Float for 32 bits used
        int32_t sequences = 0;             // "sequenceCount": the frames the file declares
    };
    // Asked for by every frame device made: the built shape without a call.
    const FrameShape& cachedFrameShape() { return m_frameShapeBuilt ? m_frameShape : buildFrameShape(); }
    // Takes raw (what was just stored) as the file's raw metadata unless
    // that cache is built already.
    void rememberRawMetadata(nlohmann::json raw);

    // --- data ---------------------------------------------------------------------
    // The container's byte device when it is a file (set by the constructor
    // that is given one), else null. Taken before the container owns it.
    const IoFileDevice* const file = nullptr;
    // The file's chunked container; owns the byte device. Destroyed after
    // the caches below.
    ChunkedDevice container;
    // The container's own operations, which its frame devices work with.
    ChunkedDevice::Impl& chunks = ChunkedDevice::Impl::of(container);
    // The one owner of the file's reusable buffers: every frame device of
    // the file borrows its stream and plane buffers here. Never null; shared
    // only with files a tiling operation opens together.
    const std::shared_ptr<BufferPool> buffers;

private:
    // std::logic_error "device is not open" unless the container is open.
    void checkOpen() const;
    // checkOpen, then std::logic_error "device is not writable".
    void checkWritable() const;
    // checkWritable; then std::out_of_range, naming `operation` and the
    // count, for a frame at or past the frames the file's metadata declares
    // (the loops of the records written last); then std::logic_error when
    // metadata written through this device gave the frames another geometry
    // than the documents it serves (built before, never rebuilt): frames
    // would be stored in the old geometry under attributes that describe the
    // new one.
    void checkFramesWritable(unsigned int sequenceIndex, const char* operation);
    // The frame device of a sequence index, built from the attributes and
    // metadata documents; unopened, the chunk need not exist. Made for a
    // writer, it tells the container the frames declared after it, which a
    // writer in order appends next (expectFramesAfter).
    std::unique_ptr<ImageData> frameDevice(unsigned int sequenceIndex);
    // Tells the container what the frames declared after sequenceIndex take
    // as chunks, were each stored as this one: the room they need is then
    // taken with this frame's, in one allocation. Compressed frames at the
    // level this device writes are a little larger than uncompressed ones,
    // so this is never more than a writer in order appends.
    void expectFramesAfter(const FrameShape& shape, unsigned int sequenceIndex, size_t nameLength);
    // Writes a rectangle of a frame from rows `stride` bytes apart, after
    // checking that the data holds every row the frame device copies. An
    // existing frame is opened for reading too, so a compressed one keeps the
    // pixels outside the rectangle.
    bool writeFrameRect(ImageData& frame, const ByteBuffer& data, const Rectangle& rect, long stride);

    // The four version-3 records, in the order a reader charges them to the
    // budget: attributes, experiment, sequence-0 metadata, text info.
    using Records = std::array<ByteBuffer, 4>;

    // Takes the frame shape from the documents; cachedFrameShape's first call.
    const FrameShape& buildFrameShape();
    // What the document cache is built from: the metadata chunks, the
    // file's creation day and the component ranges.
    DocumentCache::Sources documentSources();
    // The raw metadata from the four metadata chunks of the file's version
    // (those read at open when kept); null for a version without them.
    nlohmann::json loadRawMetadata();
    // At open of a file that has records to read (a version-3 file not
    // truncated): reads its four lite-variant records and keeps them for
    // loadRawMetadata; false when a reader would leave one out for the
    // budget the records of one file share.
    bool loadRecordsAtOpen();
    // The four records as the file's chunks hold them (absent: empty).
    Records loadRecords();

    // Read at open, until the raw metadata is built from them (or close).
    std::optional<Records> m_openedRecords;

    // --- the lazily built caches, all empty and unbuilt at construction ------
    // The raw metadata and the documents built from it; the raw metadata
    // comes from the metadata chunks (loadRawMetadata).
    DocumentCache m_documents{documentSources()};
    bool m_compRangesBuilt = false;      // the two range vectors are filled
    bool m_frameShapeBuilt = false;      // m_frameShape is taken from the documents
    DefaultInitVector<double> m_frameTimes; // relative acquisition time (ms) per frame, NaN where none
    std::vector<float> m_compRangeMinima; // overall minimum of each component
    std::vector<float> m_compRangeMaxima; // overall maximum of each component
    FrameShape m_frameShape;             // the frame devices' geometry and kind
    nlohmann::json m_writtenAttributes;  // the attributes last written through this device; null before, or once frames were checked against them
    std::optional<std::size_t> m_writtenFrames; // the frames a reader lists from the records last written through this device
};

} // namespace Zov
