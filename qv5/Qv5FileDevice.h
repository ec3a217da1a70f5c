#pragma once

// Zov::Qv5FileDevice: the image-file device for Qv5 files.

#include "io/ByteBuffer.h"
#include "io/IoDevice.h"
#include "io/IoImageDataDevice.h"
#include "io/IoImageFileDevice.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Zov {

// Owns one chunked container (ChunkedDevice) over a file or a
// memory image, opens it with the version check that decides which files the
// system serves, and maps the image-file device interface onto chunks:
// metadata documents, one frame device per frame chunk
// (ImageData), frame and chunk writing.
//
// A pimpl: the device holds only its Impl, the Impl holds the container, the
// container owns the byte device. A frame device from imageData() refers to
// the container and must be destroyed before this device.
//
// Threads: the device, its container and its frame devices serve one call at
// a time (they share the container's reader, caches and mappings); a call
// from another thread while one runs is refused with std::logic_error
// "Qv5FileDevice: another call is running on this device or one of its frame
// devices; use one device per thread". Read one file on several threads with
// a Qv5FileDevice per thread: any number may read one file at once.
class Qv5FileDevice : public IoImageFileDevice
{
public:
    class Impl;
    class ChunkedDevice; // qv5/ChunkedDevice.h
    class ImageData;     // qv5/Qv5ImageData.h

    // The codes open stores through its error pointer, besides the shared
    // IoImageFileDevice::OpenFailure codes: FileNotOpened (-300) when the
    // file itself cannot be opened, FileLocked (-302) when a mode that
    // writes (Write, Update) finds another writer holding the file: one
    // writer per file, so that two handles cannot append over each other's
    // chunks and lose frames; RecordsTooLarge (-304) when the file's metadata
    // records together take more than a reader reads (64 MiB as encoded),
    // which would otherwise open as a smaller file. The refused open leaves
    // the file as it was.
    enum OpenError : int {
        Ok = 0,
        OlderFormat = 100,          // the file begins with a JPEG 2000 signature box
        UnsupportedVersion = 101,   // valid signature, major version not 2 or 3
        InvalidSignature = 102,     // no valid signature chunk, or a major version below 1
        SignatureWriteFailed = 103, // fewer than 112 signature bytes could be written
        VersionTextTooLong = -1,    // the version text to write exceeds 62 characters
        ChunkMapUnreadable = -200   // LoadChunkMap given and the map could not be read
    };

    // Whether the name's last extension is ".qv5", ASCII letters compared
    // without case. Looks at the name only, never at the file.
    static bool isAcceptableFilename(const std::wstring& name);
    static bool isAcceptableFilename(const std::string& utf8Name);

    // None of the constructors opens anything.
    explicit Qv5FileDevice(const std::wstring& path);
    // UTF-8 path; std::range_error for invalid UTF-8.
    explicit Qv5FileDevice(const std::string& utf8Path);
    // A copy of a whole file image held in memory; writes go to the copy.
    Qv5FileDevice(size_t size, const void* data);
    // No byte device: only to learn what kind of device this is, then destroy it.
    Qv5FileDevice();
    explicit Qv5FileDevice(std::unique_ptr<Impl> impl);
    ~Qv5FileDevice() override;

    // --- IoImageFileDevice, in slot order ---------------------------------
    bool open(IoDevice::OpenMode mode, OpenOptions options, int* error) override;
    // The container's close: a failed store of the chunk map raises, after
    // the file was released. The destructor closes too but drops a failure.
    void close() override;
    IoDevice::OpenMode openMode() override;
    std::string filename() override;
    unsigned int sequenceCount() override;
    bool sequenceIndex(const std::vector<unsigned int>& loopIndexes, unsigned int* sequenceIndex) override;
    std::vector<unsigned int> loopIndexes(unsigned int sequenceIndex) override;
    std::vector<std::vector<unsigned int>> allLoopIndexes() override;
    nlohmann::json rawMetadata() override;
    nlohmann::json attributes() override;
    // The five document setters always raise std::logic_error: metadata
    // reaches a Qv5 file only as a whole, through setRawMetadata.
    void setAttributes(const nlohmann::json& attributes) override;
    nlohmann::json metadata() override;
    void setMetadata(const nlohmann::json& metadata) override;
    nlohmann::json frameMetadata(unsigned int sequenceIndex, const std::string& jsonPointer = std::string()) override;
    void setFrameMetadata(unsigned int sequenceIndex, const nlohmann::json& frameMetadata) override;
    nlohmann::json experiment() override;
    void setExperiment(const nlohmann::json& experiment) override;
    nlohmann::json textInfo() override;
    void setTextInfo(const nlohmann::json& textInfo) override;
    std::unique_ptr<IoImageDataDevice> imageData(unsigned int sequenceIndex) override;
    // Beside the interface: whether the frames are stored compressed (one
    // zlib stream each), as the file's attributes say; every frame of a
    // file is stored the same way.
    bool framesCompressed();
    nlohmann::json customMetadata(const std::string& name) override;
    nlohmann::json customMetadata(const std::string& name, unsigned int sequenceIndex) override;

