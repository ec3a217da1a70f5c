/*
 * Checks the rules that a device handing out image frames must keep: its properties, open mode and
 * abort flag, and the arithmetic that sizes its rows. Most tests build a small layout, give it to
 * a fake device and compare one answer with a value worked out by hand. The later tests call the
 * alignment function and the geometry validator directly, since row sizes depend on rounding up
 * and on refusing sizes that overflow. Table-driven tests stream the failing row's values into the
 * message, because the assertion line is the same for the whole table.
 */
#include "io/Align.h"
#include "io/Exception.h"
#include "io/FrameGeometry.h"
#include "io/IoImageDataDevice.h"
#include "support/FakeImageDataDevice.h"
#include "support/SampleChecks.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ZovTest::messageOf;
using Zov::IoImageDataDevice;
using ZovTest::FakeImageDataDevice;

// All parameters are long, so swapping two of them, such as used and stored bits, still compiles.
// Used bits come before stored bits, and planes defaults to 1 for interleaved data.
FakeImageDataDevice::Layout layout(long width, long height, long used, long stored, long components,
                                   long planes = 1)
{
    FakeImageDataDevice::Layout l;
    l.width = width;
    l.height = height;
    l.bitsUsed = used;
    l.bitsStored = stored;
    l.componentsPerPixel = components;
    l.planes = planes;
    return l;
}

// --- properties, mode, abort flag -------------------------------------------

TEST(IoImageDataDevice, ConstructorGivesTheDefaultProperties)
{
    FakeImageDataDevice d(layout(4, 3, 8, 8, 1));
    EXPECT_EQ(d.propertyInt(IoImageDataDevice::Reserved), 0);
    // The thread count starts at -1 rather than 0, so code reading it has to cope with a negative
    // value.
    EXPECT_EQ(d.propertyInt(IoImageDataDevice::ThreadCount), -1);
    EXPECT_EQ(d.propertyInt(IoImageDataDevice::Strict), 0);
    EXPECT_EQ(int(d.openMode()), 0);
    EXPECT_EQ(d.abortFlag(), nullptr);
}

TEST(IoImageDataDevice, PropertyIntOfAMissingKeyRaises)
{
    FakeImageDataDevice d(layout(4, 3, 8, 8, 1));
    EXPECT_EQ(messageOf([&] { d.propertyInt(IoImageDataDevice::Property(7)); }),
              "IoImageDataDevice::propertyInt: no such property");
    // Key 0 raises although Reserved reads as 0 on a new device: the lookup goes by key, and
    // Reserved is not key 0. A missing key is a logic_error, not a default value.
    EXPECT_THROW(d.propertyInt(IoImageDataDevice::Property(0)), std::logic_error);
}

TEST(IoImageDataDevice, SetPropertyIntChangesOrAddsAKey)
{
    FakeImageDataDevice d(layout(4, 3, 8, 8, 1));
    d.setPropertyInt(IoImageDataDevice::ThreadCount, 1);
    d.setPropertyInt(IoImageDataDevice::Strict, 5);
    EXPECT_EQ(d.propertyInt(IoImageDataDevice::ThreadCount), 1);
    EXPECT_EQ(d.propertyInt(IoImageDataDevice::Strict), 5);
    d.setPropertyInt(IoImageDataDevice::Property(9), 3);
    EXPECT_EQ(d.propertyInt(IoImageDataDevice::Property(9)), 3);
}

TEST(IoImageDataDevice, OpenTwiceSucceedsCloseTwiceRaises)
{
    FakeImageDataDevice d(layout(4, 3, 8, 8, 1));
    // Opening an already open device is allowed, but closing is not symmetrical: one close undoes
    // all three opens here and brings the mode back to 0, so a second close raises.
    EXPECT_TRUE(d.open(IoImageDataDevice::Read));
    EXPECT_TRUE(d.open(IoImageDataDevice::Read));
    EXPECT_EQ(d.openMode(), IoImageDataDevice::Read);
    EXPECT_TRUE(d.open(IoImageDataDevice::Read | IoImageDataDevice::Write));
    EXPECT_EQ(int(d.openMode()), 3);
    EXPECT_TRUE(d.close());
    EXPECT_EQ(int(d.openMode()), 0);
    EXPECT_EQ(messageOf([&] { d.close(); }), "IoImageDataDevice::close: already closed");
}

