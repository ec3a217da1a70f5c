// Writing Qv5 files on a disk that fills up: every write sequence is run under
// a range of file-size limits (an unprivileged full disk). Whatever the limit,
// either some call reports the failure or the file is complete; a file
// opened for update still opens with all it held before; and the call whose
// bytes did not reach the file is the one that raises.

#include "qv5/Qv5FileDevice.h"

#include "qv5/ChunkedDevice.h"

#include "qv5/Qv5Fixtures.h"
#include "qv5/Qv5RawFixtures.h"
#include "support/ChildProcess.h"
#include "support/FileSizeLimit.h"
#include "support/NoFallocate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace Qv5Test;
using Zov::ByteBuffer;
using Zov::Qv5FileDevice;
using ZovTest::ChildProcess;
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

TEST(Qv5FullDisk, AFileOpenedForUpdateKeepsWhatItHeldAndEveryFrameWritten)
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
            unsigned written = 0; // frames 1 and 2 reported written
            {
                FileSizeLimit full(limit);
                Qv5FileDevice device(path);
                auto frame = [&](unsigned seq) {
                    const bool done =
                        device.setImageData(ZovTest::framePixels<ByteBuffer>(seq, sequence.frameBytes), seq);
                    written += done ? 1 : 0;
                    return done;
                };
                failed = someStepFails({
                    [&] { return device.open(kReadUpdate, kBothOptions, nullptr); },
                    [&] { return frame(1); },
                    [&] { return frame(2); },
                    [&] {
                        device.close();
                        return true;
                    },
                });
            }
            if (failed) {
                ++failedRuns;
                // The frame refused left nothing behind, and closing (by the
                // destructor) stored the map with what was written.
                expectComplete(path, sequence, 1 + written);
                continue;
            }
            expectComplete(path, sequence, 3);
            completed = true;
        }
        EXPECT_GT(failedRuns, 2);
    }
}

// How a sweep's writer stores its frames.
enum class Storage { Uncompressed, UncompressedRows, Compressed };

// Writes frame seq row by row through a frame device of its own: the chunk
// is reserved first and its rows written in place. A row that fails leaves
// the frame out of the map at close, which raises once (the frame device's
// destructor closes it here): the sweep checks that no such frame is left.
bool writeRows(Qv5FileDevice& device, unsigned seq, const ByteBuffer& frame, unsigned width, unsigned height)
{
    auto image = device.imageData(seq);
    if (!image->open(Zov::IoImageDataDevice::Write))
        return false;
    for (unsigned row = 0; row < height; ++row) {
        image->setCurrentStrip(long(row));
        image->writeCurrentStrip(frame.data() + size_t(row) * width, long(width));
    }
    image->close();
    return true;
}

