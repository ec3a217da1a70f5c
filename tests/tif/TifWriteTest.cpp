// Writing TIFF files: the writer's fields from the attributes and metadata
// documents, round trips, files read back by libtiff itself, the sequential
// directory rule and failures that must not pass silently.

#include "io/IoMemoryBuffer.h"
#include "io/TempDir.h"
#include "tif/TifBaseFormat.h"
#include "tif/TifFileDeviceImpl.h"
#include "tif/TiffFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

using namespace ZovTest;
using Zov::IoDevice;
using Zov::IoImageDataDevice;
using Zov::TifFileDevice;
using json = nlohmann::json;

namespace {

// A memory buffer whose writes can be made to fail.
class FlakyBuffer : public Zov::IoMemoryBuffer
{
public:
    // Read on each write, so a test can open the device and set its fields normally and then make
    // writes fail from a chosen point on.
    bool failWrites = false;
    size_t writeData(const void* src, size_t n) override
    {
        // Thrown before the base class is called, so a failed write leaves the buffer's contents
        // as they were. Tests expect this very type, std::system_error, to reach the caller of the
        // device.
        if (failWrites)
            throw std::system_error(EIO, std::generic_category(), "write");
        return IoMemoryBuffer::writeData(src, n);
    }
};

// Opens a TIFF device for writing onto memory and keeps a view into its inner parts. The device
// owns the buffer and the implementation; the two raw pointers are borrowed and dangle once the
// device is destroyed.
struct Writer
{
    FlakyBuffer* buffer = nullptr;
    TifFileDevice::Impl* impl = nullptr;
    std::unique_ptr<TifFileDevice> device;

    // Reports a failed open by throwing, because the fatal gtest assertions return from the
    // function and cannot be used in a constructor.
    Writer()
    {
        auto bytes = std::make_unique<FlakyBuffer>();
        // Taken before the move on the next line, which leaves the unique_ptr null.
        buffer = bytes.get();
        auto d = std::make_unique<TifFileDevice::Impl>(std::move(bytes));
        // The same order matters here: the pointer has to be read before ownership passes to the
        // device.
        impl = d.get();
        device = std::make_unique<TifFileDevice>(std::move(d));
        if (!device->open(IoDevice::Write, Zov::IoImageFileDevice::OpenOptions(3), nullptr))
            throw std::runtime_error("writer: open failed");
    }
    // Copies the buffer, so the result stays valid after the writer is gone. The directory is
    // still to be written when the pixels are done, so a readable file needs close() first.
    Bytes bytes() const { return Bytes(buffer->data(), buffer->data() + buffer->size()); }
    // Looks the handle up on each call instead of keeping it. Tests that inspect tags through it
    // do so before close().
    TIFF* tiff() const { return impl->tiff; }
};

// Builds the attributes document that setAttributes takes. The defaults describe uncompressed
// unsigned samples in strips, so a case spells out just what differs.
json attributesOf(long width, long height, long components, long bits, long significant,
                  const char* type = "unsigned", const char* compression = "none", long tileWidth = 0,
                  long tileHeight = 0)
{
    json a = {{"widthPx", width},
              {"heightPx", height},
              {"componentCount", components},
              {"bitsPerComponentInMemory", bits},
              {"bitsPerComponentSignificant", significant},
              {"pixelDataType", type},
              {"compressionType", compression}};
    // A width of zero leaves both tile keys out of the document, which is how a case asks for
    // strips. A height given without a width is ignored.
    if (tileWidth)
        a["tileWidthPx"] = tileWidth, a["tileHeightPx"] = tileHeight;
    return a;
}

// TIFFGetField is variadic and writes through the pointer in the tag's own type, so the variable's
// width must match the tag: this helper is for 32-bit tags and tag16 for 16-bit ones. An absent
// tag gives 0xFFFFFFFF, which a stored value of that size would also give.
uint32_t tag32(TIFF* tiff, uint32_t tag)
{
    uint32_t v = 0;
    return TIFFGetField(tiff, tag, &v) ? v : 0xFFFFFFFFu;
}

// The result is widened to 32 bits so that the mark for an absent tag, 0xFFFFFFFF, lies outside
// the 16-bit range and cannot be mistaken for a stored value.
uint32_t tag16(TIFF* tiff, uint32_t tag)
{
    uint16_t v = 0;
    return TIFFGetField(tiff, tag, &v) ? v : 0xFFFFFFFFu;
}

} // namespace

