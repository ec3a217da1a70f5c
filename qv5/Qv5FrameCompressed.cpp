#include "qv5/Qv5FrameCompressed.h"

#include "io/FrameDevice_p.h"
#include "io/IoImageDataDevice.h"
#include "io/Tuning_p.h"
#include "qv5/ChunkedDeviceImpl.h"
#include "qv5/Qv5Format.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Zov {
namespace {

constexpr char kMsgDeflateFailed[] = "zlib compress2 failed";
constexpr char kMsgStreamShort[] = "Qv5FileDevice::ImageData::open: frame stream is shorter than the plane";

// A stream that inflates short is a plane whose tail the file does not
// hold: a failed block of the plane, of which the stream delivered its
// first `produced` bytes. The frame-device base settles it by the frame's
// Strict property: a strict read (the C interface's, which must never hand
// zeros back as pixels) refuses it before a byte of the tail is written, so
// that a stream of a few bytes declaring a plane of gigabytes costs what
// the stream costs, not a fill of the plane that is thrown away; a lenient
// one reads the stream's bytes with a zero tail.
[[noreturn]] void raiseShortStream(const std::string& frame, size_t produced, size_t planeBytes)
{
    FrameDevice::FailedBlock::raise(kMsgStreamShort,
                                    frame + ": the zlib stream inflates to " + std::to_string(produced) + " of the "
                                        + std::to_string(planeBytes) + " bytes of the plane",
                                    produced);
}


bool isStrict(const IoImageDataDevice& frame)
{
    return frame.propertyInt(IoImageDataDevice::Strict) != 0;
}

void completeShortPlane(const Qv5FrameSetup& setup, char* plane, size_t produced, size_t planeBytes)
{
    const FrameDevice::BlockRows rows{plane, planeBytes, planeBytes, 1};
    FrameDevice::readBlock(isStrict(setup.frame), rows, [&] {
        if (produced < planeBytes)
            raiseShortStream(Qv5Format::frameLabel(setup.chunkName), produced, planeBytes);
    });
}

size_t storedBytes(const std::vector<Qv5Deflate::StoredBlock>& blocks)
{
    size_t bytes = 0;
    for (const auto& block : blocks)
        bytes += block.length;
    return bytes;
}

} // namespace

Qv5FrameCompressed::Qv5FrameCompressed(const Qv5FrameSetup& setup, bool inflate, char* into)
    : m_setup(setup)
{
    if (!inflate) {
        // A zero-sized frame has no plane to build and never stores one.
        m_state = m_setup.planeBytes() > 0 ? State::Pending : State::Buffer;
        return;
    }
    load(into, true);
}

BufferPool::Loan Qv5FrameCompressed::readStream()
{
    constexpr size_t prefix = Qv5Format::kFramePrefixSize;
    // The map's length sizes the first read, as far as a stream of the
    // plane can reasonably be long (a damaged map must not size a buffer);
    // the header's length decides, read again where it differs.
    size_t length = prefix;
    const size_t bound = Qv5Deflate::frameBlockBound(m_setup.planeBytes(), 6); // deflate's own bound
    if (m_setup.chunkLength >= 0 && size_t(m_setup.chunkLength) <= bound)
        length = std::max(prefix, size_t(m_setup.chunkLength));
    for (int attempt = 0;; ++attempt) {
        BufferPool::Loan stream = borrow(length - prefix);
        stream->resize(length - prefix); // filled by the read
        ChunkIo::Extent extent;
        // The chunk the open found in the map, its header and name checked
        // in the same read.
        const bool whole = m_setup.chunks.io.readInto(m_setup.chunkPosition, m_setup.chunkLength, m_setup.chunkName,
                                                      prefix, stream->data(), stream->size(), &extent);
        if (whole && extent.dataLength == length)
            return stream;
        if (extent.dataLength < prefix)
            throw std::runtime_error(kMsgFrameChunkTooShort);
        // A header that changed between two reads: the file changes under us.
        if (attempt > 0)
            throw std::runtime_error("error reading chunk header");
        length = size_t(extent.dataLength); // inside the byte device
    }
}

