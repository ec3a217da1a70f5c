// Frame device cases first found by fuzzing Qv5 memory images.

#include "qv5/Qv5ImageData.h"

#include "io/IoMemoryBuffer.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5Fixtures.h"

#include <gtest/gtest.h>

#include <memory>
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

} // namespace
