#include "tif/TifBaseFormat.h"

#include "io/CheckedArithmetic.h"
#include "io/FrameDevice_p.h"
#include "metadata/IoImageFile.h"
#include "metadata/JsonBridge.h"
#include "metadata/JsonMetadataDocuments.h"
#include "tif/TifDeflateDecoder.h"
#include "tif/TifDirectoryIndex.h"
#include "tif/TifRgbaConversion.h"
#include "tif/TiffClient_p.h"

#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Zov {

namespace {

using json = nlohmann::json;

const char kSequentialMessage[] = "TifFileDevice::setCurrentDirectory: must be set sequentially when writing";

// The largest strip, tile or raster buffer a read or write sets up. Matches
// what libtiff itself may allocate for one handle.
constexpr uint64_t kMaxBufferBytes = uint64_t(TiffClient::kMaxSingleAllocation);

uint32_t requiredField(TIFF* tiff, uint32_t tag, bool defaulted, const char* message)
{
    uint32_t value = 0;
    if (!TiffFields::getUInt(tiff, tag, value, defaulted))
        throw std::runtime_error(message);
    return value;
}

// A product of a directory's sizes, in 64 bits; one that does not fit is a bad file.
uint64_t sizeProduct(uint64_t a, uint64_t b)
{
    return mulOrRaise(a, b, "TifFileDevice: image size");
}

// Bytes of n packed samples of the given depth.
uint64_t packedBytes(uint64_t samples, uint64_t bits)
{
    return (sizeProduct(samples, bits) + 7) / 8;
}

// About this many bytes of pixels per written strip. One-row strips made a
// compressed frame larger than an uncompressed one (each strip restarts the
// LZW dictionary and adds an offset and a byte count) and cost a decode call
// per row on every later read; 64 KiB strips compress like the whole frame
// and keep the strip buffer small.
constexpr uint64_t kWrittenStripBytes = 64 * 1024;

// Rows per strip for a frame of these fields: as many whole rows as fit in
// kWrittenStripBytes, at least one, at most the frame's height.
uint32_t rowsPerWrittenStrip(const TifFileDevice::Fields& f)
{
    uint64_t rowBits = 0;
    if (__builtin_mul_overflow(uint64_t(f.width), uint64_t(f.samplesPerPixel), &rowBits)
        || __builtin_mul_overflow(rowBits, uint64_t(f.bitsPerSample), &rowBits))
        return 1;
    const uint64_t rowBytes = (rowBits + 7) / 8;
    const uint64_t rows = rowBytes == 0 ? 1 : std::max<uint64_t>(1, kWrittenStripBytes / rowBytes);
    return uint32_t(std::min<uint64_t>(rows, std::max<uint32_t>(f.length, 1)));
}

// A classic TIFF addresses its bytes with 32-bit offsets: header, pixel
// blocks and directory all lie in its first 4 GiB. libtiff finds that out
// only when an offset overflows, gigabytes into the frame, so a writer's
// frame is measured before a byte of it is written. The pixels are counted
// uncompressed: LZW may shrink them below the limit, or grow them.
constexpr uint64_t kClassicTiffBytes = 0xFFFFFFFFu;

uint64_t ceilDiv(uint64_t a, uint64_t b)
{
    return b == 0 ? 0 : a / b + (a % b != 0 ? 1 : 0);
}

// The bytes a file written with these fields takes at most, uncompressed:
// the header, every strip or tile (tiles as libtiff sizes them, to multiples
// of 16) and a directory that lists each block's offset and byte count.
uint64_t writtenFileBound(const TifFileDevice::Fields& f)
{
    const uint64_t pixelBits = saturatingMul<uint64_t>(f.samplesPerPixel, f.bitsPerSample);
    const auto rowBytes = [&](uint64_t pixels) { return ceilDiv(saturatingMul<uint64_t>(pixels, pixelBits), 8); };
    uint64_t data = 0, blocks = 0;
    if (f.tileWidth != 0 && f.tileLength != 0) {
        const uint64_t tw = ceilDiv(f.tileWidth, 16) * 16, th = ceilDiv(f.tileLength, 16) * 16;
        blocks = saturatingMul<uint64_t>(ceilDiv(f.width, tw), ceilDiv(f.length, th));
        data = saturatingMul<uint64_t>(blocks, saturatingMul<uint64_t>(rowBytes(tw), th));
    } else {
        blocks = ceilDiv(f.length, std::max<uint32_t>(f.rowsPerStrip, 1));
        data = saturatingMul<uint64_t>(rowBytes(f.width), f.length);
    }
    const uint64_t directory = 1024 + saturatingMul<uint64_t>(blocks, 8) + saturatingMul<uint64_t>(f.samplesPerPixel, 6);
    return data > UINT64_MAX - 8 - directory ? UINT64_MAX : 8 + data + directory;
}

} // namespace

// --- creation -----------------------------------------------------------------

std::unique_ptr<TifFileDevice::BaseFormat> TifFileDevice::BaseFormat::create(TIFF* tiff)
{
    if (TiffClient::of(tiff).writable())
        return std::make_unique<BaseFormat>(tiff, Fields(), 0, kNoDirectory, true);
    auto format = std::make_unique<BaseFormat>(tiff, readFields(tiff), 1, kNoDirectory, false);
    // A plain TIFF serves directory 0, where libtiff is now.
    auto index = std::make_unique<TifDirectoryIndex>();
    index->record(tiff);
    index->keepLayoutOf(format->fields());
    format->adoptDirectoryIndex(std::move(index));
    return format;
}

TifFileDevice::Fields TifFileDevice::BaseFormat::readFields(TIFF* tiff)
{
    Fields f;
    f.width = requiredField(tiff, TIFFTAG_IMAGEWIDTH, false, "missing IMAGEWIDTH tag");
    f.length = requiredField(tiff, TIFFTAG_IMAGELENGTH, false, "missing IMAGELENGTH tag");
    f.bitsPerSample = requiredField(tiff, TIFFTAG_BITSPERSAMPLE, true, "missing BITSPERSAMPLE tag");
    f.samplesPerPixel = requiredField(tiff, TIFFTAG_SAMPLESPERPIXEL, true, "missing SAMPLESPERPIXEL tag");
    f.planarConfig = requiredField(tiff, TIFFTAG_PLANARCONFIG, true, "missing PLANARCONFIG tag");
    f.photometric = requiredField(tiff, TIFFTAG_PHOTOMETRIC, true, "missing PHOTOMETRIC tag");
    f.sampleFormat = requiredField(tiff, TIFFTAG_SAMPLEFORMAT, true, "missing SAMPLEFORMAT tag");
    f.compression = requiredField(tiff, TIFFTAG_COMPRESSION, true, "missing COMPRESSION tag");

    f.storedBitsPerSample = f.bitsPerSample;
    if (f.sampleFormat == SAMPLEFORMAT_IEEEFP) {
        // Frames deliver floats as 32-bit floats; half and double precision
        // samples are widened or narrowed on read. Other float widths have no
        // conversion, and treating them as 32 bits would read past every row.
        if (f.bitsPerSample != 16 && f.bitsPerSample != 32 && f.bitsPerSample != 64)
            throw std::runtime_error("unsupported floating-point BITSPERSAMPLE");
        f.bitsPerSample = 32;
    }

    uint32_t tileWidth = 0;
    if (TiffFields::getUInt(tiff, TIFFTAG_TILEWIDTH, tileWidth, false)) {
        f.tileWidth = tileWidth;
        f.tileLength = requiredField(tiff, TIFFTAG_TILELENGTH, false, "missing TILELENGTH tag");
        if (f.tileWidth == 0 || f.tileLength == 0)
            throw std::runtime_error("invalid TILEWIDTH or TILELENGTH");
    } else {
        f.rowsPerStrip = requiredField(tiff, TIFFTAG_ROWSPERSTRIP, true, "missing ROWSPERSTRIP tag");
        // 2^32 - 1 is the "one strip" default; any value past the image is
        // one strip too, and keeps raster buffers from being sized by it.
        if (f.rowsPerStrip == 0 || f.rowsPerStrip > f.length)
            f.rowsPerStrip = f.length;
    }
    TiffFields::getUInt(tiff, TIFFTAG_MAXSAMPLEVALUE, f.maxSampleValue, false);

    if (f.width == 0 || f.length == 0 || f.samplesPerPixel == 0)
        throw std::runtime_error("invalid TIFF image size");
    // The colour conversions take three samples a pixel from a contiguous row.
    if (f.photometric == PHOTOMETRIC_RGB && f.samplesPerPixel < 3)
        throw std::runtime_error("RGB TIFF with fewer than 3 samples per pixel");

    f.isColor = f.photometric > PHOTOMETRIC_MINISBLACK;
    f.rgbaPath = f.photometric > PHOTOMETRIC_PALETTE;
    return f;
}

