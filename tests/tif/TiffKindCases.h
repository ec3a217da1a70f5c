#pragma once

// One table of TIFF sample kinds, each written by libtiff, with the picture a
// read must give (rows of width x channels components, B, G, R for colour)
// or the reason it must be refused. The class-interface and C-interface
// tests both read every row, so the two interfaces cannot disagree.

#include "tif/TiffFixtures.h"

#include <string>
#include <vector>

namespace ZovTest {

struct TiffKindCase
{
    std::string name;
    Image image;
    // The packed picture, rows back to back without padding; empty when the
    // kind is refused.
    Bytes picture;
    // For a refused kind: text the refusal's message holds.
    std::string refusal;
};

namespace kinds {

inline Bytes bytesOf(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values)
        out.push_back(char(v));
    return out;
}

// A 3 x 2 one-index-plane palette image; colour-map entry i holds red
// 0x10 + i, green 0x20 + i, blue 0x30 + i in the high byte, except that the
// last entry holds red 0xEE, green 0xDD, blue 0xCC.
inline Image palette(uint16_t bits, uint16_t planar, const std::vector<uint64_t>& indexes)
{
    Image im;
    im.width = 3;
    im.height = 2;
    im.rowsPerStrip = 1;
    im.bitsPerSample = bits;
    im.photometric = PHOTOMETRIC_PALETTE;
    im.planarConfig = planar;
    const size_t n = size_t(1) << bits;
    im.colormap.assign(3 * n, 0);
    for (size_t i = 0; i < n; ++i) {
        im.colormap[i] = uint16_t((0x10 + i) << 8);
        im.colormap[n + i] = uint16_t((0x20 + i) << 8);
        im.colormap[2 * n + i] = uint16_t((0x30 + i) << 8);
    }
    im.colormap[n - 1] = 0xEE00;
    im.colormap[2 * n - 1] = 0xDD00;
    im.colormap[3 * n - 1] = 0xCC00;
    im.data = packSamples(indexes, bits, 3);
    return im;
}

// palette() with an alpha sample after each index (two samples a pixel).
inline Image paletteWithAlpha(uint16_t bits, const std::vector<uint64_t>& indexes, const std::vector<uint64_t>& alphas)
{
    Image im = palette(bits, PLANARCONFIG_CONTIG, {});
    im.samplesPerPixel = 2;
    std::vector<uint64_t> samples;
    for (size_t i = 0; i < indexes.size(); ++i) {
        samples.push_back(indexes[i]);
        samples.push_back(alphas[i]);
    }
    im.data = packSamples(samples, bits, 2 * size_t(im.width));
    return im;
}

// Packed samples of bits bits, samplesPerRow a row, in an image of the
// given geometry.
inline Image packed(uint16_t bits, uint16_t photometric, uint16_t samplesPerPixel, uint16_t planar, uint32_t width,
                    uint32_t height, const std::vector<uint64_t>& samples)
{
    Image im;
    im.width = width;
    im.height = height;
    im.bitsPerSample = bits;
    im.photometric = photometric;
    im.samplesPerPixel = samplesPerPixel;
    im.planarConfig = planar;
    const size_t perRow = planar == PLANARCONFIG_CONTIG ? size_t(width) * samplesPerPixel : width;
    im.data = packSamples(samples, bits, perRow);
    return im;
}

// An image whose samples are never looked at: it is refused before.
inline Image unread(uint16_t bits, uint16_t photometric, uint16_t samplesPerPixel, uint16_t planar,
                    uint16_t sampleFormat = SAMPLEFORMAT_UINT)
{
    Image im;
    im.width = 4;
    im.height = 2;
    im.bitsPerSample = bits;
    im.photometric = photometric;
    im.samplesPerPixel = samplesPerPixel;
    im.planarConfig = planar;
    im.sampleFormat = sampleFormat;
    im.data = Bytes(size_t(im.planeCount()) * im.height * im.rowBytes(), char(0x40));
    return im;
}

// 17 x 2 RGB pixels of 7 bits in 16 x 16 tiles: the second tile column
// holds one pixel. Sample c of pixel (x, y) is (3x + 5y + c) mod 128.
inline TiffKindCase tiled7BitRgb()
{
    TiffKindCase c;
    c.name = "7-bit RGB, contiguous, tiled";
    std::vector<uint64_t> samples;
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 17; ++x) {
            for (uint32_t s = 0; s < 3; ++s)
                samples.push_back((3 * x + 5 * y + s) % 128);
            // B, G, R out: components 2, 1, 0, each v * 2 + 1.
            for (int s = 2; s >= 0; --s)
                c.picture.push_back(char(((3 * x + 5 * y + uint32_t(s)) % 128) * 2 + 1));
        }
    c.image = packed(7, PHOTOMETRIC_RGB, 3, PLANARCONFIG_CONTIG, 17, 2, samples);
    c.image.tileWidth = 16;
    c.image.tileLength = 16;
    return c;
}

} // namespace kinds

