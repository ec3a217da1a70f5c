// The grid record split keeps in every tile.

#include "tiling/TileGridRecord_p.h"

#include "qv5/Qv5Format.h"
#include "tiling/MetadataCarryOver.h"
#include "tiling/TilingProgress_p.h"

#include <array>
#include <cstring>

namespace Zov {
namespace detail {

namespace {

// The tag, version and value count form the header that decode() compares exactly. Changing the
// payload's layout or the order of its values needs a new kVersion, or older tiles would be
// misread.
constexpr char kTag[8] = {'T', 'i', 'l', 'e', 'G', 'r', 'i', 'd'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kValues = 15;
constexpr size_t kHeader = sizeof kTag + 8;
// 16 header bytes plus 15 values of 8 bytes give 136.
constexpr size_t kBytes = kHeader + 8 * kValues;

// The five vectors in the order the payload holds them.
template <typename Record>
auto vectors(Record& r)
{
    // encode() and decode() both walk this array, so they cannot disagree on the order. decltype
    // makes the pointers const for a const record and writable otherwise.
    return std::array<decltype(&r.size), 5>{&r.size, &r.tiles, &r.overlap, &r.padding, &r.index};
}

std::string times(const Vector3d<long>& v)
{
    return decimal(v.x) + " x " + decimal(v.y) + " x " + decimal(v.z);
}

} // namespace

const std::string& TileGridRecord::chunkName()
{
    // Never deleted, so the returned reference stays valid even while other statics are destroyed
    // at exit.
    static const std::string* name = new std::string("CustomData|TileGrid!");
    return *name;
}

size_t TileGridRecord::encodedSize()
{
    return kBytes;
}

ByteBuffer TileGridRecord::encode() const
{
    ByteBuffer bytes(kBytes, 0);
    char* p = bytes.data();
    std::memcpy(p, kTag, sizeof kTag);
    Qv5Format::storeU32(p + 8, kVersion);
    Qv5Format::storeU32(p + 12, kValues);
    p += kHeader;
    // Each vector takes 24 bytes: size starts at byte 16, tiles at 40, and index ends at 136.
    for (const Vector3d<long>* v : vectors(*this))
        for (const long value : {v->x, v->y, v->z}) {
            Qv5Format::storeI64(p, value);
            p += 8;
        }
    return bytes;
}

bool TileGridRecord::decode(const ByteBuffer& bytes, TileGridRecord* record)
{
    // The size is compared first, since the tag and header reads after it rely on the bytes being
    // there.
    if (bytes.size() != kBytes || std::memcmp(bytes.data(), kTag, sizeof kTag) != 0 ||
        Qv5Format::loadU32(bytes.data() + 8) != kVersion || Qv5Format::loadU32(bytes.data() + 12) != kValues)
        return false;
    // Filled locally so that a rejected payload leaves *record untouched.
    TileGridRecord read;
    const char* p = bytes.data() + kHeader;
    for (Vector3d<long>* v : vectors(read))
        for (long* value : {&v->x, &v->y, &v->z}) {
            *value = long(Qv5Format::loadI64(p));
            if (*value < 0)
                return false;
            p += 8;
        }
    *record = read;
    return true;
}

bool TileGridRecord::sameGrid(const Vector3d<long>& otherTiles, const Vector3d<long>& otherOverlap,
                              const Vector3d<long>& otherPadding) const
{
    const long Vector3d<long>::*axes[] = {&Vector3d<long>::x, &Vector3d<long>::y, &Vector3d<long>::z};
    for (const auto axis : axes) {
        if (tiles.*axis != otherTiles.*axis)
            return false;
        // With 2 x 1 x 1 tiles, a different overlap along x fails, while one along y or z is
        // ignored.
        if (tiles.*axis > 1 && (overlap.*axis != otherOverlap.*axis || padding.*axis != otherPadding.*axis))
            return false;
    }
    return true;
}

std::string TileGridRecord::describeGrid(const Vector3d<long>& tiles, const Vector3d<long>& overlap,
                                         const Vector3d<long>& padding)
{
    return times(tiles) + " tiles, overlap " + times(overlap) + ", padding " + times(padding);
}

std::string TileGridRecord::describe() const
{
    return "tile (" + decimal(index.x) + ", " + decimal(index.y) + ", " + decimal(index.z) + ") of " +
           describeGrid(tiles, overlap, padding) + ", of a file of " + decimal(size.x) + " x " + decimal(size.y) +
           " pixels and " + decimal(size.z) + (size.z == 1 ? " plane" : " planes");
}

const std::vector<std::string>& uncarriedChunkNames()
{
    // Built once, on the first call, from a copy of the standard names, which stay unchanged
    // themselves.
    static const std::vector<std::string>* names = [] {
        auto* list = new std::vector<std::string>(standardChunkNames());
        list->push_back(TileGridRecord::chunkName());
        return list;
    }();
    return *names;
}

} // namespace detail
} // namespace Zov
