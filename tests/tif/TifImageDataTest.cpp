// The TIFF frame device: layout snapping, "Illegal call" checks, open-mode
// messages and the strict flag it hands to the shared format.

#include "io/IoMemoryBuffer.h"
#include "tif/TifBaseFormat.h"
#include "tif/TifFileDeviceImpl.h"
#include "tif/TiffFixtures.h"

#include <gtest/gtest.h>

using namespace ZovTest;
using Zov::IoImageDataDevice;
using Zov::Rectangle;
using Zov::TifFileDevice;

namespace {

// Passes only if the call throws std::logic_error, or a type derived from it such as
// std::out_of_range, with exactly this text. ADD_FAILURE does not stop the test, so later checks
// still run; any other exception escapes to the test framework.
void expectLogicError(const std::function<void()>& call, const char* message)
{
    try {
        call();
        ADD_FAILURE() << "no error, expected " << message;
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), message);
    }
}

// One byte per pixel, each of them 1, so a delivered pixel differs from the zeros of a fresh
// buffer.
Image striped(uint32_t width, uint32_t height, uint32_t rowsPerStrip)
{
    Image im;
    im.width = width;
    im.height = height;
    im.rowsPerStrip = rowsPerStrip;
    im.data.assign(size_t(width) * height, 1);
    return im;
}

} // namespace

TEST(TifImageData, RowsAreNotPadded)
{
    // Five bytes a row is a multiple of neither 2 nor 4, so padding to either would show up as 6
    // or 8.
    auto t = openFrame(makeTiff(striped(5, 3, 3)));
    EXPECT_EQ(t.frame->lineAlignment(), 1);
    EXPECT_EQ(t.frame->packedLineSize(t.frame->lineAlignment()), 5);
    EXPECT_EQ(t.frame->memoryMappedPlane(), nullptr);
    EXPECT_EQ(t.frame->planes(), 1);
}

TEST(TifImageData, StripsSnapAndTilesAreIllegal)
{
    auto t = openFrame(makeTiff(striped(8, 50, 16)));
    // Row 37 lies in the strip of rows 32 to 47: 37 / 16 = 2, and 2 * 16 = 32.
    t.frame->setCurrentStrip(37);
    EXPECT_EQ(t.frame->currentStrip(), 32);
    expectLogicError([&] { t.frame->currentTileX(); }, "Illegal call");
    expectLogicError([&] { t.frame->currentTileY(); }, "Illegal call");
    expectLogicError([&] { t.frame->setCurrentTile(0, 0); }, "Illegal call");
    // Room for a full strip of 16 rows, so the refusal below comes from the layout and not from
    // the buffer.
    Bytes out(8 * 16);
    expectLogicError([&] { t.frame->readCurrentTile(out.data(), 8); }, "Illegal call");
    // The last strip holds 2 rows.
    t.frame->setCurrentStrip(49);
    t.frame->readCurrentStrip(out.data(), 8);
    // Index 15 is the last pixel of the second row (8 + 7), so both rows of the short strip must
    // have arrived.
    EXPECT_EQ(out[15], 1);
}

TEST(TifImageData, TilesSnapAndStripsAreIllegal)
{
    Image im;
    im.width = 300;
    im.height = 200;
    im.tileWidth = 256;
    im.tileLength = 128;
    im.data.assign(300 * 200, 2);
    auto t = openFrame(makeTiff(im));
    // Column 300 is one past the image, yet setting it is accepted and snaps like the rest: 300 /
    // 256 = 1 gives 256, and 130 / 128 = 1 gives 128.
    t.frame->setCurrentTile(300, 130);
    EXPECT_EQ(t.frame->currentTileX(), 256);
    EXPECT_EQ(t.frame->currentTileY(), 128);
    expectLogicError([&] { t.frame->setCurrentStrip(0); }, "Illegal call");
    expectLogicError([&] { t.frame->currentStrip(); }, "Illegal call");
    Bytes out(300);
    expectLogicError([&] { t.frame->readCurrentStrip(out.data(), 300); }, "Illegal call");
}

