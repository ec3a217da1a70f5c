// Fuzz target: a TIFF file through the TIFF device over a memory copy, plain
// or of the own flavour (private tags with metadata records): opened for
// reading, then every document, the loop-index table, the metadata and
// pixels (whole and by rectangle) of the first frames and custom records
// (the walk of ImageFileWalk.h, which bounds the work).

#include "fuzz/ImageFileWalk.h"
#include "tif/TifFileDevice.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Zov::TifFileDevice device(size, data);
    try {
        int error = 0;
        if (!device.open(Zov::IoDevice::Read, Zov::IoImageFileDevice::OpenOptions(3), &error))
            return 0;
    } catch (const std::exception&) {
        return 0;
    }
    ZovFuzz::walkImageFile(device, {"note", "seqnote", "raw"});
    ZovFuzz::attempt([&] { device.close(); });
    return 0;
}