// The default whole-frame read: open(Read), then the current plane straight
// into the caller's rows at the caller's line size; the device stays open,
// also when the read fails.
TEST(IoImageDataDevice, OpenReadingPlaneOpensAndReadsThePlaneIntoTheCallersRows)
{
    FakeImageDataDevice d(layout(3, 2, 16, 16, 1));
    // Sample values differ by row and column: row 0 holds 1, 2, 3 and row 1 holds 0x101, 0x102,
    // 0x103. A swapped axis or a wrong row offset would therefore show up in the bytes.
    d.fill([](long, long x, long y, long) { return uint64_t(0x100 * y + x + 1); });
    const long line = 8; // 6 bytes of samples and 2 the device must not touch
    // The 0xEE filler marks bytes nobody wrote. Zeros would not do, because the high bytes of row
    // 0 are zero too.
    std::vector<unsigned char> rows(size_t(line * 2), 0xEE);
    ASSERT_TRUE(d.openReadingPlane(rows.data(), line));
    EXPECT_EQ(d.openMode(), IoImageDataDevice::Read);
    EXPECT_EQ(d.calls().open, 1);
    EXPECT_EQ(d.calls().readCurrentPlane, 1);
    // Getting the caller's own pointer and line size back shows that the read goes straight into
    // the rows, with no buffer in between.
    EXPECT_EQ(d.lastPlaneReadDst(), rows.data());
    EXPECT_EQ(d.lastPlaneReadLineSize(), line);
    // Each 16-bit sample appears low byte first, so 0x102 is the pair 2, 1. These expected bytes
    // hold on a little-endian host.
    const std::vector<unsigned char> expected{1, 0, 2, 0, 3, 0, 0xEE, 0xEE, 1, 1, 2, 1, 3, 1, 0xEE, 0xEE};
    EXPECT_EQ(rows, expected);

    FakeImageDataDevice hostile(layout(-1, 2, 8, 8, 1)); // no storage: every read raises
    unsigned char one[8] = {};
    EXPECT_EQ(messageOf([&] { hostile.openReadingPlane(one, 8); }), "FakeImageDataDevice: no storage");
    // The open happens before the read, so an exception from the read leaves the mode at Read. A
    // caller that catches it still has an open device to close.
    EXPECT_EQ(hostile.openMode(), IoImageDataDevice::Read);
}

TEST(IoImageDataDevice, CloseOfANeverOpenedDeviceRaises)
{
    FakeImageDataDevice d(layout(4, 3, 8, 8, 1));
    EXPECT_THROW(d.close(), std::logic_error);
}

TEST(IoImageDataDevice, MapIsWantedOnlyWithNoMapClear)
{
    struct Row
    {
        int mode;
        bool wanted;
    };
    // The answer needs bit 0x4 set and bit 0x8 clear; other bits have no say. So 0x14 is wanted
    // despite the extra 0x10, 0xC is refused because of 0x8, and 0x1 lacks 0x4.
    const Row rows[] = {{0x4, true}, {0x5, true}, {0x7, true}, {0xC, false},
                        {0xD, false}, {0x1, false}, {0x8, false}, {0x14, true}};
    for (const Row& r : rows)
        EXPECT_EQ(IoImageDataDevice::wantsMap(r.mode), r.wanted) << "mode " << r.mode;
}

