// Writing Qv5 files on a disk that fills up: every write sequence is run under
// a range of file-size limits (an unprivileged full disk). Whatever the limit,
// either some call reports the failure or the file is complete; a file
// opened for update still opens with all it held before; and the call whose
// bytes did not reach the file is the one that raises.

#include "qv5/Qv5FileDevice.h"

#include "qv5/ChunkedDevice.h"

#include "qv5/Qv5Fixtures.h"
#include "qv5/Qv5RawFixtures.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace Qv5Test;
using Zov::ByteBuffer;
using Zov::Qv5FileDevice;
using ZovTest::FileSizeLimit;
using ZovTest::someStepFails;

struct Sequence
{
    FrameShape shape;
    size_t frameBytes; // one frame as written and read back (rows of 4-byte multiples)
};

// Both frame storages: uncompressed frames are reserved and then written in
// place, compressed ones are deflated and appended when closed.
std::vector<Sequence> sequences()
{
    std::vector<Sequence> all;
    for (Frames frames : {Frames::Uncompressed, Frames::Compressed}) {
        FrameShape s;
        s.width = 100;
        s.height = 60;
        s.sequences = 3;
        s.frames = frames;
        all.push_back({s, 100 * 60});
    }
    return all;
}

// The file opens and holds the first `frames` frames of the sequence.
void expectComplete(const std::string& path, const Sequence& sequence, unsigned frames)
{
    Qv5FileDevice reader(path);
    int code = 1;
    ASSERT_TRUE(reader.open(Zov::IoDevice::Read, kBothOptions, &code)) << "code " << code;
    for (unsigned seq = 0; seq < frames; ++seq)
        EXPECT_EQ(readFrame(reader, seq), ZovTest::framePixels<ByteBuffer>(seq, sequence.frameBytes))
            << "frame " << seq;
}

TEST(Qv5FullDisk, ANewFileIsCompleteUnlessACallReportsFailure)
{
    for (const Sequence& sequence : sequences()) {
        const bool compressed = sequence.shape.frames == Frames::Compressed;
        SCOPED_TRACE(compressed ? "compressed" : "uncompressed");
        size_t completeSize = 0;
        int failedRuns = 0;
        for (rlim_t limit = 0; completeSize == 0; limit += limit < 16384 ? 1021 : 4093) {
            ASSERT_LT(limit, ZovTest::kMostFullDiskLimit) << "no run completed";
            SCOPED_TRACE("limit " + std::to_string(limit));
            TempDir dir;
            const std::string path = dir.file("new.qv5");
            bool failed = false;
            {
                FileSizeLimit full(limit);
                Qv5FileDevice device(path);
                std::vector<std::function<bool()>> steps = {
                    [&] { return device.open(kWriteUpdate, kBothOptions, nullptr); },
                    [&] { return device.setRawMetadata(rawOf(sequence.shape)); },
                };
                for (unsigned seq = 0; seq < 3; ++seq)
                    steps.push_back([&, seq] {
                        return device.setImageData(ZovTest::framePixels<ByteBuffer>(seq, sequence.frameBytes), seq);
                    });
                steps.push_back([&] {
                    device.close();
                    return true;
                });
                failed = someStepFails(steps);
            } // the destructor closes quietly what a failed step left open
            if (failed) {
                ++failedRuns;
                continue;
            }
            expectComplete(path, sequence, 3);
            completeSize = size_t(std::filesystem::file_size(path));
            EXPECT_LE(completeSize, limit);
        }
        EXPECT_GT(failedRuns, 4);
    }
}