void Qv5FrameCompressed::load(char* into, bool poll)
{
    const IoImageDataDevice* poller = poll ? &m_setup.frame : nullptr;
    const size_t planeBytes = m_setup.planeBytes();
    BufferPool::Loan chunk = readStream();
    const char* stream = chunk->data();
    const size_t streamLength = chunk->size();
    if (into && planeBytes > 0 && planeBytes <= tuning::kWholeInflateLimit) {
        // A stream of stored blocks (the system's level-0 writer) is checked
        // as inflate checks it and its blocks copied straight into the
        // caller's rows: 1.09-1.26x as fast as libdeflate for 2048 x 2048
        // frames. The check reads the whole stream once, like an
        // inflate: the abort flag is polled on both sides.
        std::vector<Qv5Deflate::StoredBlock> blocks;
        if (poller)
            poller->throwIfAborted();
        const bool stored = Qv5Deflate::scanStoredStream(stream, streamLength, planeBytes, blocks);
        if (poller)
            poller->throwIfAborted();
        if (stored) {
            // The tail lies behind the blocks' bytes: settled (or the plane
            // refused) before anything is copied.
            completeShortPlane(m_setup, into, storedBytes(blocks), planeBytes);
            Qv5Deflate::copyStored(stream, blocks, into);
            finishInto(into);
            return;
        }
    }
    // Inflated into the caller's rows, or into a plane of our own.
    BufferPool::Loan plane;
    if (!into) {
        plane = borrow(planeBytes);
        plane->resize(planeBytes); // inflated, then the rest zeroed
    }
    char* out = into ? into : plane->data();
    const size_t produced =
        Qv5Deflate::inflate(stream, streamLength, out, planeBytes, poller, m_setup.chunkName);
    chunk = BufferPool::Loan(); // the stream is done with: back before the plane is settled
    completeShortPlane(m_setup, out, produced, planeBytes);
    if (into) {
        finishInto(into);
        return;
    }
    m_plane = std::move(plane);
    m_planeDelivered = produced;
    m_state = State::Buffer;
}

BufferPool::Loan Qv5FrameCompressed::borrow(size_t bytes) const
{
    return BufferPool::lend(m_setup.buffers, bytes);
}

void Qv5FrameCompressed::finishInto(char* into)
{
    m_setup.maskInPlace(into, m_setup.planeBytes());
    m_state = State::InFile;
}

void Qv5FrameCompressed::buildPlane(bool wholeOverwrite)
{
    if (m_state == State::InFile) {
        load(nullptr, true);
        return;
    }
    const size_t planeBytes = m_setup.planeBytes();
    BufferPool::Loan plane = borrow(planeBytes);
    plane->resize(planeBytes); // left as it was when the coming write fills it
    if (!m_deflated->empty()) {
        // The plane was deflated straight from a caller's rows and is needed
        // in memory again: it is inflated back from our own stream, which
        // holds the whole plane.
        const size_t produced = Qv5Deflate::inflate(m_deflated->data() + Qv5Format::kFramePrefixSize,
                                                    m_deflated->size() - Qv5Format::kFramePrefixSize, plane->data(),
                                                    planeBytes, &m_setup.frame, m_setup.chunkName);
        completeShortPlane(m_setup, plane->data(), produced, planeBytes);
        m_deflated = BufferPool::Loan();
    } else if (!wholeOverwrite) {
        std::memset(plane->data(), 0, planeBytes);
    }
    m_plane = std::move(plane);
    m_state = State::Buffer;
}

