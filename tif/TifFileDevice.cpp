#include "tif/TifFileDevice.h"

#include "io/ByteDeviceRefusal_p.h"
#include "io/FileExtension.h"
#include "io/IoFileDevice.h"
#include "io/IoMemoryBuffer.h"
#include "tif/TifBaseFormat.h"
#include "tif/TifFileDeviceImpl.h"
#include "tif/TifImageData.h"
#include "tif/TifZovFormat.h"

#include <tiffio.h>

#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace Zov {

namespace {

const char kNotOpen[] = "device is not open";

template <typename Char>
bool hasTiffExtension(const std::basic_string<Char>& name)
{
    return hasExtension(name, ".tif") || hasExtension(name, ".tiff") || hasExtension(name, ".stk");
}

// libtiff's mode string for a byte device's mode; the "m" keeps libtiff from
// mapping the file, since the bytes must go through the byte device.
const char* libtiffMode(IoDevice::OpenMode mode)
{
    switch (int(mode)) {
    case IoDevice::Read: return "rm";
    case IoDevice::Write: return "wm";
    case IoDevice::Append: return "am";
    default: return nullptr;
    }
}

} // namespace

// --- Impl ---------------------------------------------------------------------------

TifFileDevice::Impl::Impl() = default;

TifFileDevice::Impl::Impl(std::unique_ptr<IoDevice> byteDevice) : device(std::move(byteDevice)) {}

TifFileDevice::Impl::Impl(std::unique_ptr<IoFileDevice> fileDevice) : file(fileDevice.get())
{
    device = std::move(fileDevice);
}

TifFileDevice::Impl::~Impl()
{
    if (format && format->isWriter())
        removeIncompleteFile(format->blocksNotWritten());
    format.reset();
    if (tiff) {
        TIFFClose(tiff); // writes a writer's last directory, closes the byte device
        tiff = nullptr;
    }
    if (client)
        client->clearError();
}

bool TifFileDevice::Impl::open(IoDevice::OpenMode mode, int* error)
{
    // Every refusal stores its code: a caller's code left at 0 would read as
    // success.
    const auto refuse = [error](int code) {
        if (error)
            *error = code;
        return false;
    };
    if (!device)
        return refuse(IoImageFileDevice::FileNotOpened);
    // Refused before the byte device opens: Write | Update would already
    // have emptied the file.
    const char* modeString = libtiffMode(mode);
    if (!modeString)
        return refuse(IoImageFileDevice::FileNotOpened);
    if (!device->open(mode))
        return refuse(byteDeviceRefusal(*device));
    client = std::make_unique<TiffClient>(device.get(), file);
    try {
        if (mode == IoDevice::Append)
            readHeaderForAppend();
        tiff = client->open(modeString);
    } catch (...) {
        device->close();
        throw;
    }
    if (!tiff) {
        const bool damaged = mode == IoDevice::Read && client->hasTiffSignature();
        device->close();
        return refuse(damaged ? IoImageFileDevice::Damaged : IoImageFileDevice::UnknownFormat);
    }
    try {
        format = chooseFormat();
    } catch (const TiffDamaged&) {
        releaseRefusedHandle();
        return refuse(IoImageFileDevice::Damaged);
    } catch (const TiffRecordsTooLarge&) {
        releaseRefusedHandle();
        return refuse(IoImageFileDevice::RecordsTooLarge);
    } catch (...) {
        releaseRefusedHandle();
        throw;
    }
    if (!format) {
        releaseRefusedHandle();
        return refuse(IoImageFileDevice::UnknownFormat);
    }
    if (error)
        *error = 0;
    return true;
}

void TifFileDevice::Impl::releaseRefusedHandle() noexcept
{
    TIFFClose(tiff); // closes the byte device
    tiff = nullptr;
    client->clearError();
}

void TifFileDevice::Impl::readHeaderForAppend()
{
    // libtiff's append mode writes a fresh header when it cannot read the
    // existing one; a byte device that refuses to read must raise here, before
    // libtiff has added anything to the file.
    char header[8];
    device->seek(0, IoDevice::Begin);
    device->readData(header, sizeof header);
    device->seek(0, IoDevice::Begin);
}

std::unique_ptr<TifFileDevice::BaseFormat> TifFileDevice::Impl::chooseFormat()
{
    // The own flavour first: it claims only files read with its private blobs.
    if (auto own = ZovFormat::create(tiff))
        return own;
    if (!client->writable() && TIFFCurrentDirectory(tiff) != 0) {
        // The plain format reads its fields, and its first read its pixels,
        // from directory 0; a probe of the file's directories may have left
        // libtiff elsewhere.
        const int ok = client->call([&] { return TIFFSetDirectory(tiff, 0); });
        client->rethrowError();
        if (!ok)
            client->raise("TIFFSetDirectory failed");
    }
    return BaseFormat::create(tiff);
}

