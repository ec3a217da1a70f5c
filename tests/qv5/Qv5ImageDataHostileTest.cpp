// Frame device cases first found by fuzzing Qv5 memory images.

#include "qv5/Qv5ImageData.h"

#include "io/IoMemoryBuffer.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5Fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace Qv5Test;
using Container = Zov::Qv5FileDevice::ChunkedDevice;
using Frame = Zov::Qv5FileDevice::ImageData;
using Zov::IoImageDataDevice;

// A compressed frame of no pixels (width or height 0, as damaged attributes
// may give) opened for writing where its chunk is absent: its plane buffer
// is empty, and opening must not hand a null buffer to memset.
TEST(Qv5FrameHostile, EmptyCompressedPlaneOpensForWriting)
{
    for (const auto& size : {std::pair<long, long>{0, 3}, {5, 0}, {0, 0}}) {
        FileBuilder f;
        f.signature();
        f.map({});
        Container c(std::make_unique<Zov::IoMemoryBuffer>(f.bytes.size(), f.bytes.data()));
        int code = 0;
        ASSERT_TRUE(c.open(Zov::IoDevice::OpenMode(Zov::IoDevice::Read | Zov::IoDevice::Update),
                           Zov::IoImageFileDevice::OpenOptions(3), &code));
        Frame frame(c, "ImageDataSeq|0!", size.first, size.second, 8, 8, 1, IoImageDataDevice::Default,
                    IoImageDataDevice::Unsigned, Frame::Lossless, 1);
        ASSERT_TRUE(frame.open(IoImageDataDevice::OpenMode(IoImageDataDevice::Read | IoImageDataDevice::Write)));
        char row[8] = {};
        frame.readCurrentPlane(row, 8);
        EXPECT_TRUE(frame.close());
    }
}

// A frame whose map entry points at another frame's chunk (as when a second
// writer stored its map over the first one's chunk) is refused on every
// path a frame reads its chunk by, never served with the other frame's
// pixels.
TEST(Qv5FrameHostile, AnEntryPointingAtAnotherFramesChunkIsRefusedOnEveryPath)
{
    const Bytes plane = {1, 2, 3, 4, 5, 6, 7, 8}; // 4 x 2 pixels of 8 bits
    for (const auto compression : {Frame::None, Frame::Lossless}) {
        Bytes payload(8, 0);
        const Bytes rows = compression == Frame::None ? plane : deflateBytes(plane, 6);
        payload.insert(payload.end(), rows.begin(), rows.end());
        FileBuilder f;
        f.signature();
        const size_t at = f.chunk("ImageDataSeq|0!", payload);
        f.map({{"ImageDataSeq|1!", int64_t(at), int64_t(payload.size())},
               {"ImageDataSeq|0!", int64_t(at), int64_t(payload.size())}});
        Container c(std::make_unique<Zov::IoMemoryBuffer>(f.bytes.size(), f.bytes.data()));
        ASSERT_TRUE(c.open(Zov::IoDevice::Read, Zov::IoImageFileDevice::OpenOptions(3), nullptr));
        const struct
        {
            const char* path;
            IoImageDataDevice::OpenMode mode;
            bool intoCaller; // openReadingPlane: the rows come with the read that checks the chunk
        } paths[] = {
            {"read", IoImageDataDevice::Read, false},
            {"mapped", IoImageDataDevice::OpenMode(IoImageDataDevice::Read | IoImageDataDevice::Map), false},
            {"into the caller's rows", IoImageDataDevice::Read, true},
        };
        for (const auto& path : paths) {
            for (const char* name : {"ImageDataSeq|0!", "ImageDataSeq|1!"}) {
                SCOPED_TRACE(std::string(compression == Frame::None ? "uncompressed, " : "compressed, ") + path.path
                             + ", " + name);
                Frame frame(c, name, 4, 2, 8, 8, 1, IoImageDataDevice::Default, IoImageDataDevice::Unsigned,
                            compression, 0);
                Bytes got(plane.size(), 0xEE);
                const bool own = std::string(name) == "ImageDataSeq|0!";
                try {
                    if (path.intoCaller) {
                        ASSERT_TRUE(frame.openReadingPlane(got.data(), 4));
                    } else {
                        ASSERT_TRUE(frame.open(path.mode));
                        frame.readCurrentPlane(got.data(), 4);
                    }
                    EXPECT_TRUE(own) << "another frame's pixels served";
                    EXPECT_EQ(got, plane);
                } catch (const std::runtime_error& e) {
                    EXPECT_FALSE(own) << e.what();
                    EXPECT_STREQ(e.what(), "error reading chunk header");
                }
            }
        }
    }
}

} // namespace
