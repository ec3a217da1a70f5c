// The C read interface: a thin layer over the file devices of libzovfile.
// Nothing may unwind into C, so every entry point catches everything and
// answers with its failure value.

#include "Qv5ReadSdk.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "io/CheckedArithmetic.h"
#include "io/FrameGeometry.h"
#include "io/HugePageAllocator_p.h"
#include "io/IoImageDataDevice.h"
#include "io/IoImageFileDevice.h"
#include "jsonset/ImageFileDeviceChoice_p.h"

namespace {

using json = nlohmann::json;

Zov::IoImageFileDevice* device(Zov_FileHandle handle)
{
    return reinterpret_cast<Zov::IoImageFileDevice*>(handle);
}

// Bytes per component by (bits + 7) / 8; more than 64 bits give 0, as the
// image-data devices answer.
constexpr std::size_t kBytesPerComponent[9] = {0, 1, 2, 4, 4, 8, 8, 8, 8};

// Row size rounded up to `alignment`; false when it does not fit in 64 bits.
bool calcWidthBytes(unsigned width, unsigned bits, unsigned components, unsigned alignment, std::size_t& out)
{
    const unsigned index = (bits + 7u) / 8u;
    const std::size_t b = index < 9 ? kBytesPerComponent[index] : 0;
    std::size_t n = 0;
    if (Zov::mulOverflows(static_cast<std::size_t>(width), b, &n)
        || Zov::mulOverflows(n, static_cast<std::size_t>(components), &n))
        return false;
    if (alignment < 1)
        alignment = 1;
    std::size_t padded = 0;
    if (Zov::addOverflows(n, static_cast<std::size_t>(alignment - 1), &padded))
        return false;
    out = padded / alignment * alignment;
    return true;
}

// A frame's rows in a picture (packed, 4-byte aligned) and what the record
// says of them, all from one validated geometry: a frame of thousands read
// in a row should not check the same numbers again per field.
struct PictureLayout
{
    std::size_t line = 0;     // widthBytes
    std::size_t bytes = 0;    // line * height
    std::size_t rowBytes = 0; // the packed row's own bytes, before its padding
    long planes = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned bits = 0;        // significant bits per component
    unsigned components = 0;  // components of a packed pixel: every plane's
};

// False when the frame's size overflows or its numbers do not fit the
// record's 32-bit fields; std::runtime_error for an invalid geometry.
bool pictureLayout(const Zov::IoImageDataDevice& frame, PictureLayout* layout)
{
    const Zov::FrameGeometry g = Zov::FrameGeometry::of(frame);
    const std::size_t line = static_cast<std::size_t>(g.packedLineSize(4));
    std::size_t bytes = 0;
    if (Zov::mulOverflows(line, static_cast<std::size_t>(g.height), &bytes))
        return false;
    if (static_cast<unsigned long>(g.width) > UINT_MAX || static_cast<unsigned long>(g.height) > UINT_MAX
        || static_cast<unsigned long>(g.channels) > UINT_MAX)
        return false; // the record's 32-bit fields could not describe the frame
    layout->line = line;
    layout->bytes = bytes;
    layout->rowBytes = static_cast<std::size_t>(g.packedRowBytes);
    layout->planes = g.planes;
    layout->width = static_cast<unsigned>(g.width);
    layout->height = static_cast<unsigned>(g.height);
    layout->bits = static_cast<unsigned>(g.bitsUsed);
    layout->components = static_cast<unsigned>(g.channels);
    return true;
}

// The bytes between a packed row's end and widthBytes, which no frame
// device writes: zeroed, so a picture never shows what its buffer held.
// After the rows, not before: a frame that fails to decode leaves a large
// picture's pages untouched.
void zeroRowPadding(const PictureLayout& layout, void* data)
{
    if (layout.rowBytes >= layout.line)
        return;
    auto* row = static_cast<unsigned char*>(data) + layout.rowBytes;
    for (unsigned y = 0; y < layout.height; ++y, row += layout.line)
        std::memset(row, 0, layout.line - layout.rowBytes);
}

template <class Path>
Zov_FileHandle openForRead(const Path& name)
{
    std::unique_ptr<Zov::IoImageFileDevice> dev = Zov::chooseImageFileDevice(name, Zov::FileSets::Refused);
    if (!dev)
        throw std::runtime_error("unrecognized file format");
    int code = 0;
    const auto options = static_cast<Zov::IoImageFileDevice::OpenOptions>(
        Zov::IoImageFileDevice::LoadChunkMap | Zov::IoImageFileDevice::StoreChunkMap);
    if (!dev->open(Zov::IoDevice::Read, options, &code))
        return nullptr;
    return reinterpret_cast<Zov_FileHandle>(dev.release());
}

// Runs an entry point's body; any exception becomes the entry point's failure
// value, because nothing may unwind into the C caller.
template <class Body>
auto guarded(decltype(std::declval<Body&>()()) failure, Body&& body) noexcept -> decltype(body())
{
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

// The document as text: two-space indent, UTF-8 kept, invalid UTF-8 refused.
char* documentText(const json& doc)
{
    const std::string text = doc.dump(2, ' ', false, json::error_handler_t::strict);
    char* out = new char[text.size() + 1];
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

} // namespace

extern "C" {

Zov_FileHandle Zov_FileOpenForRead(const wchar_t* path)
{
    return guarded(nullptr, [&]() -> Zov_FileHandle {
        if (!path)
            return nullptr;
        return openForRead(std::wstring(path));
    });
}

Zov_FileHandle Zov_FileOpenForReadUtf8(const char* path)
{
    return guarded(nullptr, [&]() -> Zov_FileHandle {
        if (!path)
            return nullptr;
        return openForRead(std::string(path));
    });
}

void Zov_FileClose(Zov_FileHandle handle)
{
    // Destructors never raise: a device that fails to finish its file on
    // destruction swallows the error itself.
    delete device(handle);
}

size_t Zov_FileGetCoordSize(Zov_FileHandle handle)
{
    return guarded(0, [&]() -> size_t {
        if (!handle)
            return 0;
        return device(handle)->loopIndexes(0).size();
    });
}

unsigned int Zov_FileGetCoordInfo(Zov_FileHandle handle, unsigned int coord, char* type, size_t maxTypeSize)
{
    return guarded(0, [&]() -> unsigned int {
        if (!handle)
            return 0;
        const json exp = device(handle)->experiment();
        const std::string base = "/" + std::to_string(coord);
        if (type) {
            try {
                const std::string text = exp.at(json::json_pointer(base + "/type")).get<std::string>();
                std::strncpy(type, text.c_str(), maxTypeSize);
            } catch (const std::exception&) {
                // No such loop or no type text: the buffer stays as it was.
            }
        }
        try {
            return exp.at(json::json_pointer(base + "/count")).get<unsigned int>();
        } catch (const std::exception&) {
            return 0;
        }
    });
}

unsigned int Zov_FileGetSeqCount(Zov_FileHandle handle)
{
    return guarded(0, [&]() -> unsigned int {
        return handle ? device(handle)->sequenceCount() : 0;
    });
}

bool Zov_FileGetSeqIndexFromCoords(Zov_FileHandle handle, const unsigned int* coords, size_t coordCount,
                                   unsigned int* seqIndex)
{
    return guarded(false, [&]() -> bool {
        if (!handle || (!coords && coordCount != 0))
            return false;
        const std::vector<unsigned> tuple(coords, coords + coordCount);
        unsigned index = 0;
        if (!device(handle)->sequenceIndex(tuple, &index))
            return false;
        if (seqIndex)
            *seqIndex = index;
        return true;
    });
}

size_t Zov_FileGetCoordsFromSeqIndex(Zov_FileHandle handle, unsigned int seqIndex, unsigned int* coords,
                                     size_t maxCount)
{
    return guarded(0, [&]() -> size_t {
        if (!handle || seqIndex >= device(handle)->sequenceCount())
            return 0;
        const std::vector<unsigned> v = device(handle)->loopIndexes(seqIndex);
        if (!coords)
            return v.size();
        const std::size_t n = v.size() < maxCount ? v.size() : maxCount;
        std::copy(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n), coords);
        return n;
    });
}

char* Zov_FileGetAttributes(Zov_FileHandle handle)
{
    return guarded(nullptr, [&]() -> char* {
        if (!handle)
            return nullptr;
        const json doc = device(handle)->attributes();
        return doc.is_object() ? documentText(doc) : nullptr;
    });
}

char* Zov_FileGetMetadata(Zov_FileHandle handle)
{
    return guarded(nullptr, [&]() -> char* {
        if (!handle)
            return nullptr;
        const json doc = device(handle)->metadata();
        return doc.is_object() ? documentText(doc) : nullptr;
    });
}

char* Zov_FileGetFrameMetadata(Zov_FileHandle handle, unsigned int seqIndex)
{
    return guarded(nullptr, [&]() -> char* {
        if (!handle || seqIndex >= device(handle)->sequenceCount())
            return nullptr;
        const json doc = device(handle)->frameMetadata(seqIndex, "");
        return doc.is_object() ? documentText(doc) : nullptr;
    });
}

char* Zov_FileGetTextinfo(Zov_FileHandle handle)
{
    return guarded(nullptr, [&]() -> char* {
        if (!handle)
            return nullptr;
        const json doc = device(handle)->textInfo();
        return doc.is_object() ? documentText(doc) : nullptr;
    });
}

char* Zov_FileGetExperiment(Zov_FileHandle handle)
{
    return guarded(nullptr, [&]() -> char* {
        if (!handle)
            return nullptr;
        const json doc = device(handle)->experiment();
        return doc.is_array() ? documentText(doc) : nullptr;
    });
}

int Zov_FileGetImageData(Zov_FileHandle handle, unsigned int seqIndex, Zov_Picture* picture)
{
    if (!handle || !picture)
        return -4;
    return guarded(-9, [&]() -> int {
        Zov::IoImageFileDevice* dev = device(handle);
        if (seqIndex >= dev->sequenceCount())
            return -9;
        std::unique_ptr<Zov::IoImageDataDevice> frame = dev->imageData(seqIndex);
        if (!frame)
            return -9;
        // A success here promises the file's pixels: a strip or tile that
        // does not decode must fail the call, not come back as zeros.
        frame->setPropertyInt(Zov::IoImageDataDevice::Strict, 1);
        const bool empty = !picture->imageData && picture->imageSize == 0;
        // A frame that knows its geometry before it opens (one plane, so its
        // packed rows are its plane's) reads its rows straight into the
        // picture's buffer with the open, chosen first; a format may bring
        // them in the same read that checks its stored frame. A buffer
        // allocated here joins the picture only once the frame has opened,
        // as it would have been allocated after the open.
        PictureLayout layout;
        bool laidOut = false;
        try {
            laidOut = pictureLayout(*frame, &layout) && layout.planes == 1;
        } catch (const std::exception&) {
            // Its geometry is known once it is open.
        }
        std::unique_ptr<void, void (*)(void*)> early(nullptr, std::free);
        void* target = nullptr;
        if (laidOut) {
            if (empty && layout.bytes != 0)
                early.reset(target = Zov::detail::allocateFreeable(layout.bytes));
            else if (!empty && picture->imageSize >= layout.bytes)
                target = picture->imageData;
        }
        // Rows are filled at the stored size per component, which can be
        // larger than the significant bits suggest (8 bits kept in 16): the
        // buffer and widthBytes follow the stored size. Once the frame is
        // open the record gets its buffer and describes the frame, also when
        // its rows then fail to read.
        const auto describe = [&]() -> bool {
            if (!laidOut && !pictureLayout(*frame, &layout))
                return false;
            if (empty) {
                picture->imageSize = layout.bytes;
                picture->imageData = early                 ? early.release()
                                     : layout.bytes ? Zov::detail::allocateFreeable(layout.bytes)
                                                    : nullptr;
            }
            if (!picture->imageData || picture->imageSize < layout.bytes)
                return false;
            // A record reused for a smaller frame keeps its buffer and its
            // size, but must describe the rows written into it, not an
            // earlier frame.
            picture->width = layout.width;
            picture->height = layout.height;
            picture->bitsPerComponent = layout.bits;
            picture->components = layout.components;
            picture->widthBytes = layout.line;
            return true;
        };
        if (target) {
            bool opened = false;
            try {
                opened = frame->openReadingPlane(target, static_cast<long>(layout.line));
            } catch (...) {
                if (frame->openMode() != 0)
                    describe();
                throw;
            }
            if (!opened || !describe())
                return -9;
        } else {
            if (!frame->open(Zov::IoImageDataDevice::Read) || !describe())
                return -9;
            frame->packedImage(picture->imageData, static_cast<long>(layout.line));
        }
        // The rows' padding, which frame devices need not write: zero.
        zeroRowPadding(layout, picture->imageData);
        return 0;
    });
}

void Zov_FileFreeString(char* text)
{
    delete[] text;
}

size_t Zov_InitPicture(Zov_Picture* picture, unsigned int width, unsigned int height,
                       unsigned int bitsPerComponent, unsigned int components)
{
    if (!picture)
        return 0;
    picture->width = width;
    picture->height = height;
    picture->bitsPerComponent = bitsPerComponent;
    picture->components = components;
    std::size_t line = 0, size = 0;
    if (!calcWidthBytes(width, bitsPerComponent, components, 4, line)
        || Zov::mulOverflows(line, static_cast<std::size_t>(height), &size)) {
        picture->widthBytes = 0;
        picture->imageSize = 0;
        picture->imageData = nullptr;
        return 0;
    }
    picture->widthBytes = line;
    picture->imageSize = size;
    // Large pictures on huge pages (one fault per 2 MiB instead of per 4 KiB
    // when the buffer is first filled), still released with free().
    picture->imageData = Zov::detail::allocateFreeable(size);
    return picture->imageData ? size : 0;
}

void Zov_DestroyPicture(Zov_Picture* picture)
{
    if (!picture)
        return;
    std::free(picture->imageData);
    // Leave the record empty, so a second destroy or a new fetch is safe.
    picture->imageData = nullptr;
    picture->imageSize = 0;
    picture->widthBytes = 0;
}

} // extern "C"
