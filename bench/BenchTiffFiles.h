#pragma once

// Stacks of the system's own TIFF flavour: one directory per 16-bit frame,
// written by libtiff with the tests' fixtures, the private tags (a time loop
// over the frames and the picture metadata, as lite-variant records) on the
// last directory, as the system's acquisition writes them.

#include "BenchCommon.h"
#include "BenchQv5Files.h"

#include "tif/ZovFixtures.h"

#include <tiffio.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ZovBench {

inline void writeTiffStack(const std::string& path, const Shape& shape, uint32_t rowsPerStrip)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        throw std::runtime_error("cannot create " + path);
    const nlohmann::json raw = qv5RawMetadata(false, shape); // the same experiment and picture metadata
    ZovTest::ZovTags tags;
    tags.compPlanes = 1.0;
    tags.data = ZovTest::namedBlob({{u"ExperimentTiffV1_0", ZovTest::liteRecord("Experiment_dic", raw["Experiment_dic"])}});
    tags.dataSeq = ZovTest::sequenceBlob(
        {{u"MetadataTiffV1_0", {{0, ZovTest::liteRecord("Metadata_dic", raw["Metadata_dic"])}}}});
    std::vector<ZovTest::Image> distinct;
    for (int n = 0; n < std::min(shape.frames, kDistinctFrames); ++n) {
        ZovTest::Image im;
        im.width = uint32_t(shape.width);
        im.height = uint32_t(shape.height);
        im.bitsPerSample = 16;
        im.rowsPerStrip = rowsPerStrip;
        const auto pixels = makeFrame(n, shape.width, shape.height);
        const char* bytes = reinterpret_cast<const char*>(pixels.data());
        im.data.assign(bytes, bytes + shape.planeBytes());
        distinct.push_back(std::move(im));
    }
    for (int n = 0; n < shape.frames; ++n) {
        const ZovTest::Image& im = distinct[std::size_t(n) % distinct.size()];
        ZovTest::setImageFields(tiff, im);
        if (n == shape.frames - 1) {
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
}

} // namespace ZovBench
