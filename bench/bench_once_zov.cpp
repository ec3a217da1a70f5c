// The library's side of the read-once and write-once benchmarks: one run per
// process, as an application opens a file, reads (or writes) every frame once
// and closes it. scripts/bench runs it beside bench_once_baseline, which moves
// the same bytes without the library.
//
//   bench_once_zov fixture <kind> <width> <height> <frames> <path>
//       writes a fixture (not timed). Kinds: raw, zlib0 (both through the
//       class interface), zlib6 (through the frame device, as other writers
//       produce it), tiff64 and tiff1 (the own TIFF flavour, strips of 64
//       rows or one strip per frame). For the Qv5 kinds it also writes
//       <path>.extents: each frame's data offset and length, so the baseline
//       finds the frames without the library.
//   bench_once_zov read <path>
//       opens the file through the C read interface, reads every frame once
//       with Zov_FileGetImageData into one picture and closes it; timed from
//       the open to the close.
//   bench_once_zov read-threads <threads> <path>
//       reads every frame once on that many threads, as a thread pool over
//       one file does: each thread opens a handle of its own when it starts,
//       takes the next frame not yet taken until none is left, and closes
//       its handle; timed from before the first open to after the last
//       close.
//   bench_once_zov write <raw|zlib0> <width> <height> <frames> <path>
//       writes a new Qv5 file frame by frame through the class interface
//       (setRawMetadata, then setImageData per frame); timed from the open
//       to the close, the frames made beforehand.
//
// Each timed run prints "ns=<time> frames=<count> check=<fingerprint>".

#include "BenchCommon.h"
#include "BenchQv5Files.h"
#include "BenchTiffFiles.h"

#include "Qv5ReadSdk.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace ZovBench;

Qv5Kind qv5KindOf(const std::string& kind)
{
    if (kind == "raw")
        return Qv5Kind::Uncompressed;
    if (kind == "zlib0")
        return Qv5Kind::Level0;
    if (kind == "zlib6")
        return Qv5Kind::Level6;
    throw std::runtime_error("unknown kind " + kind);
}

void writeFixture(const std::string& kind, const Shape& shape, const std::string& path)
{
    if (kind == "tiff64" || kind == "tiff1") {
        writeTiffStack(path, shape, kind == "tiff64" ? 64 : uint32_t(shape.height));
        return;
    }
    writeQv5(path, qv5KindOf(kind), shape, makeQv5FramePixels(shape));
    const Qv5FrameExtents e = qv5FrameExtents(path, shape.frames);
    std::ofstream out(path + ".extents");
    for (int n = 0; n < shape.frames; ++n)
        out << e.offsets[std::size_t(n)] << ' ' << e.lengths[std::size_t(n)] << '\n';
    if (!out.flush())
        throw std::runtime_error("cannot write " + path + ".extents");
}

int readOnce(const std::string& path)
{
    const std::int64_t start = nowNs();
    Zov_FileHandle h = Zov_FileOpenForReadUtf8(path.c_str());
    if (!h)
        throw std::runtime_error("cannot open " + path);
    const unsigned frames = Zov_FileGetSeqCount(h);
    Zov_Picture pic = {}; // empty: the library sizes it at the first frame
    std::uint64_t check = 0;
    for (unsigned n = 0; n < frames; ++n) {
        if (Zov_FileGetImageData(h, n, &pic) != 0)
            throw std::runtime_error("Zov_FileGetImageData failed at frame " + std::to_string(n));
        check = check * 31 + frameCheck(pic.imageData, pic.imageSize);
    }
    Zov_FileClose(h);
    Zov_DestroyPicture(&pic);
    const std::int64_t ns = nowNs() - start;
    printResult(ns, long(frames), check);
    return 0;
}

int readOnThreads(const std::string& path, int threads)
{
    const std::int64_t start = nowNs();
    std::atomic<unsigned> next{0};
    std::atomic<long> frames{0};
    std::atomic<std::uint64_t> check{0}; // frames come in any order: a sum
    runOnThreads(threads, [&] {
        Zov_FileHandle h = Zov_FileOpenForReadUtf8(path.c_str());
        if (!h)
            throw std::runtime_error("cannot open " + path);
        const unsigned count = Zov_FileGetSeqCount(h);
        Zov_Picture pic = {};
        for (unsigned n = next++; n < count; n = next++) {
            if (Zov_FileGetImageData(h, n, &pic) != 0)
                throw std::runtime_error("Zov_FileGetImageData failed at frame " + std::to_string(n));
            check += frameCheck(pic.imageData, pic.imageSize) * (n + 1);
            ++frames;
        }
        Zov_FileClose(h);
        Zov_DestroyPicture(&pic);
    });
    printResult(nowNs() - start, frames, check);
    return 0;
}

int writeOnce(const std::string& kind, const Shape& shape, const std::string& path)
{
    const Qv5Kind k = qv5KindOf(kind);
    if (k == Qv5Kind::Level6)
        throw std::runtime_error("the class interface writes raw or zlib0 frames");
    const auto pixels = makeQv5FramePixels(shape);
    ::unlink(path.c_str());
    const std::int64_t start = nowNs();
    writeQv5(path, k, shape, pixels);
    const std::int64_t ns = nowNs() - start;
    printResult(ns, shape.frames, 0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return runProgram([&] {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "fixture" && argc == 7) {
            writeFixture(argv[2], shapeFromArgs(argv + 3), argv[6]);
            return 0;
        }
        if (mode == "read" && argc == 3)
            return readOnce(argv[2]);
        if (mode == "read-threads" && argc == 4 && std::atoi(argv[2]) > 0)
            return readOnThreads(argv[3], std::atoi(argv[2]));
        if (mode == "write" && argc == 7)
            return writeOnce(argv[2], shapeFromArgs(argv + 3), argv[6]);
        std::fprintf(stderr, "usage: %s fixture|read|write ... (see the source)\n", argv[0]);
        return 1;
    });
}
