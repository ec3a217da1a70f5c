// The baselines of the read-once and write-once benchmarks: the minimal
// program that moves the same bytes as bench_once_zov, one run per process,
// linked without the library.
//
//   bench_once_baseline read-raw <path> <frameBytes>
//       pread of each uncompressed Qv5 frame's bytes into one buffer;
//   bench_once_baseline read-zlib <path> <frameBytes>
//       pread of each compressed Qv5 frame's stream, then
//       libdeflate_zlib_decompress into the buffer (the fastest inflate
//       here, so the ratio measures the library's overhead, not its
//       decoder). Both find the frames in <path>.extents, written with the
//       fixture and read before the timing starts;
//   bench_once_baseline read-raw-threads|read-zlib-threads <threads> <path> <frameBytes>
//       the same on that many threads, each with a descriptor and a frame
//       buffer of its own, taking the next frame not yet taken: the copy of
//       the same bytes from the page cache that the threads share;
//   bench_once_baseline read-tiff <path>
//       libtiff opened with "rm" (read(), no mapping, as a byte device
//       reads): TIFFReadEncodedStrip over every strip of a directory, then
//       TIFFReadDirectory to the next;
//   bench_once_baseline write-raw|write-zlib0 <width> <height> <frames> <path>
//       each frame's chunk as the library lays it out, its header, name
//       area (name, padding and prefix) and rows, or the stream of
//       compress2 at level 0 (as the library writes), one pwrite each, into
//       a new file.
//
// Each run is timed from the file's open to its close and prints
// "ns=<time> frames=<count> check=<fingerprint>".

#include "BenchCommon.h"

#include <libdeflate.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace ZovBench;

struct Extent
{
    long offset;
    std::size_t length;
};

// The frame buffer, allocated as the library allocates a picture: from
// 2 MiB on aligned to 2 MiB, whole 2 MiB blocks, offered for huge pages;
// neither zeroed. A plain zero-filled vector would pay a fault per 4 KiB
// page that the library's picture does not, and the ratio would then
// measure the allocation instead of the reads.
class FrameBuffer
{
public:
    FrameBuffer() = default;
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;
    ~FrameBuffer() { std::free(m_data); }

    char* data() { return m_data; }
    std::size_t size() const { return m_size; }
    // Room for at least n bytes; the contents are not kept.
    void reserve(std::size_t n)
    {
        if (n <= m_size)
            return;
        std::free(m_data);
        m_data = nullptr;
        m_size = 0;
        constexpr std::size_t kHuge = std::size_t(2) << 20;
        void* p = nullptr;
        if (n >= kHuge) {
            const std::size_t rounded = (n + kHuge - 1) / kHuge * kHuge;
            if (::posix_memalign(&p, kHuge, rounded) != 0)
                throw std::bad_alloc();
            ::madvise(p, rounded, MADV_HUGEPAGE);
        } else if (!(p = std::malloc(n))) {
            throw std::bad_alloc();
        }
        m_data = static_cast<char*>(p);
        m_size = n;
    }

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
};

std::vector<Extent> readExtents(const std::string& path)
{
    std::ifstream in(path + ".extents");
    std::vector<Extent> e;
    long offset = 0, length = 0;
    while (in >> offset >> length)
        e.push_back({offset, std::size_t(length)});
    if (e.empty())
        throw std::runtime_error("no extents for " + path);
    return e;
}

// One reader of Qv5 frames: its descriptor, frame buffer, stream buffer and
// decompressor.
class Qv5FrameReader
{
public:
    Qv5FrameReader(const std::string& path, std::size_t frameBytes, bool compressed)
        : m_fd(::open(path.c_str(), O_RDONLY)), m_frameBytes(frameBytes),
          m_decompressor(compressed ? libdeflate_alloc_decompressor() : nullptr)
    {
        if (m_fd < 0)
            throw std::runtime_error("cannot open " + path);
        m_frame.reserve(frameBytes);
    }
    Qv5FrameReader(const Qv5FrameReader&) = delete;
    Qv5FrameReader& operator=(const Qv5FrameReader&) = delete;
    ~Qv5FrameReader()
    {
        libdeflate_free_decompressor(m_decompressor);
        ::close(m_fd);
    }

    // The frame at e, in the frame buffer; its fingerprint.
    std::uint64_t read(const Extent& e)
    {
        if (m_decompressor) {
            m_stream.resize(e.length);
            preadExactly(m_fd, m_stream.data(), e.length, e.offset);
            std::size_t produced = 0;
            if (libdeflate_zlib_decompress(m_decompressor, m_stream.data(), e.length, m_frame.data(), m_frameBytes,
                                           &produced)
                    != LIBDEFLATE_SUCCESS
                || produced != m_frameBytes)
                throw std::runtime_error("libdeflate failed");
        } else {
            preadExactly(m_fd, m_frame.data(), m_frameBytes, e.offset);
        }
        return frameCheck(m_frame.data(), m_frameBytes);
    }

private:
    const int m_fd;
    const std::size_t m_frameBytes;
    libdeflate_decompressor* const m_decompressor; // null for uncompressed frames
    FrameBuffer m_frame;
    std::vector<char> m_stream;
};

int readQv5(const std::string& path, std::size_t frameBytes, bool compressed)
{
    const std::vector<Extent> extents = readExtents(path);
    const std::int64_t start = nowNs();
    std::uint64_t check = 0;
    {
        Qv5FrameReader reader(path, frameBytes, compressed);
        for (const Extent& e : extents)
            check = check * 31 + reader.read(e);
    }
    const std::int64_t ns = nowNs() - start;
    printResult(ns, long(extents.size()), check);
    return 0;
}