// Checks how attributes become TIFF tags, reading the tags back from libtiff's handle and not just
// from the format's own fields.
TEST(TifWrite, FieldsFromTheAttributes)
{
    // The value tag16 and tag32 return for a tag that is not set, so a table row can demand that a
    // tag be missing.
    const uint32_t absent = 0xFFFFFFFFu;
    struct Case
    {
        const char* name;
        // Compression "lossy" and "lossless" both end up as LZW. A tile as wide as the image is
        // turned into strips, and a tile size of 100 is rounded up to the next multiple of 16,
        // which is 112.
        json attributes;
        // These are libtiff's own numbers: compression 1 is none and 5 LZW, sample format 1 is
        // unsigned and 3 float, photometric 1 is min-is-black and 2 RGB. The maximum sample value
        // is 2^bits - 1, so 12 significant bits give 4095; for 32 bits it does not fit the 16-bit
        // tag, which is then left out, as it is for floats.
        uint32_t compression, sampleFormat, maxSampleValue, photometric, tileWidth, tileLength, rowsPerStrip;
    } cases[] = {
        {"lossy", attributesOf(64, 32, 1, 8, 8, "unsigned", "lossy"), 5, 1, 255, 1, absent, absent, 32},
        {"none", attributesOf(64, 32, 1, 8, 8, "unsigned", "none"), 1, 1, 255, 1, absent, absent, 32},
        {"lossless", attributesOf(64, 32, 1, 8, 8, "unsigned", "lossless"), 5, 1, 255, 1, absent, absent, 32},
        {"float", attributesOf(64, 32, 1, 32, 32, "float"), 1, 3, absent, 1, absent, absent, 32},
        {"12 significant bits", attributesOf(64, 32, 1, 16, 12), 1, 1, 4095, 1, absent, absent, 32},
        {"32 significant bits", attributesOf(64, 32, 1, 32, 32), 1, 1, absent, 1, absent, absent, 32},
        {"RGB", attributesOf(64, 32, 3, 8, 8), 1, 1, 255, 2, absent, absent, 32},
        {"tile as wide as the image", attributesOf(64, 32, 1, 8, 8, "unsigned", "none", 64, 16), 1, 1, 255, 1,
         absent, absent, 32},
        {"100 x 100 tiles", attributesOf(1000, 1000, 1, 8, 8, "unsigned", "none", 100, 100), 1, 1, 255, 1, 112,
         112, absent},
    };
    for (const Case& c : cases) {
        Writer w;
        w.device->setAttributes(c.attributes);
        // setAttributes only works out the fields and marks them as pending; the imageData call
        // that follows hands them to libtiff and clears the mark. Tags read before that call would
        // not show them.
        EXPECT_TRUE(w.impl->format->fields().fieldsPending) << c.name;
        auto frame = w.device->imageData(0);
        EXPECT_FALSE(w.impl->format->fields().fieldsPending) << c.name;
        EXPECT_EQ(tag16(w.tiff(), TIFFTAG_COMPRESSION), c.compression) << c.name;
        EXPECT_EQ(tag16(w.tiff(), TIFFTAG_SAMPLEFORMAT), c.sampleFormat) << c.name;
        EXPECT_EQ(tag16(w.tiff(), TIFFTAG_MAXSAMPLEVALUE), c.maxSampleValue) << c.name;
        EXPECT_EQ(tag16(w.tiff(), TIFFTAG_PHOTOMETRIC), c.photometric) << c.name;
        EXPECT_EQ(tag32(w.tiff(), TIFFTAG_TILEWIDTH), c.tileWidth) << c.name;
        EXPECT_EQ(tag32(w.tiff(), TIFFTAG_TILELENGTH), c.tileLength) << c.name;
        EXPECT_EQ(tag32(w.tiff(), TIFFTAG_ROWSPERSTRIP), c.rowsPerStrip) << c.name;
        // A frame is either tiled or striped, so exactly one of these two checks expects true in
        // each row. Both calls accept null when the block size is not wanted.
        EXPECT_EQ(frame->isTiled(nullptr, nullptr), c.tileWidth != absent) << c.name;
        EXPECT_EQ(frame->isStriped(nullptr), c.rowsPerStrip != absent) << c.name;
    }
}

TEST(TifWrite, MetadataDecidesBetweenRgbAndGrey)
{
    Writer w;
    // Three components without metadata are taken as RGB, which is the starting point for the
    // changes below.
    w.device->setAttributes(attributesOf(4, 4, 3, 8, 8));
    w.device->imageData(0);
    // Both documents describe three samples per pixel. What differs is the grouping: one channel
    // of three components is colour, three channels of one component each are separate grey
    // images.
    const json oneRgbChannel = {{"channels", {{{"volume", {{"componentCount", 3}}}}}}};
    const json threeGreyChannels = {{"channels",
                                     {{{"volume", {{"componentCount", 1}}}},
                                      {{"volume", {{"componentCount", 1}}}},
                                      {{"volume", {{"componentCount", 1}}}}}}};
    w.device->setMetadata(oneRgbChannel);
    EXPECT_EQ(w.impl->format->fields().photometric, 2u);
    EXPECT_FALSE(w.impl->format->fields().fieldsPending); // already RGB
    // The sample count stays at three while the photometric changes from 2 to 1, so the fields
    // have to go to libtiff again. No pixels have been written yet, so libtiff still accepts the
    // change.
    w.device->setMetadata(threeGreyChannels);
    EXPECT_EQ(w.impl->format->fields().photometric, 1u);
    EXPECT_TRUE(w.impl->format->fields().fieldsPending);
    // Hands over the pending fields; the tag is then read from libtiff to show that the change got
    // beyond the format's own copy.
    w.device->imageData(0);
    EXPECT_EQ(tag16(w.tiff(), TIFFTAG_PHOTOMETRIC), 1u);
}

