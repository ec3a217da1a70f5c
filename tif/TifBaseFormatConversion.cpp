// Sample conversion of Zov::TifFileDevice::BaseFormat: decoded TIFF rows to
// the system's component layout, and the free function Zov::unpackLine.

#include "io/CheckedArithmetic.h"
#include "tif/TifBaseFormat.h"
#include "tif/TifRgbaConversion.h"
#include "tif/TifSampleUnits_p.h"
#include "tif/TiffClient_p.h"

#include <tiffio.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace Zov {

namespace {

const char kUnexpectedBits[] = "unexpected bits per sample";

// Sample k of a row of Bits-bit samples packed from the most significant bit
// on. Reads only the bytes that hold the sample's bits, so the last sample of
// the last row never reaches past the decoded data.
template <unsigned Bits>
inline uint32_t packedSample(const uint8_t* row, size_t k)
{
    const size_t g = size_t(Bits) * k;
    const uint8_t* p = row + g / 8;
    const unsigned offset = unsigned(g % 8);
    constexpr unsigned kMaxExtra = (7 + Bits - 1) / 8;
    const unsigned extra = (offset + Bits - 1) / 8;
    uint32_t window = p[0];
    for (unsigned i = 1; i <= kMaxExtra; ++i) {
        if (i <= extra)
            window = (window << 8) | p[i];
    }
    const unsigned windowBits = (extra + 1) * 8;
    return (window >> (windowBits - offset - Bits)) & ((uint32_t(1) << Bits) - 1);
}

// Below 8 bits: one byte a sample, scaled to 8 bits with the bits below set
// when expanding (a 2-bit 0 becomes 0x3F), right-aligned otherwise.
template <unsigned Bits>
void unpackToBytes(char* out, const uint8_t* in, unsigned count, bool expand)
{
    constexpr unsigned shift = 8 - Bits;
    const uint32_t fill = expand ? (uint32_t(1) << shift) - 1 : 0;
    const unsigned s = expand ? shift : 0;
    for (unsigned k = 0; k < count; ++k)
        out[k] = char(uint8_t((packedSample<Bits>(in, k) << s) + fill));
}

// 10, 12 and 14 bits: one 16-bit unit a sample; expanding moves the sample to
// the top with the bits below set.
template <unsigned Bits>
void unpackTo16(char* out, const uint8_t* in, unsigned count, bool expand)
{
    constexpr unsigned shift = 16 - Bits;
    const uint32_t fill = expand ? (uint32_t(1) << shift) - 1 : 0;
    const unsigned s = expand ? shift : 0;
    for (unsigned k = 0; k < count; ++k)
        storeUnit<uint16_t>(out, k, uint16_t((packedSample<Bits>(in, k) << s) + fill));
}

// 1 bit: a set sample is 0xFF, a clear one 0, whatever expand says.
void unpack1(char* out, const uint8_t* in, unsigned count, bool)
{
    for (unsigned k = 0; k < count; ++k)
        out[k] = char((in[k / 8] >> (7 - k % 8)) & 1 ? 0xFF : 0x00);
}

// 8, 16 and 32 bits: the samples are the output units.
template <unsigned Bytes>
void copySamples(char* out, const uint8_t* in, unsigned count, bool)
{
    std::memcpy(out, in, size_t(count) * Bytes);
}

void unpack24(char* out, const uint8_t* in, unsigned count, bool expand)
{
    for (unsigned k = 0; k < count; ++k) {
        const uint8_t* s = in + 3 * size_t(k);
        char* d = out + 4 * size_t(k);
        if (expand) {
            d[0] = char(s[0]);
            d[1] = char(s[1]);
            d[2] = char(s[2]);
            d[3] = char(0xFF);
        } else {
            d[0] = 0;
            d[1] = char(s[0]);
            d[2] = char(s[1]);
            d[3] = char(s[2]);
        }
    }
}

// Converts count samples of one row into output units.
using Unpacker = void (*)(char* out, const uint8_t* in, unsigned count, bool expand);

// The converter of each depth unpackLine handles, null for the others: the
// one list of convertible depths, which the format's refusals ask too.
Unpacker unpackerFor(unsigned bits)
{
    switch (bits) {
    case 1: return unpack1;
    case 2: return unpackToBytes<2>;
    case 3: return unpackToBytes<3>;
    case 4: return unpackToBytes<4>;
    case 5: return unpackToBytes<5>;
    case 6: return unpackToBytes<6>;
    case 7: return unpackToBytes<7>;
    case 8: return copySamples<1>;
    case 10: return unpackTo16<10>;
    case 12: return unpackTo16<12>;
    case 14: return unpackTo16<14>;
    case 16: return copySamples<2>;
    case 24: return unpack24;
    case 32: return copySamples<4>;
    default: return nullptr;
    }
}

// n RGBA pixels (R, G, B, A bytes) to n B, G, R pixels.
template <typename Byte>
void RGBAtoBGR(Byte* dst, const Byte* src, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        dst[3 * i] = src[4 * i + 2];
        dst[3 * i + 1] = src[4 * i + 1];
        dst[3 * i + 2] = src[4 * i];
    }
}

