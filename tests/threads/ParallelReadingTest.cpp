// Reading one file from several threads, on every route: a device (or C
// handle) per thread reads every frame exactly, with metadata asked for
// beside the reads; calls that overlap on one shared device, its frame
// devices or one C handle either work or are refused with the device's
// message (-9 through the C interface), never anything else. Built into the
// ordinary test build (AddressSanitizer) and, by scripts/test, under
// ThreadSanitizer, which reports any race these runs make.

#include "ThreadFixtures.h"

#include "Qv5ReadSdk.h"
#include "jsonset/JsonFileDevice.h"
#include "metadata/IoImageFile.h"
#include "qv5/Qv5FileDevice.h"
#include "tif/TifFileDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace ThreadTest;
using Zov::IoDevice;
using Zov::IoImageDataDevice;
using Zov::IoImageFileDevice;

namespace {

constexpr unsigned kThreads = 8;
constexpr auto kOptions = IoImageFileDevice::OpenOptions(3);

const char* const kQv5Refusal =
    "Qv5FileDevice: another call is running on this device or one of its frame devices; use one device per thread";
const char* const kTiffRefusal =
    "TifFileDevice: another call is running on this device or one of its frame devices; use one device per thread";
const char* const kJsonRefusal = "JsonFileDevice: another call is running on this device; use one device per thread";
const char* const kJsonFrameRefusal =
    "JsonFileDevice::ImageData: another call is running on this frame device; use one frame device per thread";

enum class Route { Qv5Raw, Qv5Zlib, Qv5Mapped, Tiff, JsonSet, Facade };

struct RouteCase
{
    const char* name;
    Route route;
    const char* refusal;      // what a call that overlaps another on the shared device raises
    const char* frameRefusal; // what a read that overlaps another on one frame device raises
};

const RouteCase kRoutes[] = {
    {"Qv5Uncompressed", Route::Qv5Raw, kQv5Refusal, kQv5Refusal},
    {"Qv5Zlib6", Route::Qv5Zlib, kQv5Refusal, kQv5Refusal},
    {"Qv5Mapped", Route::Qv5Mapped, kQv5Refusal, kQv5Refusal},
    {"Tiff", Route::Tiff, kTiffRefusal, kTiffRefusal},
    {"JsonSet", Route::JsonSet, kJsonRefusal, kJsonFrameRefusal},
    {"Facade", Route::Facade, kQv5Refusal, kQv5Refusal},
};

std::string pathOf(Route route)
{
    const Files& files = Files::get();
    switch (route) {
    case Route::Qv5Zlib: return files.qv5Zlib();
    case Route::Tiff: return files.tiff();
    case Route::JsonSet: return files.jsonSet();
    default: return files.qv5Raw();
    }
}

IoImageDataDevice::OpenMode frameMode(Route route)
{
    return route == Route::Qv5Mapped ? IoImageDataDevice::Read | IoImageDataDevice::Map : IoImageDataDevice::Read;
}

// The file as the threads read it: a device, or the facade over one.
struct OpenFile
{
    std::unique_ptr<IoImageFileDevice> device;
    std::unique_ptr<Zov::IoImageFile> facade;
};

OpenFile openFile(Route route)
{
    OpenFile file;
    const std::string path = pathOf(route);
    int error = -1;
    bool opened = false;
    if (route == Route::Facade) {
        file.facade = std::make_unique<Zov::IoImageFile>(path);
        opened = file.facade->open(IoDevice::Read, kOptions, &error);
    } else {
        if (route == Route::Tiff)
            file.device = std::make_unique<Zov::TifFileDevice>(path);
        else if (route == Route::JsonSet)
            file.device = std::make_unique<Zov::JsonFileDevice>(path);
        else
            file.device = std::make_unique<Zov::Qv5FileDevice>(path);
        opened = file.device->open(IoDevice::Read, kOptions, &error);
    }
    if (!opened)
        throw std::runtime_error("cannot open " + path + ", error " + std::to_string(error));
    return file;
}

// What the metadata getters say about frame n, in one text.
std::string documentsText(const OpenFile& file, unsigned n)
{
    if (file.facade) {
        const json frame = file.facade->frameMetadata(n);
        return json(file.facade->attributes()).dump() + json(file.facade->metadata()).dump() + frame.dump();
    }
    IoImageFileDevice& d = *file.device;
    return d.attributes().dump() + d.metadata().dump() + d.frameMetadata(n, "").dump() + d.experiment().dump();
}

std::vector<unsigned> loopsOf(const OpenFile& file, unsigned n)
{
    return file.facade ? file.facade->loopIndexes(n) : file.device->loopIndexes(n);
}

std::unique_ptr<IoImageDataDevice> frameOf(const OpenFile& file, unsigned n)
{
    return file.facade ? file.facade->imageData(n) : file.device->imageData(n);
}

Bytes readFrame(IoImageDataDevice& frame, IoImageDataDevice::OpenMode mode)
{
    if (!frame.open(mode))
        throw std::runtime_error("the frame does not open");
    Bytes bytes(size_t(kLine) * kHeight);
    frame.packedImage(bytes.data(), kLine);
    frame.close();
    return bytes;
}

// Every frame's documents and loop indexes, read on one thread.
struct Reference
{
    std::vector<std::string> documents;
    std::vector<std::vector<unsigned>> loops;