TEST(IoImageDataDevice, AbortFlagFollowsTheCallersBool)
{
    FakeImageDataDevice d(layout(4, 3, 8, 8, 1));
    EXPECT_FALSE(d.isAborted());
    EXPECT_NO_THROW(d.throwIfAborted());
    bool flag = false;
    d.setAbortFlag(&flag);
    EXPECT_EQ(d.abortFlag(), &flag);
    EXPECT_FALSE(d.isAborted());
    // The device keeps the pointer, not a copy of the value, so a change made after setAbortFlag
    // is seen at the next check. The bool must stay alive until the pointer is replaced or cleared
    // with nullptr.
    flag = true;
    EXPECT_TRUE(d.isAborted());
    EXPECT_EQ(messageOf([&] { d.throwIfAborted(); }), "aborted");
    EXPECT_THROW(d.throwIfAborted(), Zov::Exception::Aborted);
    d.setAbortFlag(nullptr);
    EXPECT_FALSE(d.isAborted());
}

TEST(IoImageDataDevice, AbortedIsARuntimeErrorSayingAborted)
{
    const Zov::Exception::Aborted e;
    const std::runtime_error& base = e;
    EXPECT_STREQ(base.what(), "aborted");
}

// --- geometry rules -------------------------------------------------------

TEST(IoImageDataDevice, ShouldFix16bitDataOverflowOnlyFor9To15UsedBits)
{
    struct Row
    {
        long used;
        long stored;
        bool fix;
        unsigned short mask; // expected mask; 0xABCD means untouched
    };
    // Only the used bits decide, which is why 10 used bits in 32 stored still ask for the fix. The
    // mask is (1 << used) - 1, so 12 bits give 0xfff. At 16 bits the sample fills its word and
    // nothing needs masking.
    const Row rows[] = {{8, 8, false, 0xABCD},   {9, 16, true, 0x1ff},   {12, 16, true, 0xfff},
                        {15, 16, true, 0x7fff},  {16, 16, false, 0xABCD}, {1, 8, false, 0xABCD},
                        {32, 32, false, 0xABCD}, {10, 32, true, 0x3ff}};
    for (const Row& r : rows) {
        FakeImageDataDevice d(layout(2, 2, r.used, r.stored, 1));
        unsigned short mask = 0xABCD;
        EXPECT_EQ(d.shouldFix16bitDataOverflow(&mask), r.fix) << r.used << " used bits";
        EXPECT_EQ(mask, r.mask) << r.used << " used bits";
        // The mask pointer is optional: null must give the same answer without a write.
        EXPECT_EQ(d.shouldFix16bitDataOverflow(nullptr), r.fix);
    }
}

TEST(IoImageDataDevice, BytesPerComponentBySizeClass)
{
    struct Row
    {
        long bits;
        long bytes;
    };
    // Sizes round up to 1, 2, 4 or 8 bytes, with the steps just after 8, 16 and 32 bits. Zero and
    // negative counts give 1, while anything above 64 gives 0, which a caller must not use as a
    // sample size.
    const Row rows[] = {{0, 1},  {1, 1},  {8, 1},  {9, 2},  {16, 2}, {17, 4},
                        {32, 4}, {33, 8}, {64, 8}, {65, 0}, {-3, 1}, {1000, 0}};
    for (const Row& r : rows)
        EXPECT_EQ(IoImageDataDevice::bytesPerComponent(r.bits), r.bytes) << r.bits << " bits";

    // The device's own answer comes from the stored bits, not the used ones.
    FakeImageDataDevice d(layout(2, 2, 8, 16, 1));
    EXPECT_EQ(d.bytesPerComponent(), 2);
    FakeImageDataDevice e(layout(2, 2, 12, 32, 1));
    EXPECT_EQ(e.bytesPerComponent(), 4);
}