TifFileDevice::BaseFormat::BaseFormat(TIFF* tiff, const Fields& fields, uint32_t directoryCount,
                                      uint32_t currentDirectory, bool writer)
    : m_fields(fields)
    , m_tiff(tiff)
    , m_directoryCount(directoryCount)
    , m_currentDirectory(currentDirectory)
    , m_writer(writer)
    , m_compression(fields.compression)
{
}

TifFileDevice::BaseFormat::~BaseFormat() = default;

// --- geometry --------------------------------------------------------------------

bool TifFileDevice::BaseFormat::isTiled(long* tileWidth, long* tileLength) const
{
    if (tileWidth)
        *tileWidth = long(m_fields.tileWidth);
    if (tileLength)
        *tileLength = long(m_fields.tileLength);
    return uint64_t(m_fields.tileWidth) * m_fields.tileLength != 0;
}

bool TifFileDevice::BaseFormat::isStriped(long* rowsPerStrip) const
{
    if (rowsPerStrip)
        *rowsPerStrip = long(m_fields.rowsPerStrip);
    return m_fields.rowsPerStrip != 0;
}

IoImageDataDevice::DataFormat TifFileDevice::BaseFormat::dataFormat() const
{
    return m_fields.sampleFormat == SAMPLEFORMAT_IEEEFP ? IoImageDataDevice::Float : IoImageDataDevice::Unsigned;
}

IoImageDataDevice::Interpretation TifFileDevice::BaseFormat::interpretation() const
{
    return m_fields.isColor ? IoImageDataDevice::Rgb : IoImageDataDevice::Default;
}

unsigned TifFileDevice::BaseFormat::width() const
{
    return m_fields.width;
}

unsigned TifFileDevice::BaseFormat::height() const
{
    return m_fields.length;
}

unsigned TifFileDevice::BaseFormat::bitsPerComponentUsed() const
{
    const uint32_t bits = m_fields.bitsPerSample;
    if (m_fields.rgbaPath || bits <= 8)
        return 8;
    if (bits <= 16 && m_fields.maxSampleValue != 0) {
        const uint32_t m = m_fields.maxSampleValue & ((uint32_t(1) << bits) - 1);
        return m == 0 ? 0 : unsigned(32 - __builtin_clz(m));
    }
    return bits;
}

unsigned TifFileDevice::BaseFormat::bitsPerComponentStored() const
{
    const uint32_t bits = m_fields.bitsPerSample;
    if (m_fields.rgbaPath || bits <= 8)
        return 8;
    if (bits <= 16)
        return 16;
    if (bits <= 32)
        return 32;
    return 0;
}

unsigned TifFileDevice::BaseFormat::componentsPerPixel() const
{
    if (m_fields.rgbaPath)
        return 3;
    if (m_fields.planarConfig == PLANARCONFIG_SEPARATE)
        return 1;
    if (m_fields.isColor)
        return 3;
    return m_fields.samplesPerPixel;
}

unsigned TifFileDevice::BaseFormat::planes() const
{
    return planesOf(m_fields);
}

unsigned TifFileDevice::BaseFormat::planesOf(const Fields& f)
{
    if (f.rgbaPath || f.planarConfig != PLANARCONFIG_SEPARATE)
        return 1;
    if (f.isColor)
        return 3;
    return f.samplesPerPixel;
}

size_t TifFileDevice::BaseFormat::outputRowBytes(unsigned cols) const
{
    return size_t(sizeProduct(sizeProduct(cols, componentsPerPixel()), bitsPerComponentStored() / 8));
}

// --- sequence and documents ----------------------------------------------------

const LoopIndexTable& TifFileDevice::BaseFormat::loopIndexTable()
{
    return m_loopIndexes;
}

ByteBuffer TifFileDevice::BaseFormat::customData(const std::string&)
{
    return ByteBuffer();
}

ByteBuffer TifFileDevice::BaseFormat::customData(const std::string&, unsigned)
{
    return ByteBuffer();
}

json TifFileDevice::BaseFormat::customMetadata(const std::string&)
{
    return json();
}

json TifFileDevice::BaseFormat::customMetadata(const std::string&, unsigned)
{
    return json();
}

json TifFileDevice::BaseFormat::experiment()
{
    return json();
}

json TifFileDevice::BaseFormat::frameMetadata(unsigned, const std::string&)
{
    return json();
}

json TifFileDevice::BaseFormat::textInfo()
{
    return json();
}

json TifFileDevice::BaseFormat::makeAttributes(unsigned sequenceCount)
{
    const uint64_t c = uint64_t(componentsPerPixel()) * planes();
    const uint64_t bytesPerComponent = bitsPerComponentStored() / 8;
    // Rows of the legacy record are padded to 4 bytes. Computed in 64 bits: a
    // wide many-plane image must not wrap to a small row.
    const uint64_t widthBytes = (sizeProduct(sizeProduct(c, m_fields.width), bytesPerComponent) + 3) & ~uint64_t(3);
    json a = json::object();
    a["uiWidth_u32"] = m_fields.width;
    a["uiWidthBytes_u32"] = widthBytes;
    a["uiHeight_u32"] = m_fields.length;
    a["uiComp_u32"] = c;
    a["uiBpcInMemory_u32"] = bitsPerComponentStored();
    a["uiBpcSignificant_u32"] = bitsPerComponentUsed();
    a["uiSequenceCount_u32"] = sequenceCount;
    a["eCompression_i32"] = int32_t(0);
    a["dCompressionParam_dbl"] = 1.0;
    long tileWidth = 0, tileLength = 0, rowsPerStrip = 0;
    if (isTiled(&tileWidth, &tileLength)) {
        a["uiTileWidth_u32"] = uint32_t(tileWidth);
        a["uiTileHeight_u32"] = uint32_t(tileLength);
    } else if (isStriped(&rowsPerStrip)) {
        a["uiTileWidth_u32"] = m_fields.width;
        a["uiTileHeight_u32"] = uint32_t(rowsPerStrip);
    }
    return a;
}

