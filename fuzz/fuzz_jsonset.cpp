// Fuzz target: a JSON file-set description. A set lives only in files, so
// each input is written as "set.json" into a folder of this process that also
// holds two small TIFF frames ("f0.tif", 16-bit, and "f1.tif", 8-bit) for
// frame names to reach; the description is then opened for reading and
// walked (every document, the loop-index table, a few frames' metadata and
// pixels). Hostile frame names may reach outside the folder: reading is all
// this target does, so nothing outside is changed.

#include "fuzz/ImageFileWalk.h"
#include "jsonset/JsonFileDevice.h"

#include <nlohmann/json.hpp>
#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

fs::path g_folder; // removed at exit

void removeFolder()
{
    std::error_code ignored;
    fs::remove_all(g_folder, ignored);
}

void writeTiff(const fs::path& path, uint32_t width, uint32_t height, uint16_t bits)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        std::abort();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(2));
    std::vector<unsigned char> row(size_t(width) * bits / 8);
    for (uint32_t y = 0; y < height; ++y) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<unsigned char>(i * 7 + y);
        if (TIFFWriteScanline(tiff, row.data(), y, 0) < 0)
            std::abort();
    }
    TIFFClose(tiff);
}

const fs::path& folder()
{
    if (g_folder.empty()) {
        std::string pattern = (fs::temp_directory_path() / "zov-fuzz-jsonset-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        g_folder = pattern;
        std::atexit(removeFolder);
        writeTiff(g_folder / "f0.tif", 8, 4, 16);
        writeTiff(g_folder / "f1.tif", 8, 4, 8);
    }
    return g_folder;
}

// Components a walked description may ask for. The device accepts up to
// 65536 and builds a channel for each in every metadata document it serves
// (linear work, but seconds per input under the sanitizers).
constexpr double kMaxComponents = 256;

// An upper bound of the loop-index table the description asks for: the
// product of every count it holds ("count", "sequenceCount" and the like),
// and no component count above kMaxComponents. The device caps both far
// above what a run should spend per input.
bool countsAreSmall(const nlohmann::json& node, std::uint64_t& product, int depth = 0)
{
    if (!node.is_structured() || depth > 300)
        return true;
    for (auto it = node.begin(); it != node.end(); ++it) {
        if (node.is_object() && it->is_number()) {
            const std::string& key = it.key();
            if (key.find("ount") != std::string::npos) {
                const double v = it->get<double>();
                if (key.find("omponent") != std::string::npos && v > kMaxComponents)
                    return false;
                const std::uint64_t factor = v > 0 && v < 4294967296.0 ? std::uint64_t(v) + 1 : 1;
                if (Zov::mulOverflows(product, factor, &product) || product > ZovFuzz::kMaxLoopTuples)
                    return false;
            }
        } else if (!countsAreSmall(*it, product, depth + 1)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path description = folder() / "set.json";
    {
        std::ofstream out(description, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        if (!out)
            std::abort();
    }
    // Read as the device reads a description: the first JSON text, whatever
    // follows it.
    bool small = true;
    try {
        std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
        nlohmann::json parsed;
        text >> parsed;
        std::uint64_t product = 1;
        small = countsAreSmall(parsed, product);
    } catch (const std::exception&) {
        // The device refuses it too.
    }

    Zov::JsonFileDevice device(description.string());
    try {
        if (!device.open(Zov::IoDevice::Read, Zov::IoImageFileDevice::OpenOptions(3), nullptr))
            return 0;
    } catch (const std::exception&) {
        return 0;
    }
    if (small) {
        ZovFuzz::walkImageFile(device, {"note"}, true);
    } else {
        ZovFuzz::attempt([&] { (void)device.attributes(); });
        ZovFuzz::attempt([&] { (void)device.textInfo(); });
    }
    ZovFuzz::attempt([&] { device.close(); });
    return 0;
}