TEST(Qv5FullDisk, AFileOpenedForUpdateStillOpensWithWhatItHeld)
{
    for (const Sequence& sequence : sequences()) {
        const bool compressed = sequence.shape.frames == Frames::Compressed;
        SCOPED_TRACE(compressed ? "compressed" : "uncompressed");
        TempDir dir;
        const std::string original = dir.file("original.qv5");
        {
            FrameShape shape = sequence.shape;
            auto device = newFile(original, rawOf(shape));
            ASSERT_TRUE(device->setImageData(ZovTest::framePixels<ByteBuffer>(0, sequence.frameBytes), 0));
            device->close();
        }
        const Bytes before = readFile(original);
        bool completed = false;
        int failedRuns = 0;
        for (rlim_t limit = before.size(); !completed; limit += 1021) {
            ASSERT_LT(limit, ZovTest::kMostFullDiskLimit) << "no run completed";
            SCOPED_TRACE("limit " + std::to_string(limit));
            const std::string path = dir.file("update.qv5");
            writeFile(path, before);
            bool failed = false;
            {
                FileSizeLimit full(limit);
                Qv5FileDevice device(path);
                failed = someStepFails({
                    [&] { return device.open(kReadUpdate, kBothOptions, nullptr); },
                    [&] { return device.setImageData(ZovTest::framePixels<ByteBuffer>(1, sequence.frameBytes), 1); },
                    [&] { return device.setImageData(ZovTest::framePixels<ByteBuffer>(2, sequence.frameBytes), 2); },
                    [&] {
                        device.close();
                        return true;
                    },
                });
            }
            if (failed) {
                ++failedRuns;
                // Everything appended since the map was rolled back: the file
                // is what it was.
                EXPECT_EQ(readFile(path), before);
                expectComplete(path, sequence, 1);
                continue;
            }
            expectComplete(path, sequence, 3);
            completed = true;
        }
        EXPECT_GT(failedRuns, 2);
    }
}

TEST(Qv5FullDisk, EachWriteRaisesWhenItsBytesDoNotReachTheFile)
{
    // The disk is full from the file's present end on (a few bytes spare, so
    // a write starts and stops part-way): the call that asked for the write
    // raises, not a later one and not only the file's close.
    struct Case
    {
        const char* what;
        Frames frames;
        // Set-up that may write freely; then the call that must raise under
        // the limit.
        std::function<void(Qv5FileDevice&, std::unique_ptr<Zov::IoImageDataDevice>&)> prepare;
        std::function<void(Qv5FileDevice&, std::unique_ptr<Zov::IoImageDataDevice>&)> call;
    };
    const FrameShape small = [] {
        FrameShape s;
        s.width = 100;
        s.height = 60;
        return s;
    }();
    auto nothing = [](Qv5FileDevice&, std::unique_ptr<Zov::IoImageDataDevice>&) {};
    auto setFrame = [](Qv5FileDevice& d, std::unique_ptr<Zov::IoImageDataDevice>&) {
        d.setImageData(ZovTest::framePixels<ByteBuffer>(0, 100 * 60), 0);
    };
    auto openFrameAndWrite = [](bool write) {
        return [write](Qv5FileDevice& d, std::unique_ptr<Zov::IoImageDataDevice>& frame) {
            frame = d.imageData(0);
            ASSERT_TRUE(frame->open(Zov::IoImageDataDevice::Write));
            if (write) {
                frame->setCurrentPlane(0);
                frame->writeCurrentPlane(ZovTest::framePixels<ByteBuffer>(0, 100 * 60).data(), 100);
            }
        };
    };
    auto closeFrame = [](Qv5FileDevice&, std::unique_ptr<Zov::IoImageDataDevice>& frame) { frame->close(); };
    const Case cases[] = {
        {"setImageData, uncompressed", Frames::Uncompressed, nothing, setFrame},
        {"setImageData, compressed", Frames::Compressed, nothing, setFrame},
        {"setChunkedData", Frames::Uncompressed, nothing,
         [](Qv5FileDevice& d, std::unique_ptr<Zov::IoImageDataDevice>&) {
             d.setChunkedData("CustomData|spare!", ByteBuffer(1000, 'x'));
         }},
        {"setRawMetadata", Frames::Uncompressed, nothing,
         [&](Qv5FileDevice& d, std::unique_ptr<Zov::IoImageDataDevice>&) {
             d.setRawMetadata(rawOf(small));
         }},
        {"frame close, compressed plane written", Frames::Compressed, openFrameAndWrite(true), closeFrame},
        {"frame close, uncompressed, nothing written", Frames::Uncompressed, openFrameAndWrite(false), closeFrame},
        {"frame write of the whole plane, uncompressed", Frames::Uncompressed, openFrameAndWrite(false),
         [](Qv5FileDevice&, std::unique_ptr<Zov::IoImageDataDevice>& frame) {
             frame->setCurrentPlane(0);
             frame->writeCurrentPlane(ZovTest::framePixels<ByteBuffer>(0, 100 * 60).data(), 100);
         }},
    };
    // Spare room from a few bytes to most of a chunk: every call here needs
    // a whole chunk (4096 bytes at least) past the end.
    for (const Case& c : cases) {
        for (const long spare : {10L, 2000L, 4000L}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(spare) + " bytes spare");
            TempDir dir;
            const std::string path = dir.file("full.qv5");
            FrameShape shape = small;
            shape.frames = c.frames;
            auto device = newFile(path, rawOf(shape));
            std::unique_ptr<Zov::IoImageDataDevice> frame;
            c.prepare(*device, frame);
            // The size as the byte device reports it: whatever earlier calls
            // wrote is in the file first.
            const long end = device->chunkedDevice().device()->size();
            ASSERT_EQ(end, long(std::filesystem::file_size(path)));
            bool raised = false;
            {
                FileSizeLimit full(rlim_t(end + spare));
                try {
                    c.call(*device, frame);
                } catch (const std::system_error& e) {
                    raised = true;
                    // Mended: the text was the system's alone ("File too
                    // large"), naming no file.
                    EXPECT_EQ(e.code(), std::errc::file_too_large);
                    EXPECT_EQ(std::string(e.what()), path + ": File too large");
                } catch (const std::exception& e) {
                    raised = true;
                    ADD_FAILURE() << "not the system's error: " << e.what();
                }
            }
            EXPECT_TRUE(raised) << "the call returned as if its bytes were written";
            frame.reset();
        }
    }
}