json TifFileDevice::BaseFormat::rawMetadata()
{
    return JsonMetadata::composeRawMetadata(json::array({makeAttributes(1)}), json(), json(), json());
}

json TifFileDevice::BaseFormat::attributes()
{
    json doc = JsonMetadata::attributes(rawMetadata());
    // The shared attributes code guesses the type from 32 significant bits;
    // a TIFF says it in SAMPLEFORMAT (32-bit unsigned integers exist).
    doc["pixelDataType"] = dataFormat() == IoImageDataDevice::Float ? "float" : "unsigned";
    return doc;
}

json TifFileDevice::BaseFormat::metadata()
{
    const double day = TiffClient::of(m_tiff).creationDay();
    json global = JsonMetadata::globalMetadata(rawMetadata(), json(), json(), day);
    // As for the attributes: the sample type comes from SAMPLEFORMAT.
    const char* type = dataFormat() == IoImageDataDevice::Float ? "float" : "unsigned";
    if (global.contains("volume") && global["volume"].is_object())
        global["volume"]["componentDataType"] = type;
    json doc = JsonMetadata::metadata(rawMetadata(), global, {}, {});
    if (doc.contains("channels") && doc["channels"].is_array()) {
        for (json& channel : doc["channels"]) {
            if (channel.is_object() && channel.contains("volume") && channel["volume"].is_object()
                && channel["volume"].contains("componentDataType"))
                channel["volume"]["componentDataType"] = type;
        }
    }
    return doc;
}

// --- writer setup ---------------------------------------------------------------

void TifFileDevice::BaseFormat::setAttributes(const json& attributes)
{
    IoImageFile::Attributes a{};
    nlohmann::adl_serializer<IoImageFile::Attributes>::from_json(attributes, a);
    Fields f = m_fields; // kept only when the frame can be written
    f.bitsPerSample = uint32_t(a.bitsPerComponentInMemory);
    f.storedBitsPerSample = f.bitsPerSample;
    f.width = uint32_t(a.widthPx);
    f.length = uint32_t(a.heightPx);
    if (a.pixelDataType == IoImageFile::Float) {
        f.maxSampleValue = 0;
        f.sampleFormat = SAMPLEFORMAT_IEEEFP;
    } else {
        // 0 and 32 significant bits both give 0: no MAXSAMPLEVALUE.
        f.maxSampleValue = (uint32_t(1) << (uint32_t(a.bitsPerComponentSignificant) & 31)) - 1;
        f.sampleFormat = SAMPLEFORMAT_UINT;
    }
    f.samplesPerPixel = uint32_t(a.componentCount);
    f.planarConfig = PLANARCONFIG_CONTIG;
    f.photometric = a.componentCount == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    f.compression = a.compressionType == IoImageFile::None ? COMPRESSION_NONE : COMPRESSION_LZW;
    if (a.tileWidthPx > 0 && a.tileWidthPx < a.widthPx && a.tileHeightPx > 0 && a.tileHeightPx < a.heightPx) {
        f.tileWidth = uint32_t(a.tileWidthPx);
        f.tileLength = uint32_t(a.tileHeightPx);
        f.rowsPerStrip = 0; // a directory is tiled or striped, never both
    } else {
        f.rowsPerStrip = rowsPerWrittenStrip(f);
        f.tileWidth = 0;
        f.tileLength = 0;
    }
    const uint64_t bound = writtenFileBound(f);
    if (m_writer && bound > kClassicTiffBytes)
        throw std::invalid_argument("TifFileDevice::setAttributes: a frame of " + std::to_string(f.width) + " x "
                                    + std::to_string(f.length) + " pixels, " + std::to_string(f.samplesPerPixel)
                                    + " x " + std::to_string(f.bitsPerSample) + " bits each, takes "
                                    + (bound == UINT64_MAX ? std::string("over 2^64") : std::to_string(bound))
                                    + " bytes uncompressed, more than a classic TIFF file holds (4 GiB, "
                                    + std::to_string(kClassicTiffBytes) + " bytes); nothing was set");
    f.fieldsPending = true;
    m_fields = f;
}

void TifFileDevice::BaseFormat::setMetadata(const json& metadata)
{
    IoImageFile::Metadata m;
    nlohmann::adl_serializer<IoImageFile::Metadata>::from_json(metadata, m);
    const uint32_t p = m_fields.samplesPerPixel == 3 && m.channels.size() == 1
            && m.channels[0].volume.componentCount == 3
        ? PHOTOMETRIC_RGB
        : PHOTOMETRIC_MINISBLACK;
    if (p != m_fields.photometric) {
        m_fields.photometric = p;
        m_fields.fieldsPending = true;
    }
}

void TifFileDevice::BaseFormat::applyPendingFields()
{
    Fields& f = m_fields;
    if (!f.fieldsPending)
        return;
    const std::pair<uint32_t, uint32_t> tags[] = {
        {TIFFTAG_IMAGEWIDTH, f.width},           {TIFFTAG_IMAGELENGTH, f.length},
        {TIFFTAG_BITSPERSAMPLE, f.bitsPerSample}, {TIFFTAG_SAMPLESPERPIXEL, f.samplesPerPixel},
        {TIFFTAG_PLANARCONFIG, f.planarConfig},   {TIFFTAG_PHOTOMETRIC, f.photometric},
        {TIFFTAG_SAMPLEFORMAT, f.sampleFormat},   {TIFFTAG_COMPRESSION, f.compression},
    };
    for (const auto& [tag, value] : tags) {
        if (!setField(tag, value))
            return;
    }
    setExtraSamples();
    // MAXSAMPLEVALUE is a SHORT: deeper maxima cannot be stated.
    if (f.maxSampleValue != 0 && f.maxSampleValue <= 0xFFFF)
        TIFFSetField(m_tiff, TIFFTAG_MAXSAMPLEVALUE, f.maxSampleValue);
    if (f.tileWidth != 0 && f.tileLength != 0) {
        // Rounds both up to multiples of 16, as TIFF requires of tiles.
        TIFFDefaultTileSize(m_tiff, &f.tileWidth, &f.tileLength);
        if (setField(TIFFTAG_TILEWIDTH, f.tileWidth) && setField(TIFFTAG_TILELENGTH, f.tileLength))
            f.fieldsPending = false;
    } else if (f.rowsPerStrip != 0) {
        f.rowsPerStrip = TIFFDefaultStripSize(m_tiff, f.rowsPerStrip);
        if (setField(TIFFTAG_ROWSPERSTRIP, f.rowsPerStrip))
            f.fieldsPending = false;
    } else {
        f.fieldsPending = false;
    }
}

bool TifFileDevice::BaseFormat::setField(uint32_t tag, uint32_t value)
{
    // Once pixels are written libtiff refuses to set most fields, even to
    // the value they hold; a field that does not change is left alone, so
    // setting the same fields again does not fail the writes that follow.
    uint32_t current = 0;
    if (TiffFields::getUInt(m_tiff, tag, current, false) && current == value)
        return true;
    // TIFFSetField takes SHORT and LONG values alike as a promoted int.
    return TIFFSetField(m_tiff, tag, value) != 0;
}