// Every kind the sample conversion decides on that is not one of the long
// supported ones (8, 16, 32 bits; 2, 4, 8, 16-bit palettes).
inline std::vector<TiffKindCase> tiffKindCases()
{
    using namespace kinds;
    std::vector<TiffKindCase> cases;
    // Palettes below 8 bits go through their colour map as the 8-bit ones do.
    // Indexes {1, 0, 1}, {0, 0, 1}: entry 1 is (B, G, R) = CC DD EE, entry 0
    // is 30 20 10.
    const Bytes onePicture = bytesOf({0xCC, 0xDD, 0xEE, 0x30, 0x20, 0x10, 0xCC, 0xDD, 0xEE, //
                                      0x30, 0x20, 0x10, 0x30, 0x20, 0x10, 0xCC, 0xDD, 0xEE});
    cases.push_back({"1-bit palette, contiguous", palette(1, PLANARCONFIG_CONTIG, {1, 0, 1, 0, 0, 1}), onePicture, ""});
    // Separate planes pack as B, G, R like the contiguous picture.
    cases.push_back({"1-bit palette, separate planes", palette(1, PLANARCONFIG_SEPARATE, {1, 0, 1, 0, 0, 1}),
                     onePicture, ""});
    // Entry 5 of 8 is 35 25 15, entry 7 (the last) CC DD EE, entry 0 30 20 10.
    cases.push_back({"3-bit palette", palette(3, PLANARCONFIG_CONTIG, {5, 7, 0, 0, 5, 7}),
                     bytesOf({0x35, 0x25, 0x15, 0xCC, 0xDD, 0xEE, 0x30, 0x20, 0x10, //
                              0x30, 0x20, 0x10, 0x35, 0x25, 0x15, 0xCC, 0xDD, 0xEE}),
                     ""});

    // 3, 5 and 7 bits scale to 8 as 2, 4 and 6 bits do: the sample on top,
    // the bits below it set.
    cases.push_back({"3-bit grey", packed(3, PHOTOMETRIC_MINISBLACK, 1, PLANARCONFIG_CONTIG, 3, 2, {0, 1, 7, 3, 4, 6}),
                     bytesOf({0x1F, 0x3F, 0xFF, 0x7F, 0x9F, 0xDF}), ""});
    cases.push_back({"5-bit grey",
                     packed(5, PHOTOMETRIC_MINISBLACK, 1, PLANARCONFIG_CONTIG, 3, 2, {0, 1, 31, 16, 8, 30}),
                     bytesOf({0x07, 0x0F, 0xFF, 0x87, 0x47, 0xF7}), ""});
    cases.push_back({"7-bit grey",
                     packed(7, PHOTOMETRIC_MINISBLACK, 1, PLANARCONFIG_CONTIG, 3, 2, {0, 1, 127, 64, 100, 126}),
                     bytesOf({0x01, 0x03, 0xFF, 0x81, 0xC9, 0xFD}), ""});
    cases.push_back({"3-bit white-is-zero", packed(3, PHOTOMETRIC_MINISWHITE, 1, PLANARCONFIG_CONTIG, 2, 1, {0, 6}),
                     bytesOf({0xFF, 0x3F}), ""});
    cases.push_back({"5-bit RGB, contiguous",
                     packed(5, PHOTOMETRIC_RGB, 3, PLANARCONFIG_CONTIG, 2, 1, {1, 2, 3, 31, 0, 16}),
                     bytesOf({0x1F, 0x17, 0x0F, 0x87, 0x07, 0xFF}), ""});
    // Planes R {1, 7}, G {2, 0}, B {3, 4}.
    cases.push_back({"3-bit RGB, separate planes",
                     packed(3, PHOTOMETRIC_RGB, 3, PLANARCONFIG_SEPARATE, 2, 1, {1, 7, 2, 0, 3, 4}),
                     bytesOf({0x7F, 0x5F, 0x3F, 0x9F, 0x1F, 0xFF}), ""});
    cases.push_back(tiled7BitRgb());

    // libtiff's RGBA interface has no conversion for these.
    const char* rgbaRefusal = "libtiff's RGBA interface cannot read";
    cases.push_back({"16-bit CMYK, contiguous", unread(16, PHOTOMETRIC_SEPARATED, 4, PLANARCONFIG_CONTIG), {},
                     rgbaRefusal});
    cases.push_back({"16-bit CMYK, separate planes", unread(16, PHOTOMETRIC_SEPARATED, 4, PLANARCONFIG_SEPARATE), {},
                     rgbaRefusal});
    cases.push_back({"float CMYK, contiguous",
                     unread(32, PHOTOMETRIC_SEPARATED, 4, PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP), {}, rgbaRefusal});
    cases.push_back({"float CMYK, separate planes",
                     unread(32, PHOTOMETRIC_SEPARATED, 4, PLANARCONFIG_SEPARATE, SAMPLEFORMAT_IEEEFP), {},
                     rgbaRefusal});
    cases.push_back({"4-bit CMYK", unread(4, PHOTOMETRIC_SEPARATED, 4, PLANARCONFIG_CONTIG), {}, rgbaRefusal});

    // Depths with no plain rule.
    cases.push_back({"9-bit grey", unread(9, PHOTOMETRIC_MINISBLACK, 1, PLANARCONFIG_CONTIG), {},
                     "unexpected bits per sample"});
    cases.push_back({"11-bit RGB, contiguous", unread(11, PHOTOMETRIC_RGB, 3, PLANARCONFIG_CONTIG), {},
                     "unexpected bits per sample"});
    cases.push_back({"13-bit RGB, separate planes", unread(13, PHOTOMETRIC_RGB, 3, PLANARCONFIG_SEPARATE), {},
                     "unexpected bits per sample"});
    Image palette12 = palette(12, PLANARCONFIG_CONTIG, {0, 1, 2, 3, 4, 5});
    cases.push_back({"12-bit palette", palette12, {}, "unexpected bits per sample (palette)"});
    // Kinds whose samples would come out wrong.
    cases.push_back({"float white-is-zero",
                     unread(32, PHOTOMETRIC_MINISWHITE, 1, PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP), {},
                     "white-is-zero floating-point samples"});
    // An alpha sample beside each index is dropped, as an RGB file's is:
    // the pictures of the 8- and 1-bit palettes above.
    cases.push_back({"8-bit palette with alpha, contiguous",
                     paletteWithAlpha(8, {5, 255, 0, 0, 5, 255}, {0x80, 0xFF, 0, 7, 9, 1}),
                     bytesOf({0x35, 0x25, 0x15, 0xCC, 0xDD, 0xEE, 0x30, 0x20, 0x10, //
                              0x30, 0x20, 0x10, 0x35, 0x25, 0x15, 0xCC, 0xDD, 0xEE}),
                     ""});
    cases.push_back({"1-bit palette with alpha, contiguous",
                     paletteWithAlpha(1, {1, 0, 1, 0, 0, 1}, {0, 1, 1, 1, 0, 0}), onePicture, ""});
    return cases;
}

} // namespace ZovTest
