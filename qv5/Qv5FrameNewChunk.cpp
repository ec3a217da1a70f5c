#include "qv5/Qv5FrameNewChunk_p.h"

#include "io/IoImageDataDevice.h"
#include "qv5/Qv5Format.h"
#include "qv5/Qv5FrameThroughFile.h"

#include <cstring>
#include <stdexcept>

#include <sys/uio.h>

namespace Zov {
namespace {

constexpr char kMsgCouldNotWriteChunk[] = "Qv5FileDevice::ImageData::open: could not write chunk";
constexpr char kPrefixZeros[Qv5Format::kFramePrefixSize] = {};

} // namespace

Qv5FrameNewChunk::Qv5FrameNewChunk(const Qv5FrameSetup& setup)
    : m_setup(setup)
{
}

Qv5FrameNewChunk::~Qv5FrameNewChunk() = default;

void Qv5FrameNewChunk::readRows(const Qv5FrameRows& rows, char* dst, long lineSize)
{
    reserved().readRows(rows, dst, lineSize);
}

void Qv5FrameNewChunk::writeRows(const Qv5FrameRows& rows, const char* src, long lineSize)
{
    if (rows.bytes == 0)
        return;
    if (!m_file && !m_stored && !rows.strip && lineSize == m_setup.lineSize
        && rows.wholePlane(m_setup.height, m_setup.lineSize)) {
        m_setup.frame.throwIfAborted();
        const ::iovec parts[2] = {{const_cast<char*>(kPrefixZeros), sizeof kPrefixZeros},
                                  {const_cast<char*>(src), m_setup.planeBytes()}};
        m_setup.container.storeChunk(m_setup.chunkName, parts, 2, 0, &m_position);
        m_stored = true;
        return;
    }
    reserved().writeRows(rows, src, lineSize);
}

Qv5FrameThroughFile& Qv5FrameNewChunk::reserved()
{
    if (m_file)
        return *m_file;
    const size_t needed = m_setup.planeBytes() + Qv5Format::kFramePrefixSize;
    if (!m_stored) {
        if (m_setup.container.storeChunk(m_setup.chunkName, nullptr, needed, &m_position) < needed)
            throw std::logic_error(kMsgCouldNotWriteChunk);
        m_stored = true;
    }
    // Written here, so its header need not be read back: the data follows
    // the header and the padded name area.
    uint64_t padding = 0;
    Qv5Format::namePadding(m_setup.chunkName.size(), needed, &padding, nullptr); // the store checked the sizes
    const long dataOffset = m_position + long(Qv5Format::kChunkHeaderSize + m_setup.chunkName.size() + padding);
    m_file = std::make_unique<Qv5FrameThroughFile>(m_setup, dataOffset + long(Qv5Format::kFramePrefixSize));
    return *m_file;
}

void Qv5FrameNewChunk::close()
{
    // A frame opened for writing exists once closed, written or not.
    if (!m_stored)
        reserved();
}

} // namespace Zov
