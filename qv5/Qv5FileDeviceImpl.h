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
// Until the metadata side and frame writing are built, their operations raise
// std::logic_error "Qv5FileDevice::<operation>: not built yet".

#include "io/ByteBuffer.h"
#include "io/IoDevice.h"
#include "io/IoImageDataDevice.h"
#include "io/IoImageFileDevice.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5FileDevice.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Zov {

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
    virtual const std::vector<std::vector<unsigned int>>& allLoopIndexes();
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

    // --- data ---------------------------------------------------------------------
    // The file's chunked container; owns the byte device. First member: it is
    // destroyed last, after the caches below.
    ChunkedDevice container;

    // --- the lazily built caches go here (built flags, documents,
    // loop-index table, frame times, component ranges), all empty and unbuilt
    // at construction. ---------------------------------------------------------
};

} // namespace Zov
