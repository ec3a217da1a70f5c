// The C interface over every TIFF sample kind of the shared table: the
// kind's picture with 0, or -9 for a kind the library refuses.

#include <gtest/gtest.h>

#include "Qv5ReadSdk.h"
#include "tif/TiffKindCases.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace ZovTest;

// A refused kind still opens: the handle has to be non-null for every kind, and the refusal only
// shows in the return code of the image read.
TEST(SdkTiffKinds, EveryKindReadsItsPictureOrMinusNine)
{
    char tmpl[] = "/tmp/zov_sdk_kinds_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    int index = 0;
    for (const TiffKindCase& c : tiffKindCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/kind" + std::to_string(index++) + ".tif";
        const Bytes file = makeTiff(c.image);
        // The stream is a temporary that closes at the end of this statement, so the whole file is
        // on disk before it is opened by path.
        std::ofstream(path, std::ios::binary).write(file.data(), std::streamsize(file.size()));
        Zov_FileHandle h = Zov_FileOpenForReadUtf8(path.c_str());
        ASSERT_NE(h, nullptr);
        Zov_Picture pic = {};
        const int rc = Zov_FileGetImageData(h, 0, &pic);
        if (!c.refusal.empty()) {
            EXPECT_EQ(rc, -9);
        } else if (rc != 0) {
            ADD_FAILURE() << "return code " << rc;
        } else {
            // The expected picture is packed without padding, while the returned lines may be
            // padded. With 12 bytes over 3 rows, row is 4; if widthBytes is 8, lines start at 0, 8
            // and 16 and bytes 4 to 7 of each go unchecked.
            const size_t row = c.picture.size() / c.image.height;
            ASSERT_GE(pic.widthBytes, row);
            for (uint32_t y = 0; y < c.image.height; ++y) {
                const char* got = static_cast<const char*>(pic.imageData) + pic.widthBytes * y;
                EXPECT_EQ(Bytes(got, got + row), Bytes(c.picture.begin() + row * y, c.picture.begin() + row * (y + 1)))
                    << "row " << y;
            }
        }
        Zov_DestroyPicture(&pic);
        Zov_FileClose(h);
    }
    std::filesystem::remove_all(dir);
}
