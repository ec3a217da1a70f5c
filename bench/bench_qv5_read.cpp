// Reading every frame of a Qv5 file of 2048 x 2048 16-bit frames through the
// frame device over a file container, beside what a perfect reader does with
// the same bytes:
//   uncompressed      pread of each frame's rows into the destination;
//   zlib level 6      (as other writers produce) and
//   zlib level 0      (stored blocks, as the system writes):
//                     pread of the stream, then libdeflate_zlib_decompress
//                     into the destination.
// The files are written once per process into a temporary folder and read
// with a warm page cache (the first repetition warms it).

#include "io/BufferPool_p.h"
#include "io/IoDevice.h"
#include "io/IoFileDevice.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/ChunkedDeviceImpl.h"
#include "qv5/Qv5ImageData.h"

#include "BenchGoogle.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Container = Zov::Qv5FileDevice::ChunkedDevice;
using Frame = Zov::Qv5FileDevice::ImageData;
using Zov::IoImageDataDevice;

using namespace ZovBench;
constexpr auto kOptions = Zov::IoImageFileDevice::OpenOptions(3);

std::string frameName(int n)
{
    return "ImageDataSeq|" + std::to_string(n) + "!";
}

enum class Kind { Uncompressed, Level6, Level0 };

struct TestFile
{
    std::string path;
    std::vector<long> dataOffsets; // file offset of each frame chunk's data (prefix included)
    std::vector<long> dataLengths; // each frame chunk's data length (prefix included)
};

class Files
{
public:
    static Files& get()
    {
        static Files* files = new Files; // never destroyed: benchmarks may run at exit
        return *files;
    }
    const TestFile& file(Kind kind) const { return m_files[int(kind)]; }

private:
    Files()
    {
        m_dir = tempDir();
        for (Kind kind : {Kind::Uncompressed, Kind::Level6, Kind::Level0})
            m_files.push_back(write(kind));
    }

    TestFile write(Kind kind)
    {
        TestFile f;
        f.path = (m_dir / (kind == Kind::Uncompressed ? "raw.qv5" : kind == Kind::Level6 ? "z6.qv5" : "z0.qv5"))
                     .string();
        const auto compression = kind == Kind::Uncompressed ? Frame::None : Frame::Lossless;
        const int level = kind == Kind::Level6 ? 6 : 0;
        {
            Container c(std::make_unique<Zov::IoFileDevice>(f.path));
            int code = 0;
            if (!c.open(Zov::IoDevice::OpenMode(Zov::IoDevice::Write | Zov::IoDevice::Update), kOptions, &code))
                throw std::runtime_error("cannot create " + f.path);
            for (int n = 0; n < kFrames; ++n) {
                const auto pixels = makeFrame(n);
                Frame frame(c, frameName(n), kWidth, kHeight, 16, 16, 1, IoImageDataDevice::Default,
                            IoImageDataDevice::Unsigned, compression, level);
                frame.open(IoImageDataDevice::Write);
                frame.writeCurrentPlane(pixels.data(), kLine);
                frame.close();
            }
            c.close();
        }
        Container c(std::make_unique<Zov::IoFileDevice>(f.path));
        int code = 0;
        if (!c.open(Zov::IoDevice::Read, kOptions, &code))
            throw std::runtime_error("cannot reopen " + f.path);
        for (int n = 0; n < kFrames; ++n) {
            const auto extent = Container::Impl::of(c).chunkDataExtent(frameName(n));
            f.dataOffsets.push_back(extent.dataOffset);
            f.dataLengths.push_back(long(extent.dataLength));
        }
        return f;
    }

    fs::path m_dir;
    std::vector<TestFile> m_files;
};

void readThroughDevice(benchmark::State& state, Kind kind, bool map)
{
    const TestFile& f = Files::get().file(kind);
    Container c(std::make_unique<Zov::IoFileDevice>(f.path));
    int code = 0;
    if (!c.open(Zov::IoDevice::Read, kOptions, &code)) {
        state.SkipWithError("cannot open");
        return;
    }
    // The frames borrow their buffers from one pool, as a file device's do.
    Zov::BufferPool buffers;
    std::vector<char> dst(kPlaneBytes);
    const auto compression = kind == Kind::Uncompressed ? Frame::None : Frame::Lossless;
    for (auto _ : state) {
        for (int n = 0; n < kFrames; ++n) {
            Frame frame(c, frameName(n), kWidth, kHeight, 16, 16, 1, IoImageDataDevice::Default,
                        IoImageDataDevice::Unsigned, compression, 0, &buffers);
            frame.open(map ? IoImageDataDevice::OpenMode(IoImageDataDevice::Read | IoImageDataDevice::Map)
                           : IoImageDataDevice::Read);
            frame.readCurrentPlane(dst.data(), kLine);
            frame.close();
            benchmark::DoNotOptimize(dst.data());
        }
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

void readBaseline(benchmark::State& state, Kind kind)
{
    const TestFile& f = Files::get().file(kind);
    const int fd = ::open(f.path.c_str(), O_RDONLY);
    if (fd < 0) {
        state.SkipWithError("cannot open");
        return;
    }
    std::vector<char> dst(kPlaneBytes);
    std::vector<char> stream;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        for (int n = 0; n < kFrames; ++n) {
            // The 8-byte frame prefix is skipped as any reader would.
            const long offset = f.dataOffsets[std::size_t(n)] + 8;
            const std::size_t length = std::size_t(f.dataLengths[std::size_t(n)] - 8);
            if (kind == Kind::Uncompressed) {
                preadExactly(fd, dst.data(), kPlaneBytes, offset);
            } else {
                stream.resize(length);
                preadExactly(fd, stream.data(), length, offset);
                std::size_t produced = 0;
                if (libdeflate_zlib_decompress(d, stream.data(), length, dst.data(), kPlaneBytes, &produced)
                    != LIBDEFLATE_SUCCESS)
                    state.SkipWithError("libdeflate failed");
            }
            benchmark::DoNotOptimize(dst.data());
        }
        benchmark::ClobberMemory();
    }
    libdeflate_free_decompressor(d);
    ::close(fd);
    setCounters(state);
}

void registerAll()
{
    const struct
    {
        const char* name;
        Kind kind;
        bool map;
    } cases[] = {{"qv5_read_2048x2048x16/uncompressed", Kind::Uncompressed, false},
                 {"qv5_read_2048x2048x16/uncompressed_mapped", Kind::Uncompressed, true},
                 {"qv5_read_2048x2048x16/zlib6", Kind::Level6, false},
                 {"qv5_read_2048x2048x16/zlib0", Kind::Level0, false},
                 {"qv5_read_2048x2048x16/zlib0_mapped", Kind::Level0, true}};
    // The "_mapped" cases open frames with Map: an uncompressed frame is then
    // copied from the mapping, a compressed one inflated from it instead of
    // from a loaded copy of its chunk.
    for (const auto& c : cases) {
        const Kind kind = c.kind;
        const bool map = c.map;
        registerCase((std::string(c.name) + "/zov"), [kind, map](benchmark::State& s) { readThroughDevice(s, kind, map); });
        registerCase((std::string(c.name) + "/baseline"), [kind](benchmark::State& s) { readBaseline(s, kind); });
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Files::get();
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