namespace {

// Selects the write call that writeFrame uses: the whole frame at once, strip by strip, or tile by
// tile. Strips and Tiles need attributes that lead to that layout.
enum class WriteBy { Plane, Strips, Tiles };

struct RoundTrip
{
    const char* name;
    json attributes;
    WriteBy by;
};

// Makes test pixels in the frame device's own layout, so the device must already have its
// attributes. The pattern is the same on each call for the same frame.
Bytes frameBytes(const IoImageDataDevice& frame)
{
    const auto samples = size_t(frame.width() * frame.height() * frame.componentsPerPixel());
    Bytes b(samples * size_t(frame.bytesPerComponent()));
    // The i / 7 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
    // is 256 * 37 + 36, whose low byte is 36. A misplaced row or block therefore shows up in the
    // comparison.
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = char((i * 37 + i / 7) & 0xFF);
    // Replaces the byte pattern with multiples of 0.25, which a float holds exactly. Sample 0 is
    // -3.0 and sample 12 is 0.0, so both signs occur.
    if (frame.dataFormat() == IoImageDataDevice::Float) {
        auto* f = reinterpret_cast<float*>(b.data());
        for (size_t i = 0; i < samples; ++i)
            f[i] = float(i) * 0.25f - 3.0f;
    } else if (frame.bitsPerComponentUsed() == 12) {
        // Clears the top four bits of each sample, so 0xFFFF would become 0x0FFF. The values then
        // stay within the 12 significant bits that the attributes declare.
        auto* u = reinterpret_cast<uint16_t*>(b.data());
        for (size_t i = 0; i < samples; ++i)
            u[i] &= 0x0FFF;
    }
    return b;
}

// Writes one frame in the way the case asks for and returns the finished file. The pixels handed
// to the device come back in frameOut for the comparison.
Bytes writeFrame(const RoundTrip& c, Bytes& frameOut)
{
    Writer w;
    w.device->setAttributes(c.attributes);
    auto frame = w.device->imageData(0);
    frame->open(IoImageDataDevice::Write);
    // Generated after imageData and open, because the size and sample format are asked of the
    // frame device.
    const Bytes data = frameBytes(*frame);
    const size_t line = lineSizeOf(*frame);
    // An exact-size copy: a write reading past the caller's rows shows under ASan.
    std::unique_ptr<char[]> exact(new char[data.size()]);
    std::memcpy(exact.get(), data.data(), data.size());
    if (c.by == WriteBy::Plane) {
        frame->writeCurrentPlane(exact.get(), long(line));
    } else if (c.by == WriteBy::Strips) {
        // isStriped has to fill in a positive row count, since the loop advances by it. The last
        // strip may cover fewer rows than the others.
        long rows = 0;
        frame->isStriped(&rows);
        for (long y = 0; y < frame->height(); y += rows) {
            frame->setCurrentStrip(y);
            // The pointer is to the strip's first row inside the whole frame, not to a separate
            // strip buffer.
            frame->writeCurrentStrip(exact.get() + line * size_t(y), long(line));
        }
    } else {
        long tw = 0, th = 0;
        frame->isTiled(&tw, &th);
        // Bytes of one pixel with all its components: for the 40 pixel wide RGB 16-bit case 240 /
        // 40 = 6.
        const size_t pixel = line / size_t(frame->width());
        // Steps over the tile corners. A 40 x 36 frame in 16 x 16 tiles gives 3 x 3 of them, where
        // the last column covers 8 pixels and the last row of tiles covers 4 rows.
        for (long y = 0; y < frame->height(); y += th)
            for (long x = 0; x < frame->width(); x += tw) {
                frame->setCurrentTile(x, y);
                // The source is the tile's corner within the frame and the line size is the
                // frame's, so successive tile rows are a full frame row apart. For RGB 16 at x =
                // 16, y = 16 the offset is 240 * 16 + 6 * 16 = 3936.
                frame->writeCurrentTile(exact.get() + line * size_t(y) + pixel * size_t(x), long(line));
            }
    }
    // The frame device is let go before the file device is closed, as it depends on it.
    frame.reset();
    w.device->close();
    frameOut = data;
    // Taken after close(), when the directory is in the buffer.
    return w.bytes();
}

} // namespace

// Writes frames in several layouts and reads them back through the reading device. The odd size of
// 37 x 11 and the 40 x 36 frame in 16-pixel tiles make rows and blocks end off the usual
// boundaries.
TEST(TifWrite, RoundTrips)
{
    const RoundTrip cases[] = {
        {"grey 8, plane", attributesOf(37, 11, 1, 8, 8), WriteBy::Plane},
        {"grey 8, strips", attributesOf(37, 11, 1, 8, 8), WriteBy::Strips},
        {"grey 16 of 12 bits, LZW", attributesOf(37, 11, 1, 16, 12, "unsigned", "lossless"), WriteBy::Plane},
        {"RGB 8, LZW", attributesOf(37, 11, 3, 8, 8, "unsigned", "lossless"), WriteBy::Plane},
        {"RGB 16", attributesOf(37, 11, 3, 16, 16), WriteBy::Strips},
        {"float", attributesOf(37, 11, 1, 32, 32, "float"), WriteBy::Plane},
        {"grey 8 tiles with partial edges, plane", attributesOf(40, 36, 1, 8, 8, "unsigned", "none", 16, 16),
         WriteBy::Plane},
        {"RGB 16 tiles with partial edges, tile by tile",
         attributesOf(40, 36, 3, 16, 16, "unsigned", "lossless", 16, 16), WriteBy::Tiles},
    };
    for (const RoundTrip& c : cases) {
        Bytes frame;
        const Bytes file = writeFrame(c, frame);
        auto t = openFrame(file, true);
        // Compared byte for byte in the caller's layout, so padding of edge tiles and any
        // reordering of colours must be undone on reading.
        EXPECT_EQ(readPlane(*t.frame), frame) << c.name;
        // Sample width alone cannot give this: 12 significant bits in 16-bit samples must come
        // back as 12, so the value has to survive in the file.
        EXPECT_EQ(t.device->attributes()["bitsPerComponentSignificant"],
                  c.attributes["bitsPerComponentSignificant"])
            << c.name;
        EXPECT_EQ(t.device->attributes()["pixelDataType"], c.attributes["pixelDataType"]) << c.name;
    }
}

// A round trip would also pass if writer and reader shared the same wrong colour order, so here
// libtiff reads the file itself.
TEST(TifWrite, LibtiffReadsOurColourAsRedGreenBlue)
{
    Bytes frame;
    const Bytes file = writeFrame({"RGB", attributesOf(5, 3, 3, 8, 8), WriteBy::Plane}, frame);
    MemoryFile memory{file, 0};
    TIFF* tiff = openMemoryTiff(memory, "r");
    ASSERT_NE(tiff, nullptr);
    EXPECT_EQ(tag16(tiff, TIFFTAG_PHOTOMETRIC), uint32_t(PHOTOMETRIC_RGB));
    Bytes row(15);
    // Reads row 2, which starts at byte 2 * 15 = 30 of the frame. Jumping straight to a row is
    // possible because the file is uncompressed.
    ASSERT_EQ(TIFFReadScanline(tiff, row.data(), 2, 0), 1);
    for (size_t x = 0; x < 5; ++x) {
        // The frame holds B, G, R; the file R, G, B.
        EXPECT_EQ(row[3 * x], frame[30 + 3 * x + 2]) << x;
        EXPECT_EQ(row[3 * x + 1], frame[30 + 3 * x + 1]) << x;
        EXPECT_EQ(row[3 * x + 2], frame[30 + 3 * x]) << x;
    }
    TIFFClose(tiff);
}

