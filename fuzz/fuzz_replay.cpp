// Replays fuzz inputs without libFuzzer, so that every fuzz target runs in
// the ordinary test build: each corpus file, then a fixed number of
// deterministic mutations of it, goes through LLVMFuzzerTestOneInput.
//
// Usage: fuzz_replay_<target> <corpus file or folder>... [-runs=N]
// N mutations per corpus file (default 64). The mutations are seeded by the
// file's position and the run number alone, so a failure replays exactly.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Rng
{
    std::uint64_t s;
    std::uint64_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    std::size_t below(std::size_t n) { return n ? std::size_t(next() % n) : 0; }
};

// Values that sit on the edges the readers check: sizes, counts, tags.
constexpr std::uint64_t kEdges[] = {0, 1, 2, 7, 8, 11, 0x7F, 0x80, 0xFF, 0xFFFF, 0x10000, 0x7FFFFFFF,
                                    0x80000000, 0xFFFFFFFF, 0x7FFFFFFFFFFFFFFF, ~std::uint64_t(0)};

Bytes mutate(const Bytes& in, Rng& rng)
{
    Bytes b = in;
    const int steps = 1 + int(rng.below(4));
    for (int i = 0; i < steps; ++i) {
        switch (rng.below(6)) {
        case 0: // flip a bit
            if (!b.empty())
                b[rng.below(b.size())] ^= std::uint8_t(1u << rng.below(8));
            break;
        case 1: { // an edge value, 1, 2, 4 or 8 bytes wide, little-endian
            const std::size_t width = std::size_t(1) << rng.below(4);
            if (b.size() < width)
                break;
            const std::size_t at = rng.below(b.size() - width + 1);
            const std::uint64_t v = kEdges[rng.below(std::size(kEdges))];
            for (std::size_t k = 0; k < width; ++k)
                b[at + k] = std::uint8_t(v >> (8 * k));
            break;
        }
        case 2: // cut the tail
            b.resize(rng.below(b.size() + 1));
            break;
        case 3: { // drop a run of bytes
            if (b.empty())
                break;
            const std::size_t at = rng.below(b.size());
            const std::size_t n = 1 + rng.below(std::min<std::size_t>(16, b.size() - at));
            b.erase(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n));
            break;
        }
        case 4: { // copy a run over another place
            if (b.size() < 2)
                break;
            const std::size_t n = 1 + rng.below(std::min<std::size_t>(32, b.size() / 2));
            const std::size_t from = rng.below(b.size() - n + 1), to = rng.below(b.size() - n + 1);
            std::memmove(b.data() + to, b.data() + from, n);
            break;
        }
        default: // insert a random byte
            b.insert(b.begin() + std::ptrdiff_t(rng.below(b.size() + 1)), std::uint8_t(rng.next()));
            break;
        }
    }
    return b;
}

Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv)
{
    long runs = 64;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-runs=", 0) == 0) {
            runs = std::strtol(arg.c_str() + 6, nullptr, 10);
        } else if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        } else {
            files.emplace_back(arg);
        }
    }
    // Directory order differs between file systems; the seeds must not.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "fuzz replay: no corpus files\n");
        return 1;
    }
    for (std::size_t f = 0; f < files.size(); ++f) {
        const Bytes input = readFile(files[f]);
        LLVMFuzzerTestOneInput(input.data(), input.size());
        Rng rng{0x9E3779B97F4A7C15ull * (f + 1)};
        for (long r = 0; r < runs; ++r) {
            const Bytes m = mutate(input, rng);
            LLVMFuzzerTestOneInput(m.data(), m.size());
        }
    }
    std::printf("fuzz replay: %zu corpus files, %ld mutations each\n", files.size(), runs);
    return 0;
}
