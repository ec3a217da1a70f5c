#pragma once

// Private implementation object of Zov::JsonFileDevice. Not installed.
//
// One class, sections in source files of their own:
//   - the shell (construction, open, close, write-back, access checks, frame
//     paths, the frame-file listing): JsonFileDeviceImpl.cpp;
//   - the description and its section documents with their defaults:
//     JsonFileDeviceImplDescription.cpp;
//   - the loop-index table and the frames' metadata:
//     JsonFileDeviceImplSequence.cpp;
//   - the frames' file lists and the frame devices:
//     JsonFileDeviceImplFrames.cpp;
//   - copying, moving and deleting whole sets: JsonFileDeviceImplFileOps.cpp.

#include "io/ByteBuffer.h"
#include "io/CallGate_p.h"
#include "io/IoDevice.h"
#include "io/IoFileDevice.h"
#include "io/IoImageDataDevice.h"
#include "jsonset/JsonFileDevice.h"
#include "metadata/LoopIndexTable.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zov {

class JsonFileDevice::Impl
{
public:
    using json = nlohmann::json;

    // A value derived once and kept for the device's life.
    template <typename T>
    struct Cache
    {
        bool valid = false; // value has been filled
        T value{};          // the derived value
    };

    // --- construction ---------------------------------------------------------
    explicit Impl(const std::wstring& name);
    // UTF-8; std::range_error for invalid UTF-8.
    explicit Impl(const std::string& name);
    Impl();
    // Always std::logic_error.
    Impl(size_t size, const void* data);
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // Closes the file without writing anything back (the device's
    // destructor writes back first).
    ~Impl();

    // --- shell (JsonFileDeviceImpl.cpp) ---------------------------------------
    bool open(IoDevice::OpenMode mode, IoImageFileDevice::OpenOptions options, int* error);
    // Write-back, then the file is closed (which ends a writer's lock). If
    // the write-back raises, nothing else changes. A writer whose file does
    // not close cleanly raises the write-back's error after closing it.
    void close();
    // Writes the document back when it changed and the device may write;
    // clears `changed` unless the write raises.
    void flush();
    IoDevice::OpenMode openMode() const { return mode; }
    std::string filename() const;
    // std::logic_error unless the mode has Read, Write, Append or Update.
    void checkOpen() const;
    // std::logic_error unless the mode has Read or Update.
    void checkReadAccess() const;
    // std::logic_error unless the mode has Write, Append or Update.
    void checkWriteAccess() const;
    // A rooted frame name as it is; any other name in place of the last
    // component of the description's name. Text only: nothing is normalised
    // or looked up.
    std::string absoluteFramePath(std::string frameName) const;
    // Every string of every frame's "files" array, in order; no access check.
    std::vector<std::string> allFrameFilenames();
    json customMetadata(const std::string& name) const;
    json customMetadata(const std::string& name, unsigned int seqIndex) const;
    ByteBuffer customData(const std::string& name) const;
    ByteBuffer customData(const std::string& name, unsigned int seqIndex) const;

    // --- description (JsonFileDeviceImplDescription.cpp) ------------------------
    json contents();
    json rawMetadata();
    json attributes();
    json metadata();
    json experiment();
    json textInfo();
    void setAttributes(const json& attributes);
    void setMetadata(const json& metadata);
    void setExperiment(const json& experiment);
    void setTextInfo(const json& textInfo);

    // The document itself, loaded on first use.
    json& cachedJson();
    // "attributes" with missing keys filled in.
    const json& cachedAttributes();
    // "experiment" with missing keys filled in, or the default experiment.
    const json& cachedExperiment();
    // "metadata", or the default global metadata.
    const json& cachedGlobalMetadata();
    // "textInfo" when it is an object, else null.
    const json& cachedTextInfo();

    static void fixMissingAttributes(json& attributes);
    static void fixMissingExperiment(json& experiment);
    static json defaultExperiment(const json& attributes);
    static json defaultGlobalMetadata(const json& attributes, const json& experiment);
    static json defaultTimeLapseLoopParameters(int count, double periodMs);
    static json defaultNETimeLapseLoopParameters(int count, double periodMs);
    static json defaultZStackLoopParameters(int homeIndex, double stepUm);
    static json defaultMPointLoopParameters(int count);

    // --- sequence (JsonFileDeviceImplSequence.cpp) ----------------------------
    bool sequenceIndex(const std::vector<unsigned int>& loopIndexes, unsigned int* seqIndex);
    std::vector<unsigned int> loopIndexes(unsigned int seqIndex);
    std::vector<std::vector<unsigned int>> allLoopIndexes();
    json frameMetadata(unsigned int seqIndex, const std::string& pointer);
    void setFrameMetadata(unsigned int seqIndex, const json& metadata);

    // The loop-index table, built once.
    const LoopIndexTable& cachedLoopIndexes();
    // The frame's element of "frames"; a writable device grows the array to
    // reach it.
    json& cachedFrame(unsigned int seqIndex);

    // --- frame files (JsonFileDeviceImplFrames.cpp) ---------------------------
    json frameRef(unsigned int seqIndex);
    void setFrameRef(unsigned int seqIndex, const json& files);
    std::unique_ptr<IoImageDataDevice> imageData(unsigned int seqIndex);
    // The name invented for component `component` of frame `seqIndex`.
    static std::string frameFileName(unsigned int seqIndex, std::int64_t sequenceCount, std::int64_t component,
                                     std::int64_t componentCount);

    // --- whole sets (JsonFileDeviceImplFileOps.cpp) ---------------------------
    bool copyFile(const std::string& from, const std::string& to, bool overwrite) const;
    bool moveFile(const std::string& from, const std::string& to) const;
    bool deleteFile(const std::string& path) const;

    // --- state ----------------------------------------------------------------
    bool changed = false;                                       // the document holds changes not written back
    IoDevice::OpenMode mode = IoDevice::NotOpen;                // mode of the last successful open, 0 when closed
    std::wstring name;                                          // the description's file name; empty without one
    IoFileDevice file;                                          // the description file; a writer holds its lock
    Cache<json> jsonCache;                                      // the whole document
    Cache<json> attributesCache;                                // attributes with missing keys filled in
    Cache<json> globalMetadataCache;                            // global metadata, stored or default
    Cache<json> experimentCache;                                // experiment, stored (fixed up) or default
    Cache<json> textInfoCache;                                  // text info or null
    // One call at a time: every operation of the device enters here
    // (io/CallGate_p.h). Its frame devices own files of their own.
    CallGate calls{"JsonFileDevice: another call is running on this device; use one device per thread"};
    Cache<LoopIndexTable> loopIndexesCache; // the loop-index tuple of every frame
};

// Limits on what a description can make the device build. A document names
// counts that nothing else in it justifies; these keep a few hostile bytes
// from asking for gigabytes.
// Components of a frame: channels of the default metadata, names of a
// frame's invented file list.
constexpr std::int64_t kMaxJsonSetComponents = 65536;
// Points of a default multi-point loop.
constexpr std::int64_t kMaxJsonSetDefaultPoints = 65536;

} // namespace Zov
