#pragma once

// Private implementation object of Zov::TifFileDevice. Not installed.

#include "io/ByteBuffer.h"
#include "io/CallGate_p.h"
#include "io/IoDevice.h"
#include "io/IoImageDataDevice.h"
#include "tif/TifBaseFormat.h"
#include "tif/TifFileDevice.h"
#include "tif/TiffClient_p.h"

#include <memory>
#include <string>

namespace Zov {

class IoFileDevice;

// Owns the byte device, libtiff's handle over it and the format object.
// The device is open exactly when format is set; then tiff is set and the
// byte device is open. An open whose format creation raised closes libtiff's
// handle and the byte device again, so the device may be opened anew.
class TifFileDevice::Impl
{
public:
    // No byte device: open returns false.
    Impl();
    explicit Impl(std::unique_ptr<IoDevice> device);
    // A file on a path: its name, creation time and close failure are asked
    // of it.
    explicit Impl(std::unique_ptr<IoFileDevice> file);
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // Destroys the format, closes the handle (completing a writer's file,
    // silently) and destroys the byte device.
    virtual ~Impl();

    bool open(IoDevice::OpenMode mode, int* error);
    void close();
    IoDevice::OpenMode openMode() const;
    std::string filename() const;
    // The format; std::logic_error "device is not open" while there is none.
    BaseFormat& requireFormat();
    std::unique_ptr<IoImageDataDevice> imageData(unsigned sequenceIndex);
    // Named custom data is not kept by TIFF files: empty while open.
    ByteBuffer customData(const std::string& name);
    ByteBuffer customData(const std::string& name, unsigned sequenceIndex);

    std::unique_ptr<IoDevice> device;    // the byte device; null for the default-constructed device
    // device as the file device it was made as, or null. Kept typed from
    // construction, so nothing downcasts the byte device: only a file has a
    // name, a creation time, and a close that can fail after the last write.
    IoFileDevice* file = nullptr;
    std::unique_ptr<TiffClient> client;  // libtiff's client data over device; set by open
    TIFF* tiff = nullptr;                // libtiff's handle after a successful client open
    // The format chosen at open; null while not open. Shared only so the frame
    // devices, which hold weak links, learn that it is gone.
    std::shared_ptr<BaseFormat> format;
    // One call at a time on the file: the device and every frame device it
    // made enter here. Shared with the frames, which may outlive the device.
    const std::shared_ptr<CallGate> calls = std::make_shared<CallGate>(
        "TifFileDevice: another call is running on this device or one of its frame devices; use one device per "
        "thread");

private:
    // The format for a freshly opened handle.
    std::unique_ptr<BaseFormat> chooseFormat();
    // Lets go of a handle no format took: closes it and the byte device, so
    // the device is as it was before the open and may be opened again.
    void releaseRefusedHandle() noexcept;
    // Reads the header libtiff's append mode looks for, so a byte device that
    // cannot read raises before anything is written.
    void readHeaderForAppend();
    // Removes the file of a writer that created it (opened with Write) when
    // its frame lacks `missing` blocks: no reader could take it. Done while
    // the writer still holds the file, so no other writer's file can be
    // taken in its place. True when the file is gone; never raises.
    bool removeIncompleteFile(uint32_t missing) noexcept;
};

} // namespace Zov
