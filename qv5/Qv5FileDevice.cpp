/*
 * Fronts the implementation object: a call enters the container's call gate, runs the matching
 * Impl operation and leaves the gate when it returns or throws. The gate lives in the container
 * the frame devices work with, so calls on the file and on its frames exclude one another. The
 * constructors differ in the byte device they hand to Impl, and open must succeed before documents
 * or frames are used. The name checks and chunkedDevice() bypass the gate.
 */
#include "qv5/Qv5FileDevice.h"

#include "io/CallGate_p.h"
#include "io/FileExtension.h"
#include "io/IoFileDevice.h"
#include "io/IoMemoryBuffer.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5FileDeviceImpl.h"

#include <stdexcept>

namespace Zov {

bool Qv5FileDevice::isAcceptableFilename(const std::wstring& name)
{
    return hasExtension(name, ".qv5");
}

bool Qv5FileDevice::isAcceptableFilename(const std::string& utf8Name)
{
    return hasExtension(utf8Name, ".qv5");
}

// The pointer keeps its IoFileDevice type, which selects the Impl constructor that remembers the
// file; filename() depends on that.
Qv5FileDevice::Qv5FileDevice(const std::wstring& path)
    : Qv5FileDevice(std::make_unique<Impl>(std::make_unique<IoFileDevice>(path)))
{
}

Qv5FileDevice::Qv5FileDevice(const std::string& utf8Path)
    : Qv5FileDevice(std::make_unique<Impl>(std::make_unique<IoFileDevice>(utf8Path)))
{
}

// A memory buffer reaches Impl as a plain IoDevice, so no file is remembered and filename()
// returns an empty string.
Qv5FileDevice::Qv5FileDevice(size_t size, const void* data)
    : Qv5FileDevice(std::make_unique<Impl>(std::make_unique<IoMemoryBuffer>(size, data)))
{
}

Qv5FileDevice::Qv5FileDevice() : Qv5FileDevice(std::make_unique<Impl>()) {}

Qv5FileDevice::Qv5FileDevice(std::unique_ptr<Impl> impl) : m_impl(std::move(impl))
{
    // Every method dereferences m_impl unchecked, so a null argument is replaced by an Impl
    // without a byte device.
    if (!m_impl)
        m_impl = std::make_unique<Impl>();
}

// Waits for its turn where other calls would be refused with an exception, since one leaving a
// destructor ends the program. The entry is a local, released before m_impl and the gate inside it
// are destroyed.
Qv5FileDevice::~Qv5FileDevice()
{
    // A call running on one of the frame devices (on another thread) ends
    // before the container goes.
    const CallGate::Entry turn(&m_impl->chunks.calls, CallGate::Entry::WaitTurn());
}

bool Qv5FileDevice::open(IoDevice::OpenMode mode, OpenOptions options, int* error)
{
    // Held for the whole open, including the version check and the reading of the metadata records
    // that can still refuse the file after the container has opened.
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->open(mode, options, error);
}

void Qv5FileDevice::close()
{
    const CallGate::Entry call(m_impl->chunks.calls);
    // Drops the records kept by open, then closes the container. Documents already built stay as
    // they are, even for a later open.
    m_impl->close();
}

IoDevice::OpenMode Qv5FileDevice::openMode()
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->openMode();
}

std::string Qv5FileDevice::filename()
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->filename();
}

unsigned int Qv5FileDevice::sequenceCount()
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->sequenceCount();
}

bool Qv5FileDevice::sequenceIndex(const std::vector<unsigned int>& loopIndexes, unsigned int* sequenceIndex)
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->sequenceIndex(loopIndexes, sequenceIndex);
}

std::vector<unsigned int> Qv5FileDevice::loopIndexes(unsigned int sequenceIndex)
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->loopIndexes(sequenceIndex);
}

std::vector<std::vector<unsigned int>> Qv5FileDevice::allLoopIndexes()
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->allLoopIndexes();
}

nlohmann::json Qv5FileDevice::rawMetadata()
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->rawMatadata();
}

nlohmann::json Qv5FileDevice::attributes()
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->attributes();
}

void Qv5FileDevice::setAttributes(const nlohmann::json&)
{
    // Entered before the throw, so a call that overlaps another thread's gets the gate's refusal
    // first. The other document setters do the same.
    const CallGate::Entry call(m_impl->chunks.calls);
    throw std::logic_error("Qv5FileDevice::setAttributed not implemented");
}