void TifFileDevice::BaseFormat::setExtraSamples()
{
    // Samples beyond those the photometric interpretation uses (two samples,
    // or three with min-is-black) must be declared, or readers warn about the
    // sample count. They mean nothing in particular: unspecified (0). Set on
    // every application, so a change of interpretation updates the count.
    const uint32_t used = m_fields.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    const uint32_t extra = m_fields.samplesPerPixel > used ? m_fields.samplesPerPixel - used : 0;
    if (extra > 0xFFFF)
        return; // SAMPLESPERPIXEL is a SHORT: libtiff refused it already
    const std::vector<uint16_t> unspecified(extra, EXTRASAMPLE_UNSPECIFIED);
    // The count goes through libtiff's varargs as a promoted uint16_t.
    TIFFSetField(m_tiff, TIFFTAG_EXTRASAMPLES, int(extra), unspecified.data());
}

// --- directory rule ----------------------------------------------------------------

void TifFileDevice::BaseFormat::setCurrentDirectory(uint32_t d)
{
    if (!m_writer) {
        // Checked before the shortcut: the own flavour marks "none selected"
        // by setting the current directory to the count, which no read may
        // take for a directory.
        if (d >= std::max<uint32_t>(m_directoryCount, 1))
            throw std::logic_error(kSequentialMessage);
        if (d == m_currentDirectory)
            return;
        // What belongs to the directory selected before goes first: a
        // switch that fails leaves libtiff on no whole directory, and no
        // later read may take it for the one selected before.
        m_currentDirectory = kNoDirectory;
        m_palette.clear();
        m_rgba.reset();
        // By number libtiff walks the chain of directories from the first;
        // the directories found at open are reached at their offsets.
        const int ok = TiffClient::of(m_tiff).call([&] {
            return m_directories && d < m_directories->size() ? m_directories->select(m_tiff, d)
                                                               : TIFFSetDirectory(m_tiff, tdir_t(d));
        });
        rethrowClientError();
        if (!ok)
            TiffClient::raise(m_tiff, "TIFFSetDirectory failed");
        m_currentDirectory = d;
        // Each directory carries its own colour map (cleared above), and its
        // own codec: the directories of a stack share their layout, not
        // their compression.
        m_compression = m_fields.compression;
        TiffFields::getUInt(m_tiff, TIFFTAG_COMPRESSION, m_compression, true);
        return;
    }
    if (d == m_currentDirectory)
        return;
    if (d != m_directoryCount)
        throw std::logic_error(kSequentialMessage);
    // Linking a further directory makes libtiff read back the one before,
    // which a byte device opened for writing or appending refuses; refused
    // here before libtiff is left with a half-linked directory.
    if (d != 0)
        throw std::logic_error("TifFileDevice::setCurrentDirectory: only directory 0 can be written");
    m_currentDirectory = d;
    m_directoryCount = d + 1;
}