// Colour rows: components 2, 1, 0 of each source pixel, step samples apart.
template <typename Unit>
void rgbRowToBgr(char* dst, const char* src, unsigned width, size_t step)
{
    for (size_t i = 0; i < width; ++i) {
        const size_t s = i * step;
        storeUnit<Unit>(dst, 3 * i, loadUnit<Unit>(src, s + 2));
        storeUnit<Unit>(dst, 3 * i + 1, loadUnit<Unit>(src, s + 1));
        storeUnit<Unit>(dst, 3 * i + 2, loadUnit<Unit>(src, s));
    }
}

// Palette index of pixel k for 1- to 8-bit and 16-bit indexes.
template <unsigned Bits>
inline uint32_t paletteIndex(const char* row, size_t k)
{
    if constexpr (Bits == 16)
        return loadUnit<uint16_t>(row, k);
    else if constexpr (Bits == 8)
        return uint8_t(row[k]);
    else
        return packedSample<Bits>(reinterpret_cast<const uint8_t*>(row), k);
}

// The index of pixel k is sample step * k of the row: a contiguous row may
// carry further samples (alpha) beside each index, which are stepped over.
template <unsigned Bits>
void paletteRow(char* dst, const char* src, unsigned width, const char* palette, bool separate, unsigned plane,
                size_t step)
{
    using Unit = std::conditional_t<(Bits > 8), uint16_t, uint8_t>;
    if (separate) {
        // Planes come red first, as the separate planes of an RGB file do,
        // so that the packed picture puts them in B, G, R order alike; an
        // entry holds B, G, R.
        const size_t component = 2 - size_t(plane);
        for (size_t k = 0; k < width; ++k)
            storeUnit<Unit>(dst, k, loadUnit<Unit>(palette, 3 * size_t(paletteIndex<Bits>(src, k)) + component));
    } else {
        for (size_t k = 0; k < width; ++k) {
            const size_t e = 3 * size_t(paletteIndex<Bits>(src, step * k));
            storeUnit<Unit>(dst, 3 * k, loadUnit<Unit>(palette, e));
            storeUnit<Unit>(dst, 3 * k + 1, loadUnit<Unit>(palette, e + 1));
            storeUnit<Unit>(dst, 3 * k + 2, loadUnit<Unit>(palette, e + 2));
        }
    }
}

float halfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const uint32_t exponent = (h >> 10) & 0x1F;
    const uint32_t mantissa = h & 0x3FF;
    uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13); // infinity or NaN
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal half: exact as a float, value mantissa * 2^-24.
        const float magnitude = std::ldexp(float(mantissa), -24);
        std::memcpy(&bits, &magnitude, 4);
        bits |= sign;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

float doubleToFloat(double d)
{
    // Out-of-range doubles saturate to infinity, as IEEE rounding gives.
    if (d > double(FLT_MAX))
        return HUGE_VALF;
    if (d < -double(FLT_MAX))
        return -HUGE_VALF;
    return float(d);
}