nlohmann::json Qv5FileDevice::metadata()
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->metadata();
}

void Qv5FileDevice::setMetadata(const nlohmann::json&)
{
    const CallGate::Entry call(m_impl->chunks.calls);
    throw std::logic_error("Qv5FileDevice::setMetadata not implemented");
}

nlohmann::json Qv5FileDevice::frameMetadata(unsigned int sequenceIndex, const std::string& jsonPointer)
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->frameMetadata(sequenceIndex, jsonPointer);
}

void Qv5FileDevice::setFrameMetadata(unsigned int, const nlohmann::json&)
{
    const CallGate::Entry call(m_impl->chunks.calls);
    throw std::logic_error("Qv5FileDevice::setFrameMetadata not implemented");
}

nlohmann::json Qv5FileDevice::experiment()
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->experiment();
}

void Qv5FileDevice::setExperiment(const nlohmann::json&)
{
    const CallGate::Entry call(m_impl->chunks.calls);
    throw std::logic_error("Qv5FileDevice::setExperiment not implemented");
}

nlohmann::json Qv5FileDevice::textInfo()
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->textInfo();
}

void Qv5FileDevice::setTextInfo(const nlohmann::json&)
{
    const CallGate::Entry call(m_impl->chunks.calls);
    throw std::logic_error("Qv5FileDevice::setTextInfo not implemented");
}

std::unique_ptr<IoImageDataDevice> Qv5FileDevice::imageData(unsigned int sequenceIndex)
{
    // Covers only the making of the frame device; the entry ends on return, and the device's later
    // calls need their own turn.
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->imageData(sequenceIndex);
}

bool Qv5FileDevice::framesCompressed()
{
    // Needed although this looks like a plain getter: the first request builds the frame shape
    // from the documents, and later ones reuse it.
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->cachedFrameShape().compression != ImageData::None;
}

nlohmann::json Qv5FileDevice::customMetadata(const std::string& name)
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->customMetadata(name);
}

nlohmann::json Qv5FileDevice::customMetadata(const std::string& name, unsigned int sequenceIndex)
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->customMetadata(name, sequenceIndex);
}

// Takes no entry, because one would end on return and not cover what the caller does with the
// reference. The reference is valid as long as this device lives.
Qv5FileDevice::ChunkedDevice& Qv5FileDevice::chunkedDevice()
{
    return m_impl->container;
}

const Qv5FileDevice::ChunkedDevice& Qv5FileDevice::chunkedDevice() const
{
    return m_impl->container;
}

ByteBuffer Qv5FileDevice::chunkedData(const std::string& fullName)
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->chunkedData(fullName);
}

size_t Qv5FileDevice::setChunkedData(const std::string& fullName, const ByteBuffer& data)
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->setChunkedData(fullName, data);
}

// Belongs before the frame writes: the frame count in the records written last bounds the sequence
// indexes those accept.
bool Qv5FileDevice::setRawMetadata(const nlohmann::json& raw)
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->setRawMetadata(raw);
}

// Rows are padded to 4 bytes: 5 pixels of one 16-bit component take 10 bytes, so rows start 12
// bytes apart.
bool Qv5FileDevice::setImageData(const ByteBuffer& data, unsigned int sequenceIndex)
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->setImageData(data, sequenceIndex);
}

bool Qv5FileDevice::setImageData(const void* rows, size_t bytes, unsigned int sequenceIndex)
{
    const CallGate::Entry call(m_impl->chunks.calls);
    // The size must match exactly: with those 12-byte rows, a frame 4 rows high needs 48 bytes.
    return m_impl->storeFrame(static_cast<const char*>(rows), bytes, sequenceIndex);
}

bool Qv5FileDevice::addImageData(const ByteBuffer& data, unsigned int sequenceIndex)
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->addImageData(data, sequenceIndex);
}

bool Qv5FileDevice::setImageDataRect(const ByteBuffer& data, unsigned int sequenceIndex, const Rectangle& rect)
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->setImageDataRect(data, sequenceIndex, rect);
}

// Unlike setImageDataRect, takes rows without padding: a rectangle of 5 by 3 such pixels is 3 * 10
// = 30 bytes here, and 36 would return false.
bool Qv5FileDevice::addImageDataRect(const ByteBuffer& data, unsigned int sequenceIndex, const Rectangle& rect)
{
    const CallGate::Entry call(m_impl->chunks.calls);
    return m_impl->addImageDataRect(data, sequenceIndex, rect);
}

} // namespace Zov