TEST(TifImageData, OpenModeMessages)
{
    const Bytes bytes = makeTiff(striped(4, 4, 4));
    TifFileDevice device(bytes.size(), bytes.data());
    ASSERT_TRUE(device.open(Zov::IoDevice::Read, Zov::IoImageFileDevice::OpenOptions(3), nullptr));
    auto frame = device.imageData(0);
    Bytes buffer(16);
    Rectangle rect{0, 0, 1, 1};
    // The first pass uses a frame that was never opened, the second one opened for writing; reads
    // are refused with the same message in both.
    for (bool openForWrite : {false, true}) {
        if (openForWrite)
            frame->open(IoImageDataDevice::Write);
        expectLogicError([&] { frame->readCurrentPlane(buffer.data(), 4); },
                         "TifFileDevice::ImageData::readCurrentPlane: not radible");
        expectLogicError([&] { frame->readCurrentTile(buffer.data(), 4); },
                         "TifFileDevice::ImageData::readCurrentTile: not radible");
        expectLogicError([&] { frame->readCurrentStrip(buffer.data(), 4); },
                         "TifFileDevice::ImageData::readCurrentStrip: not radible");
    }
    // The loop leaves the frame open for writing, so it is closed before being opened in the other
    // mode.
    frame->close();
    frame->open(IoImageDataDevice::Read);
    expectLogicError([&] { frame->writeCurrentPlane(buffer.data(), 4); },
                     "TifFileDevice::ImageData::writeCurrentPlane: not writable");
    expectLogicError([&] { frame->writeCurrentTile(buffer.data(), 4); },
                     "TifFileDevice::ImageData::writeCurrentTile: not writable");
    expectLogicError([&] { frame->writeCurrentStrip(buffer.data(), 4); },
                     "TifFileDevice::ImageData::writeCurrentStrip: not writable");
    // The rectangle calls are refused whatever the mode: the write gives "not implemented" here,
    // not "not writable". Their messages name the whole-plane methods.
    expectLogicError([&] { frame->readCurrentPlaneRect(buffer.data(), 4, rect); },
                     "TifFileDevice::ImageData::readCurrentPlane: not implemented");
    expectLogicError([&] { frame->writeCurrentPlaneRect(buffer.data(), 4, rect); },
                     "TifFileDevice::ImageData::writeCurrentPlane: not implemented");
    // The device's own packing reaches the pixels through whole planes.
    frame->packedImage(buffer.data(), 4);
    EXPECT_EQ(buffer[15], 1);
}

TEST(TifImageData, NegativeLineSizesAndPositionsNoTiffHasAreRefusedBeforeAnyRow)
{
    // Both would reach the format as huge unsigned values: rows far apart
    // in memory, or a plane index cut to its low 32 bits.
    struct Case
    {
        const char* what;
        long plane;
        long lineSize;
        bool strip;
        const char* message;
        bool outOfRange; // std::out_of_range, else std::invalid_argument
    };
    const char* const kNegative = "TifFileDevice::ImageData: negative line size";
    const char* const kPosition = "TifFileDevice::ImageData: position out of range";
    // Each case has a single fault: -4 is the right row size with the wrong sign, and the bad
    // planes come with the valid size 4. The shift by 32 needs a long of more than 32 bits.
    const Case cases[] = {
        {"plane rows of negative size", 0, -4, false, kNegative, false},
        {"strip rows of negative size", 0, -4, true, kNegative, false},
        {"plane -1", -1, 4, false, kPosition, true},
        {"plane 2^32, plane 0 in its low bits", 1L << 32, 4, false, kPosition, true},
        {"strip of plane -1", -1, 4, true, kPosition, true},
    };
    // One frame serves all cases, so a refused read must leave it usable for the next.
    auto t = openFrame(makeTiff(striped(4, 4, 4)), true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fill is neither the image's 1 nor the 0 of a failed lenient decode, so any row
        // written shows.
        Bytes out(16, char(0xA5));
        // Outside the try block because setting the plane must not throw; the position is checked
        // only by the read.
        t.frame->setCurrentPlane(c.plane);
        // The two exception types are siblings under std::logic_error, so neither handler can
        // catch the other's.
        try {
            if (c.strip)
                t.frame->readCurrentStrip(out.data(), c.lineSize);
            else
                t.frame->readCurrentPlane(out.data(), c.lineSize);
            ADD_FAILURE() << "nothing raised";
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.outOfRange);
            EXPECT_STREQ(e.what(), c.message);
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.outOfRange);
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(out, Bytes(16, char(0xA5))) << "the caller's rows were written";
    }
}

TEST(TifImageData, EveryReadSetsTheSharedStrictFlagAndTheFirstSelectsDirectoryZero)
{
    const Bytes bytes = makeTiff(striped(4, 4, 4));
    auto impl = std::make_unique<TifFileDevice::Impl>(std::make_unique<Zov::IoMemoryBuffer>(bytes.size(), bytes.data()));
    // Taken before the move below empties the pointer; the device then owns the object, so d is
    // valid only while the device lives.
    TifFileDevice::Impl* d = impl.get();
    TifFileDevice device(std::move(impl));
    ASSERT_TRUE(device.open(Zov::IoDevice::Read, Zov::IoImageFileDevice::OpenOptions(3), nullptr));
    // Opening counts the directories but selects none; the first read does that.
    EXPECT_EQ(d->format->currentDirectory(), TifFileDevice::BaseFormat::kNoDirectory);
    EXPECT_EQ(d->format->directoryCount(), 1u);
    // Two frame devices on the same sequence, each with its own strict setting, share the one
    // format behind d.
    auto strictFrame = device.imageData(0);
    auto laxFrame = device.imageData(0);
    strictFrame->open(IoImageDataDevice::Read);
    laxFrame->open(IoImageDataDevice::Read);
    strictFrame->setPropertyInt(IoImageDataDevice::Strict, 1);
    Bytes out(16);
    strictFrame->readCurrentPlane(out.data(), 4);
    EXPECT_TRUE(d->format->strict);
    EXPECT_EQ(d->format->currentDirectory(), 0u);
    laxFrame->readCurrentPlane(out.data(), 4);
    // The lax frame never set the property, so its read must clear the flag the strict frame left;
    // setting the flag only when the property changes would fail here.
    EXPECT_FALSE(d->format->strict);
}
