// frame writing of the Qv5 file device's implementation object.
//
// Every operation works through a frame device of its own: obtained from the
// file device, opened, fed through its plane and rectangle operations and
// closed explicitly, because closing is when a compressed frame is deflated
// and stored, and a failure there must reach the caller (destruction would
// swallow it). Buffers are checked against what the frame device will copy
// before the frame is opened, so a refused call leaves the file as it was.

#include "io/CheckedArithmetic.h"
#include "qv5/Qv5FileDeviceImpl.h"

#include "io/FrameGeometry.h"
#include "qv5/AddSamples_p.h"
#include "qv5/Qv5Format.h"
#include "qv5/Qv5ImageData.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Zov {

namespace {

constexpr char kMsgDataTooShort[] = "Qv5FileDevice: the data does not hold every row of the frame";
constexpr char kMsgRectTooLarge[] = "Qv5FileDevice: rectangle row size overflows";
constexpr char kMsgNoRows[] = "Qv5FileDevice::setImageData: no rows";

// rect.width * B * C with overflow checked; what a row of the caller's data holds.
long rectRowBytes(const FrameGeometry& geometry, int64_t rectWidth)
{
    long bytes = 0;
    if (mulOverflows(long(rectWidth), geometry.pixelBytes, &bytes))
        throw std::invalid_argument(kMsgRectTooLarge);
    return bytes;
}

// Names the frame, its geometry and both sizes, so the caller sees which
// buffer is wrong and by how much.
std::string frameSizeMessage(unsigned int sequenceIndex, const FrameGeometry& geometry, size_t given)
{
    return "Qv5FileDevice::setImageData: frame " + std::to_string(sequenceIndex) + " is "
        + std::to_string(geometry.width) + " x " + std::to_string(geometry.height) + " pixels, "
        + std::to_string(geometry.planeBytes) + " bytes (" + std::to_string(geometry.height) + " rows of "
        + std::to_string(geometry.planeLineSize) + " bytes), but the data holds " + std::to_string(given)
        + " bytes; nothing was written";
}

bool chunkExists(const Qv5FileDevice::ChunkedDevice& container, const std::string& chunkName)
{
    return container.hasChunk(chunkName, nullptr);
}

// Opens a frame the file holds for a write that keeps its pixels (around a
// rectangle, or as the other term of a sum), reading it strictly: a frame
// that does not read whole (a stream that inflates short) is refused rather
// than stored back with its missing rows turned into zeros, after which it
// would read as whole.
void openToMerge(Qv5FileDevice::ImageData& frame)
{
    frame.setPropertyInt(IoImageDataDevice::Strict, 1);
    frame.open(IoImageDataDevice::Read | IoImageDataDevice::Write);
}

// Moves the rows into the open frame through `write`, then closes it, which
// stores a compressed frame. On a failure the frame is abandoned instead of
// left to its destructor, whose close would try again what just failed (the
// store of the plane) or reserve a frame of zeros for rows that never
// arrived: once the call has raised, nothing of it reaches the file.
template <typename Write>
void writeAndClose(Qv5FileDevice::ImageData& frame, Write write)
{
    try {
        frame.setCurrentPlane(0);
        write();
        frame.close();
    } catch (...) {
        frame.abandon();
        throw;
    }
}

} // namespace

void Qv5FileDevice::Impl::expectFramesAfter(const FrameShape& shape, unsigned int sequenceIndex, size_t nameLength)
{
    if (shape.sequences <= 0 || int64_t(sequenceIndex) + 1 >= int64_t(shape.sequences))
        return;
    FrameGeometry geometry;
    try {
        geometry = FrameGeometry::validate(shape.width, shape.height, shape.bitsUsed, shape.bitsStored,
                                           shape.components, 1, Qv5Format::kRowAlignment);
    } catch (const std::runtime_error&) {
        return; // the frame's own open refuses it
    }
    uint64_t chunkSize = 0;
    long bytes = 0;
    if (!Qv5Format::namePadding(nameLength, uint64_t(geometry.planeBytes) + Qv5Format::kFramePrefixSize, nullptr,
                                &chunkSize)
        || mulOverflows(long(shape.sequences) - long(sequenceIndex) - 1, long(std::min<uint64_t>(chunkSize, LONG_MAX)),
                        &bytes))
        bytes = LONG_MAX;
    chunks.expectAppends(bytes);
}

bool Qv5FileDevice::Impl::setImageData(const ByteBuffer& data, unsigned int sequenceIndex)
{
    return storeFrame(data.data(), data.size(), sequenceIndex);
}

bool Qv5FileDevice::Impl::storeFrame(const char* rows, size_t bytes, unsigned int sequenceIndex)
{
    checkFramesWritable(sequenceIndex, "setImageData");
    std::unique_ptr<ImageData> frame = frameDevice(sequenceIndex);
    if (!frame)
        return false;
    const FrameGeometry geometry = FrameGeometry::of(*frame);
    // A buffer of another size than the frame is a caller's mistake that
    // would otherwise be stored as a frame (a longer one silently cut): it is
    // refused before anything is written.
    if (bytes != size_t(geometry.planeBytes))
        throw std::invalid_argument(frameSizeMessage(sequenceIndex, geometry, bytes));
    if (!rows && bytes != 0)
        throw std::invalid_argument(kMsgNoRows);
    frame->open(IoImageDataDevice::Write);
    writeAndClose(*frame, [&] { frame->writeCurrentPlane(rows, geometry.planeLineSize); });
    return true;
}

