// Reading every frame of a file of 2048 x 2048 16-bit frames through the C
// read interface (Zov_FileGetImageData into a caller-supplied picture),
// beside what a perfect reader does with the same bytes:
//   Qv5, uncompressed     pread of each frame's bytes into the destination;
//   Qv5, zlib level 6     (as other writers produce) and
//   Qv5, zlib level 0     (stored blocks, as the system writes): pread of
//                         the stream, then libdeflate_zlib_decompress into
//                         the destination;
//   own TIFF flavour      a stack of one directory per frame, written by
//                         libtiff with the private tags: libtiff's
//                         TIFFReadEncodedStrip loop into the destination,
//                         for one strip per frame and for 16-row strips;
//                         beside libtiff's default (the file mapped) also
//                         with the file read through read() ("rm"), as the
//                         library's byte devices do. libtiff chops a single
//                         uncompressed strip into strips of about 8 KiB for
//                         both readers.
// Both sides open their file once, outside the timed loop; the first
// repetition warms the page cache.

#include "BenchCommon.h"
#include "BenchQv5Files.h"

#include "Qv5ReadSdk.h"

#include "tif/ZovFixtures.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <tiffio.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace ZovBench;

// --- Qv5 ---------------------------------------------------------------------------

struct Qv5File
{
    std::string path;
    Qv5FrameExtents extents;
};

const Qv5File& qv5File(Qv5Kind kind)
{
    static std::map<Qv5Kind, Qv5File> files; // written on first use, before any timing
    auto it = files.find(kind);
    if (it == files.end()) {
        Qv5File f;
        f.path = (tempDir() / (kind == Qv5Kind::Uncompressed ? "raw.qv5" : kind == Qv5Kind::Level6 ? "z6.qv5" : "z0.qv5"))
                     .string();
        writeQv5(f.path, kind);
        f.extents = qv5FrameExtents(f.path);
        it = files.emplace(kind, std::move(f)).first;
    }
    return it->second;
}

// The caller's picture, sized once for the frames.
struct Picture
{
    Zov_Picture p{};
    Picture()
    {
        if (Zov_InitPicture(&p, kWidth, kHeight, 16, 1) != kPlaneBytes)
            throw std::runtime_error("Zov_InitPicture failed");
    }
    ~Picture() { Zov_DestroyPicture(&p); }
};

void readAllFrames(benchmark::State& state, const std::string& path, int frames)
{
    Zov_FileHandle h = Zov_FileOpenForReadUtf8(path.c_str());
    if (!h) {
        state.SkipWithError("cannot open");
        return;
    }
    if (Zov_FileGetSeqCount(h) != unsigned(frames)) {
        Zov_FileClose(h);
        state.SkipWithError("unexpected frame count");
        return;
    }
    Picture pic;
    for (auto _ : state) {
        for (int n = 0; n < frames; ++n) {
            if (Zov_FileGetImageData(h, unsigned(n), &pic.p) != 0) {
                state.SkipWithError("Zov_FileGetImageData failed");
                break;
            }
            benchmark::DoNotOptimize(pic.p.imageData);
        }
        benchmark::ClobberMemory();
    }
    Zov_FileClose(h);
    setCounters(state, frames);
}

void qv5Baseline(benchmark::State& state, Qv5Kind kind)
{
    const Qv5File& f = qv5File(kind);
    const int fd = ::open(f.path.c_str(), O_RDONLY);
    if (fd < 0) {
        state.SkipWithError("cannot open");
        return;
    }
    Picture pic;
    char* dst = static_cast<char*>(pic.p.imageData);
    std::vector<char> stream;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        for (int n = 0; n < kFrames; ++n) {
            const long offset = f.extents.offsets[std::size_t(n)];
            const std::size_t length = std::size_t(f.extents.lengths[std::size_t(n)]);
            if (kind == Qv5Kind::Uncompressed) {
                preadExactly(fd, dst, kPlaneBytes, offset);
            } else {
                stream.resize(length);
                preadExactly(fd, stream.data(), length, offset);
                std::size_t produced = 0;
                if (libdeflate_zlib_decompress(d, stream.data(), length, dst, kPlaneBytes, &produced)
                    != LIBDEFLATE_SUCCESS)
                    state.SkipWithError("libdeflate failed");
            }
            benchmark::DoNotOptimize(dst);
        }
        benchmark::ClobberMemory();
    }
    libdeflate_free_decompressor(d);
    ::close(fd);
    setCounters(state);
}

// --- own TIFF flavour ----------------------------------------------------------------