uint32_t TifFileDevice::BaseFormat::blocksNotWritten() const
{
    if (!m_writer)
        return 0;
    const bool tiled = TIFFIsTiled(m_tiff) != 0;
    const uint32_t blocks = tiled ? TIFFNumberOfTiles(m_tiff) : TIFFNumberOfStrips(m_tiff);
    // libtiff sets the byte counts up at the first block written; before
    // that there are none.
    uint64_t* counts = nullptr;
    if (!TIFFGetField(m_tiff, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts)
        return blocks;
    uint32_t missing = 0;
    for (uint32_t i = 0; i < blocks; ++i)
        missing += counts[i] == 0 ? 1 : 0;
    return missing;
}

// --- the six frame operations --------------------------------------------------------

unsigned short TifFileDevice::BaseFormat::planeIndex(unsigned plane) const
{
    // Compared before it is cut to libtiff's 16-bit sample number: plane
    // 65536 must not become plane 0.
    if (plane >= planes())
        throw std::out_of_range("TifFileDevice: plane out of range");
    return static_cast<unsigned short>(plane);
}

void TifFileDevice::BaseFormat::readPlane(unsigned seq, unsigned plane, void* dst, size_t dstLineSize)
{
    requireReadable();
    // Positioned first, as the directory rule has it: a plain TIFF's one
    // directory is read again only at the first read.
    setCurrentDirectory(seq);
    if (readStoredPlane(seq, planeIndex(plane), dst, dstLineSize))
        return;
    readCurrentImage(dst, dstLineSize, planeIndex(plane));
}

void TifFileDevice::BaseFormat::readTile(unsigned seq, unsigned plane, unsigned x, unsigned y, void* dst,
                                         size_t dstLineSize)
{
    requireReadable();
    setCurrentDirectory(seq);
    readCurrentTile(dst, dstLineSize, x, y, planeIndex(plane));
}

void TifFileDevice::BaseFormat::readStrip(unsigned seq, unsigned plane, unsigned row, void* dst,
                                          size_t dstLineSize)
{
    requireReadable();
    setCurrentDirectory(seq);
    readCurrentStrip(dst, dstLineSize, row, planeIndex(plane));
}

void TifFileDevice::BaseFormat::writePlane(unsigned seq, unsigned plane, const void* src, size_t srcLineSize)
{
    requireWritable(src);
    setCurrentDirectory(seq);
    writeCurrentImage(src, srcLineSize, planeIndex(plane));
}

void TifFileDevice::BaseFormat::writeTile(unsigned seq, unsigned plane, unsigned x, unsigned y, const void* src,
                                          size_t srcLineSize)
{
    requireWritable(src);
    setCurrentDirectory(seq);
    writeCurrentTile(src, srcLineSize, x, y, planeIndex(plane));
}

void TifFileDevice::BaseFormat::writeStrip(unsigned seq, unsigned plane, unsigned row, const void* src,
                                           size_t srcLineSize)
{
    requireWritable(src);
    setCurrentDirectory(seq);
    writeCurrentStrip(src, srcLineSize, row, planeIndex(plane));
}

// --- strips and tiles ------------------------------------------------------------------

// What differs between libtiff's strip and tile calls; everything else about
// reading and writing a block is the same for both.
struct TifFileDevice::BaseFormat::BlockCalls
{
    uint64_t (*size)(TIFF*);    // bytes of a whole decoded block
    uint64_t (*rowSize)(TIFF*); // bytes of one decoded row of it
    tmsize_t (*readEncoded)(TIFF*, uint32_t, void*, tmsize_t);
    tmsize_t (*writeEncoded)(TIFF*, uint32_t, void*, tmsize_t);
    const char* readFailed;     // the error rule's messages
    const char* rasterFailed;
    const char* writeFailed;
};

const TifFileDevice::BaseFormat::BlockCalls TifFileDevice::BaseFormat::kStripCalls = {
    TIFFStripSize64, TIFFScanlineSize64, TIFFReadEncodedStrip, TIFFWriteEncodedStrip,
    "TIFFReadEncodedStrip failed", "TIFFReadRGBAStrip failed", "TIFFWriteEncodedStrip failed",
};

const TifFileDevice::BaseFormat::BlockCalls TifFileDevice::BaseFormat::kTileCalls = {
    TIFFTileSize64, TIFFTileRowSize64, TIFFReadEncodedTile, TIFFWriteEncodedTile,
    "TIFFReadEncodedTile failed", "TIFFReadRGBATile failed", "TIFFWriteEncodedTile failed",
};

// One strip or tile: the unit libtiff decodes and encodes. A strip is a
// block as wide as the frame, at column 0.
struct TifFileDevice::BaseFormat::Block
{
    const BlockCalls* calls = nullptr; // libtiff's strip or tile calls
    bool tile = false;                 // a tile (its RGBA read differs too)
    uint32_t number = 0;               // libtiff's strip or tile number
    uint32_t x = 0, y = 0;             // origin in the frame
    uint32_t width = 0, length = 0;    // the block's own size: tile size, or frame width by rows per strip
    uint32_t cols = 0, rows = 0;       // the part inside the frame
    uint32_t codedRows = 0;            // rows libtiff codes for it: all of a tile's, a strip's inside the frame
    const char* failed = nullptr;      // the error rule's message when it does not decode
};

namespace {

// The sample libtiff's strip and tile numbering takes for an output plane.
// Palette planes are components of one index plane, so they all come from
// sample 0 (libtiff answers an out-of-range sample with strip 0, which would
// hand every plane the first strip's rows).
uint16_t sampleOfPlane(const TifFileDevice::Fields& f, unsigned short plane)
{
    return f.photometric == PHOTOMETRIC_PALETTE ? 0 : plane;
}

} // namespace

TifFileDevice::BaseFormat::Block TifFileDevice::BaseFormat::stripAt(unsigned row, unsigned short plane) const
{
    if (plane >= planes())
        throw std::out_of_range("TifFileDevice: plane out of range");
    if (row >= m_fields.length || m_fields.rowsPerStrip == 0)
        throw std::out_of_range("TifFileDevice: strip row out of range");
    return stripBlock(row, plane);
}

TifFileDevice::BaseFormat::Block TifFileDevice::BaseFormat::tileAt(unsigned x, unsigned y,
                                                                   unsigned short plane) const
{
    if (plane >= planes())
        throw std::out_of_range("TifFileDevice: plane out of range");
    if (x >= m_fields.width || y >= m_fields.length || !isTiled(nullptr, nullptr))
        throw std::out_of_range("TifFileDevice: tile out of range");
    return tileBlock(x, y, plane);
}

TifFileDevice::BaseFormat::Block TifFileDevice::BaseFormat::stripBlock(unsigned row, unsigned short plane) const
{
    Block b;
    b.calls = &kStripCalls;
    b.y = row;
    b.width = m_fields.width;
    b.length = m_fields.rowsPerStrip;
    b.cols = m_fields.width;
    b.rows = std::min(m_fields.rowsPerStrip, m_fields.length - row);
    // A last strip shorter than the others is coded with its own rows only.
    b.codedRows = b.rows;
    b.number = TIFFComputeStrip(m_tiff, row, sampleOfPlane(m_fields, plane));
    b.failed = m_fields.rgbaPath ? kStripCalls.rasterFailed : kStripCalls.readFailed;
    return b;
}

TifFileDevice::BaseFormat::Block TifFileDevice::BaseFormat::tileBlock(unsigned x, unsigned y, unsigned short plane) const
{
    Block b;
    b.calls = &kTileCalls;
    b.tile = true;
    b.x = x;
    b.y = y;
    b.width = m_fields.tileWidth;
    b.length = m_fields.tileLength;
    b.cols = std::min(m_fields.tileWidth, m_fields.width - x);
    b.rows = std::min(m_fields.tileLength, m_fields.length - y);
    // Tiles are coded whole, the part past the frame's edge included.
    b.codedRows = m_fields.tileLength;
    b.number = TIFFComputeTile(m_tiff, x, y, 0, sampleOfPlane(m_fields, plane));
    b.failed = m_fields.rgbaPath ? kTileCalls.rasterFailed : kTileCalls.readFailed;
    return b;
}

TifFileDevice::BaseFormat::Block TifFileDevice::BaseFormat::blockAt(unsigned x, unsigned y,
                                                                    unsigned short plane) const
{
    return m_fields.rowsPerStrip != 0 ? stripAt(y, plane) : tileAt(x, y, plane);
}

template <typename F>
void TifFileDevice::BaseFormat::forEachBlockOrigin(F&& f)
{
    long rowsPerStrip = 0, tileWidth = 0, tileLength = 0;
    uint64_t blockWidth = 0, blockLength = 0;
    if (isStriped(&rowsPerStrip)) {
        blockWidth = width();
        blockLength = uint64_t(rowsPerStrip);
    } else if (isTiled(&tileWidth, &tileLength)) {
        blockWidth = uint64_t(tileWidth);
        blockLength = uint64_t(tileLength);
    } else {
        // Every directory that was read is striped or tiled (create sees to
        // it); a writer's unset layout has nothing to read or write.
        throw std::logic_error("Illegal call");
    }
    for (uint64_t y = 0; y < height(); y += blockLength)
        for (uint64_t x = 0; x < width(); x += blockWidth)
            f(unsigned(x), unsigned(y));
}

// --- reading ---------------------------------------------------------------------------

bool TifFileDevice::BaseFormat::readStoredPlane(uint32_t directory, unsigned short sample, void* dst,
                                                size_t dstLineSize)
{
    return m_directories && m_directories->readStoredPlane(byteDevice(), m_fields, directory, sample, dst, dstLineSize);
}

void TifFileDevice::BaseFormat::readCurrentStrip(void* dst, size_t dstLineSize, unsigned row,
                                                 unsigned short plane)
{
    requireReadable();
    readBlock(dst, dstLineSize, stripAt(row, plane), plane);
}

void TifFileDevice::BaseFormat::readCurrentTile(void* dst, size_t dstLineSize, unsigned x, unsigned y,
                                                unsigned short plane)
{
    requireReadable();
    readBlock(dst, dstLineSize, tileAt(x, y, plane), plane);
}

void TifFileDevice::BaseFormat::readCurrentImage(void* dst, size_t dstLineSize, unsigned short plane)
{
    // Blocks land at their pixel column in output units, whatever the
    // stored depth (12-bit samples come out as 16-bit units).
    requireDestinationRows(dst, dstLineSize, width());
    const uint64_t pixelBytes = uint64_t(componentsPerPixel()) * (bitsPerComponentStored() / 8);
    char* out = static_cast<char*>(dst);
    forEachBlockOrigin([&](unsigned x, unsigned y) {
        requireReadable();
        readBlock(out + dstLineSize * y + pixelBytes * x, dstLineSize, blockAt(x, y, plane), plane);
    });
}

void TifFileDevice::BaseFormat::readBlock(void* dst, size_t dstLineSize, const Block& b, unsigned short plane)
{
    const size_t rowBytes = requireDestinationRows(dst, dstLineSize, b.cols);
    requireConvertible();
    // A block that does not decode is the frame-device base's to settle:
    // raised on a strict read, its rows zero on a lenient one.
    const FrameDevice::BlockRows rows{static_cast<char*>(dst), dstLineSize, rowBytes, b.rows};
    FrameDevice::readBlock(strict, rows, [&] { decodeInto(dst, dstLineSize, b, plane); });
}

void TifFileDevice::BaseFormat::decodeInto(void* dst, size_t dstLineSize, const Block& b, unsigned short plane)
{
    if (m_fields.rgbaPath) {
        loadRaster(b);
        currentDataRGB(dst, dstLineSize, m_raster.data(), size_t(b.cols) * 4, b.cols, b.rows);
        return;
    }
    const size_t lineSize = size_t(b.calls->rowSize(m_tiff));
    // Rows that need no conversion are decoded straight into the caller's,
    // when libtiff's decode stays inside them: it decodes no more of a
    // strip than the size it is given, but always a whole tile. No buffer
    // of the library's is made, so the cap on those does not apply: the
    // caller's rows hold the block, however large.
    const uint64_t full = b.calls->size(m_tiff);
    if (b.cols == b.width && b.rows == b.codedRows && decodesInPlace(dst, dstLineSize, lineSize, b.cols)
        && full == sizeProduct(b.length, lineSize)) {
        if (!encodedSizePlausible(full))
            failBlock(b.failed);
        const long n = decodeBlock(b, dst, sizeProduct(b.codedRows, lineSize));
        if (n == 0 || size_t(n) / b.rows < lineSize)
            throw std::invalid_argument("TifFileDevice::BaseFormat::currentData got null src argument");
        return;
    }
    const long n = loadBlock(b);
    currentData(dst, dstLineSize, m_buffer.data(), size_t(n), lineSize, b.cols, b.rows, plane);
}

void TifFileDevice::BaseFormat::adoptDirectoryIndex(std::unique_ptr<TifDirectoryIndex> index)
{
    m_directories = std::move(index);
}

IoDevice& TifFileDevice::BaseFormat::byteDevice() const
{
    return *TiffClient::of(m_tiff).device();
}

void TifFileDevice::BaseFormat::requireFrameInFile(unsigned seq)
{
    if (m_writer || seq >= std::max<uint32_t>(m_directoryCount, 1))
        return;
    // A plain TIFF's frame is its directory 0, whose fields these are.
    requireFirstBlockInFile(m_fields, m_fields.compression);
}

namespace {

// The most bytes one stored byte can decode to: PackBits repeats a byte at
// most 128 times for two; an LZW code has at least 9 bits and stands for
// fewer than 4096 bytes (its table holds 4096 entries, each one byte longer
// than the one it extends); Deflate codes at most 258 bytes in a match of
// two 1-bit codes, 1032 a byte. 0 for codecs without such a bound.
uint64_t greatestExpansion(uint32_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;
    case COMPRESSION_LZW: return 4096;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1032;
    default: return 0;
    }
}

} // namespace

