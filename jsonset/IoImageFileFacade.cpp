// The operations of the image-file facade Zov::IoImageFile. They live beside
// the JSON file-set device rather than with the typed records in metadata/,
// because choosing a device constructs the devices of every format (the
// table of formats, ImageFileDeviceChoice.cpp).

#include "metadata/IoImageFile.h"

#include "io/IoFile.h"
#include "jsonset/FileCopy_p.h"
#include "jsonset/ImageFileDeviceChoice_p.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace Zov {

namespace {

namespace fs = std::filesystem;

// Raised when a single name belongs to no format; the other message serves calls with two names,
// whose lookup takes both names at once.
const char kUnsupported[] = "Unsupported format!";
const char kUnsupportedPair[] = "Unsupported format or from/to differ!";

// A device of the format made without a file, only to learn whether the
// format manages its files as a set; std::runtime_error(unsupported) when no
// format took the name.
std::unique_ptr<IoImageFileDevice> unnamedDevice(const ImageFileFormat* format, const char* unsupported)
{
    // A null format pointer becomes an exception here, so deleteFile, copyFile and moveFile stop
    // before they touch a file.
    if (!format)
        throw std::runtime_error(unsupported);
    return format->unnamed();
}

} // namespace

// --- construction --------------------------------------------------------------------------

IoImageFile::IoImageFile(std::unique_ptr<IoImageFileDevice>&& device) : m_device(std::move(device)) {}

// A name that no format takes leaves m_device null, and construction still succeeds; callers find
// out through isNull, isValid or a failed open.
IoImageFile::IoImageFile(std::wstring name) : m_device(createIoImageFileDevice(std::move(name))) {}

IoImageFile::IoImageFile(std::string name) : m_device(createIoImageFileDevice(std::move(name))) {}

// Destroys the device along with the facade. A JSON set then writes pending changes back but
// swallows a failure, so a caller that must see the error calls close first.
IoImageFile::~IoImageFile() = default;

std::unique_ptr<IoImageFileDevice> IoImageFile::createIoImageFileDevice(std::wstring name)
{
    return chooseImageFileDevice(name, FileSets::Accepted);
}

std::unique_ptr<IoImageFileDevice> IoImageFile::createIoImageFileDevice(std::string name)
{
    return chooseImageFileDevice(name, FileSets::Accepted);
}

bool IoImageFile::isNull() const
{
    return !m_device;
}

bool IoImageFile::isValid() const
{
    return bool(m_device);
}

IoImageFileDevice& IoImageFile::device() const
{
    // The queries and metadata calls below come through here and raise without a device, whereas
    // open, close and the open-mode tests give a plain answer instead.
    if (!m_device)
        throw std::logic_error("IoImageFile: no file device");
    return *m_device;
}

// --- forwarded ---------------------------------------------------------------------------

bool IoImageFile::open(IoDevice::OpenMode mode, IoImageFileDevice::OpenOptions options, int* error)
{
    if (!m_device) {
        // No format serves the name: a code all the same, so that a caller's
        // code left at 0 cannot read as success.
        if (error)
            *error = IoImageFileDevice::UnknownFormat;
        return false;
    }
    // The device fills *error itself, and its exceptions pass through: a JSON set raises
    // std::logic_error for a mode it does not accept.
    return m_device->open(mode, options, error);
}

void IoImageFile::close()
{
    // Without a device there is nothing to close and the call does nothing. With a JSON set this
    // can raise, because closing writes the pending changes back first.
    if (m_device)
        m_device->close();
}

IoDevice::OpenMode IoImageFile::openMode() const
{
    // NotOpen for a missing device makes isOpen, isOpenForRead and isOpenForWrite return false
    // rather than raise.
    return m_device ? m_device->openMode() : IoDevice::NotOpen;
}

bool IoImageFile::isOpen() const
{
    return openMode() != IoDevice::NotOpen;
}

bool IoImageFile::isOpenForRead() const
{
    // Tests the Read bit alone: Update by itself gives false here and true in isOpenForWrite,
    // while Read | Update gives true in both.
    return (openMode() & IoDevice::Read) != 0;
}

bool IoImageFile::isOpenForWrite() const
{
    const IoDevice::OpenMode mode = openMode();
    return (mode & IoDevice::Write) || (mode & IoDevice::Append) || (mode & IoDevice::Update);
}

std::string IoImageFile::filename() const
{
    return device().filename();
}

unsigned int IoImageFile::sequenceCount() const
{
    return device().sequenceCount();
}

bool IoImageFile::sequenceIndex(const std::vector<unsigned int>& loopIndexes, unsigned int* seqIndex) const
{
    return device().sequenceIndex(loopIndexes, seqIndex);
}

