// Fuzz target: a whole Qv5 file as a memory image, through the Qv5 file
// device: opened for reading, then every document, the loop-index table, the
// metadata and pixels of the first frames and custom records (the walk of
// ImageFileWalk.h, which bounds the work).

#include "fuzz/ImageFileWalk.h"
#include "qv5/Qv5FileDevice.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Zov::Qv5FileDevice device(size, data);
    try {
        int error = 0;
        if (!device.open(Zov::IoDevice::Read, Zov::IoImageFileDevice::OpenOptions(3), &error))
            return 0;
    } catch (const std::exception&) {
        return 0;
    }
    ZovFuzz::walkImageFile(device, {"note", "Fuzz", "AcqTimesCache"});
    ZovFuzz::attempt([&] { device.close(); });
    return 0;
}