    explicit Reference(Route route)
    {
        const OpenFile file = openFile(route);
        for (unsigned n = 0; n < kFrames; ++n) {
            documents.push_back(documentsText(file, n));
            loops.push_back(loopsOf(file, n));
        }
    }
};

// What the threads met: frames read exactly, calls refused as expected, and
// anything else.
struct Tally
{
    std::atomic<unsigned> exact{0};
    std::atomic<unsigned> refused{0};
    std::mutex mutex;
    std::vector<std::string> faults;

    void fault(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        faults.push_back(what);
    }
};

// Reads every frame once, from frame `first` on, asking for its documents
// and loop indexes first. A refusal (with `refusal` as its text) is counted;
// anything else that is not the file's content is a fault.
void readEveryFrame(const OpenFile& file, Route route, unsigned first, const Reference& reference,
                    const char* refusal, Tally& tally)
{
    for (unsigned k = 0; k < kFrames; ++k) {
        const unsigned n = (first + k) % kFrames;
        try {
            if (documentsText(file, n) != reference.documents[n])
                tally.fault("documents of frame " + std::to_string(n) + " differ");
            if (loopsOf(file, n) != reference.loops[n])
                tally.fault("loop indexes of frame " + std::to_string(n) + " differ");
            const std::unique_ptr<IoImageDataDevice> frame = frameOf(file, n);
            if (readFrame(*frame, frameMode(route)) != framePixels(n))
                tally.fault("pixels of frame " + std::to_string(n) + " differ");
            else
                ++tally.exact;
        } catch (const std::logic_error& e) {
            if (refusal && std::string(e.what()) == refusal)
                ++tally.refused;
            else
                tally.fault(e.what());
        } catch (const std::exception& e) {
            tally.fault(e.what());
        }
    }
}

// Runs body(t) on kThreads threads that start it together: each waits
// until all are there, so their calls overlap however slowly the threads
// are made.
template <typename Body>
void onThreads(Body body)
{
    std::atomic<unsigned> ready{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads)
                std::this_thread::yield();
            body(t);
        });
    for (std::thread& thread : threads)
        thread.join();
}

std::string faultsOf(Tally& tally)
{
    std::string text;
    for (size_t i = 0; i < tally.faults.size() && i < 5; ++i)
        text += tally.faults[i] + "\n";
    return text;
}

class ParallelReading : public testing::TestWithParam<RouteCase>
{
};

TEST_P(ParallelReading, ADevicePerThreadReadsEveryFrameExactly)
{
    const Route route = GetParam().route;
    const Reference reference(route);
    Tally tally;
    onThreads([&](unsigned t) {
        try {
            const OpenFile file = openFile(route);
            readEveryFrame(file, route, t * kFrames / kThreads, reference, nullptr, tally);
        } catch (const std::exception& e) {
            tally.fault(e.what());
        }
    });
    EXPECT_TRUE(tally.faults.empty()) << tally.faults.size() << " faults, the first:\n" << faultsOf(tally);
    EXPECT_EQ(tally.exact, kThreads * kFrames);
}

// Every thread reads through the one device, each with frame devices of its
// own, from a device whose documents are not built yet: every call either
// does its whole work or is refused before it touches anything. The rounds
// go on until calls have overlapped.
TEST_P(ParallelReading, CallsOverlappingOnOneDeviceWorkOrAreRefused)
{
    const Route route = GetParam().route;
    const Reference reference(route);
    Tally tally;
    unsigned rounds = 0;
    for (; rounds < 40 && tally.refused == 0 && tally.faults.empty(); ++rounds) {
        const OpenFile file = openFile(route);
        onThreads([&](unsigned t) { readEveryFrame(file, route, t * kFrames / kThreads, reference, GetParam().refusal, tally); });
    }
    EXPECT_TRUE(tally.faults.empty()) << tally.faults.size() << " faults, the first:\n" << faultsOf(tally);
    EXPECT_GT(tally.refused, 0u) << "no calls overlapped in " << rounds << " rounds";
    EXPECT_EQ(tally.exact + tally.refused, rounds * kThreads * kFrames);
}

