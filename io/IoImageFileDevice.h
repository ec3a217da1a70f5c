#pragma once

#include "io/IoDevice.h"
#include "io/IoImageDataDevice.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Zov {

// One opened image file, whatever its format: opens and closes it, maps
// between the frame sequence and the experiment's loop indexes, serves the
// metadata documents as JSON (with setters for writing), hands out one
// image-data device per frame and serves named custom records. The Qv5, TIFF
// and JSON file-set devices implement it; the C read interface, the facade
// and the tiling operations reach devices only through it.
//
// Interface only: no state, no code. The order of the virtual operations is
// part of the contract.
//
// Sequence index: 0-based number of a frame in file order, 0 to
// sequenceCount() - 1. Loop indexes: one 0-based index per experiment loop,
// in the order of the experiment document's loops; a sequence index and its
// tuple name the same frame.
//
// A format that cannot perform a setter raises std::logic_error. Besides
// open, operations report failure by raising: std::logic_error for misuse,
// std::runtime_error for content that cannot be read.
//
// Threads: a device, the frame devices it hands out and (for Qv5) its
// container serve one call at a time. A call that overlaps another one on
// them from another thread is refused, before it touches anything, with
// std::logic_error "<device>: another call is running on this device ...":
// nothing is corrupted and the device stays usable. To read one file on
// several threads, open it once per thread (a device each); any number of
// devices may read one file at once. The devices take no lock: a call costs
// one atomic exchange. Destroying a device while another thread uses it
// stays an error of the caller's, as for any object.
class IoImageFileDevice
{
public:
    // Option bits of open; only the Qv5 device looks at them, and every
    // caller passes both.
    enum OpenOptions : int {
        LoadChunkMap = 0x1, // read the chunk map from the end of the file (not when truncating)
        StoreChunkMap = 0x2 // append a new chunk map when a writable file is closed
    };

    // Codes every device's open stores for failures all formats share; a
    // format's own codes (Qv5FileDevice::OpenError) never take these values.
    enum OpenFailure : int {
        FileNotOpened = -300, // the file itself could not be opened: no such file or folder, no
                              // permission, or a mode the device refuses
        UnknownFormat = -301, // no device serves the name, or the content is not of its format
        FileLocked = -302,    // an open for writing: another writer (another handle, in this
                              // process or another) holds the file open for writing; the file
                              // is left as it was
        Damaged = -303,       // the file is of the format but cut short or damaged: a part its
                              // structure points to (a TIFF directory of its chain) cannot be
                              // read, so serving the rest would pass part of it off as whole
        RecordsTooLarge = -304 // the file's metadata records together take more than a reader
                               // reads (64 MiB as encoded, text two bytes a character): served
                               // without them it would open as another, smaller file
    };

    IoImageFileDevice() = default;
    IoImageFileDevice(const IoImageFileDevice&) = delete;
    IoImageFileDevice& operator=(const IoImageFileDevice&) = delete;

    // Closes the file first (writing back what the format keeps pending)
    // and releases everything the device owns.
    virtual ~IoImageFileDevice() = default;
    // True when the file is open and its signature or header accepted.
    // After false the caller only destroys the device. error, when given,
    // receives 0 for success and a non-zero code on every failure: one of
    // OpenFailure or a format-specific one.
    virtual bool open(IoDevice::OpenMode mode, OpenOptions options, int* error) = 0;
    virtual void close() = 0;
    // The mode of the last successful open, 0 when closed.
    virtual IoDevice::OpenMode openMode() = 0;
    // The path in UTF-8; empty when the device works on memory.
    virtual std::string filename() = 0;
    virtual unsigned int sequenceCount() = 0;
    // The frame named by a loop-index tuple; false when there is none.
    virtual bool sequenceIndex(const std::vector<unsigned int>& loopIndexes, unsigned int* seqIndex) = 0;
    // The tuple of a frame; its length is the number of loops.
    virtual std::vector<unsigned int> loopIndexes(unsigned int seqIndex) = 0;
    // Every frame's tuple, in sequence order.
    virtual std::vector<std::vector<unsigned int>> allLoopIndexes() = 0;
    // The stored legacy metadata records as raw JSON.
    virtual nlohmann::json rawMetadata() = 0;
    virtual nlohmann::json attributes() = 0;
    virtual void setAttributes(const nlohmann::json& attributes) = 0;
    // The channel metadata document.
    virtual nlohmann::json metadata() = 0;
    virtual void setMetadata(const nlohmann::json& metadata) = 0;
    // One frame's metadata; a non-empty JSON pointer asks for one member of
    // it (a format may ignore it). Every device repeats the default: a
    // default argument binds to the type the call is made through.
    virtual nlohmann::json frameMetadata(unsigned int seqIndex, const std::string& jsonPointer = std::string()) = 0;
    virtual void setFrameMetadata(unsigned int seqIndex, const nlohmann::json& frameMetadata) = 0;
    // An array of loops, each with at least "type" and "count"; null when
    // the file has no loops.
    virtual nlohmann::json experiment() = 0;
    virtual void setExperiment(const nlohmann::json& experiment) = 0;
    virtual nlohmann::json textInfo() = 0;
    virtual void setTextInfo(const nlohmann::json& textInfo) = 0;
    // A new, unopened device for the frame, owned by the caller and usable
    // after this returns; it reports the frame's geometry.
    virtual std::unique_ptr<IoImageDataDevice> imageData(unsigned int seqIndex) = 0;
    // A named custom record of the file, null when absent.
    virtual nlohmann::json customMetadata(const std::string& name) = 0;
    // A named custom record of one frame, null when absent.
    virtual nlohmann::json customMetadata(const std::string& name, unsigned int seqIndex) = 0;
};

constexpr IoImageFileDevice::OpenOptions operator|(IoImageFileDevice::OpenOptions a,
                                                   IoImageFileDevice::OpenOptions b) noexcept
{
    return IoImageFileDevice::OpenOptions(int(a) | int(b));
}

} // namespace Zov
