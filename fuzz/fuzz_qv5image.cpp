// Fuzz target: a Qv5 file as a memory image, through the chunked container
// and the frame device. The first eight bytes of the input choose a frame
// geometry (what the attributes document would give); the rest is the file.
// The container is opened for reading (or reading and update), its map
// walked and its first chunks loaded, the first frames read whole (opened
// plainly, or into the caller's rows), by rectangle and by strip, and with
// update the first frame written back.

#include "io/ByteBuffer.h"
#include "io/Exception.h"
#include "io/IoMemoryBuffer.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/ChunkedDeviceImpl.h"
#include "qv5/Qv5ImageData.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

using Container = Zov::Qv5FileDevice::ChunkedDevice;
using Frame = Zov::Qv5FileDevice::ImageData;
using Zov::IoImageDataDevice;

constexpr std::size_t kHeaderSize = 8;
constexpr int kMaxFrames = 3;
constexpr std::size_t kMaxChunksLoaded = 8;

// The stored-bits table includes values the frame device must refuse.
constexpr long kStoredBits[8] = {0, 8, 10, 12, 16, 32, 64, 65};

struct Geometry
{
    long width, height, used, stored, components;
    Frame::Compression compression;
    bool map;
    bool intoPlane; // opened with openReadingPlane into rows of the plane's line size
    bool update; // open for reading and update, and write a frame back
    int threads;
    Zov::Rectangle rect;
};

// Width up to 256 and height up to 128 keep a plane below 2 MiB whatever
// the stored bits and components.
Geometry geometryOf(const std::uint8_t* h)
{
    Geometry g;
    g.width = h[0];
    g.height = h[1] & 0x7F;
    g.stored = kStoredBits[h[2] & 7];
    g.used = (h[2] >> 3) <= g.stored ? long(h[2] >> 3) : g.stored;
    g.components = h[3] & 3 ? long(h[3] & 3) : 4;
    g.compression = (h[3] & 0x80) ? Frame::Lossless : Frame::None;
    g.map = (h[3] & 0x40) != 0;
    g.threads = (h[3] & 0x20) ? 2 : 1;
    g.intoPlane = (h[3] & 0x10) != 0;
    g.update = (h[7] & 0x80) != 0;
    g.rect = {long(h[4]) - 8, long(h[5]) - 8, long(h[6] & 0x7F) - 8, long(h[7] & 0x7F) - 8};
    return g;
}

void readFrame(Container& container, const Geometry& g, unsigned n)
{
    Frame frame(container, "ImageDataSeq|" + std::to_string(n) + "!", g.width, g.height, g.used, g.stored,
                g.components, IoImageDataDevice::Default, IoImageDataDevice::Unsigned, g.compression, 6);
    frame.setPropertyInt(IoImageDataDevice::ThreadCount, g.threads);
    const auto mode = g.map ? IoImageDataDevice::OpenMode(IoImageDataDevice::Read | IoImageDataDevice::Map)
                            : IoImageDataDevice::Read;
    const long line = (g.width * 8 * g.components + 3) / 4 * 4 + 4;
    std::vector<char> plane(std::size_t(line) * std::size_t(std::max(g.height, 1L)) + 16);
    if (g.intoPlane) {
        // The plane's own line size (a refused geometry raises here, as at
        // open), so that the rows may come with the open.
        const long planeLine = frame.packedLineSize(frame.lineAlignment());
        std::vector<char> rows(std::size_t(planeLine) * std::size_t(std::max(g.height, 1L)) + 16);
        if (!frame.openReadingPlane(rows.data(), planeLine))
            return;
        // Rows that came with the open are what a read of the open frame
        // gives (the memory image cannot change in between).
        std::vector<char> again(rows.size());
        frame.readCurrentPlane(again.data(), planeLine);
        if (!std::equal(again.begin(), again.end() - 16, rows.begin()))
            __builtin_trap();
    } else if (!frame.open(mode)) {
        return;
    }
    frame.readCurrentPlane(plane.data(), line);
    if (g.rect.x < g.width)
        frame.readCurrentPlaneRect(plane.data(), line, g.rect);
    frame.setCurrentStrip(g.height / 2);
    if (g.height > 0)
        frame.readCurrentStrip(plane.data(), line);
    frame.close();
}

// Writes the frame read back, after changing one strip, so that a modified
// compressed plane is stored as a new chunk and the map appended at close.
void updateFrame(Container& container, const Geometry& g, unsigned n)
{
    Frame frame(container, "ImageDataSeq|" + std::to_string(n) + "!", g.width, g.height, g.used, g.stored,
                g.components, IoImageDataDevice::Default, IoImageDataDevice::Unsigned, g.compression, 1);
    if (!frame.open(IoImageDataDevice::OpenMode(IoImageDataDevice::Read | IoImageDataDevice::Write)))
        return;
    const long line = (g.width * 8 * g.components + 3) / 4 * 4 + 4;
    std::vector<char> row(std::size_t(line), 0x5A);
    frame.setCurrentStrip(0);
    if (g.height > 0)
        frame.writeCurrentStrip(row.data(), line);
    frame.close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kHeaderSize)
        return 0;
    const Geometry g = geometryOf(data);
    Container container(std::make_unique<Zov::IoMemoryBuffer>(size - kHeaderSize, data + kHeaderSize));
    int code = 0;
    try {
        const auto mode = g.update ? Zov::IoDevice::OpenMode(Zov::IoDevice::Read | Zov::IoDevice::Update)
                                   : Zov::IoDevice::Read;
        if (!container.open(mode, Zov::IoImageFileDevice::OpenOptions(3), &code))
            return 0;
    } catch (const std::exception&) {
        return 0;
    }

    std::size_t loaded = 0;
    for (const std::string& name : container.chunkNames()) {
        (void)container.chunkType(name);
        if (loaded++ >= kMaxChunksLoaded)
            break;
        try {
            (void)container.loadChunk(name);
            (void)Zov::Qv5FileDevice::ChunkedDevice::Impl::of(container).chunkDataExtent(name);
        } catch (const std::exception&) {
        }
    }
    for (unsigned n = 0; n < kMaxFrames; ++n) {
        try {
            readFrame(container, g, n);
        } catch (const std::exception&) {
            // Refused geometry, short chunk, bad stream: all reported this way.
        }
    }
    if (g.update) {
        try {
            updateFrame(container, g, 0);
        } catch (const std::exception&) {
        }
    }
    try {
        container.close();
    } catch (const std::exception&) {
    }
    return 0;
}
