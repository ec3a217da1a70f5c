// The thread that stores merged frames: what it stores and how a failed
// store reaches the merge.

#include "tiling/MergedFrameWriter_p.h"

#include "tiling/TilingFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace TilingTest;

// The writer stores from the library's own frame buffers.
Zov::LargeBuffer largeCopy(const Zov::ByteBuffer& bytes)
{
    return Zov::LargeBuffer(bytes.begin(), bytes.end());
}

TEST(MergedFrameWriter, FramesReachTheFileInOrderWithTheirBytes)
{
    // Each handed-over buffer comes back as a spare; whatever it holds, the
    // file gets the frames as they were handed over.
    const Source s{};
    ZovTest::TempDir dir;
    const std::string path = dir.file("out.qv5");
    {
        Zov::Qv5FileDevice device(path);
        ASSERT_TRUE(device.open(kWriteUpdate, kBothOptions, nullptr));
        ASSERT_TRUE(device.setRawMetadata(sourceRaw(s)));
        {
            Zov::MergedFrameWriter writer(device);
            for (long seq = 0; seq < s.frames(); ++seq) {
                Zov::LargeBuffer frame = largeCopy(expectedFrame(s, seq));
                writer.store(frame, unsigned(seq));
                std::fill(frame.begin(), frame.end(), char(0x5A)); // the spare is ours again
            }
            writer.finish();
        }
        device.close();
    }
    auto device = openForReading(path);
    for (long seq = 0; seq < s.frames(); ++seq)
        EXPECT_EQ(readFrame(*device, unsigned(seq)), expectedFrame(s, seq)) << "frame " << seq;
}

TEST(MergedFrameWriter, AFailedStoreIsRaisedOnTheCallingThread)
{
    // A destination that refuses frames: the store's own error comes out of
    // the next hand-over or of finish, and nothing is stored after it.
    const Source s{};
    ZovTest::TempDir dir;
    const std::string path = dir.file("src.qv5");
    writeSource(path, s);
    std::string expected;
    {
        auto device = openForReading(path);
        expected = errorOf([&] { device->setImageData(expectedFrame(s, 0), 0); });
    }
    ASSERT_NE(expected, "no error");
    for (const bool storeAgain : {false, true}) {
        Zov::Qv5FileDevice device(path);
        ASSERT_TRUE(device.open(Zov::IoDevice::Read, kBothOptions, nullptr));
        Zov::MergedFrameWriter writer(device);
        Zov::LargeBuffer frame = largeCopy(expectedFrame(s, 0));
        writer.store(frame, 0);
        if (storeAgain) {
            frame = largeCopy(expectedFrame(s, 1));
            // Waits for the first store, then raises its error.
            EXPECT_EQ(errorOf([&] { writer.store(frame, 1); }), expected);
        }
        EXPECT_EQ(errorOf([&] { writer.finish(); }), expected);
    }
}

} // namespace