TEST(IoImageDataDevice, PackedLineSizeRoundsTheInterleavedRow)
{
    struct Row
    {
        long width, used, stored, components, planes, alignment, lineSize;
    };
    // The row is width * components * planes * bytes per stored sample, rounded up once at the
    // end. For 4 px, 2 components, 2 planes and 16 stored bits that is 4 * 2 * 2 * 2 = 32, already
    // a multiple of 8.
    const Row rows[] = {
        {3, 8, 8, 1, 1, 4, 4},      // 3 bytes -> 4
        {5, 16, 16, 3, 1, 4, 32},   // 30 bytes -> 32
        {5, 8, 8, 1, 3, 4, 16},     // three planes: 15 -> 16
        {5, 12, 16, 1, 1, 1, 10},   // stored bits give B
        {4, 8, 16, 2, 2, 8, 32},    // 8 used in 16 stored: 2 bytes a sample
        {0, 8, 8, 1, 1, 4, 0},      // empty row
        {7, 64, 64, 1, 1, 16, 64},  // 56 -> 64
    };
    for (const Row& r : rows) {
        FakeImageDataDevice d(layout(r.width, 1, r.used, r.stored, r.components, r.planes));
        EXPECT_EQ(d.packedLineSize(r.alignment), r.lineSize) << r.width << " px";
    }
}

TEST(IoImageDataDevice, PackedLineSizeRefusesBadAlignmentAndBadGeometry)
{
    FakeImageDataDevice d(layout(3, 1, 8, 8, 1));
    // A bad alignment is the caller's mistake and raises invalid_argument, whereas bad geometry
    // comes from the device's layout and raises runtime_error. Handlers can tell the two apart.
    EXPECT_THROW(d.packedLineSize(0), std::invalid_argument);
    EXPECT_THROW(d.packedLineSize(-4), std::invalid_argument);
    FakeImageDataDevice bad(layout(-3, 1, 8, 8, 1));
    EXPECT_THROW(bad.packedLineSize(4), std::runtime_error);
    FakeImageDataDevice huge(layout(LONG_MAX / 2, 1, 16, 16, 4));
    EXPECT_THROW(huge.packedLineSize(4), std::runtime_error);
}

TEST(IoImageDataDevice, ChannelsAreComponentsTimesPlanes)
{
    EXPECT_EQ(FakeImageDataDevice(layout(2, 2, 8, 8, 3)).channels(), 3);
    EXPECT_EQ(FakeImageDataDevice(layout(2, 2, 8, 8, 1, 4)).channels(), 4);
    EXPECT_EQ(FakeImageDataDevice(layout(2, 2, 8, 8, 2, 3)).channels(), 6);
}

TEST(Align, RoundsUpToTheAlignment)
{
    struct Row
    {
        long value, alignment, aligned;
    };
    // An alignment of zero or less returns the value unchanged here, unlike packedLineSize, which
    // throws. For -8 to 4, (-8 + 3) / 4 truncates to -1 and gives -4, where masking would give -8;
    // a masked shortcut must therefore leave negative values to the division.
    const Row rows[] = {{5, 4, 8}, {8, 4, 8}, {0, 4, 0}, {1, 1, 1}, {5, 1, 5},
                        {30, 4, 32}, {-3, 4, 0}, {5, 0, 5}, {5, -2, 5},
                        // powers of two (masked) beside other alignments (divided)
                        {1001, 16, 1008}, {1024, 1024, 1024}, {7, 3, 9}, {13, 6, 18}, {12, 6, 12},
                        // negative values: alignment * ((value + alignment - 1) / alignment),
                        // the division's result, powers of two included
                        {-7, 4, -4}, {-8, 4, -4}, {-7, 3, -3}};
    for (const Row& r : rows) {
        EXPECT_EQ(Zov::align(r.value, r.alignment), r.aligned) << r.value << " to " << r.alignment;
        EXPECT_EQ(IoImageDataDevice::align(r.value, r.alignment), r.aligned);
    }
}

// --- geometry validation ------------------------------------------------------