TEST(TifWrite, DirectoriesAreWrittenInSequence)
{
    Writer w;
    w.device->setAttributes(attributesOf(4, 2, 1, 8, 8));
    const Bytes data(8, 3);
    auto first = w.device->imageData(0);
    first->open(IoImageDataDevice::Write);
    first->writeCurrentPlane(data.data(), 4);
    // Writing the current directory a second time is not a step out of sequence and must succeed.
    first->writeCurrentPlane(data.data(), 4); // the same directory again
    // Asking for frame 2 and opening it both succeed; the order of directories is checked when the
    // first write selects the directory.
    auto third = w.device->imageData(2);
    third->open(IoImageDataDevice::Write);
    try {
        third->writeCurrentPlane(data.data(), 4);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "TifFileDevice::setCurrentDirectory: must be set sequentially when writing");
    }
    first.reset();
    third.reset();
    w.device->close();
    // The refused write must not have spoiled the file: directory 0 still closes and reads back in
    // full.
    auto t = openFrame(w.bytes(), true);
    EXPECT_EQ(readPlane(*t.frame), data);
}

TEST(TifWrite, WritesOnAFileOpenForReadingAreRefused)
{
    Image im;
    im.data.assign(48, 1);
    auto t = openFrame(makeTiff(im));
    auto frame = t.device->imageData(0);
    frame->open(IoImageDataDevice::Write); // accepted by the frame device
    const Bytes row(48, 2);
    // The refusal has to be the same with Strict off and on, so the property cannot turn it into
    // silence.
    for (bool strict : {false, true}) {
        frame->setPropertyInt(IoImageDataDevice::Strict, strict);
        try {
            frame->writeCurrentPlane(row.data(), 8);
            FAIL();
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "device is not writable");
        }
    }
}

// The failure comes after the pixels are in, when the directory is still to be written. close()
// must report it, while the destructor must not throw.
TEST(TifWrite, CloseReportsALostDirectoryAndTheDestructorStaysSilent)
{
    {
        Writer w;
        w.device->setAttributes(attributesOf(4, 2, 1, 8, 8));
        auto frame = w.device->imageData(0);
        frame->open(IoImageDataDevice::Write);
        const Bytes data(8, 3);
        frame->writeCurrentPlane(data.data(), 4);
        w.buffer->failWrites = true; // the directory cannot be written
        EXPECT_THROW(w.device->close(), std::system_error);
        // A close that throws still leaves the device closed, so later calls meet a closed device
        // and not a half-open one.
        EXPECT_EQ(w.device->openMode(), 0);
        EXPECT_THROW(w.device->attributes(), std::logic_error);
    }
    {
        // The frame is declared after the writer and so is destroyed first; the device then goes
        // while still open and with writes failing. An exception leaving a destructor would end
        // the program through std::terminate.
        Writer w;
        w.device->setAttributes(attributesOf(4, 2, 1, 8, 8));
        auto frame = w.device->imageData(0);
        frame->open(IoImageDataDevice::Write);
        const Bytes data(8, 3);
        frame->writeCurrentPlane(data.data(), 4);
        w.buffer->failWrites = true;
    } // destroyed open: no exception escapes
}

TEST(TifWrite, AFailingStripWriteRaisesWhateverStrictSays)
{
    Writer w;
    w.device->setAttributes(attributesOf(4, 2, 1, 8, 8));
    auto frame = w.device->imageData(0);
    frame->open(IoImageDataDevice::Write);
    // Set once the device and frame are open, so the pixel write itself meets the error. It stays
    // set until the writer is destroyed, which again has to pass without an exception.
    w.buffer->failWrites = true;
    const Bytes data(8, 3);
    EXPECT_THROW(frame->writeCurrentPlane(data.data(), 4), std::system_error);
}

