// Writing TIFF files on a disk that fills up: the write sequence runs under a
// range of file-size limits (an unprivileged full disk). Whatever the limit,
// either some call reports the failure or the file reads back complete.

#include "io/TempDir.h"
#include "support/FileSizeLimit.h"
#include "tif/TiffFixtures.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace ZovTest;
using Zov::IoDevice;
using Zov::IoImageDataDevice;
using Zov::TifFileDevice;

namespace {

const auto kOptions = Zov::IoImageFileDevice::OpenOptions(3);

} // namespace

TEST(TifFullDisk, AFileIsCompleteUnlessACallReportsFailure)
{
    const long width = 120, height = 150;
    const size_t frameBytes = size_t(width * height);
    for (const char* compression : {"none", "lossless"}) {
        SCOPED_TRACE(compression);
        const nlohmann::json attributes = {{"widthPx", width},
                                           {"heightPx", height},
                                           {"componentCount", 1},
                                           {"bitsPerComponentInMemory", 8},
                                           {"bitsPerComponentSignificant", 8},
                                           {"pixelDataType", "unsigned"},
                                           {"compressionType", compression}};
        bool completed = false;
        int failedRuns = 0;
        // Steps small enough that the LZW file, one strip of well compressed
        // rows, is still cut at several points.
        for (rlim_t limit = 0; !completed; limit += 499) {
            ASSERT_LT(limit, ZovTest::kMostFullDiskLimit) << "no run completed";
            SCOPED_TRACE("limit " + std::to_string(limit));
            TempDir dir;
            const std::string path = dir.file("frames.tif");
            bool failed = false;
            {
                FileSizeLimit full(limit);
                TifFileDevice device(path);
                failed = someStepFails({
                    [&] { return device.open(IoDevice::Write, kOptions, nullptr); },
                    [&] {
                        device.setAttributes(attributes);
                        return true;
                    },
                    [&] { // a plain TIFF is written with one directory, its only frame
                        auto frame = device.imageData(0);
                        frame->open(IoImageDataDevice::Write);
                        const Bytes pixels = ZovTest::framePixels<Bytes>(0, frameBytes);
                        frame->writeCurrentPlane(pixels.data(), width);
                        return true;
                    },
                    [&] {
                        device.close();
                        return true;
                    },
                });
            } // the destructor completes quietly what a failed step left open
            if (failed) {
                ++failedRuns;
                continue;
            }
            EXPECT_LE(std::filesystem::file_size(path), limit);
            TifFileDevice reader(path);
            ASSERT_TRUE(reader.open(IoDevice::Read, kOptions, nullptr));
            ASSERT_EQ(reader.sequenceCount(), 1u);
            auto frame = reader.imageData(0);
            frame->open(IoImageDataDevice::Read);
            frame->setPropertyInt(IoImageDataDevice::Strict, 1);
            EXPECT_EQ(readPlane(*frame), ZovTest::framePixels<Bytes>(0, frameBytes));
            completed = true;
        }
        EXPECT_GT(failedRuns, 4);
    }
}