std::vector<unsigned int> IoImageFile::loopIndexes(unsigned int seqIndex) const
{
    return device().loopIndexes(seqIndex);
}

std::vector<std::vector<unsigned int>> IoImageFile::allLoopIndexes() const
{
    return device().allLoopIndexes();
}

std::unique_ptr<IoImageDataDevice> IoImageFile::imageData(unsigned int seqIndex) const
{
    return device().imageData(seqIndex);
}

// --- typed metadata --------------------------------------------------------------------------

IoImageFile::Attributes IoImageFile::attributes() const
{
    // Value-initialised, so that a plain number which from_json might leave alone does not hold an
    // indeterminate value.
    Attributes record{};
    nlohmann::adl_serializer<Attributes>::from_json(device().attributes(), record);
    return record;
}

void IoImageFile::setAttributes(const Attributes& attributes)
{
    // The typed record is turned into JSON before the device sees it; a JSON set keeps the change
    // in memory until flush, close or destruction writes it.
    device().setAttributes(nlohmann::json(attributes));
}

IoImageFile::Metadata IoImageFile::metadata() const
{
    Metadata record;
    nlohmann::adl_serializer<Metadata>::from_json(device().metadata(), record);
    return record;
}

void IoImageFile::setMetadata(const Metadata& metadata)
{
    device().setMetadata(nlohmann::json(metadata));
}

IoImageFile::TextInfo IoImageFile::textInfo() const
{
    TextInfo record;
    nlohmann::adl_serializer<TextInfo>::from_json(device().textInfo(), record);
    return record;
}

void IoImageFile::setTextInfo(const TextInfo& textInfo)
{
    device().setTextInfo(nlohmann::json(textInfo));
}

std::vector<IoImageFile::ExperimentLoop> IoImageFile::experiment() const
{
    std::vector<ExperimentLoop> loops;
    nlohmann::adl_serializer<std::vector<ExperimentLoop>>::from_json(device().experiment(), loops);
    return loops;
}

void IoImageFile::setExperiment(const std::vector<ExperimentLoop>& experiment)
{
    nlohmann::json loops;
    // Names the serializer of the whole vector, the same one experiment() reads with, so both
    // directions use one JSON form for the list of loops.
    nlohmann::adl_serializer<std::vector<ExperimentLoop>>::to_json(loops, experiment);
    device().setExperiment(loops);
}

IoImageFile::FrameMetadata IoImageFile::frameMetadata(unsigned int seqIndex) const
{
    FrameMetadata record;
    // The empty string is the JSON pointer to the whole document; a JSON set ignores this
    // argument.
    nlohmann::adl_serializer<FrameMetadata>::from_json(device().frameMetadata(seqIndex, std::string()), record);
    return record;
}

void IoImageFile::setFrameMetadata(unsigned int seqIndex, const FrameMetadata& frameMetadata)
{
    device().setFrameMetadata(seqIndex, nlohmann::json(frameMetadata));
}

// --- files -------------------------------------------------------------------------------------

bool IoImageFile::deleteFile(const std::string& path)
{
    const auto device = unnamedDevice(imageFileFormatOf(path, FileSets::Accepted), kUnsupported);
    // A device that is also an IoFile manages several files as one set, so it must do the
    // deleting: for a ".json" path the frame files belong to the set too. The two interfaces are
    // separate bases, hence the run-time cast across them.
    if (const auto* set = dynamic_cast<const IoFile*>(device.get()))
        return set->deleteFile(path);
    std::error_code ec;
    // With an error code, remove does not raise, and a path that does not exist is no error:
    // deleting a missing file returns true, while a refused deletion returns false.
    fs::remove(fs::u8path(path), ec);
    return !ec;
}

bool IoImageFile::copyFile(const std::string& from, const std::string& to, bool overwrite)
{
    // Both names take part in the lookup, so a pair without a common format raises before anything
    // is copied.
    const auto device = unnamedDevice(imageFileFormatOf(from, to), kUnsupportedPair);
    if (const auto* set = dynamic_cast<const IoFile*>(device.get()))
        return set->copyFile(from, to, overwrite);
    // Formats that are not sets keep everything in one file, so copying that file is enough. The
    // names are UTF-8, which u8path converts for the file system.
    return copyFileWhole(fs::u8path(from), fs::u8path(to), overwrite);
}

bool IoImageFile::moveFile(const std::string& from, const std::string& to)
{
    const auto device = unnamedDevice(imageFileFormatOf(from, to), kUnsupportedPair);
    if (const auto* set = dynamic_cast<const IoFile*>(device.get()))
        return set->moveFile(from, to);
    // Unlike copyFile, the caller has no overwrite choice to pass on.
    return renameOver(fs::u8path(from), fs::u8path(to));
}

} // namespace Zov
