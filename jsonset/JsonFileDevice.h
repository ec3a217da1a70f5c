#pragma once

// Zov::JsonFileDevice: the image-file device for a JSON file set.

#include "io/IoDevice.h"
#include "io/IoFile.h"
#include "io/IoImageDataDevice.h"
#include "io/IoImageFileDevice.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Zov {

// A JSON file set is one ".json" description document beside TIFF files
// that hold the frames: one file per frame, or one per component. The
// description carries the metadata documents ("attributes", "experiment",
// "metadata", "textInfo", "rawMetadata") and, under "frames", one element per
// frame with its file names ("files") and its own metadata ("metadata").
//
// The device serves the description through the image-file device
// interface. The document is read from the file on first use, kept in memory
// and written back whole by flush, close and the destructor when it has
// changed. Sections the description lacks are served with defaults derived
// from the attributes; the defaults are never written back.
//
// Frames are handed out as ImageData (one TIFF file) or ImageDataN (one TIFF
// file per component, jsonset/JsonImageData.h); they own their TIFF devices
// and may outlive this device.
//
// Threads: the device serves one call at a time, and so does each frame
// device (a frame owns its TIFF files, so frames of one set are
// independent); a call from another thread while one runs on the same
// device is refused with std::logic_error "JsonFileDevice: another call is
// running on this device; use one device per thread" (a frame device's names
// "JsonFileDevice::ImageData" and "this frame device").
//
// As a Zov::IoFile it copies, moves and deletes a whole set. Frame names
// come from a document, which may be hostile: those operations refuse a set
// whose names would reach outside the description's folder.
class JsonFileDevice : public IoImageFileDevice, public IoFile
{
public:
    class Impl;       // jsonset/JsonFileDeviceImpl.h
    class ImageData;  // jsonset/JsonImageData.h
    class ImageDataN; // jsonset/JsonImageData.h

    // Whether the text from the last "." on is ".json", ASCII letters in any
    // case. Looks at the name only; a name without "." is not acceptable.
    static bool isAcceptableFilename(const std::string& name);
    static bool isAcceptableFilename(const std::wstring& name);

    // None of the constructors touches the file system.
    // UTF-8 name; std::range_error for invalid UTF-8.
    explicit JsonFileDevice(const std::string& name);
    explicit JsonFileDevice(const std::wstring& name);
    // No name: serves the IoFile operations; opened with Write it keeps its
    // document in memory only.
    JsonFileDevice();
    // Always std::logic_error: a file set lives in files, never in memory.
    JsonFileDevice(size_t size, const void* data);
    explicit JsonFileDevice(std::unique_ptr<Impl> impl);
    // Writes pending changes back and closes; never raises (a caller that
    // must see a failed write-back calls flush or close first).
    ~JsonFileDevice() override;

    // --- IoImageFileDevice, in slot order ---------------------------------
    // Accepts Read, Write, Update, Read | Update and Write | Update; any
    // other mode raises std::logic_error. Options are not used and *error is
    // never written. Nothing is read at open.
    bool open(IoDevice::OpenMode mode, OpenOptions options, int* error) override;
    // Writes pending changes back, then closes the description.
    void close() override;
    IoDevice::OpenMode openMode() override;
    std::string filename() override;
    unsigned int sequenceCount() override;
    bool sequenceIndex(const std::vector<unsigned int>& loopIndexes, unsigned int* seqIndex) override;
    // std::out_of_range for an index beyond a non-empty table; {0} when the
    // table is empty.
    std::vector<unsigned int> loopIndexes(unsigned int seqIndex) override;
    std::vector<std::vector<unsigned int>> allLoopIndexes() override;
    nlohmann::json rawMetadata() override;
    nlohmann::json attributes() override;
    void setAttributes(const nlohmann::json& attributes) override;
    nlohmann::json metadata() override;
    void setMetadata(const nlohmann::json& metadata) override;
    // The global metadata with the frame's stored per-channel "time" and
    // "position"; the pointer is not used.
    nlohmann::json frameMetadata(unsigned int seqIndex, const std::string& jsonPointer = std::string()) override;
    void setFrameMetadata(unsigned int seqIndex, const nlohmann::json& frameMetadata) override;
    nlohmann::json experiment() override;
    void setExperiment(const nlohmann::json& experiment) override;
    nlohmann::json textInfo() override;
    void setTextInfo(const nlohmann::json& textInfo) override;
    std::unique_ptr<IoImageDataDevice> imageData(unsigned int seqIndex) override;
    // A file set has no custom records: null once read access is checked.
    nlohmann::json customMetadata(const std::string& name) override;
    nlohmann::json customMetadata(const std::string& name, unsigned int seqIndex) override;

    // --- IoFile ---------------------------------------------------------------
    // Each lists the frame files of the description first; the device they
    // are called on is not used.
    bool copyFile(const std::string& from, const std::string& to, bool overwrite) const override;
    bool moveFile(const std::string& from, const std::string& to) const override;
    bool deleteFile(const std::string& path) const override;

    // --- the description --------------------------------------------------
    // A copy of the whole document.
    nlohmann::json contents();
    // Writes the document back when it has changed. A write-back that fails
    // (the description removed while open, a full disk) raises
    // std::filesystem::filesystem_error with the description's path and the
    // system's error, the stored text left as it was and the changes still
    // pending.
    void flush();
    // The frame's "files" member, or null.
    nlohmann::json frameRef(unsigned int seqIndex);
    void setFrameRef(unsigned int seqIndex, const nlohmann::json& files);
    // Every "files" entry of every frame, as written, in frame order.
    std::vector<std::string> allFrameFilenames();

private:
    std::unique_ptr<Impl> m_impl; // never null
};

// The byte-device mode a frame device opens its TIFF file with: Write when
// the image-data mode has Write (which truncates the file), else Read.
IoDevice::OpenMode toFileOpenMode(IoImageDataDevice::OpenMode mode);

} // namespace Zov