// Mend: a writer closed before its frame was written whole reported success
// for a file no reader can take (with nothing written, no image at all).
TEST(TifWrite, CloseRaisesWhenTheFrameWasNotWrittenWhole)
{
    // Each row gives a layout, how much of it is written and whether close() must raise. The tiled
    // rows have nine tiles, since 40 and 36 pixels each need three tiles of 16.
    const struct
    {
        const char* name;
        json attributes;
        int blocksWritten; // -1: all of them
        bool raises;
    } rows[] = {
        {"strips, none written", attributesOf(40, 36, 1, 8, 8), 0, true},
        {"tiles, none written", attributesOf(40, 36, 1, 8, 8, "unsigned", "none", 16, 16), 0, true},
        {"tiles, one of nine written", attributesOf(40, 36, 1, 8, 8, "unsigned", "none", 16, 16), 1, true},
        {"tiles, all written", attributesOf(40, 36, 1, 8, 8, "unsigned", "none", 16, 16), -1, false},
        {"strips, all written", attributesOf(40, 36, 1, 8, 8), -1, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Writer w;
        w.device->setAttributes(r.attributes);
        auto frame = w.device->imageData(0);
        frame->open(IoImageDataDevice::Write);
        const Bytes data(40 * 36, 7);
        long tw = 0, th = 0;
        if (r.blocksWritten < 0) {
            frame->writeCurrentPlane(data.data(), 40);
        } else if (r.blocksWritten > 0 && frame->isTiled(&tw, &th)) {
            // Writes the top left tile alone, leaving eight of nine missing. The line size of 40
            // is the frame's, as the source is the whole frame.
            frame->setCurrentTile(0, 0);
            frame->writeCurrentTile(data.data(), 40);
        }
        frame.reset();
        if (r.raises) {
            try {
                w.device->close();
                // Adds a failure without leaving the function, so the check of the open mode below
                // still runs.
                ADD_FAILURE() << "close reported the file written";
            } catch (const std::runtime_error& e) {
                EXPECT_THAT(e.what(), ::testing::HasSubstr("not written whole"));
            }
            EXPECT_EQ(w.device->openMode(), 0); // closed all the same
        } else {
            EXPECT_NO_THROW(w.device->close());
            // A silent close is not proof enough, so libtiff has to accept the file as well.
            MemoryFile memory{w.bytes(), 0};
            TIFF* tiff = openMemoryTiff(memory, "r");
            ASSERT_NE(tiff, nullptr);
            TIFFClose(tiff);
        }
    }
}

// Mended: a writer whose frame was not written whole raised at close but
// left its file behind (8 bytes of header when nothing was written), and
// one destroyed unclosed left it too. A file the writer created and could
// not complete is removed, however the writer ends; one it completed stays.
TEST(TifWrite, AWriterThatDoesNotCompleteItsFrameLeavesNoFile)
{
    // Kept as named objects because the table below holds pointers to them, and a null pointer
    // there stands for a writer that was given no attributes.
    const json strips = attributesOf(40, 36, 1, 8, 8);
    const json tiles = attributesOf(40, 36, 1, 8, 8, "unsigned", "none", 16, 16);
    const struct
    {
        const char* name;
        const json* attributes; // null: none set
        int blocksWritten;      // -1: all of them
    } rows[] = {
        {"no attributes, nothing written", nullptr, 0},
        {"strips, none written", &strips, 0},
        {"tiles, one of nine written", &tiles, 1},
        {"strips, all written", &strips, -1},
    };
    for (const auto& r : rows) {
        // Each row runs twice, once ended by close() and once by the destructor, as both must
        // treat the file alike.
        for (const bool closed : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + (closed ? ", closed" : ", destroyed open"));
            TempDir dir;
            const std::string path = dir.file("frame.tif");
            auto device = std::make_unique<TifFileDevice>(path);
            ASSERT_TRUE(device->open(IoDevice::Write, Zov::IoImageFileDevice::OpenOptions(3), nullptr));
            if (r.attributes)
                device->setAttributes(*r.attributes);
            // Rows that write nothing do not even ask for a frame device. In the others the frame
            // lives in this block and is gone before the device ends.
            if (r.blocksWritten != 0) {
                auto frame = device->imageData(0);
                frame->open(IoImageDataDevice::Write);
                const Bytes data(40 * 36, 7);
                if (r.blocksWritten < 0) {
                    frame->writeCurrentPlane(data.data(), 40);
                } else {
                    frame->setCurrentTile(0, 0);
                    frame->writeCurrentTile(data.data(), 40);
                }
            }
            const bool complete = r.blocksWritten < 0;
            // An incomplete frame can be reported only by close(). When the device is destroyed
            // open there is no exception to catch, and the missing file is the evidence.
            if (closed && !complete) {
                try {
                    device->close();
                    ADD_FAILURE() << "close reported the file written";
                } catch (const std::runtime_error& e) {
                    EXPECT_THAT(e.what(), ::testing::HasSubstr("not written whole"));
                    EXPECT_THAT(e.what(), ::testing::HasSubstr("the file was removed"));
                }
            } else if (closed) {
                EXPECT_NO_THROW(device->close());
            }
            // Ends the device that was left open. For one already closed this must change nothing,
            // in particular not remove a file that was completed.
            device.reset();
            EXPECT_EQ(std::filesystem::exists(path), complete);
        }
    }
}

// Mended: a frame beyond what a classic TIFF file can address (4 GiB) was
// written for seconds until libtiff's offsets ran out, leaving an
// unreadable file of 4 GiB. The attributes are refused before a byte of
// pixels is written, naming the limit, and the file goes with the writer.
TEST(TifWrite, AFrameTooLargeForClassicTiffIsRefusedBeforeAnyPixel)
{
    // The limit is 4 GiB, or 4294967296 bytes, of uncompressed pixels. 48000 * 48000 * 2 =
    // 4608000000 is over it, 65536 * 65536 reaches it exactly and is refused too, and 65000 *
    // 65000 = 4225000000 fits. The float row, 4356000000 bytes, is refused although LZW might have
    // made it smaller.
    const struct
    {
        const char* name;
        json attributes;
        bool refused;
    } rows[] = {
        {"48000 x 48000, 16 bits", attributesOf(48000, 48000, 1, 16, 16), true},
        {"65536 x 65536, 8 bits: 4 GiB exactly", attributesOf(65536, 65536, 1, 8, 8), true},
        {"33000 x 33000 floats, LZW", attributesOf(33000, 33000, 1, 32, 32, "float", "lossless"), true},
        {"40000 x 40000 RGB in tiles", attributesOf(40000, 40000, 3, 8, 8, "unsigned", "none", 256, 256), true},
        {"65000 x 65000, 8 bits", attributesOf(65000, 65000, 1, 8, 8), false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        const std::string path = dir.file("large.tif");
        {
            TifFileDevice device(path);
            ASSERT_TRUE(device.open(IoDevice::Write, Zov::IoImageFileDevice::OpenOptions(3), nullptr));
            if (!r.refused) {
                // Setting the attributes is enough to show they are accepted, so the test does not
                // have to allocate or write 4 GB of pixels.
                EXPECT_NO_THROW(device.setAttributes(r.attributes));
                continue;
            }
            try {
                device.setAttributes(r.attributes);
                ADD_FAILURE() << "attributes accepted";
            } catch (const std::invalid_argument& e) {
                EXPECT_THAT(e.what(), ::testing::HasSubstr("more than a classic TIFF file holds (4 GiB"));
            }
            // Measured while the device is still open, since the file is removed when it is
            // destroyed.
            EXPECT_LE(std::filesystem::file_size(path), 8u); // at most libtiff's header
        } // destroyed as an exception leaving the caller's scope destroys it
        // Checked after the inner scope has destroyed the device, which is what removes the file.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(TifWrite, OnlyDirectoryZeroIsWritten)
{
    // libtiff links a further directory by reading back the previous one,
    // which a device open for writing cannot do: refused before libtiff starts.
    Writer w;
    // Directory 1 follows directory 0, so this passes the sequence rule that
    // DirectoriesAreWrittenInSequence covers and meets the next rule, with its own message.
    w.device->setAttributes(attributesOf(4, 2, 1, 8, 8));
    const Bytes page0(8, 3), page1(8, 4);
    auto first = w.device->imageData(0);
    first->open(IoImageDataDevice::Write);
    first->writeCurrentPlane(page0.data(), 4);
    auto second = w.device->imageData(1);
    second->open(IoImageDataDevice::Write);
    try {
        second->writeCurrentPlane(page1.data(), 4);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "TifFileDevice::setCurrentDirectory: only directory 0 can be written");
    }
    first.reset();
    second.reset();
    w.device->close();
    auto t = openFrame(w.bytes(), true);
    // Directory 0 was written before the refusal and must come through unharmed.
    EXPECT_EQ(readPlane(*t.frame), page0);
}

TEST(TifWrite, AWriterHasNothingToRead)
{
    Writer w;
    w.device->setAttributes(attributesOf(4, 2, 1, 8, 8));
    auto frame = w.device->imageData(0);
    // The frame device accepts the Read mode on a file that is open for writing; the refusal comes
    // with the read itself.
    frame->open(IoImageDataDevice::Read | IoImageDataDevice::Write);
    Bytes out(8);
    try {
        frame->readCurrentPlane(out.data(), 4);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "device is not readable");
    }
    // Shows that the read was refused before a directory was selected, so the failed call left the
    // writer's state alone.
    EXPECT_EQ(w.impl->format->currentDirectory(), TifFileDevice::BaseFormat::kNoDirectory);
}

TEST(TifWrite, EdgeTilesArePaddedWithZeros)
{
    Bytes frame;
    const Bytes file =
        writeFrame({"tiles", attributesOf(40, 36, 1, 8, 8, "unsigned", "none", 16, 16), WriteBy::Tiles}, frame);
    MemoryFile memory{file, 0};
    TIFF* tiff = openMemoryTiff(memory, "r");
    ASSERT_NE(tiff, nullptr);
    // Filled with 0x55 so that zeros found in the padding must have come from the file.
    Bytes tile(16 * 16, char(0x55));
    // The tile at (32, 32) is the bottom right of nine, and a return of 256 means that a full 16 x
    // 16 tile was decoded.
    ASSERT_EQ(TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, 32, 32, 0, 0), tile.data(), 256), 256);
    for (size_t r = 0; r < 16; ++r)
        for (size_t c = 0; c < 16; ++c) {
            // The image covers the tile's first 36 - 32 = 4 rows and 40 - 32 = 8 columns; the rest
            // must be zero. The tile's first pixel is frame byte 32 * 40 + 32 = 1312.
            const char expected = r < 4 && c < 8 ? frame[(32 + r) * 40 + 32 + c] : 0;
            ASSERT_EQ(tile[r * 16 + c], expected) << r << ", " << c;
        }
    TIFFClose(tiff);
}