int readQv5OnThreads(const std::string& path, std::size_t frameBytes, bool compressed, int threads)
{
    const std::vector<Extent> extents = readExtents(path);
    const std::int64_t start = nowNs();
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> check{0}; // frames come in any order: a sum
    runOnThreads(threads, [&] {
        Qv5FrameReader reader(path, frameBytes, compressed);
        for (std::size_t n = next++; n < extents.size(); n = next++)
            check += reader.read(extents[n]) * (n + 1);
    });
    printResult(nowNs() - start, long(extents.size()), check);
    return 0;
}

int readTiff(const std::string& path)
{
    TIFFSetWarningHandler(nullptr); // the private tags are unknown to libtiff; this process is ours alone
    const std::int64_t start = nowNs();
    TIFF* tiff = TIFFOpen(path.c_str(), "rm");
    if (!tiff)
        throw std::runtime_error("cannot open " + path);
    FrameBuffer frame;
    std::uint64_t check = 0;
    long frames = 0;
    do {
        const std::size_t frameBytes = std::size_t(TIFFStripSize(tiff)) * TIFFNumberOfStrips(tiff);
        frame.reserve(frameBytes);
        char* out = frame.data();
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tiff); ++s) {
            const tmsize_t got = TIFFReadEncodedStrip(tiff, s, out, -1);
            if (got < 0)
                throw std::runtime_error("TIFFReadEncodedStrip failed");
            out += got;
        }
        check = check * 31 + frameCheck(frame.data(), std::size_t(out - frame.data()));
        ++frames;
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    const std::int64_t ns = nowNs() - start;
    printResult(ns, frames, check);
    return 0;
}

// The 16-byte header and the name area (name, padding by the format's rule
// and the frame's 8 zero prefix bytes) of frame chunk n holding `stream`
// bytes after the prefix; the chunk's whole length in *chunkBytes.
void frameChunkHead(int n, std::size_t stream, char header[16], std::vector<char>& nameArea, long* chunkBytes)
{
    const std::string name = "ImageDataSeq|" + std::to_string(n) + "!";
    const std::uint64_t data = 8 + stream;
    const std::uint64_t x = name.size() + data + 36;
    const std::uint64_t whole = (x + 4095) / 4096 * 4096;
    const std::uint64_t padding = whole - x + 20;
    const std::uint32_t magic = 0x0ABECEDA, nameLength = std::uint32_t(name.size() + padding);
    std::memcpy(header, &magic, 4);
    std::memcpy(header + 4, &nameLength, 4);
    std::memcpy(header + 8, &data, 8);
    nameArea.assign(name.size() + padding + 8, 0);
    std::memcpy(nameArea.data(), name.data(), name.size());
    *chunkBytes = long(whole);
}

int writeQv5Bytes(const Shape& shape, const std::string& path, bool compressed)
{
    std::vector<std::vector<std::uint16_t>> pixels;
    for (int n = 0; n < std::min(shape.frames, kDistinctFrames); ++n)
        pixels.push_back(makeFrame(n, shape.width, shape.height));
    const std::size_t frameBytes = shape.planeBytes();
    ::unlink(path.c_str());
    const std::int64_t start = nowNs();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    std::vector<Bytef> stream(compressed ? compressBound(uLong(frameBytes)) : 0);
    std::vector<char> nameArea;
    char header[16];
    // The frames' chunks as the library lays them out (from the first
    // boundary, one after another): header, name area and rows, one
    // pwrite each.
    long offset = 4096;
    for (int n = 0; n < shape.frames; ++n) {
        const auto& frame = pixels[std::size_t(n) % pixels.size()];
        const void* rows = frame.data();
        std::size_t length = frameBytes;
        if (compressed) {
            uLongf streamLength = uLongf(stream.size());
            if (compress2(stream.data(), &streamLength, reinterpret_cast<const Bytef*>(frame.data()),
                          uLong(frameBytes), 0)
                != Z_OK)
                throw std::runtime_error("compress2 failed");
            rows = stream.data();
            length = streamLength;
        }
        long chunkBytes = 0;
        frameChunkHead(n, length, header, nameArea, &chunkBytes);
        pwriteExactly(fd, header, sizeof header, offset);
        pwriteExactly(fd, nameArea.data(), nameArea.size(), offset + long(sizeof header));
        pwriteExactly(fd, rows, length, offset + long(sizeof header + nameArea.size()));
        offset += chunkBytes;
    }
    if (::close(fd) != 0)
        throw std::runtime_error("cannot close " + path);
    const std::int64_t ns = nowNs() - start;
    printResult(ns, shape.frames, 0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return runProgram([&] {
        const std::string mode = argc > 1 ? argv[1] : "";
        if ((mode == "read-raw" || mode == "read-zlib") && argc == 4)
            return readQv5(argv[2], std::size_t(std::atol(argv[3])), mode == "read-zlib");
        if ((mode == "read-raw-threads" || mode == "read-zlib-threads") && argc == 5 && std::atoi(argv[2]) > 0)
            return readQv5OnThreads(argv[3], std::size_t(std::atol(argv[4])), mode == "read-zlib-threads",
                                    std::atoi(argv[2]));
        if (mode == "read-tiff" && argc == 3)
            return readTiff(argv[2]);
        if ((mode == "write-raw" || mode == "write-zlib0") && argc == 6)
            return writeQv5Bytes(shapeFromArgs(argv + 2), argv[5], mode == "write-zlib0");
        std::fprintf(stderr, "usage: %s read-raw|read-zlib|read-raw-threads|read-zlib-threads|read-tiff|write-raw|write-zlib0 ... "
                     "(see the source)\n",
                     argv[0]);
        return 1;
    });
}
