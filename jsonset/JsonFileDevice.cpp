/*
 * Serves a JSON file set by entering the call gate of the Impl object and then letting Impl do the
 * work on the document, the caches and the open file it holds. The gate entry is a local object,
 * so the turn lasts until the call returns or raises, and a call from another thread in that time
 * is refused. Open comes before reading or changing the set; changes stay in memory until flush,
 * close or the destructor writes them. Results are returned by value, so callers hold no reference
 * into the caches after the gate is released.
 */
#include "jsonset/JsonFileDevice.h"

#include "io/FileExtension.h"
#include "io/StringConversions.h"
#include "jsonset/JsonFileDeviceImpl.h"

namespace Zov {

bool JsonFileDevice::isAcceptableFilename(const std::string& name)
{
    return hasExtension(name, ".json");
}

bool JsonFileDevice::isAcceptableFilename(const std::wstring& name)
{
    return hasExtension(name, ".json");
}

// The Impl is built before the delegated constructor starts, so a name with invalid UTF-8 raises
// while no device exists yet and no destructor runs.
JsonFileDevice::JsonFileDevice(const std::string& name) : JsonFileDevice(std::make_unique<Impl>(name)) {}

JsonFileDevice::JsonFileDevice(const std::wstring& name) : JsonFileDevice(std::make_unique<Impl>(name)) {}

JsonFileDevice::JsonFileDevice() : JsonFileDevice(std::make_unique<Impl>()) {}

JsonFileDevice::JsonFileDevice(size_t size, const void* data)
    : JsonFileDevice(std::make_unique<Impl>(size, data))
{
}

// Takes ownership. The pointer must not be null, since the methods and the destructor dereference
// it without a test.
JsonFileDevice::JsonFileDevice(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// The gate entry is local to the body and so ends before m_impl, which holds the gate, is
// destroyed.
JsonFileDevice::~JsonFileDevice()
{
    // A call running on another thread ends first. A destructor cannot
    // report a failed write-back; the pending changes are lost then, and
    // the stream still closes with the Impl.
    const CallGate::Entry turn(&m_impl->calls, CallGate::Entry::WaitTurn());
    try {
        m_impl->close();
    } catch (...) {
    }
}

bool JsonFileDevice::open(IoDevice::OpenMode mode, OpenOptions options, int* error)
{
    // A refused call raises here, before Impl::open starts, and leaves *error as it was.
    const CallGate::Entry call(m_impl->calls);
    // Opening a device that is already open writes nothing back: the held file is closed and
    // `changed` is cleared, so pending changes need a flush or close first.
    return m_impl->open(mode, options, error);
}

void JsonFileDevice::close()
{
    const CallGate::Entry call(m_impl->calls);
    // If the write-back raises, the mode and the file stay as they were and the changes stay
    // pending, so close can be tried again, for example after room is made on a full disk.
    m_impl->close();
}

IoDevice::OpenMode JsonFileDevice::openMode()
{
    const CallGate::Entry call(m_impl->calls);
    // This is the mode the caller asked for, not the one the file was opened with: Update stays
    // Update although the file is held with Read | Update.
    return m_impl->openMode();
}

std::string JsonFileDevice::filename()
{
    const CallGate::Entry call(m_impl->calls);
    return m_impl->filename();
}

unsigned int JsonFileDevice::sequenceCount()
{
    const CallGate::Entry call(m_impl->calls);
    // The size of what allLoopIndexes returns, without copying the table.
    // It is capped far below 2^32 tuples, so the size always fits.
    m_impl->checkReadAccess();
    // Access is checked first because the table is kept once built. A device opened with Write
    // alone raises here, since reading needs Read or Update.
    return static_cast<unsigned int>(m_impl->cachedLoopIndexes().size());
}

bool JsonFileDevice::sequenceIndex(const std::vector<unsigned int>& loopIndexes, unsigned int* seqIndex)
{
    const CallGate::Entry call(m_impl->calls);
    return m_impl->sequenceIndex(loopIndexes, seqIndex);
}

std::vector<unsigned int> JsonFileDevice::loopIndexes(unsigned int seqIndex)
{
    const CallGate::Entry call(m_impl->calls);
    return m_impl->loopIndexes(seqIndex);
}

std::vector<std::vector<unsigned int>> JsonFileDevice::allLoopIndexes()
{
    const CallGate::Entry call(m_impl->calls);
    return m_impl->allLoopIndexes();
}

nlohmann::json JsonFileDevice::rawMetadata()
{
    const CallGate::Entry call(m_impl->calls);
    return m_impl->rawMetadata();
}

nlohmann::json JsonFileDevice::attributes()
{
    const CallGate::Entry call(m_impl->calls);
    return m_impl->attributes();
}

void JsonFileDevice::setAttributes(const nlohmann::json& attributes)
{
    const CallGate::Entry call(m_impl->calls);
    m_impl->setAttributes(attributes);
}

nlohmann::json JsonFileDevice::metadata()
{
    const CallGate::Entry call(m_impl->calls);
    return m_impl->metadata();
}

void JsonFileDevice::setMetadata(const nlohmann::json& metadata)
{
    const CallGate::Entry call(m_impl->calls);
    m_impl->setMetadata(metadata);
}

nlohmann::json JsonFileDevice::frameMetadata(unsigned int seqIndex, const std::string& jsonPointer)
{
    const CallGate::Entry call(m_impl->calls);
    return m_impl->frameMetadata(seqIndex, jsonPointer);
}

void JsonFileDevice::setFrameMetadata(unsigned int seqIndex, const nlohmann::json& frameMetadata)
{
    const CallGate::Entry call(m_impl->calls);
    m_impl->setFrameMetadata(seqIndex, frameMetadata);
}

nlohmann::json JsonFileDevice::experiment()
{
    const CallGate::Entry call(m_impl->calls);
    return m_impl->experiment();
}

void JsonFileDevice::setExperiment(const nlohmann::json& experiment)
{
    const CallGate::Entry call(m_impl->calls);
    m_impl->setExperiment(experiment);
}

nlohmann::json JsonFileDevice::textInfo()
{
    const CallGate::Entry call(m_impl->calls);
    return m_impl->textInfo();
}

void JsonFileDevice::setTextInfo(const nlohmann::json& textInfo)
{
    const CallGate::Entry call(m_impl->calls);
    m_impl->setTextInfo(textInfo);
}

std::unique_ptr<IoImageDataDevice> JsonFileDevice::imageData(unsigned int seqIndex)
{
    const CallGate::Entry call(m_impl->calls);
    // The gate covers only the making of the frame device; later calls on the frame do not take a
    // turn on this device.
    return m_impl->imageData(seqIndex);
}

nlohmann::json JsonFileDevice::customMetadata(const std::string& name)
{
    const CallGate::Entry call(m_impl->calls);
    return m_impl->customMetadata(name);
}

nlohmann::json JsonFileDevice::customMetadata(const std::string& name, unsigned int seqIndex)
{
    const CallGate::Entry call(m_impl->calls);
    return m_impl->customMetadata(name, seqIndex);
}

bool JsonFileDevice::copyFile(const std::string& from, const std::string& to, bool overwrite) const
{
    // A const method can still enter the gate, because the constness of the device does not extend
    // to the object behind m_impl.
    const CallGate::Entry call(m_impl->calls);
    return m_impl->copyFile(from, to, overwrite);
}

bool JsonFileDevice::moveFile(const std::string& from, const std::string& to) const
{
    const CallGate::Entry call(m_impl->calls);
    return m_impl->moveFile(from, to);
}

bool JsonFileDevice::deleteFile(const std::string& path) const
{
    const CallGate::Entry call(m_impl->calls);
    return m_impl->deleteFile(path);
}

nlohmann::json JsonFileDevice::contents()
{
    const CallGate::Entry call(m_impl->calls);
    return m_impl->contents();
}

void JsonFileDevice::flush()
{
    const CallGate::Entry call(m_impl->calls);
    // Writes only if the document changed, has a name and its file is open for writing; otherwise
    // the change mark is just cleared. A string that is not UTF-8 raises before the file is
    // touched.
    m_impl->flush();
}

nlohmann::json JsonFileDevice::frameRef(unsigned int seqIndex)
{
    const CallGate::Entry call(m_impl->calls);
    return m_impl->frameRef(seqIndex);
}

void JsonFileDevice::setFrameRef(unsigned int seqIndex, const nlohmann::json& files)
{
    const CallGate::Entry call(m_impl->calls);
    m_impl->setFrameRef(seqIndex, files);
}

std::vector<std::string> JsonFileDevice::allFrameFilenames()
{
    const CallGate::Entry call(m_impl->calls);
    // Makes no access check: a device never opened gives an empty list, and one opened with Write
    // alone still answers. An entry that is not a string raises a JSON type error.
    return m_impl->allFrameFilenames();
}

IoDevice::OpenMode toFileOpenMode(IoImageDataDevice::OpenMode mode)
{
    // The Write bit decides whatever other bits are set; a mode without it, even zero, gives Read
    // and so leaves the TIFF file's content alone.
    return (mode & IoImageDataDevice::Write) ? IoDevice::Write : IoDevice::Read;
}

} // namespace Zov