TEST(TifWrite, SamplesThePhotometricLeavesUnusedAreDeclaredExtra)
{
    // Mended: two samples, or three written as min-is-black, carried no
    // ExtraSamples tag, so libtiff warned about the sample count when other
    // programs read the files.
    const json threeGreyChannels = {{"channels",
                                     {{{"volume", {{"componentCount", 1}}}},
                                      {{"volume", {{"componentCount", 1}}}},
                                      {{"volume", {{"componentCount", 1}}}}}}};
    // The number of extra samples is the component count less what the photometric uses, which is
    // one for min-is-black and three for RGB. Four samples are written as grey and so leave three
    // extra.
    struct Row
    {
        const char* name;
        long components;
        json metadata;
        uint16_t photometric;
        std::vector<uint16_t> extraSamples;
    };
    const Row rows[] = {
        {"grey", 1, nullptr, PHOTOMETRIC_MINISBLACK, {}},
        {"two samples", 2, nullptr, PHOTOMETRIC_MINISBLACK, {EXTRASAMPLE_UNSPECIFIED}},
        {"three grey samples", 3, threeGreyChannels, PHOTOMETRIC_MINISBLACK,
         {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED}},
        {"RGB", 3, nullptr, PHOTOMETRIC_RGB, {}},
        {"four samples", 4, nullptr, PHOTOMETRIC_MINISBLACK,
         {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Writer w;
        w.device->setAttributes(attributesOf(4, 2, row.components, 8, 8));
        // Null metadata means the call is left out, so the photometric follows from the component
        // count alone. The metadata has to be set before imageData hands the fields over.
        if (!row.metadata.is_null())
            w.device->setMetadata(row.metadata);
        auto frame = w.device->imageData(0);
        frame->open(IoImageDataDevice::Write);
        // Eight pixels, 4 x 2, of one byte per component, numbered from 1 so that all samples
        // differ.
        Bytes data(size_t(8 * row.components));
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = char(i + 1);
        frame->writeCurrentPlane(data.data(), long(4 * row.components));
        frame.reset();
        w.device->close();

        MemoryFile memory{w.bytes(), 0};
        TIFF* tiff = openMemoryTiff(memory, "r");
        ASSERT_NE(tiff, nullptr);
        EXPECT_EQ(tag16(tiff, TIFFTAG_PHOTOMETRIC), row.photometric);
        uint16_t count = 0;
        // libtiff returns a pointer to an array it owns, so the values are copied into extra
        // before TIFFClose. A missing tag leaves extra empty, which is what the grey and RGB rows
        // expect.
        const uint16_t* values = nullptr;
        std::vector<uint16_t> extra;
        if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &values))
            extra.assign(values, values + count);
        EXPECT_EQ(extra, row.extraSamples);
        TIFFClose(tiff);
        if (row.photometric == PHOTOMETRIC_MINISBLACK) {
            auto t = openFrame(w.bytes(), true);
            EXPECT_EQ(readPlane(*t.frame), data);
        }
    }
}