TEST(Qv5FullDisk, MetadataRefusedPartWayLeavesTheFileItsOldRecords)
{
    // The four metadata records go out as four chunks. When one of them
    // does not reach the file the call raises, and the records stored
    // before it must not reach the chunk map either: a program that goes on
    // (space freed, the device closed) would otherwise get a file whose
    // attributes are new and whose experiment, text and metadata are old.
    FrameShape oldShape, newShape;
    oldShape.sequences = 6;
    newShape.width = 8;
    newShape.sequences = 8;
    auto rawOf = [](const FrameShape& shape, unsigned z, const char* channel, const char* text) {
        return json{{"Attributes_dic", rawAttributes(shape)},
                    {"Experiment_dic", xyOverZ({{1.0, 2.0}, {3.0, 4.0}}, z)},
                    {"Metadata_dic", pictureMetadata({channel})},
                    {"TextInfo_dic", {{"TextInfoItem_0_str", text}}}};
    };
    const json newRaw = rawOf(newShape, 4, "new", std::string(6000, 'n').c_str());
    TempDir dir;
    const std::string original = dir.file("original.qv5");
    newFile(original, rawOf(oldShape, 3, "old", "old"))->close();
    const Bytes before = readFile(original);
    const json oldDocuments = openForReading(original)->rawMetadata();
    const std::string written = dir.file("written.qv5");
    newFile(written, newRaw)->close();
    const json newDocuments = openForReading(written)->rawMetadata();
    ASSERT_NE(newDocuments, oldDocuments);
    int failedRuns = 0;
    // Every chunk starts on a 4096-byte boundary: a limit inside the second,
    // third or fourth chunk lets the ones before it through.
    for (rlim_t limit = before.size(); limit < before.size() + 7 * 4096; limit += 1024) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const std::string path = dir.file("update.qv5");
        writeFile(path, before);
        bool failed = false;
        {
            Qv5FileDevice device(path);
            ASSERT_TRUE(device.open(kReadUpdate, kBothOptions, nullptr));
            {
                FileSizeLimit full(limit);
                try {
                    device.setRawMetadata(newRaw);
                } catch (const std::exception&) {
                    failed = true;
                }
            }
            device.close(); // with room again
        }
        Qv5FileDevice reader(path);
        int code = 1;
        ASSERT_TRUE(reader.open(Zov::IoDevice::Read, kBothOptions, &code)) << "code " << code;
        failedRuns += failed ? 1 : 0;
        EXPECT_EQ(reader.rawMetadata(), failed ? oldDocuments : newDocuments);
    }
    EXPECT_GT(failedRuns, 3);
}

} // namespace