void Qv5FrameCompressed::readRows(const Qv5FrameRows& rows, char* dst, long lineSize)
{
    // A strip polls no abort flag, also when its read brings the plane.
    if (m_state == State::InFile)
        load(nullptr, !rows.strip);
    if (m_state != State::Buffer)
        buildPlane(false);
    // A plane a lenient open completed with zeros is refused by a strict
    // read, also when Strict was set after the open.
    if (m_planeDelivered < m_setup.planeBytes() && isStrict(m_setup.frame))
        raiseShortStream(Qv5Format::frameLabel(m_setup.chunkName), m_planeDelivered, m_setup.planeBytes());
    copyPlaneRows(m_setup, m_plane->data(), rows, dst, lineSize, false);
}

void Qv5FrameCompressed::writeRows(const Qv5FrameRows& rows, const char* src, long lineSize)
{
    char* caller = const_cast<char*>(src); // only read when copying into the plane
    if (m_state == State::Pending) {
        const bool everyByte = rows.wholePlane(m_setup.height, m_setup.lineSize);
        if (everyByte && !rows.strip && lineSize == m_setup.lineSize && !m_setup.masked
            && !m_setup.frame.isAborted()) {
            // The caller's rows are the plane's layout and the plane holds
            // nothing else: deflate straight from them, with no plane buffer
            // and no copy. A failed deflate falls back to the plane buffer
            // (the write replaces every byte, so nothing earlier is lost),
            // and close raises as it always has.
            BufferPool::Loan block =
                borrow(Qv5Deflate::frameBlockBound(m_setup.planeBytes(), m_setup.compressionLevel));
            if (Qv5Deflate::deflateFrame(src, m_setup.planeBytes(), m_setup.compressionLevel, *block)) {
                m_deflated = std::move(block);
                m_modified = true;
                m_setup.frame.throwIfAborted();
                return;
            }
        }
        // A write reaching every byte of a zero plane needs no zeros first
        // (a masked copy moves whole 16-bit words: an odd row length would
        // leave a byte).
        const bool unfilled = everyByte && m_deflated->empty() && (!m_setup.masked || rows.bytes % 2 == 0);
        buildPlane(unfilled);
        m_modified = true;
        if (unfilled) {
            // An aborted copy leaves rows unwritten: the plane falls back to
            // all zero, as it was, and never holds uninitialised bytes.
            try {
                copyPlaneRows(m_setup, m_plane->data(), rows, caller, lineSize, true);
            } catch (...) {
                std::memset(m_plane->data(), 0, m_plane->size());
                throw;
            }
            return;
        }
    } else if (m_state != State::Buffer) {
        buildPlane(false); // not reached: a frame whose plane is in the file is open for reading only
    }
    m_modified = true;
    copyPlaneRows(m_setup, m_plane->data(), rows, caller, lineSize, true);
    if (rows.wholePlane(m_setup.height, m_setup.lineSize))
        m_planeDelivered = m_setup.planeBytes(); // no zero of the tail is left
}

void Qv5FrameCompressed::close()
{
    // A failure leaves everything in place, so close may be tried again.
    const auto storeChunk = [this](char* data, size_t size) {
        const ::iovec part{data, size};
        m_setup.chunks.appendChunk(m_setup.chunkName, &part, 1, size);
    };
    if (m_modified) {
        if (!m_deflated->empty()) {
            storeChunk(m_deflated->data(), m_deflated->size());
        } else if (!m_plane->empty()) {
            BufferPool::Loan block = borrow(Qv5Deflate::frameBlockBound(m_plane->size(), m_setup.compressionLevel));
            if (!Qv5Deflate::deflateFrame(m_plane->data(), m_plane->size(), m_setup.compressionLevel, *block))
                throw std::runtime_error(kMsgDeflateFailed);
            storeChunk(block->data(), block->size());
        }
    }
    m_plane = BufferPool::Loan();
    m_deflated = BufferPool::Loan();
    m_modified = false;
    m_planeDelivered = SIZE_MAX;
}

} // namespace Zov