void TifFileDevice::BaseFormat::requireFirstBlockInFile(const Fields& f, uint32_t compression)
{
    const uint64_t expansion = greatestExpansion(compression);
    if (expansion == 0)
        return;
    const bool tiled = f.tileWidth != 0 && f.tileLength != 0;
    const uint64_t cols = tiled ? f.tileWidth : f.width;
    const uint64_t rows = tiled ? f.tileLength : std::min(f.rowsPerStrip, f.length);
    // A pixel has at least one sample stored: one a plane of separate
    // planes, the luma of subsampled YCbCr (read through the RGBA
    // interface), every sample of a contiguous one.
    const uint64_t samples = f.rgbaPath || f.planarConfig == PLANARCONFIG_SEPARATE ? 1 : f.samplesPerPixel;
    uint64_t bits = 0, bytes = 0;
    const bool huge = mulOverflows(cols, samples, &bits) || mulOverflows(bits, uint64_t(f.storedBitsPerSample), &bits)
        || mulOverflows((bits + 7) / 8, rows, &bytes);
    if (huge || bytes / expansion + (bytes % expansion != 0) > deviceSize())
        throw std::runtime_error(
            "TifFileDevice::ImageData::open: the frame's first strip or tile is larger than its file can hold");
}

long TifFileDevice::BaseFormat::loadBlock(const Block& b)
{
    const uint64_t size = b.calls->size(m_tiff);
    if (!encodedSizePlausible(size))
        failBlock(b.failed);
    resizeBuffer(size);
    if (mayLeaveRowsUnwritten())
        std::memset(m_buffer.data(), 0, size_t(size));
    return decodeBlock(b, m_buffer.data(), size);
}

long TifFileDevice::BaseFormat::decodeBlock(const Block& b, void* dst, uint64_t size)
{
    if (isDeflate())
        return inflateBlock(b, dst, size);
    const tmsize_t n =
        TiffClient::of(m_tiff).call([&] { return b.calls->readEncoded(m_tiff, b.number, dst, tmsize_t(size)); });
    return decodedCount(n, b.failed);
}

bool TifFileDevice::BaseFormat::isDeflate() const
{
    return m_compression == COMPRESSION_ADOBE_DEFLATE || m_compression == COMPRESSION_DEFLATE;
}

uint32_t TifFileDevice::BaseFormat::rowsOfStrip(uint32_t strip) const
{
    const uint32_t rowsPerStrip = m_fields.rowsPerStrip;
    if (rowsPerStrip == 0)
        return 0;
    const uint64_t perPlane = (uint64_t(m_fields.length) + rowsPerStrip - 1) / rowsPerStrip;
    const uint64_t first = (strip % perPlane) * rowsPerStrip;
    return first >= m_fields.length ? 0 : uint32_t(std::min<uint64_t>(rowsPerStrip, m_fields.length - first));
}

long TifFileDevice::BaseFormat::inflateBlock(const Block& b, void* dst, uint64_t size)
{
    const uint64_t lineSize = b.calls->rowSize(m_tiff);
    const uint32_t rows = b.tile ? m_fields.tileLength : rowsOfStrip(b.number);
    // libtiff's own measure of the block (it differs from rows times the
    // row size for subsampled YCbCr).
    const uint64_t needed = b.tile ? TIFFTileSize64(m_tiff) : TIFFVStripSize64(m_tiff, rows);
    if (needed == 0 || needed > size || lineSize == 0)
        failBlock(b.failed);
    readRawBlock(b);
    uint32_t predictor = PREDICTOR_NONE;
    TiffFields::getUInt(m_tiff, TIFFTAG_PREDICTOR, predictor, true);
    TifDeflateDecoder::Rows coding;
    coding.lineSize = size_t(lineSize);
    coding.bitsPerSample = m_fields.storedBitsPerSample;
    coding.samplesPerPixel = m_fields.planarConfig == PLANARCONFIG_CONTIG ? m_fields.samplesPerPixel : 1;
    coding.predictor = predictor;
    coding.floatingPoint = m_fields.sampleFormat == SAMPLEFORMAT_IEEEFP;
    coding.byteSwapped = TIFFIsByteSwapped(m_tiff) != 0;
    if (!m_deflate)
        m_deflate = std::make_unique<TifDeflateDecoder>();
    std::string reason;
    if (!m_deflate->decode(m_raw.data(), m_raw.size(), static_cast<char*>(dst), size_t(needed),
                           deflateLimit(b, rows, needed, lineSize), coding, reason)) {
        TiffClient::of(m_tiff).keepReason(reason + (b.tile ? " in tile " : " in strip ") + std::to_string(b.number));
        failBlock(b.failed);
    }
    return long(needed);
}

uint64_t TifFileDevice::BaseFormat::deflateLimit(const Block& b, uint32_t rows, uint64_t needed, uint64_t lineSize)
{
    // Tiles are coded whole, and so is every strip but a plane's last.
    uint32_t codedRows = 0;
    if (b.tile || !TiffFields::getUInt(m_tiff, TIFFTAG_ROWSPERSTRIP, codedRows, true) || codedRows <= rows)
        return needed;
    uint64_t limit = 0;
    return mulOverflows(uint64_t(codedRows), lineSize, &limit) ? UINT64_MAX : std::max(limit, needed);
}

