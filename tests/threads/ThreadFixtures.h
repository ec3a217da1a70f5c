#pragma once

// The files the threading tests read: one of each route (Qv5 uncompressed,
// Qv5 deflated at level 6, TIFF, JSON file set), written once per test
// program by the library's own writers and libtiff, every frame's samples
// distinct, so that a frame read on a thread can be checked sample for
// sample.

#include "io/TempDir.h"
#include "qv5/Qv5Format.h"
#include "qv5/Qv5ImageData.h"
#include "qv5/Qv5RawFixtures.h"
#include "tif/TiffFixtures.h"
#include "tif/ZovFixtures.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace ThreadTest {

using json = nlohmann::json;
using Bytes = std::vector<char>;

// 16-bit frames of one component: rows of 2 * kWidth bytes, a multiple of
// 4, so every route's packed rows are the same bytes.
constexpr unsigned kWidth = 40;
constexpr unsigned kHeight = 24;
constexpr unsigned kFrames = 48;
constexpr long kLine = 2 * kWidth;

// Frame n's packed rows: sample (x, y) is n * 7919 + y * kWidth + x,
// modulo 2^16.
inline Bytes framePixels(unsigned n)
{
    Bytes bytes(size_t(kLine) * kHeight);
    for (unsigned y = 0; y < kHeight; ++y)
        for (unsigned x = 0; x < kWidth; ++x) {
            const uint16_t v = uint16_t(n * 7919u + y * kWidth + x);
            std::memcpy(&bytes[(size_t(y) * kWidth + x) * 2], &v, 2);
        }
    return bytes;
}

inline void writeBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A Qv5 file of kFrames frames in a time loop, with channel metadata; its
// frames deflated at level 6 (as other writers store them) or stored as
// they are.
inline void writeQv5(const std::string& path, bool deflated)
{
    Qv5Test::FrameShape shape;
    shape.width = kWidth;
    shape.height = kHeight;
    shape.bitsStored = shape.bitsUsed = 16;
    shape.sequences = kFrames;
    shape.frames = deflated ? Qv5Test::Frames::Compressed : Qv5Test::Frames::Uncompressed;
    const json raw = {{"Attributes_dic", Qv5Test::rawAttributes(shape)},
                      {"Experiment_dic", Qv5Test::experimentLevel(1, {{"uiCount_u32", kFrames}})},
                      {"Metadata_dic", Qv5Test::pictureMetadata({"DAPI"})}};
    auto file = Qv5Test::newFile(path, raw);
    for (unsigned n = 0; n < kFrames; ++n) {
        const Bytes pixels = framePixels(n);
        if (!deflated) {
            ASSERT_TRUE(file->setImageData(Zov::ByteBuffer(pixels.begin(), pixels.end()), n));
            continue;
        }
        using Frame = Zov::Qv5FileDevice::ImageData;
        Frame frame(file->chunkedDevice(), Zov::Qv5Format::frameChunkName(n), kWidth, kHeight, 16, 16, 1,
                    Frame::Default, Frame::Unsigned, Frame::Lossless, 6);
        ASSERT_TRUE(frame.open(Frame::Write));
        frame.writeCurrentPlane(pixels.data(), kLine);
        ASSERT_TRUE(frame.close());
    }
    file->close();
}

// A page of frame n as libtiff writes it, in strips of 8 rows.
inline ZovTest::Image tiffPage(unsigned n)
{
    ZovTest::Image page = ZovTest::filledImage(kWidth, kHeight, 16, 1, PLANARCONFIG_CONTIG, 8, 0);
    const Bytes pixels = framePixels(n);
    page.data.assign(pixels.begin(), pixels.end());
    return page;
}

// A stack of the own TIFF flavour: kFrames pages in a time loop, with
// channel metadata.
inline void writeTiff(const std::string& path)
{
    std::vector<ZovTest::Image> pages;
    for (unsigned n = 0; n < kFrames; ++n)
        pages.push_back(tiffPage(n));
    ZovTest::ZovTags tags;
    tags.compPlanes = 1.0;
    tags.data = ZovTest::namedBlob(
        {{u"ExperimentTiffV1_0",
          ZovTest::liteRecord("Experiment_dic", Qv5Test::experimentLevel(1, {{"uiCount_u32", kFrames}}))}});
    tags.dataSeq = ZovTest::sequenceBlob(
        {{u"MetadataTiffV1_0", {{0, ZovTest::liteRecord("Metadata_dic", Qv5Test::pictureMetadata({"DAPI"}))}}}});
    writeBytes(path, ZovTest::makeZovTiff(pages, tags));
}

// A JSON file set "set.json" in folder: kFrames frames, one TIFF each.
inline void writeJsonSet(const std::string& folder)
{
    json frames = json::array();
    for (unsigned n = 0; n < kFrames; ++n) {
        const std::string name = "frame" + std::to_string(n) + ".tif";
        writeBytes(folder + "/" + name, ZovTest::makeTiff(tiffPage(n)));
        frames.push_back({{"files", {name}}});
    }
    const json attributes = {{"widthPx", kWidth},
                             {"heightPx", kHeight},
                             {"componentCount", 1},
                             {"bitsPerComponentInMemory", 16},
                             {"bitsPerComponentSignificant", 16},
                             {"sequenceCount", kFrames}};
    std::ofstream(folder + "/set.json") << json({{"attributes", attributes}, {"frames", frames}}).dump();
}

// Every fixture, written once for the test program in a folder of its own.
class Files
{
public:
    static const Files& get()
    {
        static const Files files;
        return files;
    }
    std::string qv5Raw() const { return m_dir.file("raw.qv5"); }
    std::string qv5Zlib() const { return m_dir.file("zlib6.qv5"); }
    std::string tiff() const { return m_dir.file("stack.tif"); }
    std::string jsonSet() const { return m_dir.file("set.json"); }

private:
    Files()
    {
        writeQv5(qv5Raw(), false);
        writeQv5(qv5Zlib(), true);
        writeTiff(tiff());
        writeJsonSet(m_dir.path().string());
    }
    ZovTest::TempDir m_dir;
};

} // namespace ThreadTest