TEST(Qv5FullDisk, EveryFrameReportedWrittenIsInTheFileAfterClose)
{
    // Mended: a frame refused for lack of room left its bytes behind, filling
    // the file to the limit, so close could not store the map: an update was
    // cut back to what it held before (frames reported written were lost),
    // and a new file never opened. A writer process (the limit is its own)
    // writes under every limit from the file's size up, 4 KiB apart: a
    // frame is a 4 KiB chunk, so every limit stops the file at another place.
    // Also on a file system without fallocate, where the room is written.
    constexpr unsigned kWidth = 100, kHeight = 40, kFrames = 3, kOld = 2;
    const size_t frameBytes = size_t(kWidth) * kHeight;
    struct Kind
    {
        Storage storage;
        bool fallocate;
    };
    const Kind kinds[] = {{Storage::Uncompressed, true},
                          {Storage::UncompressedRows, true},
                          {Storage::Compressed, true},
                          {Storage::UncompressedRows, false},
                          {Storage::Compressed, false}};
    const bool canRemoveFallocate = ZovTest::fallocateCanBeRemoved();
    if (!canRemoveFallocate)
        std::printf("note: no seccomp filter here: the sweep without fallocate is left out\n");
    for (const Kind& kind : kinds) {
        if (!kind.fallocate && !canRemoveFallocate)
            continue;
        const Storage storage = kind.storage;
        for (bool update : {false, true}) {
            SCOPED_TRACE(std::string(storage == Storage::Compressed         ? "compressed"
                                     : storage == Storage::UncompressedRows ? "uncompressed, row by row"
                                                                            : "uncompressed") +
                         (update ? ", update" : ", new file") + (kind.fallocate ? "" : ", without fallocate"));
            FrameShape shape;
            shape.width = kWidth;
            shape.height = kHeight;
            shape.sequences = kOld + kFrames;
            shape.frames = storage == Storage::Compressed ? Frames::Compressed : Frames::Uncompressed;
            const json raw = rawOf(shape);
            TempDir dir;
            const std::string original = dir.file("original.qv5");
            {
                auto device = newFile(original, raw);
                for (unsigned seq = 0; seq < kOld; ++seq)
                    ASSERT_TRUE(device->setImageData(ZovTest::framePixels<ByteBuffer>(seq, frameBytes), seq));
                device->close();
            }
            const Bytes before = readFile(original);
            const unsigned first = update ? kOld : 0;
            int refusedRuns = 0;
            bool completed = false;
            for (rlim_t limit = update ? before.size() : 0; !completed; limit += 4096) {
                ASSERT_LT(limit, ZovTest::kMostFullDiskLimit) << "no run completed";
                SCOPED_TRACE("limit " + std::to_string(limit));
                const std::string path = dir.file("written.qv5");
                std::filesystem::remove(path);
                if (update)
                    writeFile(path, before);
                ChildProcess writer([&](const ChildProcess::Report& report) {
                    if (!kind.fallocate && !ZovTest::withoutFallocate())
                        return false;
                    FileSizeLimit full(limit);
                    Qv5FileDevice device(path);
                    if (!device.open(update ? kReadUpdate : kWriteUpdate, kBothOptions, nullptr))
                        return true;
                    report('o');
                    if (!update) {
                        try {
                            if (!device.setRawMetadata(raw))
                                return true;
                        } catch (const std::exception&) {
                            return true;
                        }
                        report('m');
                    }
                    for (unsigned seq = first; seq < first + kFrames; ++seq) {
                        const ByteBuffer frame = ZovTest::framePixels<ByteBuffer>(seq, frameBytes);
                        try {
                            if (storage == Storage::UncompressedRows ? writeRows(device, seq, frame, kWidth, kHeight)
                                                                      : device.setImageData(frame, seq))
                                report(char('0' + seq));
                        } catch (const std::exception&) {
                            // Refused: the next frame is tried all the same.
                        }
                    }
                    try {
                        device.close();
                        report('c');
                    } catch (const std::exception&) {
                    }
                    return true;
                });
                ASSERT_TRUE(writer.started());
                std::set<int> reported;
                for (int r = writer.next(); r >= 0; r = writer.next())
                    reported.insert(r);
                ASSERT_TRUE(writer.finished());
                std::set<unsigned> written;
                for (unsigned seq = first; seq < first + kFrames; ++seq)
                    if (reported.count('0' + int(seq)))
                        written.insert(seq);
                completed = written.size() == kFrames && reported.count('c');
                refusedRuns += completed ? 0 : 1;
                if (!update && !reported.count('m'))
                    continue; // no metadata stored: nothing was reported kept
                // The metadata and every frame reported written are there,
                // exact, and no other frame.
                Qv5FileDevice reader(path);
                int code = 1;
                ASSERT_TRUE(reader.open(Zov::IoDevice::Read, kBothOptions, &code)) << "code " << code;
                for (unsigned seq = 0; seq < kOld + kFrames; ++seq) {
                    const bool kept = (update && seq < kOld) || written.count(seq);
                    ASSERT_EQ(reader.chunkedDevice().hasChunk("ImageDataSeq|" + std::to_string(seq) + "!", nullptr),
                              kept)
                        << "frame " << seq;
                    if (kept) {
                        EXPECT_EQ(errorOf([&] {
                                      EXPECT_EQ(readFrame(reader, seq),
                                                ZovTest::framePixels<ByteBuffer>(seq, frameBytes));
                                  }),
                                  "no error")
                            << "frame " << seq;
                    }
                }
                if (::testing::Test::HasFailure())
                    return;
            }
            EXPECT_GE(refusedRuns, update ? 3 : 5);
        }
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
            newFile(path, rawOf(shape))->close();
            // Opened again, the writer holds no room ahead yet: it takes it
            // as it appends.
            auto device = std::make_unique<Qv5FileDevice>(path);
            ASSERT_TRUE(device->open(kReadUpdate, kBothOptions, nullptr));
            std::unique_ptr<Zov::IoImageDataDevice> frame;
            c.prepare(*device, frame);
            // The size as the byte device reports it: whatever earlier calls
            // wrote is in the file first.
            const long end = device->chunkedDevice().device()->size();
            ASSERT_EQ(end, long(std::filesystem::file_size(path)));
            const Bytes before = readFile(path);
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
            // Refused before a byte was written: the room the file's map
            // would need for it could not be had.
            EXPECT_EQ(readFile(path), before);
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