void TifFileDevice::Impl::close()
{
    if (!format)
        throw std::logic_error(kNotOpen);
    const bool writer = format->isWriter();
    // A frame with blocks never written makes a file no reader can take
    // (nothing written gives no image at all): the close that completes it
    // says so instead of reporting a file written.
    const uint32_t missing = writer ? format->blocksNotWritten() : 0;
    const bool removed = removeIncompleteFile(missing);
    format.reset();
    // libtiff writes a writer's directory when flushed; at TIFFClose a
    // failure could not be seen.
    const int flushed = writer ? client->call([&] { return TIFFFlush(tiff); }) : 1;
    TIFFClose(tiff); // closes the byte device
    tiff = nullptr;
    client->rethrowError();
    if (!flushed)
        client->raise("TIFFFlush failed");
    // The byte-device interface's close cannot fail; a file's fclose can,
    // after the last bytes were handed over, and the file device keeps it.
    if (file && writer && file->closeFailed())
        throw std::system_error(file->closeError(), std::generic_category(), "TifFileDevice::close");
    if (missing != 0)
        throw std::runtime_error("TifFileDevice::close: the frame was not written whole (" + std::to_string(missing)
                                 + " strips or tiles missing)" + (removed ? "; the file was removed" : ""));
}

bool TifFileDevice::Impl::removeIncompleteFile(uint32_t missing) noexcept
{
    if (missing == 0 || !file || device->openMode() != IoDevice::Write)
        return false; // complete, in memory, or a file that held pages before
    try {
        return ::unlink(file->fileNameUtf8().c_str()) == 0;
    } catch (...) {
        return false; // a name that is not UTF-8 cannot be asked for
    }
}

IoDevice::OpenMode TifFileDevice::Impl::openMode() const
{
    return device ? device->openMode() : IoDevice::NotOpen;
}

std::string TifFileDevice::Impl::filename() const
{
    return file ? file->fileNameUtf8() : std::string();
}

TifFileDevice::BaseFormat& TifFileDevice::Impl::requireFormat()
{
    if (!format)
        throw std::logic_error(kNotOpen);
    return *format;
}

std::unique_ptr<IoImageDataDevice> TifFileDevice::Impl::imageData(unsigned sequenceIndex)
{
    requireFormat().applyPendingFields();
    return std::make_unique<ImageData>(format, sequenceIndex, calls);
}

ByteBuffer TifFileDevice::Impl::customData(const std::string&)
{
    requireFormat();
    return ByteBuffer();
}

ByteBuffer TifFileDevice::Impl::customData(const std::string&, unsigned)
{
    requireFormat();
    return ByteBuffer();
}

// --- TifFileDevice ------------------------------------------------------------------

bool TifFileDevice::isAcceptableFilename(const std::wstring& name)
{
    return hasTiffExtension(name);
}

bool TifFileDevice::isAcceptableFilename(const std::string& utf8Name)
{
    return hasTiffExtension(utf8Name);
}

TifFileDevice::TifFileDevice(const std::wstring& path)
    : TifFileDevice(std::make_unique<Impl>(std::make_unique<IoFileDevice>(path)))
{
}

TifFileDevice::TifFileDevice(const std::string& utf8Path)
    : TifFileDevice(std::make_unique<Impl>(std::make_unique<IoFileDevice>(utf8Path)))
{
}

TifFileDevice::TifFileDevice(size_t size, const void* data)
    : TifFileDevice(std::make_unique<Impl>(std::make_unique<IoMemoryBuffer>(size, data)))
{
}

TifFileDevice::TifFileDevice() : TifFileDevice(std::make_unique<Impl>()) {}

TifFileDevice::TifFileDevice(std::unique_ptr<Impl> impl) : m_impl(std::move(impl))
{
    if (!m_impl)
        m_impl = std::make_unique<Impl>();
}

TifFileDevice::~TifFileDevice()
{
    // A call running on one of the frame devices (on another thread) ends
    // before the format goes.
    const CallGate::Entry turn(m_impl->calls.get(), CallGate::Entry::WaitTurn());
}

bool TifFileDevice::open(IoDevice::OpenMode mode, OpenOptions, int* error)
{
    const CallGate::Entry call(m_impl->calls.get());
    return m_impl->open(mode, error);
}