    // --- chunk level ----------------------------------------------------------
    ChunkedDevice& chunkedDevice();
    const ChunkedDevice& chunkedDevice() const;
    // Read or append a chunk by its full name.
    ByteBuffer chunkedData(const std::string& fullName);
    size_t setChunkedData(const std::string& fullName, const ByteBuffer& data);
    // Store the four version-3 metadata chunks (false, nothing written, on a
    // version-2 file). Records a reader could not read back whole raise
    // std::invalid_argument "Qv5FileDevice::setRawMetadata: ..." before
    // anything is written, naming the record and the key: no
    // "Attributes_dic"; a frame attribute missing, not a number or out of
    // range; records past the 64 MiB a file's records may take together,
    // counted as encoded (text two bytes a character).
    bool setRawMetadata(const nlohmann::json& raw);
    // Write or add into a frame of a file open for writing; the data holds
    // interleaved samples in the frame's own format. B is the frame's bytes
    // per component, C its components per pixel.
    //  - setImageData: the whole frame, rows align(width * B * C, 4) bytes
    //    apart.
    //  - setImageDataRect: the rectangle, rows align(rect.width * B * C, 4)
    //    bytes apart; each row writes only the rectangle's own bytes. A
    //    rectangle with x < 0, y < 0 or width * height < 1 stands for the
    //    whole frame; rows below the frame are dropped. An existing frame
    //    keeps its pixels outside the rectangle.
    //  - addImageData: adds into the frame (rows as for setImageData); a frame
    //    without chunk takes the data as it is.
    //  - addImageDataRect: adds into the rectangle, rows exactly
    //    rect.width * B * C bytes apart; the rectangle must lie inside the
    //    frame. A frame without chunk takes the rows as they are.
    // The set operations raise std::invalid_argument when the data lacks a
    // row the frame copies; the add operations return false, writing nothing,
    // unless the data has exactly the size of the rows (and the rectangle
    // lies inside the frame). A compressed frame is stored when the operation
    // closes it: a failure there raises.
    bool setImageData(const ByteBuffer& data, unsigned int sequenceIndex);
    // setImageData from rows the caller holds in memory of its own: `bytes`
    // bytes at `rows`, which must be exactly the frame's rows as
    // setImageData takes them.
    bool setImageData(const void* rows, size_t bytes, unsigned int sequenceIndex);
    bool addImageData(const ByteBuffer& data, unsigned int sequenceIndex);
    bool setImageDataRect(const ByteBuffer& data, unsigned int sequenceIndex, const Rectangle& rect);
    bool addImageDataRect(const ByteBuffer& data, unsigned int sequenceIndex, const Rectangle& rect);

private:
    std::unique_ptr<Impl> m_impl; // never null
};

// Adds rows * lineBytes bytes of samples of src into dst in place. The sample
// follows bits alone: up to 8 (also 0 or less) unsigned 8-bit, 9 to 16
// unsigned 16-bit, 17 to 32 single-precision floats (even for unsigned
// frames); integer sums wrap. Row j starts at j * lineBytes rounded down to
// the sample width and holds lineBytes / sample width samples. Above 32 bits:
// std::logic_error "copyComponentToplane: unsupported bitdepth for conversion".
void addData(const void* src, void* dst, long bits, long lineBytes, long rows);

} // namespace Zov
