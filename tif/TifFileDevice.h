#pragma once

// Zov::TifFileDevice: the image-file device for TIFF files.

#include "io/IoDevice.h"
#include "io/IoImageDataDevice.h"
#include "io/IoImageFileDevice.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Zov {

// Reads plain TIFF files and the system's own TIFF flavour, writes plain TIFF
// files. libtiff does the decoding and encoding but never sees a file name:
// every byte goes through the device's byte device (a file, or a memory copy
// of the caller's bytes), so a TIFF can live anywhere.
//
// The device opens and closes the libtiff handle and chooses the format object
// (BaseFormat, tif/TifBaseFormat.h) that interprets the file; every metadata
// and sequence operation goes to that object. Frames are handed out as
// ImageData (tif/TifImageData.h), which refers to the format object: the
// device must stay open while any frame device is used.
//
// Threads: the device and its frame devices share libtiff's handle and serve
// one call at a time; a call from another thread while one runs is refused
// with std::logic_error "TifFileDevice: another call is running on this
// device or one of its frame devices; use one device per thread". Read one
// file on several threads with a TifFileDevice per thread.
//
// libtiff's errors and warnings go to handlers of each handle, which keep an
// error's text for the exception that reports it and print nothing; the
// process-wide handlers, which belong to the host program, are never touched.
class TifFileDevice : public IoImageFileDevice
{
public:
    class Impl;       // tif/TifFileDeviceImpl.h
    struct Fields;    // tif/TifBaseFormat.h
    class BaseFormat; // tif/TifBaseFormat.h
    class ZovFormat;  // the own flavour's format; derives from BaseFormat
    class ImageData;  // tif/TifImageData.h

    // Whether the name ends in ".tif", ".tiff" or ".stk" (ASCII letters in
    // any case). Looks at the name only.
    static bool isAcceptableFilename(const std::wstring& name);
    static bool isAcceptableFilename(const std::string& utf8Name);

    // None of the constructors opens anything.
    explicit TifFileDevice(const std::wstring& path);
    // UTF-8 path; std::range_error for invalid UTF-8.
    explicit TifFileDevice(const std::string& utf8Path);
    // A copy of a whole TIFF held in memory; writes go to the copy.
    TifFileDevice(size_t size, const void* data);
    // No byte device: only to learn what kind of device this is. open
    // returns false on it.
    TifFileDevice();
    explicit TifFileDevice(std::unique_ptr<Impl> impl);
    // Completes a writer's file when still open; never raises (a caller that
    // must see a failed write closes first).
    ~TifFileDevice() override;

    // --- IoImageFileDevice, in slot order ---------------------------------
    // Accepts exactly Read, Write and Append; options are not used. *error
    // gets 0, FileNotOpened (no file, or a mode refused), FileLocked (Write
    // or Append while another writer holds the file, left as it was),
    // UnknownFormat (not a TIFF) or Damaged (a TIFF cut short or damaged:
    // its first directory, or one its chain points to, cannot be read).
    bool open(IoDevice::OpenMode mode, OpenOptions options, int* error) override;
    // A writer's pending directory is flushed; a failure raises (the device
    // is closed all the same).
    void close() override;
    IoDevice::OpenMode openMode() override;
    std::string filename() override;
    unsigned int sequenceCount() override;
    bool sequenceIndex(const std::vector<unsigned int>& loopIndexes, unsigned int* sequenceIndex) override;
    // std::out_of_range for an index at or beyond sequenceCount().
    std::vector<unsigned int> loopIndexes(unsigned int sequenceIndex) override;
    std::vector<std::vector<unsigned int>> allLoopIndexes() override;
    nlohmann::json rawMetadata() override;
    nlohmann::json attributes() override;
    // Sets the fields a writer gives its directory; they reach libtiff at the
    // next imageData.
    void setAttributes(const nlohmann::json& attributes) override;
    nlohmann::json metadata() override;
    // Decides between RGB and grey photometric for a writer.
    void setMetadata(const nlohmann::json& metadata) override;
    nlohmann::json frameMetadata(unsigned int sequenceIndex, const std::string& jsonPointer = std::string()) override;
    // The three setters below always raise std::logic_error.
    void setFrameMetadata(unsigned int sequenceIndex, const nlohmann::json& frameMetadata) override;
    nlohmann::json experiment() override;
    void setExperiment(const nlohmann::json& experiment) override;
    nlohmann::json textInfo() override;
    void setTextInfo(const nlohmann::json& textInfo) override;
    std::unique_ptr<IoImageDataDevice> imageData(unsigned int sequenceIndex) override;
    nlohmann::json customMetadata(const std::string& name) override;
    nlohmann::json customMetadata(const std::string& name, unsigned int sequenceIndex) override;

private:
    std::unique_ptr<Impl> m_impl; // never null
};

} // namespace Zov