// A stack of kFrames directories, one frame each, with the private tags on
// the last: a time loop over the frames and the picture metadata, as
// lite-variant records.
std::string writeTiffStack(uint32_t rowsPerStrip)
{
    using ZovTest::Image;
    const std::string path = (tempDir() / ("stack-" + std::to_string(rowsPerStrip) + ".tif")).string();
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        throw std::runtime_error("cannot create " + path);
    const nlohmann::json raw = qv5RawMetadata(false); // the same experiment and picture metadata
    ZovTest::ZovTags tags;
    tags.compPlanes = 1.0;
    tags.data = ZovTest::namedBlob({{u"ExperimentTiffV1_0", ZovTest::liteRecord("Experiment_dic", raw["Experiment_dic"])}});
    tags.dataSeq = ZovTest::sequenceBlob(
        {{u"MetadataTiffV1_0", {{0, ZovTest::liteRecord("Metadata_dic", raw["Metadata_dic"])}}}});
    for (int n = 0; n < kFrames; ++n) {
        Image im;
        im.width = kWidth;
        im.height = kHeight;
        im.bitsPerSample = 16;
        im.rowsPerStrip = rowsPerStrip;
        const auto pixels = makeFrame(n);
        const char* bytes = reinterpret_cast<const char*>(pixels.data());
        im.data.assign(bytes, bytes + kPlaneBytes);
        ZovTest::setImageFields(tiff, im);
        if (n == kFrames - 1) {
            ZovTest::registerZovTags(tiff);
            const double planes = *tags.compPlanes;
            TIFFSetField(tiff, 65328, uint16_t(1), &planes);
            TIFFSetField(tiff, 65330, uint32_t(tags.data.size()), tags.data.data());
            TIFFSetField(tiff, 65331, uint32_t(tags.dataSeq.size()), tags.dataSeq.data());
        }
        ZovTest::writeImageData(tiff, im);
        if (!TIFFWriteDirectory(tiff))
            throw std::runtime_error("cannot write a directory of " + path);
    }
    TIFFClose(tiff);
    return path;
}

const std::string& tiffStack(uint32_t rowsPerStrip)
{
    static std::map<uint32_t, std::string> files;
    auto it = files.find(rowsPerStrip);
    if (it == files.end())
        it = files.emplace(rowsPerStrip, writeTiffStack(rowsPerStrip)).first;
    return it->second;
}

// mapped: libtiff's default, strips copied from a mapping of the file; the
// unmapped variant ("rm") reads them with read() as a byte device must.
void tiffBaseline(benchmark::State& state, const std::string& path, bool mapped)
{
    TIFF* tiff = TIFFOpen(path.c_str(), mapped ? "r" : "rm");
    if (!tiff) {
        state.SkipWithError("cannot open");
        return;
    }
    Picture pic;
    char* dst = static_cast<char*>(pic.p.imageData);
    for (auto _ : state) {
        for (int n = 0; n < kFrames; ++n) {
            if (!TIFFSetDirectory(tiff, tdir_t(n))) {
                state.SkipWithError("TIFFSetDirectory failed");
                break;
            }
            const uint32_t strips = TIFFNumberOfStrips(tiff);
            const tmsize_t stripBytes = TIFFStripSize(tiff);
            char* out = dst;
            for (uint32_t s = 0; s < strips; ++s) {
                const tmsize_t got = TIFFReadEncodedStrip(tiff, s, out, -1);
                if (got < 0) {
                    state.SkipWithError("TIFFReadEncodedStrip failed");
                    break;
                }
                out += stripBytes;
            }
            benchmark::DoNotOptimize(dst);
        }
        benchmark::ClobberMemory();
    }
    TIFFClose(tiff);
    setCounters(state);
}

void registerAll()
{
    const struct
    {
        const char* name;
        Qv5Kind kind;
    } qv5Cases[] = {{"sdk_qv5_read_2048x2048x16/uncompressed", Qv5Kind::Uncompressed},
                    {"sdk_qv5_read_2048x2048x16/zlib6", Qv5Kind::Level6},
                    {"sdk_qv5_read_2048x2048x16/zlib0", Qv5Kind::Level0}};
    for (const auto& c : qv5Cases) {
        const Qv5Kind kind = c.kind;
        registerCase((std::string(c.name) + "/zov"), [kind](benchmark::State& s) { readAllFrames(s, qv5File(kind).path, kFrames); });
        registerCase((std::string(c.name) + "/baseline"), [kind](benchmark::State& s) { qv5Baseline(s, kind); });
    }
    const struct
    {
        const char* name;
        uint32_t rowsPerStrip;
    } tiffCases[] = {{"sdk_tiff_stack_read_2048x2048x16/one_strip", kHeight},
                     {"sdk_tiff_stack_read_2048x2048x16/strips_of_16_rows", 16}};
    for (const auto& c : tiffCases) {
        const uint32_t rows = c.rowsPerStrip;
        registerCase((std::string(c.name) + "/zov"), [rows](benchmark::State& s) { readAllFrames(s, tiffStack(rows), kFrames); });
        registerCase((std::string(c.name) + "/baseline"), [rows](benchmark::State& s) { tiffBaseline(s, tiffStack(rows), true); });
        registerCase((std::string(c.name) + "/baseline_unmapped"), [rows](benchmark::State& s) { tiffBaseline(s, tiffStack(rows), false); });
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
