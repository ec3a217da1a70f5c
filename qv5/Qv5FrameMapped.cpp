#include "qv5/Qv5FrameMapped.h"

#include "io/IoDevice.h"
#include "qv5/ChunkedDeviceImpl.h"
#include "qv5/Qv5Format.h"

#include <stdexcept>
#include <utility>


namespace Zov {
namespace {

constexpr char kMsgPlaneShortRead[] = "Qv5FileDevice::ImageData::readCurrentPlane: could not read all data";
constexpr char kMsgStripShortRead[] = "Qv5FileDevice::ImageData::readCurrentStrip: could not read all data";
constexpr char kMsgShortWrite[] = "Qv5FileDevice::ImageData::writeCurrentStrip: could not write all data";

} // namespace

std::unique_ptr<Qv5FrameMapped> Qv5FrameMapped::open(const Qv5FrameSetup& setup, long reservedRows)
{
    auto& container = setup.chunks;
    // A chunk reserved by this open was written here whole: its data is the
    // prefix and the plane. Any other is where the open found it in the map,
    // its header checked there; the mapping is then made of the data found.
    const ChunkIo::Extent extent =
        reservedRows >= 0
            ? ChunkIo::Extent{reservedRows - long(Qv5Format::kFramePrefixSize),
                              uint64_t(Qv5Format::kFramePrefixSize + setup.planeBytes())}
            : container.io.locate(setup.chunkPosition, setup.chunkName);
    char* mapping = container.io.map(extent.dataOffset, size_t(extent.dataLength));
    if (!mapping)
        return nullptr;
    if (extent.dataLength < Qv5Format::kFramePrefixSize + setup.planeBytes()) {
        container.device->unmap(mapping);
        throw std::runtime_error(kMsgFrameChunkTooShort);
    }
    return std::unique_ptr<Qv5FrameMapped>(new Qv5FrameMapped(setup, mapping, extent.dataOffset));
}

Qv5FrameMapped::Qv5FrameMapped(const Qv5FrameSetup& setup, char* mapping, long dataOffset)
    : m_setup(setup),
      m_mapping(mapping),
      m_plane(mapping + Qv5Format::kFramePrefixSize),
      m_dataOffset(dataOffset)
{
}

Qv5FrameMapped::~Qv5FrameMapped()
{
    if (!m_mapping)
        return;
    try {
        m_setup.chunks.device->unmap(m_mapping);
    } catch (...) {
        // The byte device unmaps what is left at its own end.
    }
}

void Qv5FrameMapped::requireBacked(const char* message) const
{
    // A file can shrink under a mapping (touching a page past its end would
    // raise SIGBUS); the live size says whether the plane is still backed.
    const long needed = m_dataOffset + long(Qv5Format::kFramePrefixSize + m_setup.planeBytes());
    if (m_setup.chunks.device->size() < needed)
        throw std::runtime_error(message);
}

void Qv5FrameMapped::readRows(const Qv5FrameRows& rows, char* dst, long lineSize)
{
    if (rows.bytes == 0)
        return;
    requireBacked(rows.strip ? kMsgStripShortRead : kMsgPlaneShortRead);
    copyPlaneRows(m_setup, m_plane, rows, dst, lineSize, false);
}

void Qv5FrameMapped::writeRows(const Qv5FrameRows& rows, const char* src, long lineSize)
{
    if (rows.bytes == 0)
        return;
    requireBacked(kMsgShortWrite);
    // The caller's buffer is only read when copying into the plane.
    copyPlaneRows(m_setup, m_plane, rows, const_cast<char*>(src), lineSize, true);
}

void Qv5FrameMapped::close()
{
    if (!m_mapping)
        return;
    m_setup.chunks.device->unmap(m_mapping);
    m_mapping = nullptr;
    m_plane = nullptr;
}

} // namespace Zov