void TifFileDevice::BaseFormat::readRawBlock(const Block& b)
{
    // The block's bytes must be in the file before a buffer is sized by
    // its byte count.
    const uint32_t blocks = b.tile ? TIFFNumberOfTiles(m_tiff) : TIFFNumberOfStrips(m_tiff);
    const uint64_t offset = b.number < blocks ? TIFFGetStrileOffset(m_tiff, b.number) : 0;
    const uint64_t bytes = b.number < blocks ? TIFFGetStrileByteCount(m_tiff, b.number) : 0;
    const uint64_t fileSize = deviceSize();
    if (bytes == 0 || offset > fileSize || bytes > fileSize - offset)
        failBlock(b.failed);
    resizeRaw(bytes);
    const tmsize_t n = TiffClient::of(m_tiff).call([&] {
        return b.tile ? TIFFReadRawTile(m_tiff, b.number, m_raw.data(), tmsize_t(bytes))
                      : TIFFReadRawStrip(m_tiff, b.number, m_raw.data(), tmsize_t(bytes));
    });
    rethrowClientError();
    if (n != tmsize_t(bytes) || TiffClient::of(m_tiff).errorReported())
        failBlock(b.failed);
    // libtiff reverses the bits of a block stored least significant bit
    // first before its Deflate codec sees them.
    uint32_t fillOrder = FILLORDER_MSB2LSB;
    if (TiffFields::getUInt(m_tiff, TIFFTAG_FILLORDER, fillOrder, true) && fillOrder == FILLORDER_LSB2MSB)
        TIFFReverseBits(reinterpret_cast<uint8_t*>(m_raw.data()), tmsize_t(bytes));
}

long TifFileDevice::BaseFormat::decodedCount(int64_t n, const char* message)
{
    rethrowClientError();
    // A CCITT decoder that meets a code word that does not exist reports it
    // and still counts the block whole, with the rows after the damage never
    // written: an error reported during the call fails the block too.
    // A count of 0 with no error is libtiff's, not a failure found here:
    // the caller refuses it as the conversion would.
    if (n >= 0 && !TiffClient::of(m_tiff).errorReported())
        return long(n);
    failBlock(message);
}

bool TifFileDevice::BaseFormat::mayLeaveRowsUnwritten() const
{
    // The CCITT decoders stop at a premature end of their data with only a
    // warning and the block's full count, leaving the rows after it as the
    // buffer held them.
    switch (m_compression) {
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
        return true;
    default:
        return false;
    }
}

bool TifFileDevice::BaseFormat::encodedSizePlausible(uint64_t size)
{
    // Uncompressed strips and tiles are stored as they decode: one larger
    // than the file cannot be there, however large the fields say it is.
    return size != 0 && !(m_compression == COMPRESSION_NONE && size > deviceSize());
}

uint64_t TifFileDevice::BaseFormat::deviceSize()
{
    return TiffClient::of(m_tiff).size();
}

bool TifFileDevice::BaseFormat::decodesInPlace(const void* dst, size_t dstLineSize, size_t srcLineSize,
                                               unsigned width) const
{
    return dst && dstLineSize == srcLineSize && storedRowsDelivered(m_fields, srcLineSize, width)
        && outputRowBytes(width) == srcLineSize;
}

bool TifFileDevice::BaseFormat::storedRowsDelivered(const Fields& f, size_t lineSize, unsigned width)
{
    // Grey rows and the planes of separate colour planes are copied unit for
    // unit at 8, 16 and 32 bits; every other kind is converted (inverted,
    // unpacked, swapped to B, G, R, looked up, widened).
    const bool copiedAsIs = !f.rgbaPath
        && (f.photometric == PHOTOMETRIC_MINISBLACK
            || (f.photometric == PHOTOMETRIC_RGB && f.planarConfig == PLANARCONFIG_SEPARATE))
        && (f.bitsPerSample == 8 || f.bitsPerSample == 16 || f.bitsPerSample == 32)
        && f.storedBitsPerSample == f.bitsPerSample;
    if (!copiedAsIs || width == 0 || lineSize == 0)
        return false;
    const uint64_t samples = f.planarConfig == PLANARCONFIG_CONTIG ? uint64_t(width) * f.samplesPerPixel : width;
    uint64_t rowBytes = 0;
    if (mulOverflows(samples, uint64_t(f.bitsPerSample / 8), &rowBytes))
        return false;
    return rowBytes == lineSize;
}

void TifFileDevice::BaseFormat::loadRaster(const Block& b)
{
    checkRasterGeometry();
    const TifRgbaConversion& conversion = rgbaConversion();
    if (!conversion.ok())
        failBlock(b.failed);
    // The block's sample planes decoded as any block is (Deflate inflated
    // and checked here, the other codecs libtiff's), then converted by
    // libtiff's routine for the kind.
    const unsigned planes = conversion.planes();
    const uint64_t size = b.calls->size(m_tiff);
    if (!encodedSizePlausible(size))
        failBlock(b.failed);
    resizeBuffer(sizeProduct(size, planes));
    unsigned char* decoded[4] = {};
    for (unsigned s = 0; s < planes; ++s) {
        Block p = b;
        p.number = b.tile ? TIFFComputeTile(m_tiff, b.x, b.y, 0, uint16_t(s)) : TIFFComputeStrip(m_tiff, b.y, uint16_t(s));
        char* at = m_buffer.data() + size * s;
        if (mayLeaveRowsUnwritten())
            std::memset(at, 0, size_t(size));
        // A plane decoded short of its rows would leave the bytes of an
        // earlier block to be converted as its pixels.
        const uint64_t needed = b.tile ? TIFFTileSize64(m_tiff) : TIFFVStripSize64(m_tiff, rowsOfStrip(p.number));
        if (uint64_t(decodeBlock(p, at, size)) < std::min(needed, size))
            failBlock(p.failed);
        decoded[s] = reinterpret_cast<unsigned char*>(at);
    }
    const uint64_t rasterBytes = sizeProduct(sizeProduct(b.cols, b.rows), 4);
    checkBufferSize(rasterBytes);
    m_raster.resize(size_t(rasterBytes));
    conversion.convert(reinterpret_cast<uint32_t*>(m_raster.data()), b.cols, b.rows, b.width, decoded);
}

TifRgbaConversion& TifFileDevice::BaseFormat::rgbaConversion()
{
    // Set up once a directory: libtiff builds the kind's tables (YCbCr,
    // CIELab) and may switch the directory's decoding to RGB (JPEG), so
    // every block of the directory is decoded after it.
    if (!m_rgba)
        m_rgba = std::make_unique<TifRgbaConversion>(m_tiff);
    return *m_rgba;
}

void TifFileDevice::BaseFormat::checkRasterGeometry()
{
    uint32_t width = 0, length = 0, a = 0, b = 0;
    bool same = TiffFields::getUInt(m_tiff, TIFFTAG_IMAGEWIDTH, width, false)
        && TiffFields::getUInt(m_tiff, TIFFTAG_IMAGELENGTH, length, false) && width == m_fields.width
        && length == m_fields.length;
    if (same && m_fields.tileWidth != 0) {
        same = TiffFields::getUInt(m_tiff, TIFFTAG_TILEWIDTH, a, false)
            && TiffFields::getUInt(m_tiff, TIFFTAG_TILELENGTH, b, false) && a == m_fields.tileWidth
            && b == m_fields.tileLength;
    } else if (same) {
        same = TiffFields::getUInt(m_tiff, TIFFTAG_ROWSPERSTRIP, a, true)
            && std::min(a == 0 ? length : a, length) == m_fields.rowsPerStrip;
    }
    if (!same)
        throw std::runtime_error("TIFF directory does not match the image geometry");
}

// --- writing ------------------------------------------------------------------------------

void TifFileDevice::BaseFormat::writeCurrentStrip(const void* src, size_t srcLineSize, unsigned row,
                                                  unsigned short plane)
{
    writeBlock(src, srcLineSize, stripAt(row, plane));
}