// Why samples of these fields have no conversion here (the kinds read through
// libtiff's RGBA interface aside); null when they have one.
const char* conversionRefusal(const TifFileDevice::Fields& f)
{
    const bool contiguous = f.planarConfig == PLANARCONFIG_CONTIG;
    if (!contiguous && f.planarConfig != PLANARCONFIG_SEPARATE)
        return "unknown planarconfig";
    if (f.photometric == PHOTOMETRIC_PALETTE) {
        if (f.bitsPerSample > 16)
            return "unsupported bitdepth";
        // Above 8 bits only 16-bit indexes: a frame of 9 to 15 bits would
        // report that many significant bits for colour-map values that use
        // all 16.
        if (f.bitsPerSample == 0 || (f.bitsPerSample > 8 && f.bitsPerSample != 16))
            return "unexpected bits per sample (palette)";
        return nullptr;
    }
    if (!unpackerFor(f.bitsPerSample)) {
        // Colour rows deeper than 32 bits have no component unit to go to.
        return f.photometric == PHOTOMETRIC_RGB && contiguous && f.bitsPerSample > 32
            ? "unexpected bits per sample (RGB contig)"
            : kUnexpectedBits;
    }
    // Inverted bits of a float are no value of the image.
    if (f.photometric == PHOTOMETRIC_MINISWHITE && f.sampleFormat == SAMPLEFORMAT_IEEEFP)
        return "white-is-zero floating-point samples";
    return nullptr;
}

} // namespace

void unpackLine(void* dst, size_t dstLineSize, void* src, size_t srcLineSize, size_t row, unsigned bits,
                unsigned count, bool expand, std::function<void(const char*)> error)
{
    const auto* in = static_cast<const uint8_t*>(src) + srcLineSize * row;
    char* out = static_cast<char*>(dst) + dstLineSize * row;
    if (const Unpacker unpack = unpackerFor(bits))
        unpack(out, in, count, expand);
    else if (bits <= 32 && error)
        error(kUnexpectedBits);
}

void TifFileDevice::BaseFormat::currentDataRGB(void* dst, size_t dstLineSize, void* src, size_t srcLineSize,
                                               unsigned width, unsigned rows)
{
    if (width == 0 || rows == 0)
        return;
    for (unsigned r = 0; r < rows; ++r)
        RGBAtoBGR(static_cast<uint8_t*>(dst) + dstLineSize * r,
                  static_cast<const uint8_t*>(src) + srcLineSize * r, width);
}

