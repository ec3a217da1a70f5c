// libtiff's process-wide error and warning handlers belong to the host
// program: opening and reading TIFFs through the library, on several threads
// at once, leaves them installed and working, and libtiff's own reason for a
// failed decode travels nested inside the library's fixed message.

#include "tif/TiffFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace ZovTest;
using ::testing::HasSubstr;

namespace {

// What the host's handlers saw.
std::mutex g_hostMutex;
std::vector<std::string> g_hostErrors;
std::atomic<int> g_hostWarnings{0};
std::atomic<int> g_hostExtCalls{0};

void hostError(const char* module, const char* format, va_list args)
{
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> lock(g_hostMutex);
    g_hostErrors.push_back(std::string(module ? module : "") + ": " + text);
}

void hostWarning(const char*, const char*, va_list)
{
    ++g_hostWarnings;
}

void hostErrorExt(thandle_t, const char*, const char*, va_list)
{
    ++g_hostExtCalls;
}

// The library's exception and the libtiff text nested in it.
struct Failure
{
    std::string message;
    std::string reason;
};

Failure readFailure(const Bytes& bytes)
{
    Failure failure;
    try {
        auto t = openFrame(bytes, true);
        readPlane(*t.frame);
    } catch (const std::runtime_error& e) {
        failure.message = e.what();
        try {
            std::rethrow_if_nested(e);
        } catch (const std::runtime_error& nested) {
            failure.reason = nested.what();
        }
    }
    return failure;
}

} // namespace

TEST(TiffHandlers, HostHandlersSurviveThreadsReadingGoodAndDamagedFiles)
{
    const TIFFErrorHandler previousError = TIFFSetErrorHandler(hostError);
    const TIFFErrorHandler previousWarning = TIFFSetWarningHandler(hostWarning);
    const TIFFErrorHandlerExt previousErrorExt = TIFFSetErrorHandlerExt(hostErrorExt);

    Image im;
    im.width = 16;
    im.height = 4;
    im.compression = COMPRESSION_ADOBE_DEFLATE;
    for (int i = 0; i < 64; ++i)
        im.data.push_back(char(i));
    const Bytes good = makeTiff(im);
    const Bytes damaged = corruptDeflateFile();
    // A classic header whose first directory lies beyond the end.
    const Bytes notOpenable = {'I', 'I', 42, 0, char(0xF0), 0, 0, 0, 0, 0, 0, 0};

    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                if (readPlane(*openFrame(good).frame) != im.data)
                    ++faults;
                const Failure f = readFailure(damaged);
                if (f.message != "TIFFReadEncodedStrip failed" || f.reason.empty() || f.reason == f.message)
                    ++faults;
                Zov::TifFileDevice device(notOpenable.size(), notOpenable.data());
                if (device.open(Zov::IoDevice::Read, Zov::IoImageFileDevice::OpenOptions(3), nullptr))
                    ++faults;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(faults, 0);

    // Still the host's, and none of the library's messages reached them.
    EXPECT_EQ(TIFFSetErrorHandler(hostError), hostError);
    EXPECT_EQ(TIFFSetWarningHandler(hostWarning), hostWarning);
    EXPECT_EQ(TIFFSetErrorHandlerExt(hostErrorExt), hostErrorExt);
    EXPECT_TRUE(g_hostErrors.empty());
    EXPECT_EQ(g_hostWarnings, 0);
    EXPECT_EQ(g_hostExtCalls, 0);

    TIFFError("host", "own error %d", 7);
    ASSERT_EQ(g_hostErrors.size(), 1u);
    EXPECT_EQ(g_hostErrors[0], "host: own error 7");
    EXPECT_EQ(g_hostExtCalls, 1);

    TIFFSetErrorHandler(previousError);
    TIFFSetWarningHandler(previousWarning);
    TIFFSetErrorHandlerExt(previousErrorExt);
}

TEST(TiffHandlers, FailedDecodeNestsLibtiffsReason)
{
    const Failure f = readFailure(corruptFile(COMPRESSION_LZW));
    EXPECT_EQ(f.message, "TIFFReadEncodedStrip failed");
    // The complaint of libtiff's LZW codec.
    EXPECT_THAT(f.reason, HasSubstr("code not yet in table"));
    // Deflate strips are inflated by the library: its own reason.
    const Failure deflate = readFailure(corruptDeflateFile());
    EXPECT_EQ(deflate.message, "TIFFReadEncodedStrip failed");
    EXPECT_EQ(deflate.reason, "Deflate data error in strip 0");
}

TEST(TiffHandlers, AReasonPassedOverIsNoReasonForALaterFailure)
{
    // A 9-bit grey image, which the library does not convert, whose
    // directory chain loops back to its one directory: looking for more
    // directories at open makes libtiff complain, and the open goes on. The
    // strict read then fails on the library's own check, with no libtiff
    // reason.
    const Bytes payload = {char(0x55), 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes bytes = handMadeTiff({{256, 3, 1, 8},
                                {257, 3, 1, 1},
                                {258, 3, 1, 9},
                                {259, 3, 1, 1},
                                {262, 3, 1, 1},
                                {273, 4, 1, 8},
                                {277, 3, 1, 1},
                                {278, 3, 1, 1},
                                {279, 4, 1, 9}},
                               payload);
    // The next-directory offset ends the file: the directory's own offset.
    std::memcpy(&bytes[bytes.size() - 4], &bytes[4], 4);
    const Failure f = readFailure(bytes);
    EXPECT_EQ(f.message, "unexpected bits per sample");
    EXPECT_EQ(f.reason, "");
}