void TifFileDevice::BaseFormat::writeCurrentTile(const void* src, size_t srcLineSize, unsigned x, unsigned y,
                                                 unsigned short plane)
{
    writeBlock(src, srcLineSize, tileAt(x, y, plane));
}

void TifFileDevice::BaseFormat::writeCurrentImage(const void* src, size_t srcLineSize, unsigned short plane)
{
    // The caller's rows hold the stored samples; a tile's first pixel sits
    // at its packed bit offset (whole bytes: tile widths are multiples of 16).
    requireSourceRows(srcLineSize, m_fields.width);
    const uint64_t samples = m_fields.planarConfig == PLANARCONFIG_SEPARATE ? 1 : m_fields.samplesPerPixel;
    const char* in = static_cast<const char*>(src);
    forEachBlockOrigin([&](unsigned x, unsigned y) {
        writeBlock(in + srcLineSize * y + sizeProduct(sizeProduct(x, samples), m_fields.bitsPerSample) / 8,
                   srcLineSize, blockAt(x, y, plane));
    });
}

void TifFileDevice::BaseFormat::writeBlock(const void* src, size_t srcLineSize, const Block& b)
{
    requireSourceRows(srcLineSize, b.cols);
    const uint64_t lineSize = b.calls->rowSize(m_tiff);
    const uint64_t coded = sizeProduct(lineSize, b.codedRows);
    const uint64_t size = b.tile ? b.calls->size(m_tiff) : coded;
    if (size == 0 || lineSize == 0 || coded > size)
        throw std::runtime_error(b.calls->writeFailed);
    resizeBuffer(size);
    setCurrentData(m_buffer.data(), size_t(lineSize), src, srcLineSize, b.cols, b.rows);
    // Rows below the image's edge are part of every tile; they are stored as zeros.
    std::memset(m_buffer.data() + lineSize * b.rows, 0, size_t(size - lineSize * b.rows));
    const tmsize_t n = TiffClient::of(m_tiff).call(
        [&] { return b.calls->writeEncoded(m_tiff, b.number, m_buffer.data(), tmsize_t(size)); });
    rethrowClientError();
    if (n <= 0)
        TiffClient::raise(m_tiff, b.calls->writeFailed);
}

namespace {

// A frame delivers colour as B, G, R; a TIFF stores R, G, B.
template <typename Unit>
void swapRedBlue(char* row, size_t pixels, size_t samplesPerPixel)
{
    const size_t step = samplesPerPixel * sizeof(Unit);
    for (size_t i = 0; i < pixels; ++i) {
        char* p = row + i * step;
        Unit r, b;
        std::memcpy(&b, p, sizeof(Unit));
        std::memcpy(&r, p + 2 * sizeof(Unit), sizeof(Unit));
        std::memcpy(p, &r, sizeof(Unit));
        std::memcpy(p + 2 * sizeof(Unit), &b, sizeof(Unit));
    }
}

} // namespace

void TifFileDevice::BaseFormat::setCurrentData(void* dst, size_t dstLineSize, const void* src, size_t srcLineSize,
                                               unsigned cols, unsigned rows)
{
    const Fields& f = m_fields;
    const uint64_t samples = f.planarConfig == PLANARCONFIG_SEPARATE ? 1 : f.samplesPerPixel;
    // Only the pixels inside the image are taken from the caller: at the
    // right edge a tile reaches past the caller's row, and past the caller's
    // buffer on the last row.
    const size_t rowBytes = size_t(std::min<uint64_t>(
        {packedBytes(sizeProduct(cols, samples), f.bitsPerSample), srcLineSize, dstLineSize}));
    const bool swap = f.photometric == PHOTOMETRIC_RGB && f.planarConfig == PLANARCONFIG_CONTIG
        && f.samplesPerPixel >= 3 && (f.bitsPerSample == 8 || f.bitsPerSample == 16 || f.bitsPerSample == 32);
    const size_t pixelBytes = size_t(samples * f.bitsPerSample / 8);
    char* out = static_cast<char*>(dst);
    const char* in = static_cast<const char*>(src);
    for (unsigned r = 0; r < rows; ++r) {
        char* row = out + dstLineSize * r;
        std::memcpy(row, in + srcLineSize * r, rowBytes);
        std::memset(row + rowBytes, 0, dstLineSize - rowBytes);
        if (swap) {
            const size_t pixels = rowBytes / pixelBytes;
            if (f.bitsPerSample == 8)
                swapRedBlue<uint8_t>(row, pixels, samples);
            else if (f.bitsPerSample == 16)
                swapRedBlue<uint16_t>(row, pixels, samples);
            else
                swapRedBlue<uint32_t>(row, pixels, samples);
        }
    }
}

// --- failures and buffers ---------------------------------------------------------------

void TifFileDevice::BaseFormat::failBlock(const char* message)
{
    if (!m_tiff) // a format converting samples without a file
        throw FrameDevice::FailedBlock(message);
    TiffClient::of(m_tiff).failBlock(message);
}

void TifFileDevice::BaseFormat::rethrowClientError()
{
    TiffClient::rethrowError(m_tiff);
}

void TifFileDevice::BaseFormat::requireReadable() const
{
    // A writer's handle has nothing to decode; refused before the directory
    // rule would count a directory for it.
    if (m_writer)
        throw std::logic_error("device is not readable");
}

void TifFileDevice::BaseFormat::requireWritable(const void* src)
{
    if (!m_writer || !TiffClient::of(m_tiff).writable())
        throw std::logic_error("device is not writable");
    if (!src)
        throw std::invalid_argument("TifFileDevice::BaseFormat::setCurrentData got null src argument");
    // Fields set after the frame device was made reach libtiff here. Fields
    // libtiff refused (a value it does not take, or a change once pixels
    // were written) would have the pixels coded in a layout other than the
    // caller's.
    applyPendingFields();
    if (m_fields.fieldsPending)
        throw std::runtime_error("TifFileDevice: libtiff refused the image fields");
}

void TifFileDevice::BaseFormat::checkBufferSize(uint64_t size)
{
    if (size > kMaxBufferBytes)
        throw std::runtime_error("TIFF strip or tile too large");
}

void TifFileDevice::BaseFormat::resizeBuffer(uint64_t size)
{
    checkBufferSize(size);
    m_buffer.resize(size_t(size));
}

void TifFileDevice::BaseFormat::resizeRaw(uint64_t size)
{
    checkBufferSize(size);
    m_raw.resize(size_t(size));
}

size_t TifFileDevice::BaseFormat::requireDestinationRows(const void* dst, size_t dstLineSize, unsigned cols) const
{
    if (!dst || dstLineSize == 0)
        throw std::invalid_argument("TifFileDevice::BaseFormat::currentData got null dst argument");
    const size_t rowBytes = outputRowBytes(cols);
    if (rowBytes > dstLineSize)
        throw std::invalid_argument("TifFileDevice::BaseFormat::currentData: destination rows too short");
    return rowBytes;
}

void TifFileDevice::BaseFormat::requireSourceRows(size_t srcLineSize, unsigned cols) const
{
    const uint64_t samples = m_fields.planarConfig == PLANARCONFIG_SEPARATE ? 1 : m_fields.samplesPerPixel;
    if (srcLineSize < packedBytes(sizeProduct(cols, samples), m_fields.bitsPerSample))
        throw std::invalid_argument("TifFileDevice::BaseFormat::setCurrentData: source rows too short");
}

} // namespace Zov