TEST(FrameGeometry, ComputesThePlaneAndPackedSizes)
{
    // 5 px of 3 components of 12 bits in 16, two planes, rows aligned to 4.
    const Zov::FrameGeometry g = Zov::FrameGeometry::validate(5, 7, 12, 16, 3, 2, 4);
    EXPECT_EQ(g.bytesPerComponent, 2);
    EXPECT_EQ(g.channels, 6);
    EXPECT_EQ(g.pixelBytes, 6);
    // 5 px * 3 components * 2 bytes make 30, padded to 32 for a plane line, and 7 lines make 224.
    // The packed row instead joins both planes unpadded, 2 * 30 = 60, and is rounded only when an
    // alignment is given.
    EXPECT_EQ(g.planeRowBytes, 30);
    EXPECT_EQ(g.planeLineSize, 32);
    EXPECT_EQ(g.planeBytes, 224);
    EXPECT_EQ(g.packedRowBytes, 60);
    EXPECT_EQ(g.packedLineSize(8), 64);
    // The argument is a width in pixels: 3 * 6 bytes = 18, rounded with the alignment of 4 given
    // to validate. A width of 6 exceeds the frame's 5 and is refused.
    EXPECT_EQ(g.planeLineSizeFor(3), 20); // 18 -> 20
    EXPECT_THROW(g.planeLineSizeFor(6), std::invalid_argument);
}

TEST(FrameGeometry, RefusesHostileGeometry)
{
    struct Row
    {
        const char* what;
        long width, height, used, stored, components, planes, alignment;
    };
    // Each overflow row aims at a different step. In "plane overflows" the row itself fits and
    // only the product with 16 lines is too large; in "alignment overflows" the unpadded row fits
    // and rounding it up to 16 does not.
    const Row rows[] = {
        {"negative width", -1, 4, 8, 8, 1, 1, 1},
        {"negative height", 4, -1, 8, 8, 1, 1, 1},
        {"no components", 4, 4, 8, 8, 0, 1, 1},
        {"no planes", 4, 4, 8, 8, 1, 0, 1},
        {"no alignment", 4, 4, 8, 8, 1, 1, 0},
        {"no stored bits", 4, 4, 0, 0, 1, 1, 1},
        {"65 stored bits", 4, 4, 8, 65, 1, 1, 1},
        {"used above stored", 4, 4, 16, 8, 1, 1, 1},
        {"negative used", 4, 4, -1, 8, 1, 1, 1},
        {"row overflows", LONG_MAX / 2, 1, 16, 16, 3, 1, 1},
        {"plane overflows", LONG_MAX / 8, 16, 8, 8, 1, 1, 1},
        {"alignment overflows", LONG_MAX - 2, 1, 8, 8, 1, 1, 16},
        {"channels overflow", 1, 1, 8, 8, LONG_MAX / 2, 4, 1},
        {"packed row overflows", LONG_MAX / 64, 1, 8, 8, 1, 128, 1},
    };
    for (const Row& r : rows) {
        const std::string message = messageOf([&] {
            Zov::FrameGeometry::validate(r.width, r.height, r.used, r.stored, r.components, r.planes,
                                         r.alignment);
        });
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The rest of the message stays free to name the particular fault.
        EXPECT_EQ(message.rfind("invalid frame geometry: ", 0), 0u) << r.what << ": " << message;
    }
}

TEST(FrameGeometry, AcceptsTheEdgesOfTheRanges)
{
    // An empty frame with 0 used bits is valid, though stored bits, components, planes and
    // alignment must still be at least 1. The next line takes the upper limit of 64 bits, with
    // used equal to stored.
    EXPECT_NO_THROW(Zov::FrameGeometry::validate(0, 0, 0, 1, 1, 1, 1));
    EXPECT_NO_THROW(Zov::FrameGeometry::validate(1, 1, 64, 64, 1, 1, 1));
    EXPECT_NO_THROW(Zov::FrameGeometry::validate(1, 1, 1, 8, 1, 1, 4096));
}

} // namespace
