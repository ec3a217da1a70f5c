#include "qv5/Qv5FrameThroughFile.h"

#include "io/IoImageDataDevice.h"
#include "io/Tuning_p.h"
#include "qv5/ChunkedDeviceImpl.h"
#include "qv5/Qv5Format.h"

#include <algorithm>
#include <stdexcept>

namespace Zov {
namespace {

constexpr char kMsgPlaneShortRead[] = "Qv5FileDevice::ImageData::readCurrentPlane: could not read all data";
constexpr char kMsgStripShortRead[] = "Qv5FileDevice::ImageData::readCurrentStrip: could not read all data";
// Rectangle writes share the strip write's text.
constexpr char kMsgShortWrite[] = "Qv5FileDevice::ImageData::writeCurrentStrip: could not write all data";

} // namespace

Qv5FrameThroughFile::Qv5FrameThroughFile(const Qv5FrameSetup& setup, long dataOffset)
    : m_setup(setup), m_dataOffset(dataOffset)
{
}

std::unique_ptr<Qv5FrameThroughFile> Qv5FrameThroughFile::open(const Qv5FrameSetup& setup, char* into)
{
    const size_t planeBytes = setup.planeBytes();
    ChunkIo::Extent extent;
    // Rows of a chunk whose data is too short never count as read.
    // The chunk the open found in the map, its header and name checked in
    // the same read.
    if (!setup.chunks.io.readInto(setup.chunkPosition, setup.chunkLength, setup.chunkName, Qv5Format::kFramePrefixSize,
                                  into, into ? planeBytes : 0, &extent)
        || extent.dataLength < Qv5Format::kFramePrefixSize + planeBytes)
        throw std::runtime_error(kMsgFrameChunkTooShort);
    if (into)
        setup.maskInPlace(into, planeBytes);
    return std::make_unique<Qv5FrameThroughFile>(setup, extent.dataOffset + long(Qv5Format::kFramePrefixSize));
}

template <typename Move>
void Qv5FrameThroughFile::eachBlock(const Qv5FrameRows& rows, long lineSize, Move move)
{
    const long L = m_setup.lineSize;
    if (!rows.strip && rows.offset == 0 && long(rows.bytes) == L && lineSize == L) {
        // Rows follow each other both in the chunk and in the caller's
        // buffer: large blocks in one call each instead of a call per row,
        // which took 11.8x (2048 x 2048) to 25x (128 x 128) as long.
        const long blockRows = std::max(1L, long(tuning::kThroughFileBlockBytes / size_t(L)));
        for (long r = rows.first; r < rows.end; r += blockRows) {
            m_setup.frame.throwIfAborted();
            const long n = std::min(blockRows, rows.end - r);
            move(m_dataOffset + r * L, (r - rows.first) * lineSize, size_t(n) * size_t(L));
        }
        return;
    }
    for (long r = rows.first; r < rows.end; ++r) {
        if (!rows.strip)
            m_setup.frame.throwIfAborted();
        move(m_dataOffset + r * L + rows.offset, (r - rows.first) * lineSize, rows.bytes);
    }
}

void Qv5FrameThroughFile::readRows(const Qv5FrameRows& rows, char* dst, long lineSize)
{
    if (rows.bytes == 0)
        return;
    // A frame can outlive its file's close: "device is not open" then.
    m_setup.chunks.io.requireOpen();
    // Rows are read unchanged, then masked in the caller's buffer.
    const char* shortRead = rows.strip ? kMsgStripShortRead : kMsgPlaneShortRead;
    eachBlock(rows, lineSize, [&](long fileOffset, long at, size_t n) {
        char* buffer = dst + at;
        if (m_setup.chunks.io.readAt(fileOffset, buffer, n) < n)
            throw std::runtime_error(shortRead);
        m_setup.maskInPlace(buffer, n);
    });
}

void Qv5FrameThroughFile::writeRows(const Qv5FrameRows& rows, const char* src, long lineSize)
{
    if (rows.bytes == 0)
        return;
    m_setup.chunks.io.requireOpen();
    // Written unchanged: the mask applies to reads and to planes in memory.
    eachBlock(rows, lineSize, [&](long fileOffset, long at, size_t n) {
        if (m_setup.chunks.io.writeAt(fileOffset, src + at, n) < n)
            throw std::runtime_error(kMsgShortWrite);
    });
}

} // namespace Zov
