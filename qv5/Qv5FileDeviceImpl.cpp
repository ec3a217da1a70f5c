// the shell of the Qv5 file device's implementation object.

#include "qv5/Qv5FileDeviceImpl.h"

#include "io/BufferPool_p.h"
#include "io/IoFileDevice.h"
#include "qv5/ChunkedDeviceImpl.h"

namespace Zov {

namespace {

// Only majors 2 and 3 are served: 3 reads the lite-variant metadata chunks,
// 2 the XML text form ones.
bool isSupportedMajor(int major)
{
    return major == 2 || major == 3;
}

} // namespace

Qv5FileDevice::Impl::Impl() : buffers(std::make_shared<BufferPool>()) {}

Qv5FileDevice::Impl::Impl(std::unique_ptr<IoDevice> device)
    : container(std::move(device)), buffers(std::make_shared<BufferPool>())
{
}

Qv5FileDevice::Impl::Impl(std::unique_ptr<IoFileDevice> fileDevice, std::shared_ptr<BufferPool> sharedBuffers)
    : file(fileDevice.get()),
      container(std::make_unique<ChunkedDevice::Impl>(std::move(fileDevice))),
      buffers(sharedBuffers ? std::move(sharedBuffers) : std::make_shared<BufferPool>())
{
}

Qv5FileDevice::Impl::~Impl() = default;

bool Qv5FileDevice::Impl::open(IoDevice::OpenMode mode, IoImageFileDevice::OpenOptions options, int* error)
{
    // A truncating open writes the held version; refuse an unsupported one
    // before the byte device empties the file.
    if ((int(mode) & IoDevice::Write) != 0 && container.device() && !isSupportedMajor(container.version()[0])) {
        if (error)
            *error = UnsupportedVersion;
        return false;
    }
    if (!container.open(mode, options, error))
        return false;
    // Refused: the byte device is closed without a chunk map being stored.
    const auto refuse = [&](int code) {
        container.device()->close();
        if (error)
            *error = code;
        return false;
    };
    if (!isSupportedMajor(container.version()[0]))
        return refuse(UnsupportedVersion);
    // A file whose metadata records a reader would leave out (past the
    // budget they share) would open as another, smaller file: one frame, no
    // loops. Its records are read now, and kept for the documents.
    bool recordsFit = true;
    try {
        recordsFit = loadRecordsAtOpen();
    } catch (...) {
        container.device()->close();
        throw;
    }
    if (!recordsFit)
        return refuse(RecordsTooLarge);
    if (error)
        *error = Ok;
    return true;
}

void Qv5FileDevice::Impl::close()
{
    m_openedRecords.reset();
    container.close();
}

IoDevice::OpenMode Qv5FileDevice::Impl::openMode()
{
    const IoDevice* device = container.device();
    return device ? device->openMode() : IoDevice::OpenMode(0);
}

std::string Qv5FileDevice::Impl::filename()
{
    return file ? file->fileNameUtf8() : std::string();
}

} // namespace Zov