TEST(TifWrite, AFrameDeviceOutlivingItsFileDeviceRaisesNotOpen)
{
    // Mended: writing through a frame device after its file device closed
    // used the freed format object.
    const Bytes data(8, 3);
    // The file device is closed in both passes and in the second it is destroyed as well, so the
    // frame device must find out for itself that nothing is left behind it.
    for (bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "file device destroyed" : "file device closed");
        Writer w;
        w.device->setAttributes(attributesOf(4, 2, 1, 8, 8));
        auto frame = w.device->imageData(0);
        frame->open(IoImageDataDevice::Write);
        frame->writeCurrentPlane(data.data(), 4);
        w.device->close();
        // From here the writer's buffer and impl pointers dangle; the calls below go through the
        // frame device alone.
        if (destroyed)
            w.device.reset();
        // Covers the size and layout queries as well as the writes, since each of them needs the
        // file device's state.
        const std::function<void()> calls[] = {
            [&] { frame->writeCurrentPlane(data.data(), 4); },
            [&] { frame->writeCurrentStrip(data.data(), 4); },
            [&] { frame->width(); },
            [&] { frame->isStriped(nullptr); },
        };
        for (const auto& call : calls) {
            try {
                call();
                ADD_FAILURE() << "nothing raised";
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "device is not open");
            }
        }
    }
    // A reader's frame device likewise.
    Image im;
    im.data.assign(48, 1);
    auto t = openFrame(makeTiff(im));
    t.device->close();
    Bytes plane(48);
    // The same rule on the reading side, where the exception must come before the plane is touched
    // by a closed file.
    EXPECT_THROW(t.frame->readCurrentPlane(plane.data(), 8), std::logic_error);
}

namespace {

// A smooth 16-bit ramp, as microscope frames mostly are between edges.
Bytes smoothRamp(unsigned width, unsigned height)
{
    // A value changes once every 8 pixels along a row, giving LZW long runs. For 600 x 400 the
    // values go from 1000 to 1000 + (599 + 798) / 8 = 1174, well within 16 bits.
    Bytes b(size_t(width) * height * 2);
    auto* u = reinterpret_cast<uint16_t*>(b.data());
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            u[size_t(y) * width + x] = uint16_t(1000 + (x + 2 * y) / 8);
    return b;
}

// The file of one frame written whole, and the rows per strip it got.
Bytes writeWhole(const json& attributes, const Bytes& data, uint32_t* rowsPerStrip)
{
    Writer w;
    w.device->setAttributes(attributes);
    auto frame = w.device->imageData(0);
    frame->open(IoImageDataDevice::Write);
    // The line size follows from the data, which must hold whole rows: 480000 bytes over 400 rows
    // gives 1200.
    frame->writeCurrentPlane(data.data(), long(data.size() / size_t(frame->height())));
    *rowsPerStrip = tag32(w.tiff(), TIFFTAG_ROWSPERSTRIP);
    // The tag has been read by now, while the file was still open; the frame and then the device
    // are ended so that the bytes are complete.
    frame.reset();
    w.device->close();
    return w.bytes();
}

} // namespace

TEST(TifWrite, StripsHoldAboutSixtyFourKiBSoLzwFilesAreSmaller)
{
    // Mended: one-row strips restarted LZW on every row and made the
    // "lossless" file of a smooth frame larger than the uncompressed one.
    const unsigned width = 600, height = 400; // rows of 1200 bytes: 54 to a strip
    const Bytes ramp = smoothRamp(width, height);
    uint32_t rowsNone = 0, rowsLzw = 0;
    const Bytes none = writeWhole(attributesOf(width, height, 1, 16, 16, "unsigned", "none"), ramp, &rowsNone);
    const Bytes lzw = writeWhole(attributesOf(width, height, 1, 16, 16, "unsigned", "lossless"), ramp, &rowsLzw);
    // Whole rows that fit in 64 KiB: 65536 / 1200 rounds down to 54. The rule is the same with and
    // without compression.
    EXPECT_EQ(rowsNone, 65536u / 1200u);
    EXPECT_EQ(rowsLzw, 65536u / 1200u);
    EXPECT_LT(lzw.size(), none.size());
    // The uncompressed file holds all the pixels plus the header and directory, which makes it a
    // fair measure for the LZW file above.
    EXPECT_GT(none.size(), ramp.size());
    for (const Bytes* file : {&none, &lzw}) {
        auto t = openFrame(*file, true);
        EXPECT_EQ(readPlane(*t.frame), ramp);
        // For a file in strips the reader gives the rows per strip as the tile height. The 400
        // rows make seven strips of 54 and a last one of 22.
        EXPECT_EQ(t.device->attributes().value("tileHeightPx", 0), int(65536u / 1200u));
    }
}

TEST(TifWrite, RowsPerStripFollowTheRowSize)
{
    struct Case
    {
        const char* what;
        json attributes;
        // The expected count is 65536 divided by the row size, rounded down, but at least 1 and at
        // most the frame's height. Rows of 64 bytes would allow 1024 and are held to 32, rows of
        // 6000 give 10, and rows of 80000 give 0, which becomes 1.
        uint32_t rowsPerStrip;
    };
    const Case cases[] = {
        {"a small frame is one strip", attributesOf(64, 32, 1, 8, 8), 32},
        {"8-bit rows of 1000 bytes", attributesOf(1000, 300, 1, 8, 8), 65},
        {"RGB 16-bit rows of 6000 bytes", attributesOf(1000, 300, 3, 16, 16), 10},
        {"a row longer than 64 KiB is a strip of its own", attributesOf(40000, 3, 1, 16, 16), 1},
    };
    for (const Case& c : cases) {
        Writer w;
        w.device->setAttributes(c.attributes);
        // The returned frame is not needed; the call is there to hand the fields to libtiff so
        // that the tag can be read.
        w.device->imageData(0);
        EXPECT_EQ(tag32(w.tiff(), TIFFTAG_ROWSPERSTRIP), c.rowsPerStrip) << c.what;
    }
}

