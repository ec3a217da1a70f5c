// Reads every frame of one file on several threads, the supported way: each
// thread opens the file itself (a Zov::IoImageFile of its own) and takes the
// next frame no thread has taken yet. Any number of devices may read one
// file at once; one device must not be used by two threads at a time (such
// a call is refused with std::logic_error). Then reads the file again on one
// thread and checks that both saw the same pixels.
//
//   zov_read_parallel FILE [THREADS]

#include "io/ByteBuffer.h"
#include "metadata/IoImageFile.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A frame's pixels, packed with rows padded to 4 bytes.
Zov::ByteBuffer readFrame(Zov::IoImageFile& file, unsigned seq)
{
    std::unique_ptr<Zov::IoImageDataDevice> frame = file.imageData(seq);
    frame->setPropertyInt(Zov::IoImageDataDevice::Strict, 1);
    if (!frame->open(Zov::IoImageDataDevice::Read))
        throw std::runtime_error("frame " + std::to_string(seq) + " does not open");
    const long line = frame->packedLineSize(4);
    Zov::ByteBuffer pixels(size_t(line) * size_t(frame->height()));
    frame->packedImage(pixels.data(), line);
    return pixels;
}

// FNV-1a over the frame's bytes.
uint64_t fingerprint(const Zov::ByteBuffer& pixels)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char byte : pixels)
        h = (h ^ byte) * 1099511628211ull;
    return h;
}

void openForReading(Zov::IoImageFile& file, const std::string& path)
{
    int code = 0;
    if (!file.open(Zov::IoDevice::Read, Zov::IoImageFileDevice::LoadChunkMap, &code))
        throw std::runtime_error("cannot open " + path + " (" + std::to_string(code) + ")");
}

// [thread-pool]
// Every frame's fingerprint, read on `threads` threads: each opens the file
// for itself and takes frames until none is left.
std::vector<uint64_t> readOnThreads(const std::string& path, unsigned frames, unsigned threads)
{
    std::vector<uint64_t> prints(frames);
    std::atomic<unsigned> next{0};
    std::mutex failure;
    std::exception_ptr error;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            try {
                Zov::IoImageFile file{path}; // this thread's own device
                openForReading(file, path);
                for (unsigned seq = next++; seq < frames; seq = next++)
                    prints[seq] = fingerprint(readFrame(file, seq));
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failure);
                error = std::current_exception();
            }
        });
    for (std::thread& thread : pool)
        thread.join();
    if (error)
        std::rethrow_exception(error);
    return prints;
}
// [thread-pool end]

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FILE [THREADS]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const unsigned threads = argc == 3 ? unsigned(std::atoi(argv[2])) : 4;
    try {
        Zov::IoImageFile file{path};
        openForReading(file, path);
        const unsigned frames = file.sequenceCount();
        const std::vector<uint64_t> parallel = readOnThreads(path, frames, threads == 0 ? 1 : threads);
        for (unsigned seq = 0; seq < frames; ++seq)
            if (fingerprint(readFrame(file, seq)) != parallel[seq]) {
                std::fprintf(stderr, "frame %u differs between the threads' read and one thread's\n", seq);
                return 1;
            }
        std::printf("%s: %u frames read on %u threads, the same as on one\n", path.c_str(), frames, threads);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