void TifFileDevice::close()
{
    const CallGate::Entry call(m_impl->calls.get());
    m_impl->close();
}

IoDevice::OpenMode TifFileDevice::openMode()
{
    const CallGate::Entry call(m_impl->calls.get());
    return m_impl->openMode();
}

std::string TifFileDevice::filename()
{
    const CallGate::Entry call(m_impl->calls.get());
    return m_impl->filename();
}

unsigned int TifFileDevice::sequenceCount()
{
    const CallGate::Entry call(m_impl->calls.get());
    return static_cast<unsigned int>(m_impl->requireFormat().loopIndexTable().size());
}

bool TifFileDevice::sequenceIndex(const std::vector<unsigned int>& loopIndexes, unsigned int* sequenceIndex)
{
    const CallGate::Entry call(m_impl->calls.get());
    size_t index = 0;
    if (!m_impl->requireFormat().loopIndexTable().sequenceIndex(loopIndexes, &index))
        return false;
    if (sequenceIndex)
        *sequenceIndex = static_cast<unsigned int>(index);
    return true;
}

std::vector<unsigned int> TifFileDevice::loopIndexes(unsigned int sequenceIndex)
{
    const CallGate::Entry call(m_impl->calls.get());
    const LoopIndexTable& table = m_impl->requireFormat().loopIndexTable();
    if (sequenceIndex >= table.size())
        throw std::out_of_range("TifFileDevice::loopIndexes: sequence index out of range");
    return table.tuple(sequenceIndex);
}

std::vector<std::vector<unsigned int>> TifFileDevice::allLoopIndexes()
{
    const CallGate::Entry call(m_impl->calls.get());
    return m_impl->requireFormat().loopIndexTable().all();
}

nlohmann::json TifFileDevice::rawMetadata()
{
    const CallGate::Entry call(m_impl->calls.get());
    return m_impl->requireFormat().rawMetadata();
}

nlohmann::json TifFileDevice::attributes()
{
    const CallGate::Entry call(m_impl->calls.get());
    return m_impl->requireFormat().attributes();
}

void TifFileDevice::setAttributes(const nlohmann::json& attributes)
{
    const CallGate::Entry call(m_impl->calls.get());
    m_impl->requireFormat().setAttributes(attributes);
}

nlohmann::json TifFileDevice::metadata()
{
    const CallGate::Entry call(m_impl->calls.get());
    return m_impl->requireFormat().metadata();
}

void TifFileDevice::setMetadata(const nlohmann::json& metadata)
{
    const CallGate::Entry call(m_impl->calls.get());
    m_impl->requireFormat().setMetadata(metadata);
}

nlohmann::json TifFileDevice::frameMetadata(unsigned int sequenceIndex, const std::string& jsonPointer)
{
    const CallGate::Entry call(m_impl->calls.get());
    return m_impl->requireFormat().frameMetadata(sequenceIndex, jsonPointer);
}

void TifFileDevice::setFrameMetadata(unsigned int, const nlohmann::json&)
{
    const CallGate::Entry call(m_impl->calls.get());
    throw std::logic_error("TifFileDevice::setFrameMetadata not implemented");
}

nlohmann::json TifFileDevice::experiment()
{
    const CallGate::Entry call(m_impl->calls.get());
    return m_impl->requireFormat().experiment();
}

void TifFileDevice::setExperiment(const nlohmann::json&)
{
    const CallGate::Entry call(m_impl->calls.get());
    throw std::logic_error("TifFileDevice::setExperiment not implemented");
}

nlohmann::json TifFileDevice::textInfo()
{
    const CallGate::Entry call(m_impl->calls.get());
    return m_impl->requireFormat().textInfo();
}

void TifFileDevice::setTextInfo(const nlohmann::json&)
{
    const CallGate::Entry call(m_impl->calls.get());
    throw std::logic_error("TifFileDevice::setTextInfo not implemented");
}

std::unique_ptr<IoImageDataDevice> TifFileDevice::imageData(unsigned int sequenceIndex)
{
    const CallGate::Entry call(m_impl->calls.get());
    return m_impl->imageData(sequenceIndex);
}

nlohmann::json TifFileDevice::customMetadata(const std::string& name)
{
    const CallGate::Entry call(m_impl->calls.get());
    return m_impl->requireFormat().customMetadata(name);
}

nlohmann::json TifFileDevice::customMetadata(const std::string& name, unsigned int sequenceIndex)
{
    const CallGate::Entry call(m_impl->calls.get());
    return m_impl->requireFormat().customMetadata(name, sequenceIndex);
}

} // namespace Zov