TEST(TifWrite, WritesRefuseRowsTheyCannotTakeWhole)
{
    // Mended: a null source crashed, and rows shorter than the frame's were
    // written padded with zeros as if they were whole (a whole plane of
    // tiles checked each tile's rows, not the frame's).
    const Bytes data(4 * 2 * 2, 9); // 4 x 2 pixels of 16 bits: rows of 8 bytes
    const Bytes tiles(40 * 36, 5);
    struct Case
    {
        const char* what;
        json attributes;
        // The call that must be refused, run on a frame already open for writing, so that the
        // arguments are the sole reason for the exception.
        std::function<void(IoImageDataDevice&)> write;
    };
    const Case cases[] = {
        {"null plane", attributesOf(4, 2, 1, 16, 16), [](IoImageDataDevice& f) { f.writeCurrentPlane(nullptr, 8); }},
        {"null strip", attributesOf(4, 2, 1, 16, 16), [](IoImageDataDevice& f) { f.writeCurrentStrip(nullptr, 8); }},
        {"null tile", attributesOf(40, 36, 1, 8, 8, "unsigned", "none", 16, 16),
         [](IoImageDataDevice& f) { f.writeCurrentTile(nullptr, 40); }},
        {"plane rows of 8-bit samples", attributesOf(4, 2, 1, 16, 16),
         [&](IoImageDataDevice& f) { f.writeCurrentPlane(data.data(), 4); }},
        {"strip rows of no bytes", attributesOf(4, 2, 1, 16, 16),
         [&](IoImageDataDevice& f) { f.writeCurrentStrip(data.data(), 0); }},
        {"plane rows of negative size", attributesOf(4, 2, 1, 16, 16),
         [&](IoImageDataDevice& f) { f.writeCurrentPlane(data.data(), -8); }},
        {"tile rows shorter than a tile's", attributesOf(40, 36, 1, 8, 8, "unsigned", "none", 16, 16),
         [&](IoImageDataDevice& f) { f.writeCurrentTile(tiles.data(), 8); }},
        {"plane of tiles with rows a tile wide", attributesOf(40, 36, 1, 8, 8, "unsigned", "none", 16, 16),
         [&](IoImageDataDevice& f) { f.writeCurrentPlane(tiles.data(), 16); }},
    };
    for (const Case& c : cases) {
        Writer w;
        w.device->setAttributes(c.attributes);
        auto frame = w.device->imageData(0);
        frame->open(IoImageDataDevice::Write);
        EXPECT_THROW(c.write(*frame), std::invalid_argument) << c.what;
        // The refused call wrote nothing: the frame written whole reads back.
        const long line = long(frame->width() * frame->bitsPerComponentStored() / 8);
        const Bytes whole(size_t(line) * size_t(frame->height()), 7);
        // Uses another value than the refused data, so a trace of the earlier call would show in
        // the comparison.
        frame->writeCurrentPlane(whole.data(), line);
        frame.reset();
        w.device->close();
        auto t = openFrame(w.bytes(), true);
        EXPECT_EQ(readPlane(*t.frame), whole) << c.what;
    }
}

TEST(TifWrite, FieldsLibtiffRefusedFailTheWrite)
{
    // Mended: fields libtiff would not take were left for a later imageData,
    // and writes went on in a layout other than the caller's and succeeded.
    const Bytes data(64, 7);
    {
        SCOPED_TRACE("no components");
        Writer w;
        // Zero components pass setAttributes, imageData and open without an exception; the first
        // write is where the refusal has to surface.
        w.device->setAttributes(attributesOf(4, 2, 0, 8, 8));
        auto frame = w.device->imageData(0);
        frame->open(IoImageDataDevice::Write);
        EXPECT_THROW(frame->writeCurrentPlane(data.data(), 4), std::runtime_error);
    }
    {
        SCOPED_TRACE("attributes changed after the first write");
        Writer w;
        w.device->setAttributes(attributesOf(4, 2, 1, 8, 8));
        auto frame = w.device->imageData(0);
        frame->open(IoImageDataDevice::Write);
        frame->writeCurrentPlane(data.data(), 4);
        // Asks for another size and sample width once pixels are in the file, when libtiff no
        // longer accepts such changes.
        w.device->setAttributes(attributesOf(8, 4, 1, 16, 16));
        frame = w.device->imageData(0);
        frame->open(IoImageDataDevice::Write);
        // A line of 16 bytes is right for 8 pixels of 16 bits, so the exception stems from the
        // refused fields and not from the check of the row size.
        EXPECT_THROW(frame->writeCurrentPlane(data.data(), 16), std::runtime_error);
        frame.reset();
        // Closing succeeds, because the frame was written whole before the attributes changed.
        w.device->close();
        // What was written before stays as written.
        auto t = openFrame(w.bytes(), true);
        EXPECT_EQ(t.frame->width(), 4);
        EXPECT_EQ(readPlane(*t.frame), Bytes(8, 7));
    }
}

TEST(TifWrite, TheSameFieldsSetAgainBetweenWritesKeepTheFrameWritable)
{
    // Mended: the same attributes set again once pixels were written left
    // the requested tile size (libtiff's is rounded up to 16) in the fields
    // while libtiff refused it, and the next tiled write put its tiles where
    // the file's tiles are not, reporting success. libtiff refuses most
    // fields once pixels are written, even at the values they hold: fields
    // that did not change must not fail the writes that follow either.
    const json attributeCases[] = {
        attributesOf(40, 36, 1, 8, 8),
        attributesOf(40, 36, 3, 16, 16, "unsigned", "lossless"),
        attributesOf(40, 36, 1, 8, 8, "unsigned", "none", 10, 10), // tiles rounded up to 16
    };
    for (const json& attributes : attributeCases) {
        SCOPED_TRACE(attributes.dump());
        Writer w;
        w.device->setAttributes(attributes);
        auto frame = w.device->imageData(0);
        frame->open(IoImageDataDevice::Write);
        // Includes all components, so the RGB 16-bit case has 40 * 3 * 2 = 240 bytes to a row.
        const size_t line = size_t(frame->width() * frame->componentsPerPixel() * frame->bytesPerComponent());
        const Bytes data(line * size_t(frame->height()), 6);
        frame->writeCurrentPlane(data.data(), long(line));
        // Sets the same document again after the pixels. In the tiled case it asks for 10 once
        // more while the file has 16, and the fields must go on holding 16.
        w.device->setAttributes(attributes);
        frame = w.device->imageData(0);
        frame->open(IoImageDataDevice::Write);
        // The second write has to land on the same blocks as the first. With a tile width of 10
        // the second tile would be taken from x = 10, whereas the file's second tile starts at x =
        // 16.
        frame->writeCurrentPlane(data.data(), long(line));
        frame.reset();
        w.device->close();
        auto t = openFrame(w.bytes(), true);
        EXPECT_EQ(readPlane(*t.frame), data);
    }
}
