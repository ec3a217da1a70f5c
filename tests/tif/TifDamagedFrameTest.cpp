// Frames whose strips or tiles do not decode, read through the class
// interface: lenient reads give the rest of the frame with the broken block
// zero, the same on every read; strict reads raise.

#include "tif/TiffDamage.h"

#include <gtest/gtest.h>

using namespace ZovTest;

namespace {

// The intact file's plane with the broken block zeroed: what a lenient read
// of the damaged file must deliver.
Bytes expectedLenient(const DamagedTiff& kind)
{
    OpenedTiff intact = openFrame(kind.intact);
    Bytes plane = readPlane(*intact.frame);
    const size_t line = lineSizeOf(*intact.frame);
    const size_t pixel = line / size_t(intact.frame->width());
    for (uint32_t y = kind.y0; y < kind.y1; ++y)
        std::fill_n(plane.begin() + long(y * line + kind.x0 * pixel), (kind.x1 - kind.x0) * pixel, char(0));
    return plane;
}

// Reads the plane into a buffer pre-filled with fill, so bytes the read
// leaves alone show.
Bytes readOver(Zov::IoImageDataDevice& frame, char fill)
{
    const size_t line = lineSizeOf(frame);
    Bytes out(line * size_t(frame.height()), fill);
    frame.readCurrentPlane(out.data(), long(line));
    return out;
}

TEST(TifDamagedFrame, LenientReadZeroesTheBrokenBlockTheSameOnEveryRead)
{
    for (const DamagedTiff& kind : damagedTiffs()) {
        SCOPED_TRACE(kind.name);
        const Bytes expected = expectedLenient(kind);
        OpenedTiff t = openFrame(kind.damaged, false);
        EXPECT_EQ(readOver(*t.frame, char(0xA5)), expected);
        // Through the same handle, after libtiff has met the damage once.
        EXPECT_EQ(readOver(*t.frame, char(0x5A)), expected);
    }
}

TEST(TifDamagedFrame, StrictReadRaises)
{
    for (const DamagedTiff& kind : damagedTiffs()) {
        SCOPED_TRACE(kind.name);
        OpenedTiff t = openFrame(kind.damaged, true);
        EXPECT_THROW(readOver(*t.frame, 0), std::exception);
        EXPECT_THROW(readOver(*t.frame, 0), std::exception);
    }
}

TEST(TifDamagedFrame, IntactFixturesReadStrictly)
{
    for (const DamagedTiff& kind : damagedTiffs()) {
        SCOPED_TRACE(kind.name);
        OpenedTiff t = openFrame(kind.intact, true);
        EXPECT_NO_THROW(readOver(*t.frame, 0));
    }
}

} // namespace

namespace {

// Strip 1 of the strips of rows 8 to 15, read after strip `before`.
Bytes stripAfter(const Bytes& file, long before)
{
    OpenedTiff t = openFrame(file, false);
    const size_t line = lineSizeOf(*t.frame);
    Bytes out(line * 8, char(0xA5));
    t.frame->setCurrentStrip(before);
    t.frame->readCurrentStrip(out.data(), long(line));
    t.frame->setCurrentStrip(8);
    t.frame->readCurrentStrip(out.data(), long(line));
    return out;
}

// A G4 strip whose rows run out early: libtiff only warns ("Premature EOL")
// and counts the strip whole, leaving its later rows unwritten. They must
// not show the strip decoded before it.
TEST(TifDamagedFrame, CcittRowsLeftUnwrittenDoNotShowAnEarlierStrip)
{
    const Bytes g4 = makeTiff(DamageDetail::bilevelImage());
    const uint64_t count = DamageDetail::blockPlace(g4, 1).second;
    const Bytes damaged = DamageDetail::overwrite(g4, 1, count / 4, count / 4 + 1, 0);
    EXPECT_EQ(stripAfter(damaged, 0), stripAfter(damaged, 24));
}

} // namespace