bool Qv5FileDevice::Impl::setImageDataRect(const ByteBuffer& data, unsigned int sequenceIndex, const Rectangle& rect)
{
    checkFramesWritable(sequenceIndex, "setImageDataRect");
    std::unique_ptr<ImageData> frame = frameDevice(sequenceIndex);
    if (!frame)
        return false;
    const FrameGeometry geometry = FrameGeometry::of(*frame);
    // The caller's rows are padded to the line alignment; only the
    // rectangle's own bytes of each reach the frame.
    const long stride = checkedAlign(rectRowBytes(geometry, rect.width), frame->lineAlignment(), "line size");
    return writeFrameRect(*frame, data, rect, stride);
}

bool Qv5FileDevice::Impl::writeFrameRect(ImageData& frame, const ByteBuffer& data, const Rectangle& rect, long stride)
{
    if (data.size() < frame.callerBytes(rect, stride))
        throw std::invalid_argument(kMsgDataTooShort);
    // An existing frame is read as well: a compressed one would otherwise
    // start from a zero plane and lose every pixel outside the rectangle. A
    // container that cannot read makes the open raise instead.
    const bool exists = chunkExists(container, frame.chunkName());
    if (exists)
        openToMerge(frame);
    else
        frame.open(IoImageDataDevice::Write);
    try {
        writeAndClose(frame, [&] { frame.writeCurrentPlaneRect(data.data(), stride, rect); });
    } catch (...) {
        // A new uncompressed frame's chunk is reserved before its rows are
        // written in place: rows that did not reach the file would read back
        // as zeros, so the reservation leaves the map and the file has no
        // such frame, as before the call.
        if (!exists)
            container.removeChunkFromMap(frame.chunkName());
        throw;
    }
    return true;
}

bool Qv5FileDevice::Impl::addImageData(const ByteBuffer& data, unsigned int sequenceIndex)
{
    checkFramesWritable(sequenceIndex, "addImageData");
    if (!chunkExists(container, Qv5Format::frameChunkName(sequenceIndex)))
        return setImageData(data, sequenceIndex);
    std::unique_ptr<ImageData> frame = frameDevice(sequenceIndex);
    if (!frame)
        return false;
    const FrameGeometry geometry = FrameGeometry::of(*frame);
    const long line = geometry.packedLineSize(frame->lineAlignment());
    const size_t size = size_t(geometry.planeBytes);
    if (data.size() != size)
        return false;
    openToMerge(*frame);
    ByteBuffer sum(size, 0);
    if (size != 0)
        frame->packedImage(sum.data(), line);
    addSamples(data.data(), sum.data(), frame->bitsPerComponentStored(), frame->dataFormat(), line,
               geometry.height);
    writeAndClose(*frame, [&] { frame->writeCurrentPlane(sum.data(), line); });
    return true;
}

bool Qv5FileDevice::Impl::addImageDataRect(const ByteBuffer& data, unsigned int sequenceIndex, const Rectangle& rect)
{
    checkFramesWritable(sequenceIndex, "addImageDataRect");
    std::unique_ptr<ImageData> frame = frameDevice(sequenceIndex);
    if (!frame)
        return false;
    const FrameGeometry geometry = FrameGeometry::of(*frame);
    // The sum is read into a buffer of exactly the rectangle: it must lie
    // inside the frame, or the frame would copy rows the buffer lacks. Such a
    // rectangle is refused like data of the wrong size, with false: merging
    // tiles into a file whose size lacks a missing tile's share then keeps
    // the frames it has instead of failing half-way.
    if (rect.x < 0 || rect.y < 0 || rect.width < 1 || rect.height < 1 || rect.x >= geometry.width
        || rect.y >= geometry.height || rect.width > geometry.width - rect.x
        || rect.height > geometry.height - rect.y)
        return false;
    // Rows without pad bytes, both for a frame that exists and one that does not.
    const long line = rectRowBytes(geometry, rect.width);
    const size_t size = size_t(line) * size_t(rect.height); // inside the frame: cannot overflow
    if (data.size() != size)
        return false;
    if (!chunkExists(container, frame->chunkName()))
        return writeFrameRect(*frame, data, rect, line);

    openToMerge(*frame);
    ByteBuffer sum(size, 0);
    frame->packedImageRect(sum.data(), line, rect);
    addSamples(data.data(), sum.data(), frame->bitsPerComponentStored(), frame->dataFormat(), line,
               long(rect.height));
    writeAndClose(*frame, [&] { frame->writeCurrentPlaneRect(sum.data(), line, rect); });
    return true;
}

} // namespace Zov
