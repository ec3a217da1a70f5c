// Tile geometry shared by split and merge.

#include "tiling/TileGeometry.h"

#include "io/CheckedArithmetic.h"
#include "qv5/Qv5FileDevice.h"
#include "tiling/TilingFailure_p.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <sys/resource.h>

namespace Zov {

namespace detail {

long tileCount(const char* operation, const Vector3d<long>& tiles, const Vector3d<long>& overlap,
               const Vector3d<long>& padding)
{
    const std::string op(operation);
    for (const Vector3d<long>* v : {&tiles, &overlap, &padding})
        if (v->x < 0 || v->y < 0 || v->z < 0)
            throw std::invalid_argument(op + ": negative tile count, overlap or padding");
    long count = 0;
    if (mulOverflows(tiles.x, tiles.y, &count) || mulOverflows(count, tiles.z, &count))
        throw std::invalid_argument(op + ": too many tiles");
    return count;
}

long maxOpenTiles()
{
    constexpr long kMost = 256;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kMost;
    const long quarter = long(std::min<rlim_t>(limit.rlim_cur / 4, rlim_t(kMost)));
    return std::max(4L, quarter);
}

} // namespace detail

namespace {

void appendDecimal(std::string& text, long value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, result.ptr);
}

} // namespace

long tileSize(long size, long tiles)
{
    if (tiles < 1)
        return 0;
    // Single precision on purpose: split and merge must agree to the bit,
    // and this is the rule tile files have always been cut by.
    const float share = std::ceil(float(size) / float(tiles));
    // size / tiles lies within the range of size, so only a long beyond
    // what a float holds exactly could push it out; clamp rather than
    // convert an out-of-range float (undefined).
    if (!(share < 9.2e18f))
        return std::numeric_limits<long>::max();
    if (!(share > -9.2e18f))
        return std::numeric_limits<long>::min();
    return long(share);
}

void tileCore(const Vector3d<long>& size, const Vector3d<long>& overlap, const Vector3d<long>& padding,
              const Vector3d<long>& tileSize, const Vector3d<long>& index, Vector3d<long>& offset,
              Vector3d<long>& extent)
{
    Vector3d<long> start, end, padded, coreStart, coreEnd;
    dstParameters(size, overlap, padding, tileSize, index, start, end, padded);
    dstParameters(size, overlap, Vector3d<long>{0, 0, 0}, tileSize, index, coreStart, coreEnd, extent);
    // The padding only widens the range on both sides, so the core starts
    // at or after the tile: the offset is its leading padding.
    offset = coreStart.interaction(start, saturatingSub<long>);
}

int experimentLoopPosition(const nlohmann::json& experiment, const std::string& type)
{
    if (experiment.is_null())
        return 0;
    if (!experiment.is_array())
        (void)experiment.at(0); // the JSON library's type error for a non-array
    const size_t count = experiment.size();
    for (size_t i = 0; i < count && i < size_t(std::numeric_limits<int>::max()); ++i) {
        const nlohmann::json& loop = experiment[i];
        // value() raises the type error for an element that is not an object.
        if (loop.value("type", std::string()) == type)
            return int(i);
    }
    return -1;
}

long zStackCount(const nlohmann::json& experiment, int position)
{
    if (position < 0)
        return 0;
    const nlohmann::json& count = experiment.at(size_t(position)).at("count");
    if (count.is_number_float()) {
        // The documents hold integer counts; a float one is a damaged file.
        const double c = count.get<double>();
        if (!(c >= 0.0 && c < 9.2e18))
            throw std::runtime_error("Z-stack count out of range");
        return long(c);
    }
    return count.get<long>();
}

Vector3d<long> fileSize(Qv5FileDevice& device, int* zPosition, const std::string& who)
{
    const nlohmann::json attributes = device.attributes();
    const nlohmann::json experiment = device.experiment();
    // Its null experiment must not reach the Z-stack count, which would
    // raise the JSON library's own text.
    if (experiment.is_null())
        throw detail::Named<std::out_of_range>(who + " has no loops at all, so no Z-stack loop");
    const int z = experimentLoopPosition(experiment, "ZStackLoop");
    if (zPosition)
        *zPosition = z;
    return Vector3d<long>{attributes.at("widthPx").get<long>(), attributes.at("heightPx").get<long>(),
                          zStackCount(experiment, z)};
}

std::string partialFileName(const std::string& prefix, Vector3d<long> index, bool createDirectory)
{
    if (createDirectory) {
        const std::filesystem::path directory = std::filesystem::path(prefix).parent_path();
        // An empty directory part is the current directory, which exists.
        if (!directory.empty()) {
            std::error_code error;
            const std::filesystem::file_status status = std::filesystem::status(directory, error);
            if (status.type() == std::filesystem::file_type::not_found ||
                status.type() == std::filesystem::file_type::none) {
                std::error_code createError;
                std::filesystem::create_directories(directory, createError);
                if (createError)
                    throw std::filesystem::filesystem_error("cannot create directories", directory, createError);
            }
        }
    }
    std::string name = prefix;
    name += 'x';
    appendDecimal(name, index.x);
    name += "_y";
    appendDecimal(name, index.y);
    name += "_z";
    appendDecimal(name, index.z);
    name += ".qv5";
    return name;
}

long lineSize(long width, long bits, long components, long alignment)
{
    if (width < 0 || bits < 0 || components < 0)
        throw std::invalid_argument("lineSize: negative row size");
    long totalBits = 0;
    if (mulOverflows(width, bits, &totalBits) ||
        mulOverflows(totalBits, components, &totalBits) ||
        addOverflows(totalBits, 7L, &totalBits))
        throw std::runtime_error("lineSize: row size overflows");
    const long bytes = totalBits / 8;
    long rounded = 0;
    if (alignment > 1 && addOverflows(bytes, alignment - 1, &rounded))
        throw std::runtime_error("lineSize: row size overflows");
    return align(bytes, alignment);
}

std::vector<std::vector<unsigned>> selectLoopIndexes(const std::vector<std::vector<unsigned>>& all, int z,
                                                     long from, long to)
{
    std::vector<std::vector<unsigned>> selected;
    for (const std::vector<unsigned>& tuple : all) {
        if (z < 0 || size_t(z) >= tuple.size())
            throw std::out_of_range("selectLoopIndexes: the frames have no Z-stack loop index");
        const long plane = long(tuple[size_t(z)]);
        if (plane >= from && plane < to)
            selected.push_back(tuple);
    }
    return selected;
}

} // namespace Zov