void TifFileDevice::BaseFormat::checkPaletteLoaded()
{
    const Fields& f = m_fields;
    if (f.photometric != PHOTOMETRIC_PALETTE)
        return;
    const uint32_t bits = f.bitsPerSample;
    const size_t expected = bits <= 16 ? size_t((bits + 7) / 8) * (size_t(1) << bits) * 3 : 0;
    if (expected != 0 && m_palette.size() == expected)
        return;
    m_palette.clear();
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    // No block is decoded without its colour map: refused, strict or not.
    if (TIFFGetField(m_tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || !red || !green || !blue)
        refuse("missing colormap");
    if (bits > 16)
        refuse("unsupported bitdepth");
    // libtiff only keeps a colour map with 2^BITSPERSAMPLE entries a channel.
    const size_t entries = size_t(1) << bits;
    m_palette.resize(expected);
    char* p = m_palette.data();
    for (size_t i = 0; i < entries; ++i) {
        if (bits <= 8) {
            p[3 * i] = char(blue[i] >> 8);
            p[3 * i + 1] = char(green[i] >> 8);
            p[3 * i + 2] = char(red[i] >> 8);
        } else {
            storeUnit<uint16_t>(p, 3 * i, blue[i]);
            storeUnit<uint16_t>(p, 3 * i + 1, green[i]);
            storeUnit<uint16_t>(p, 3 * i + 2, red[i]);
        }
    }
}

void TifFileDevice::BaseFormat::convertPaletteRow(char* dst, const char* src, unsigned width, unsigned short plane)
{
    const bool separate = m_fields.planarConfig == PLANARCONFIG_SEPARATE;
    // An entry has three components; a plane past them has none to give.
    if (separate && plane > 2)
        throw std::out_of_range("TifFileDevice: plane out of range");
    const char* palette = m_palette.data();
    // Samples beside the index (alpha) are dropped, as an RGB file's are.
    const size_t step = separate ? 1 : m_fields.samplesPerPixel;
    // The depth was checked before anything was decoded (requireConvertible).
    switch (m_fields.bitsPerSample) {
    case 1: paletteRow<1>(dst, src, width, palette, separate, plane, step); break;
    case 2: paletteRow<2>(dst, src, width, palette, separate, plane, step); break;
    case 3: paletteRow<3>(dst, src, width, palette, separate, plane, step); break;
    case 4: paletteRow<4>(dst, src, width, palette, separate, plane, step); break;
    case 5: paletteRow<5>(dst, src, width, palette, separate, plane, step); break;
    case 6: paletteRow<6>(dst, src, width, palette, separate, plane, step); break;
    case 7: paletteRow<7>(dst, src, width, palette, separate, plane, step); break;
    case 8: paletteRow<8>(dst, src, width, palette, separate, plane, step); break;
    default: paletteRow<16>(dst, src, width, palette, separate, plane, step); break;
    }
}

void TifFileDevice::BaseFormat::convertRgbRow(char* dst, const char* src, unsigned width, unsigned bytesPerComponent)
{
    // Extra samples (alpha and beyond) are stepped over.
    const size_t step = m_fields.samplesPerPixel;
    switch (bytesPerComponent) {
    case 1: rgbRowToBgr<uint8_t>(dst, src, width, step); break;
    case 2: rgbRowToBgr<uint16_t>(dst, src, width, step); break;
    default: rgbRowToBgr<uint32_t>(dst, src, width, step); break;
    }
}

size_t TifFileDevice::BaseFormat::widenFloatRows(const void* src, size_t srcLineSize, unsigned rows,
                                                 uint64_t samplesPerRow)
{
    const unsigned storedBytes = m_fields.storedBitsPerSample / 8;
    const size_t lineSize = size_t(samplesPerRow) * 4;
    uint64_t total = 0;
    if (mulOverflows(uint64_t(lineSize), uint64_t(rows), &total)
        || total > uint64_t(TiffClient::kMaxSingleAllocation))
        throw std::runtime_error("TIFF strip or tile too large");
    m_floatRows.resize(size_t(total));
    for (unsigned r = 0; r < rows; ++r) {
        const char* in = static_cast<const char*>(src) + srcLineSize * r;
        char* out = m_floatRows.data() + lineSize * r;
        for (size_t i = 0; i < samplesPerRow; ++i) {
            const float v = storedBytes == 2 ? halfToFloat(loadUnit<uint16_t>(in, i))
                                             : doubleToFloat(loadUnit<double>(in, i));
            storeUnit<float>(out, i, v);
        }
    }
    return lineSize;
}

void TifFileDevice::BaseFormat::requireConvertible()
{
    if (m_fields.rgbaPath)
        requireRgbaReadable();
    else
        requireConvertibleSamples();
}

void TifFileDevice::BaseFormat::requireConvertibleSamples()
{
    if (const char* reason = conversionRefusal(m_fields))
        refuse(reason);
    checkPaletteLoaded();
}

void TifFileDevice::BaseFormat::requireRgbaReadable()
{
    // Which kinds the RGBA interface converts is libtiff's own decision
    // (16-bit and floating-point CMYK, YCbCr above 8 bits and more have no
    // routine).
    const TifRgbaConversion& conversion = rgbaConversion();
    if (conversion.ok())
        return;
    const Fields& f = m_fields;
    const std::string message = "libtiff's RGBA interface cannot read this TIFF (PhotometricInterpretation="
        + std::to_string(f.photometric) + ", BitsPerSample=" + std::to_string(f.storedBitsPerSample)
        + ", SampleFormat=" + std::to_string(f.sampleFormat) + ", PlanarConfiguration="
        + std::to_string(f.planarConfig) + "): " + conversion.reason();
    refuse(message.c_str());
}

void TifFileDevice::BaseFormat::refuse(const char* reason)
{
    if (m_tiff)
        TiffClient::raise(m_tiff, reason);
    throw std::runtime_error(reason);
}

void TifFileDevice::BaseFormat::currentData(void* dst, size_t dstLineSize, void* src, size_t srcSize,
                                            size_t srcLineSize, unsigned width, unsigned rows, unsigned short plane)
{
    if (!dst || dstLineSize == 0)
        throw std::invalid_argument("TifFileDevice::BaseFormat::currentData got null dst argument");
    if (!src || srcSize == 0 || width == 0 || rows == 0 || srcLineSize > srcSize / rows)
        throw std::invalid_argument("TifFileDevice::BaseFormat::currentData got null src argument");

    const Fields& f = m_fields;
    const bool contiguous = f.planarConfig == PLANARCONFIG_CONTIG;
    const uint64_t samplesPerRow = contiguous ? uint64_t(width) * f.samplesPerPixel : width;
    // The fields describe the rows; libtiff's row size must hold them, or the
    // conversion would read past every row (a directory unlike the one the
    // fields came from).
    if (samplesPerRow > 0xFFFFFFFFu || (samplesPerRow * f.storedBitsPerSample + 7) / 8 > srcLineSize)
        throw std::runtime_error("TIFF rows are shorter than the image format");
    if (outputRowBytes(width) > dstLineSize)
        throw std::invalid_argument("TifFileDevice::BaseFormat::currentData: destination rows too short");

    // Also loads the palette.
    requireConvertibleSamples();

    if (f.photometric == PHOTOMETRIC_MINISWHITE) {
        auto* bytes = static_cast<uint8_t*>(src);
        for (size_t i = 0; i < srcSize; ++i)
            bytes[i] = uint8_t(~bytes[i]);
    }

    char* in = static_cast<char*>(src);
    size_t inLineSize = srcLineSize;
    if (f.storedBitsPerSample != f.bitsPerSample) {
        // Half and double precision rows become 32-bit float rows, sample
        // for sample, over the whole decoded row.
        inLineSize = widenFloatRows(src, srcLineSize, rows, srcLineSize / (f.storedBitsPerSample / 8));
        in = m_floatRows.data();
    }

    char* out = static_cast<char*>(dst);
    const unsigned bits = f.bitsPerSample;
    const bool expand = bits <= 8;
    // Every depth that reaches here converts (requireConvertibleSamples).
    const std::function<void(const char*)> error = [this](const char* message) { refuse(message); };

    if (f.photometric == PHOTOMETRIC_RGB && contiguous) {
        const unsigned b = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
        const bool direct = bits == 8 || bits == 16 || bits == 32;
        if (!direct)
            m_scratch.resize(size_t(samplesPerRow) * b);
        for (unsigned r = 0; r < rows; ++r) {
            const char* row = in + inLineSize * r;
            if (!direct) {
                unpackLine(m_scratch.data(), 0, const_cast<char*>(row), 0, 0, bits, unsigned(samplesPerRow),
                           expand, error);
                row = m_scratch.data();
            }
            convertRgbRow(out + dstLineSize * r, row, width, b);
        }
    } else if (f.photometric == PHOTOMETRIC_PALETTE) {
        for (unsigned r = 0; r < rows; ++r)
            convertPaletteRow(out + dstLineSize * r, in + inLineSize * r, width, plane);
    } else {
        // Grey, and each plane of separate colour planes: one unit a sample.
        for (unsigned r = 0; r < rows; ++r)
            unpackLine(dst, dstLineSize, in, inLineSize, r, bits, unsigned(samplesPerRow), expand, error);
    }
}

} // namespace Zov