// One open frame device read by every thread at once: a read works whole or
// is refused; the frame stays open and readable throughout.
TEST_P(ParallelReading, ReadsOverlappingOnOneFrameDeviceWorkOrAreRefused)
{
    const Route route = GetParam().route;
    const OpenFile file = openFile(route);
    const std::unique_ptr<IoImageDataDevice> frame = frameOf(file, 5);
    ASSERT_TRUE(frame->open(frameMode(route)));
    const Bytes expected = framePixels(5);
    Tally tally;
    for (unsigned round = 0; round < 40 && tally.refused == 0 && tally.faults.empty(); ++round)
        onThreads([&](unsigned) {
            for (unsigned k = 0; k < 16; ++k) {
                Bytes bytes(expected.size());
                try {
                    frame->packedImage(bytes.data(), kLine);
                    if (bytes != expected)
                        tally.fault("pixels differ");
                    else
                        ++tally.exact;
                } catch (const std::logic_error& e) {
                    if (std::string(e.what()) == GetParam().frameRefusal)
                        ++tally.refused;
                    else
                        tally.fault(e.what());
                } catch (const std::exception& e) {
                    tally.fault(e.what());
                }
            }
        });
    EXPECT_TRUE(tally.faults.empty()) << faultsOf(tally);
    EXPECT_GT(tally.refused, 0u);
    Bytes bytes(expected.size());
    frame->packedImage(bytes.data(), kLine);
    EXPECT_EQ(bytes, expected);
}

INSTANTIATE_TEST_SUITE_P(Routes, ParallelReading, testing::ValuesIn(kRoutes),
                         [](const testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

// --- the C interface ---------------------------------------------------------

struct CRoute
{
    const char* name;
    Route route;
};

const CRoute kCRoutes[] = {{"Qv5Uncompressed", Route::Qv5Raw}, {"Qv5Zlib6", Route::Qv5Zlib}, {"Tiff", Route::Tiff}};

class ParallelCReading : public testing::TestWithParam<CRoute>
{
};

std::string textOf(char* text)
{
    const std::string copy = text ? text : "";
    Zov_FileFreeString(text);
    return copy;
}

// Reads every frame once into the thread's own picture, with the documents
// asked for first. refusals: whether a -9 (or a null document) counts as a
// refused call on a shared handle rather than a fault.
void readEveryFrame(Zov_FileHandle handle, unsigned first, const std::string& attributes, bool refusals,
                    Tally& tally)
{
    Zov_Picture picture = {};
    for (unsigned k = 0; k < kFrames; ++k) {
        const unsigned n = (first + k) % kFrames;
        const std::string text = textOf(Zov_FileGetAttributes(handle));
        if (text != attributes && !(refusals && text.empty()))
            tally.fault("attributes differ");
        const int result = Zov_FileGetImageData(handle, n, &picture);
        if (result == -9 && refusals) {
            ++tally.refused;
            continue;
        }
        const Bytes expected = framePixels(n);
        if (result != 0 || picture.widthBytes != size_t(kLine) || picture.height != kHeight
            || std::memcmp(picture.imageData, expected.data(), expected.size()) != 0)
            tally.fault("frame " + std::to_string(n) + ": result " + std::to_string(result));
        else
            ++tally.exact;
    }
    Zov_DestroyPicture(&picture);
}

std::string attributesText(const std::string& path)
{
    Zov_FileHandle handle = Zov_FileOpenForReadUtf8(path.c_str());
    const std::string text = textOf(Zov_FileGetAttributes(handle));
    Zov_FileClose(handle);
    return text;
}

TEST_P(ParallelCReading, AHandlePerThreadReadsEveryFrameExactly)
{
    const std::string path = pathOf(GetParam().route);
    const std::string attributes = attributesText(path);
    Tally tally;
    onThreads([&](unsigned t) {
        Zov_FileHandle handle = Zov_FileOpenForReadUtf8(path.c_str());
        if (!handle) {
            tally.fault("cannot open");
            return;
        }
        readEveryFrame(handle, t * kFrames / kThreads, attributes, false, tally);
        Zov_FileClose(handle);
    });
    EXPECT_TRUE(tally.faults.empty()) << faultsOf(tally);
    EXPECT_EQ(tally.exact, kThreads * kFrames);
}

TEST_P(ParallelCReading, CallsOverlappingOnOneHandleWorkOrGiveMinus9)
{
    const std::string path = pathOf(GetParam().route);
    const std::string attributes = attributesText(path);
    Tally tally;
    unsigned rounds = 0;
    for (; rounds < 40 && tally.refused == 0 && tally.faults.empty(); ++rounds) {
        Zov_FileHandle handle = Zov_FileOpenForReadUtf8(path.c_str());
        ASSERT_NE(handle, nullptr);
        onThreads([&](unsigned t) { readEveryFrame(handle, t * kFrames / kThreads, attributes, true, tally); });
        Zov_FileClose(handle);
    }
    EXPECT_TRUE(tally.faults.empty()) << faultsOf(tally);
    EXPECT_GT(tally.refused, 0u);
    EXPECT_EQ(tally.exact + tally.refused, rounds * kThreads * kFrames);
}

INSTANTIATE_TEST_SUITE_P(Routes, ParallelCReading, testing::ValuesIn(kCRoutes),
                         [](const testing::TestParamInfo<CRoute>& info) { return info.param.name; });

} // namespace
