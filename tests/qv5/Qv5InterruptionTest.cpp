// A Qv5 writer interrupted, and readers beside a writer, with real
// processes: a writer killed (SIGKILL) at many moments leaves a file that
// opens at the state it last stored, for readers
// and for a later update; a reader opening again and again while another
// process writes always gets a stored state, its frames exact, or the chunk
// map's code while the file has stored none.

#include "qv5/Qv5FileDevice.h"

#include "qv5/ChunkedDevice.h"
#include "io/IoFileDevice.h"

#include "qv5/Qv5Fixtures.h"
#include "qv5/Qv5RawFixtures.h"
#include "support/ChildProcess.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include <unistd.h>

namespace {

using namespace Qv5Test;
using Zov::ByteBuffer;
using Zov::Qv5FileDevice;
using ZovTest::ChildProcess;

// 8-bit rows of 100 bytes: a frame is 4000 bytes, one 4 KiB chunk.
constexpr unsigned kWidth = 100, kHeight = 40;
constexpr unsigned kSequences = 24;

ByteBuffer pixels(unsigned seq)
{
    return ZovTest::framePixels<ByteBuffer>(seq, size_t(kWidth) * kHeight);
}

json rawFor(Frames frames)
{
    FrameShape shape;
    shape.width = kWidth;
    shape.height = kHeight;
    shape.sequences = kSequences;
    shape.frames = frames;
    return rawOf(shape);
}

const char* nameOf(Frames frames)
{
    return frames == Frames::Compressed ? "compressed" : "uncompressed";
}

// A closed file holding frames 0 to count - 1.
void writeFrames(const std::string& path, Frames frames, unsigned count)
{
    auto device = newFile(path, rawFor(frames));
    for (unsigned seq = 0; seq < count; ++seq)
        ASSERT_TRUE(device->setImageData(pixels(seq), seq));
    device->close();
}

bool hasFrame(Qv5FileDevice& device, unsigned seq)
{
    return device.chunkedDevice().hasChunk("ImageDataSeq|" + std::to_string(seq) + "!", nullptr);
}

// The file opens for reading with code 0 and holds at least frames 0 to
// `kept` - 1; every frame it holds reads back exactly. Returns how many it
// holds.
unsigned expectStoredState(const std::string& path, unsigned kept)
{
    Qv5FileDevice reader(path);
    int code = 1;
    EXPECT_TRUE(reader.open(Zov::IoDevice::Read, kBothOptions, &code)) << "code " << code;
    if (code != 0)
        return 0;
    unsigned held = 0;
    for (unsigned seq = 0; seq < kSequences; ++seq) {
        if (!hasFrame(reader, seq)) {
            EXPECT_GE(seq, kept) << "frame " << seq << " is lost";
            continue;
        }
        ++held;
        EXPECT_EQ(readFrame(reader, seq), pixels(seq)) << "frame " << seq;
    }
    return held;
}

// A later update opens the file, sees what it held and adds a frame; the
// file then holds both.
void expectUpdatable(const std::string& path, unsigned kept)
{
    {
        Qv5FileDevice writer(path);
        int code = 1;
        ASSERT_TRUE(writer.open(kReadUpdate, kBothOptions, &code)) << "code " << code;
        for (unsigned seq = 0; seq < kept; ++seq)
            EXPECT_EQ(readFrame(writer, seq), pixels(seq)) << "frame " << seq << " seen by the update";
        ASSERT_TRUE(writer.setImageData(pixels(kSequences - 1), kSequences - 1));
        writer.close();
    }
    expectStoredState(path, kept);
    EXPECT_TRUE(hasFrame(*openForReading(path), kSequences - 1)) << "the update's frame";
}

// The moment a writer is killed: after `steps` reported steps, and then
// after `delayUs` more microseconds.
struct Moment
{
    int steps;
    int delayUs;
};

// A moment in each of the `stepCount` steps of a writer and before the
// first, each at a delay of its own (from a fixed seed, so a run repeats as
// far as timing lets it). Each moment costs a process: a few dozen of them
// cover every step.
std::vector<Moment> moments(int stepCount)
{
    std::mt19937 random(46);
    std::uniform_int_distribution<int> delay(0, 1500);
    std::vector<Moment> all;
    for (int step = 0; step <= stepCount; ++step)
        all.push_back({step, step == 0 ? 0 : delay(random)});
    return all;
}

// Kills the child at the moment (unless it ended first).
void killAt(ChildProcess& child, const Moment& moment)
{
    for (int i = 0; i < moment.steps; ++i)
        if (child.next() < 0)
            break;
    if (moment.delayUs > 0)
        ::usleep(useconds_t(moment.delayUs));
    child.kill();
}

TEST(Qv5Interruption, AnUpdateKilledAtAnyMomentLeavesTheFileAsLastStored)
{
    // Mended: the killed update's file never opened again (-200), although
    // its old map and frames were intact in it.
    constexpr unsigned kOld = 4, kAdded = 5;
    for (Frames frames : {Frames::Uncompressed, Frames::Compressed}) {
        SCOPED_TRACE(nameOf(frames));
        TempDir dir;
        const std::string original = dir.file("original.qv5");
        writeFrames(original, frames, kOld);
        const Bytes before = readFile(original);
        for (const Moment& moment : moments(int(kAdded) + 2)) {
            SCOPED_TRACE("killed after " + std::to_string(moment.steps) + " steps and " +
                         std::to_string(moment.delayUs) + " us");
            const std::string path = dir.file("update.qv5");
            writeFile(path, before);
            {
                ChildProcess child([&](const ChildProcess::Report& report) {
                    Qv5FileDevice device(path);
                    if (!device.open(kReadUpdate, kBothOptions, nullptr))
                        return false;
                    report('o');
                    for (unsigned seq = kOld; seq < kOld + kAdded; ++seq) {
                        device.setImageData(pixels(seq), seq);
                        report('f');
                    }
                    device.close();
                    report('c');
                    return true;
                });
                ASSERT_TRUE(child.started());
                killAt(child, moment);
            }
            const unsigned held = expectStoredState(path, kOld);
            EXPECT_TRUE(held == kOld || held == kOld + kAdded) << held << " frames: not a state the writer stored";
            expectUpdatable(path, kOld);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

TEST(Qv5Interruption, AWriterKilledAfterStoringItsMapKeepsEveryFrameUpToIt)
{
    // A long acquisition stores its map as it goes: killed afterwards, the
    // file keeps every frame stored up to the last store, new or updated.
    constexpr unsigned kBeforeStore = 5, kAfterStore = 4;
    struct Case
    {
        Frames frames;
        bool update; // a file of frames 0 and 1 opened for update, else a new file
    };
    for (const Case& c : {Case{Frames::Uncompressed, false}, Case{Frames::Compressed, true}}) {
        SCOPED_TRACE(std::string(nameOf(c.frames)) + (c.update ? ", update" : ", new file"));
        TempDir dir;
        const std::string original = dir.file("original.qv5");
        writeFrames(original, c.frames, 2);
        const Bytes before = readFile(original);
        for (const Moment& moment : moments(int(kAfterStore))) {
            SCOPED_TRACE("killed " + std::to_string(moment.steps) + " frames and " +
                         std::to_string(moment.delayUs) + " us after the store");
            const std::string path = dir.file("acquisition.qv5");
            std::filesystem::remove(path);
            if (c.update)
                writeFile(path, before);
            ChildProcess child([&](const ChildProcess::Report& report) {
                Qv5FileDevice device(path);
                if (!device.open(c.update ? kReadUpdate : kWriteUpdate, kBothOptions, nullptr))
                    return false;
                if (!c.update)
                    device.setRawMetadata(rawFor(c.frames));
                for (unsigned seq = c.update ? 2 : 0; seq < kBeforeStore; ++seq)
                    device.setImageData(pixels(seq), seq);
                if (!device.chunkedDevice().storeChunkMap())
                    return false;
                report('s');
                for (unsigned seq = kBeforeStore; seq < kBeforeStore + kAfterStore; ++seq) {
                    device.setImageData(pixels(seq), seq);
                    report('f');
                }
                // Waits to be killed: the map is stored at close.
                ::pause();
                return true;
            });
            ASSERT_TRUE(child.started());
            ASSERT_EQ(child.next(), 's');
            killAt(child, moment);
            EXPECT_EQ(expectStoredState(path, kBeforeStore), kBeforeStore);
            expectUpdatable(path, kBeforeStore);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// Opens the file beside its writer: code 0 with every frame it holds exact,
// or (only while the file has stored no map) the chunk map's code. Returns
// the code.
int openBesideTheWriter(const std::string& path)
{
    Qv5FileDevice reader(path);
    int code = 1;
    if (!reader.open(Zov::IoDevice::Read, kBothOptions, &code)) {
        EXPECT_NE(code, 0);
        return code;
    }
    EXPECT_EQ(code, 0);
    for (unsigned seq = 0; seq < kSequences; ++seq) {
        if (hasFrame(reader, seq)) {
            EXPECT_EQ(readFrame(reader, seq), pixels(seq)) << "frame " << seq;
        }
    }
    return code;
}

// A writer beside readers: frames `from` on, at a pace that leaves a reader
// time to open between them, the map stored (and 's' reported) before the
// frames storeBefore picks; then it closes and reports 'e'.
bool writePaced(Qv5FileDevice& device, unsigned from, bool (*storeBefore)(unsigned),
                const ChildProcess::Report& report)
{
    for (unsigned seq = from; seq < kSequences; ++seq) {
        if (storeBefore(seq)) {
            device.chunkedDevice().storeChunkMap();
            report('s');
        }
        device.setImageData(pixels(seq), seq);
        ::usleep(15000);
    }
    device.close();
    report('e');
    return true;
}

TEST(Qv5Interruption, AReaderBesideAnAppendingWriterOpensTheLastStoredState)
{
    // Mended: every reader that opened after the update's first append got
    // -200 until the writer closed.
    for (Frames frames : {Frames::Uncompressed, Frames::Compressed}) {
        SCOPED_TRACE(nameOf(frames));
        TempDir dir;
        const std::string path = dir.file("shared.qv5");
        writeFrames(path, frames, 4);
        ChildProcess writer([&](const ChildProcess::Report& report) {
            Qv5FileDevice device(path);
            if (!device.open(kReadUpdate, kBothOptions, nullptr))
                return false;
            report('o');
            return writePaced(device, 4, [](unsigned seq) { return seq % 8 == 1; }, report);
        });
        ASSERT_TRUE(writer.started());
        ASSERT_EQ(writer.next(), 'o');
        int opens = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (writer.next(0) != 'e' && std::chrono::steady_clock::now() < end) {
            ASSERT_EQ(openBesideTheWriter(path), 0) << "open " << opens;
            ++opens;
            if (::testing::Test::HasFailure())
                break;
        }
        EXPECT_TRUE(writer.finished());
        EXPECT_GE(opens, 3); // the writer paces itself to leave time for several
        EXPECT_EQ(expectStoredState(path, kSequences), kSequences);
    }
}

TEST(Qv5Interruption, AReaderBesideACreatingWriterGetsTheChunkMapCodeUntilAMapIsStored)
{
    // Mended: a file being created gave "invalid signature" (102): the
    // signature sat in the writer's stdio buffer.
    {
        const Frames frames = Frames::Uncompressed;
        TempDir dir;
        const std::string path = dir.file("new.qv5");
        ChildProcess writer([&](const ChildProcess::Report& report) {
            Qv5FileDevice device(path);
            if (!device.open(kWriteUpdate, kBothOptions, nullptr))
                return false;
            report('o');
            ::usleep(50000);
            device.setRawMetadata(rawFor(frames));
            return writePaced(device, 0, [](unsigned seq) { return seq == kSequences / 2; }, report);
        });
        ASSERT_TRUE(writer.started());
        ASSERT_EQ(writer.next(), 'o');
        bool stored = false;
        int refused = 0, opened = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int report = writer.next(0); report != 'e' && std::chrono::steady_clock::now() < end;
             report = writer.next(0)) {
            if (report == 's')
                stored = true;
            const int code = openBesideTheWriter(path);
            if (code == 0) {
                ++opened;
                continue;
            }
            ++refused;
            ASSERT_EQ(code, Qv5FileDevice::ChunkMapUnreadable) << "a file being created";
            ASSERT_FALSE(stored) << "refused after the writer stored its map";
            if (::testing::Test::HasFailure())
                break;
        }
        EXPECT_TRUE(writer.finished());
        // Both phases were met.
        EXPECT_GE(refused, 1);
        EXPECT_GE(opened, 1);
        EXPECT_EQ(expectStoredState(path, kSequences), kSequences);
    }
}

TEST(Qv5Interruption, AFileShorterThanASignatureIsBeingCreatedOnlyWhileAWriterHoldsIt)
{
    // Mended: in the instant between a file's creation and its signature
    // the file is empty, and a reader took it for no Qv5 file at all (102).
    // Whether a writer holds it tells the two apart; a whole block that is
    // no signature is no Qv5 file, held or not.
    const struct
    {
        const char* what;
        std::string content;
        bool held;
        int code;
    } rows[] = {
        {"empty, held", "", true, Qv5FileDevice::ChunkMapUnreadable},
        {"half a signature, held", std::string(50, 'x'), true, Qv5FileDevice::ChunkMapUnreadable},
        {"empty, not held", "", false, Qv5FileDevice::InvalidSignature},
        {"a block of text, held", std::string(4096, 'x'), true, Qv5FileDevice::InvalidSignature},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const std::string path = dir.file("new.qv5");
        Zov::IoFileDevice writer(path);
        ASSERT_TRUE(writer.open(Zov::IoDevice::Write));
        writer.writeData(row.content.data(), row.content.size());
        writer.flush();
        if (!row.held)
            writer.close();
        Qv5FileDevice reader(path);
        int code = 0;
        EXPECT_FALSE(reader.open(Zov::IoDevice::Read, kBothOptions, &code));
        EXPECT_EQ(code, row.code);
    }
}

} // namespace
