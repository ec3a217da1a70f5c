#include "qv5/ChunkedDevice.h"

#include "io/ByteDeviceRefusal_p.h"
#include "io/CheckedArithmetic.h"
#include "io/IoFileDevice.h"
#include "metadata/JsonBridge.h"
#include "qv5/ChunkedDeviceImpl.h"

#include "io/Pieces_p.h"
#include "qv5/Qv5Format.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace Zov {

using namespace Qv5Format;
using Container = Qv5FileDevice::ChunkedDevice;
using ContainerImpl = Qv5FileDevice::ChunkedDevice::Impl;

namespace {

constexpr int kModeWrite = IoDevice::Write;
constexpr int kModeAppend = IoDevice::Append;
constexpr int kModeUpdate = IoDevice::Update;

constexpr int kOptionLoadChunkMap = 0x1;
constexpr int kOptionStoreChunkMap = 0x2;

constexpr int kCodeOk = 0;
constexpr int kCodeOlderFormat = 100;
constexpr int kCodeInvalidSignature = 102;
constexpr int kCodeSignatureWriteFailed = 103;
constexpr int kCodeVersionTextTooLong = -1;
constexpr int kCodeChunkMapUnreadable = -200;

// Zeros enough for the padding to the next chunk position.
constexpr char kZeros[kChunkAlignment] = {};

bool isSpace(char c)
{
    // The C locale's white space; the version text is parsed without locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void appendBytes(ByteBuffer& out, const void* p, size_t n)
{
    const char* c = static_cast<const char*>(p);
    out.insert(out.end(), c, c + n);
}

void appendI64(ByteBuffer& out, int64_t v)
{
    char b[8];
    storeI64(b, v);
    appendBytes(out, b, 8);
}

} // namespace

// ---------------------------------------------------------------------------
// Impl: helpers
// ---------------------------------------------------------------------------

ContainerImpl::Impl(std::unique_ptr<IoDevice> dev, bool mappingsFollowGrowth)
    : device(std::move(dev)), mappingsSurviveGrowth(mappingsFollowGrowth)
{
}

ContainerImpl::~Impl()
{
    closeQuietly();
}

void ContainerImpl::requireOpen() const
{
    if (mode() == 0)
        throw std::logic_error("device is not open");
}

void ContainerImpl::requireReadable() const
{
    if (!readable())
        throw std::logic_error("device is not readible");
}

void ContainerImpl::requireWritable() const
{
    if (!writable())
        throw std::logic_error("device is not writable");
}

namespace {

// n of a frame chunk's name "ImageDataSeq|<n>!" with n in plain decimal (no
// sign, no leading zero) below 2^32; -1 for any other name.
long frameNumber(const char* name, size_t size)
{
    constexpr size_t prefixLength = sizeof kFrameChunkPrefix - 1;
    if (size < prefixLength + 2 || size > prefixLength + 11 || name[size - 1] != '!'
        || std::memcmp(name, kFrameChunkPrefix, prefixLength) != 0)
        return -1;
    const char* first = name + prefixLength;
    const char* last = name + size - 1;
    if (*first == '0' && last - first > 1)
        return -1;
    unsigned long n = 0;
    const auto res = std::from_chars(first, last, n);
    if (res.ec != std::errc() || res.ptr != last || n > UINT32_MAX)
        return -1;
    return long(n);
}

} // namespace

ContainerImpl::SLxChunkMapItem* ContainerImpl::findItem(const std::string& name)
{
    if (!frameSlots.empty()) {
        const long n = frameNumber(name.data(), name.size());
        if (n >= 0 && size_t(n) < frameSlots.size() && frameSlots[size_t(n)].present)
            return &frameSlots[size_t(n)].item;
    }
    const auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
}

void ContainerImpl::mergeFrameSlots()
{
    if (!frameSlots.empty()) {
        for (size_t n = 0; n < frameSlots.size(); ++n) {
            if (!frameSlots[n].present)
                continue;
            // n < 2^32: only such names get a slot.
            map.emplace(JsonMetadata::chunkName(kFrameChunkPrefix, unsigned(n)), frameSlots[n].item);
        }
    }
    std::vector<FrameSlot>().swap(frameSlots);
}

void ContainerImpl::clearMap()
{
    map.clear();
    std::vector<FrameSlot>().swap(frameSlots);
}

void ContainerImpl::seekTo(long position)
{
    if ((mode() & kModeUpdate) != 0 || device->pos() != position)
        device->seek(position, IoDevice::Begin);
}

bool ContainerImpl::readChunkHeader(long position, ChunkHeader* header)
{
    // A position from a map entry may be anything the file says: one before
    // the file's start is no header, like one past its end. (The map's own
    // position is sought by loadChunkMap first, so a negative one still makes
    // the byte device's seek raise out of open.)
    if (position < 0)
        return false;
    seekTo(position);
    unsigned char raw[kChunkHeaderSize];
    if (device->readData(raw, sizeof raw) != sizeof raw)
        return false;
    return checkChunkHeader(position, raw, header);
}

bool ContainerImpl::checkChunkHeader(long position, const unsigned char* raw, ChunkHeader* header)
{
    header->magic = loadU32(raw);
    header->nameLength = loadU32(raw + 4);
    header->dataLength = loadU64(raw + 8);
    if (header->magic != kChunkMagic || header->nameLength == 0)
        return false;
    // The lengths drive allocations and reads: the whole chunk must lie in
    // the bytes actually present, or the header is no valid header.
    if (header->dataLength > uint64_t(LONG_MAX))
        return false;
    uint64_t end = 0;
    if (addOverflows(uint64_t(position), uint64_t(kChunkHeaderSize) + header->nameLength, &end)
        || addOverflows(end, header->dataLength, &end))
        return false;
    const long size = deviceSize(); // leaves the position behind the header
    return size >= 0 && end <= uint64_t(size);
}

bool ContainerImpl::namesChunk(const ChunkHeader& header, const char* area, size_t available, const std::string& name)
{
    // The name is the area up to its first zero byte, the whole area when
    // it holds none.
    const size_t n = name.size();
    if (header.nameLength < n)
        return false;
    const bool ended = header.nameLength > n; // a zero byte must follow the name inside the area
    return available >= n + (ended ? 1 : 0) && std::memcmp(area, name.data(), n) == 0 && (!ended || area[n] == '\0');
}

long ContainerImpl::deviceSize()
{
    if (writable())
        return device->size();
    if (readOnlySize < 0)
        readOnlySize = device->size();
    return readOnlySize;
}

size_t ContainerImpl::readAt(long position, void* dst, size_t n)
{
    return device->readAt(position, dst, n);
}

size_t ContainerImpl::readAt(long position, const iovec* pieces, int count)
{
    return device->readPiecesAt(position, pieces, count);
}

bool ContainerImpl::positioned() const
{
    return (mode() & kModeAppend) == 0;
}

size_t ContainerImpl::writeAt(long position, const void* src, size_t n)
{
    const iovec piece{const_cast<void*>(src), n};
    return writeAt(position, &piece, 1);
}

size_t ContainerImpl::writeAt(long position, const iovec* pieces, int count)
{
    if (!positioned()) {
        // An append stream writes at its end whatever the position.
        writeEnd = -1;
        seekTo(position);
        size_t written = 0;
        for (int i = 0; i < count; ++i) {
            const size_t put = device->writeData(pieces[i].iov_base, pieces[i].iov_len);
            written += put;
            if (put != pieces[i].iov_len)
                break;
        }
        return written;
    }
    size_t written = 0;
    try {
        written = device->writePiecesAt(position, pieces, count);
    } catch (...) {
        // Part of the bytes may have landed past the end: it is measured
        // again, so nothing appended later lands inside them.
        writeEnd = -1;
        throw;
    }
    if (writeEnd >= 0)
        writeEnd = std::max(writeEnd, position + long(written));
    return written;
}

bool ContainerImpl::readChunkName(uint32_t nameLength, std::string* name)
{
    std::string area(nameLength, '\0');
    if (device->readData(area.data(), area.size()) != area.size())
        return false;
    area.resize(::strnlen(area.data(), area.size()));
    *name = std::move(area);
    return true;
}

bool ContainerImpl::locateChunkData(const std::string& name, bool raiseWhenAbsent, long* offset, uint64_t* length)
{
    requireOpen();
    const SLxChunkMapItem* item = findItem(name);
    if (!item) {
        if (raiseWhenAbsent)
            throw std::runtime_error("no such chunk");
        return false;
    }
    const long position = long(item->position);
    // The header and the name behind it with the zero byte that ends it:
    // on the stack for every name this system writes.
    const size_t wanted = kChunkHeaderSize + name.size() + 1;
    unsigned char local[kChunkHeaderSize + 64];
    ByteBuffer large;
    unsigned char* raw = local;
    if (wanted > sizeof local) {
        large.resize(wanted);
        raw = reinterpret_cast<unsigned char*>(large.data());
    }
    const size_t got = position < 0 ? 0 : readAt(position, raw, wanted);
    ChunkHeader header;
    if (got < kChunkHeaderSize || !checkChunkHeader(position, raw, &header)
        || !namesChunk(header, reinterpret_cast<const char*>(raw) + kChunkHeaderSize, got - kChunkHeaderSize, name))
        throw std::runtime_error("error reading chunk header");
    *offset = position + long(kChunkHeaderSize) + long(header.nameLength);
    *length = header.dataLength;
    return true;
}

std::string ContainerImpl::versionText() const
{
    // Integers format the same in every locale, so "Ver3.0" never depends on it.
    return "Ver" + std::to_string(version[0]) + "." + std::to_string(version[1]);
}

int ContainerImpl::writeVersion()
{
    const std::string text = versionText();
    if (text.size() > kMaxVersionTextLength)
        return kCodeVersionTextTooLong;
    unsigned char block[kSignatureChunkSize] = {};
    storeU32(block, kChunkMagic);
    storeU32(block + 4, uint32_t(kSignatureNameLength));
    storeU64(block + 8, kSignatureDataLength);
    std::memcpy(block + kChunkHeaderSize, kSignatureChunkName, kSignatureNameLength);
    std::memcpy(block + kChunkHeaderSize + kSignatureNameLength, text.data(), text.size());
    return device->writeData(block, sizeof block) == sizeof block ? kCodeOk : kCodeSignatureWriteFailed;
}

int ContainerImpl::readVersion()
{
    unsigned char block[kSignatureChunkSize];
    const size_t got = device->readData(block, sizeof block);
    if (got < sizeof block || loadU32(block) != kChunkMagic) {
        const bool jpeg2000 = got >= sizeof kJpeg2000Start && std::memcmp(block, kJpeg2000Start, sizeof kJpeg2000Start) == 0;
        return jpeg2000 ? kCodeOlderFormat : kCodeInvalidSignature;
    }
    if (loadU32(block + 4) != kSignatureNameLength || loadU64(block + 8) != kSignatureDataLength
        || std::memcmp(block + kChunkHeaderSize, kSignatureChunkName, kSignatureNameLength) != 0)
        return kCodeInvalidSignature;
    const char* text = reinterpret_cast<const char*>(block) + kChunkHeaderSize + kSignatureNameLength;
    parseVersionText(std::string(text, ::strnlen(text, kSignatureDataLength)));
    return version[0] < 1 ? kCodeInvalidSignature : kCodeOk;
}

void ContainerImpl::parseVersionText(const std::string& text)
{
    // The text reads like a stream: three characters of any value, an
    // integer, one character, an integer, white space skipped before each.
    // A number without digits becomes 0 and ends the parse; a text that ends
    // before a number leaves that number and the ones after it as they were.
    // An out-of-range number saturates (as a stream does) and ends the parse.
    size_t i = 0;
    const size_t n = text.size();
    auto skipSpace = [&] {
        while (i < n && isSpace(text[i]))
            ++i;
    };
    auto readInt = [&](int* out) -> bool {
        skipSpace();
        if (i >= n)
            return false;
        bool negative = false;
        if (text[i] == '+' || text[i] == '-')
            negative = text[i++] == '-';
        long long value = 0;
        bool digits = false, overflow = false;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            digits = true;
            if (!overflow) {
                value = value * 10 + (text[i] - '0');
                if (value > (long long)INT_MAX + 1)
                    overflow = true;
            }
            ++i;
        }
        if (!digits) {
            *out = 0;
            return false;
        }
        if (negative)
            value = -value;
        if (overflow || value > INT_MAX || value < INT_MIN) {
            *out = negative ? INT_MIN : INT_MAX;
            return false;
        }
        *out = int(value);
        return true;
    };
    for (int c = 0; c < 3; ++c) {
        skipSpace();
        if (i >= n)
            return;
        ++i;
    }
    if (!readInt(&version[0]))
        return;
    skipSpace();
    if (i >= n)
        return;
    ++i;
    readInt(&version[1]);
}

size_t ContainerImpl::parseChunkMap(const char* data, size_t size, bool last, size_t mapSize, MapParse& state)
{
    // Entries: name through its "!", i64 position, i64 length. Parsing ends at
    // the map signature, when fewer than 16 bytes follow a name, or at the end
    // of the data (a name cut off there is dropped). A name seen twice keeps
    // its first entry. Entries stand in descending order, so the last inserted
    // entry is the right hint for the next one. Unless this is the last part
    // of the map, an entry that runs past `size` is left for the next part:
    // the bytes parsed are returned.
    static const std::string signature(kChunkMapName, kChunkMapNameLength);
    // Frame slots for a container that cannot write, up to a number the
    // map's size can justify (a frame entry takes at least 31 bytes).
    const bool slots = !writable();
    const size_t slotLimit = slots ? 2 * (mapSize / 31) + 1024 : 0;
    size_t p = 0;
    while (p < size) {
        const void* bang = std::memchr(data + p, '!', size - p);
        if (!bang)
            break;
        const size_t nameEnd = size_t(static_cast<const char*>(bang) - data) + 1;
        const size_t nameLength = nameEnd - p;
        if (nameLength == signature.size() && std::memcmp(data + p, signature.data(), nameLength) == 0) {
            state.ended = true;
            return p;
        }
        if (size - nameEnd < 16)
            break;
        SLxChunkMapItem item;
        item.position = loadI64(data + nameEnd);
        item.dataLength = loadI64(data + nameEnd + 8);
        if (item.dataLength == item.position)
            item.dataLength = -1;
        const long n = slots ? frameNumber(data + p, nameLength) : -1;
        if (n >= 0 && size_t(n) < slotLimit) {
            if (frameSlots.capacity() == 0)
                // As many entries as the map can hold: frames numbered from 0
                // never make it grow.
                frameSlots.reserve(mapSize / 31 + 1);
            if (frameSlots.size() <= size_t(n))
                frameSlots.resize(size_t(n) + 1);
            FrameSlot& slot = frameSlots[size_t(n)];
            if (!slot.present) {
                slot.item = item;
                slot.present = true;
            }
        } else {
            state.hint = map.emplace_hint(state.hint, std::string(data + p, nameLength), item);
        }
        p = nameEnd + 16;
    }
    if (last)
        state.ended = true;
    return p;
}

bool ContainerImpl::writeZeros(size_t n)
{
    while (n > 0) {
        const size_t step = std::min(n, sizeof kZeros);
        if (device->writeData(kZeros, step) != step)
            return false;
        n -= step;
    }
    return true;
}

void ContainerImpl::closeDevice() noexcept
{
    if (!device)
        return;
    try {
        device->close();
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------
// Impl: open and close
// ---------------------------------------------------------------------------

bool ContainerImpl::open(IoDevice::OpenMode openMode, int openOptions, int* error)
{
    // Every refusal stores its code: a caller's code left at 0 would read as
    // success.
    const auto refuse = [error](int code) {
        if (error)
            *error = code;
        return false;
    };
    if (!device)
        return refuse(IoImageFileDevice::FileNotOpened);
    // Append | Update ("a+") sends every write to the end of the file, so a
    // reservation's last byte and in-place frame writes would land in the
    // wrong place: refused like a mode the byte device does not accept.
    if (int(openMode) == (kModeAppend | kModeUpdate))
        return refuse(IoImageFileDevice::FileNotOpened);
    const bool truncating = (int(openMode) & kModeWrite) != 0;
    // A truncating open empties the file: refuse what would fail before the
    // byte device is opened, so a refused open leaves the file untouched.
    if (truncating && versionText().size() > kMaxVersionTextLength)
        return refuse(kCodeVersionTextTooLong);
    if (!device->open(openMode))
        return refuse(byteDeviceRefusal(*device));
    // Taken only now: a second open of an open container raises in the
    // byte device's open above, and its options must not replace those of
    // the opening that stands (a map lost at close).
    options = openOptions;
    readOnlySize = -1;
    writeEnd = -1;

    int code = kCodeOk;
    try {
        if (truncating) {
            // A new file: whatever an earlier opening left in the map points
            // at nothing now.
            clearMap();
            chunkMapOk = true;
            mapChanged = true; // a new file gets its map at close, even an empty one
            mapStoredAtEnd = -1;
            code = writeVersion();
        } else {
            code = readVersion();
        }
        if (code == kCodeOk && !truncating && (openOptions & kOptionLoadChunkMap) != 0 && !loadChunkMap())
            code = kCodeChunkMapUnreadable;
    } catch (...) {
        closeDevice(); // nothing was written; the exception passes out of open
        throw;
    }
    if (code != kCodeOk) {
        closeDevice();
        return refuse(code);
    }
    if (!truncating && writable()) {
        // Whatever map is held now is the one close compares against: an
        // update that changes nothing appends nothing.
        mapChanged = false;
        mapStoredAtEnd = device->size();
    }
    if (error)
        *error = kCodeOk;
    return true;
}

bool ContainerImpl::mapNeedsStore()
{
    return mapChanged || device->size() != mapStoredAtEnd;
}

void ContainerImpl::close()
{
    if (!device)
        return;
    const bool wrote = writable();
    std::exception_ptr failure;
    if (wrote && (options & kOptionStoreChunkMap) != 0) {
        try {
            if (mapNeedsStore() && !storeChunkMap())
                throw std::runtime_error("Could not write all data");
        } catch (...) {
            chunkMapOk = false;
            failure = std::current_exception();
            rollBackToStoredMap();
        }
    }
    // The byte device is released whatever happened, so the container ends
    // closed and a later close or the destructor cannot append a second map.
    closeDevice();
    if (wrote) {
        if (const int error = device->closeError()) {
            chunkMapOk = false;
            if (!failure)
                failure = std::make_exception_ptr(
                    std::system_error(error, std::generic_category(), "Qv5 container close"));
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void ContainerImpl::rollBackToStoredMap() noexcept
{
    // Cutting a file never needs space, so this works on a full disk too.
    if (mapStoredAtEnd < 0)
        return;
    writeEnd = -1;
    device->truncateTo(mapStoredAtEnd);
}

void ContainerImpl::closeQuietly() noexcept
{
    try {
        close();
    } catch (...) {
        // A destructor must not raise; isChunkMapOk keeps the failure.
    }
}

// ---------------------------------------------------------------------------
// Impl: the chunk map
// ---------------------------------------------------------------------------

bool ContainerImpl::loadChunkMap()
{
    clearMap();
    if (!device) {
        chunkMapOk = false;
        throw std::logic_error("device is not readible");
    }
    if ((mode() & kModeWrite) != 0) {
        chunkMapOk = false; // a truncated file: nothing to load
        return true;
    }
    chunkMapOk = false;
    requireReadable();

    const long size = device->size();
    if (size < long(kChunkMapTrailerSize))
        return false;
    device->seek(size - long(kChunkMapTrailerSize), IoDevice::Begin);
    unsigned char trailer[kChunkMapTrailerSize];
    if (device->readData(trailer, sizeof trailer) != sizeof trailer
        || std::memcmp(trailer, kChunkMapName, kChunkMapNameLength) != 0)
        return false;
    const long mapPosition = long(loadI64(trailer + kChunkMapNameLength));

    // A negative map position raises the byte device's seek error here.
    seekTo(mapPosition);
    ChunkHeader header;
    if (!readChunkHeader(mapPosition, &header))
        return false;
    std::string name;
    if (!readChunkName(header.nameLength, &name) || name.empty())
        return false;
    if (header.dataLength == 0)
        return false;
    // The map is read through a window that is reused, not into a buffer of
    // its own size: the map of a file of thousands of frames would cost more
    // in fresh pages than in reading. An entry cut by the window's end is
    // read again at the start of the next; a name longer than the window
    // widens it.
    const size_t mapSize = size_t(header.dataLength); // bounded by the file's size
    constexpr size_t kWindow = size_t(32) << 10;
    ByteBuffer window(std::min(mapSize, kWindow));
    MapParse state{map.end()};
    size_t done = 0; // map bytes parsed
    size_t held = 0; // bytes at the window's start not parsed yet
    // A short or raised read leaves no part of the map behind.
    try {
        while (!state.ended) {
            if (held == window.size())
                window.resize(std::min(mapSize - done, 2 * window.size()));
            const size_t want = std::min(window.size() - held, mapSize - done - held);
            if (device->readData(window.data() + held, want) != want) {
                clearMap();
                return false;
            }
            const size_t have = held + want;
            const bool last = done + have == mapSize;
            const size_t parsed = parseChunkMap(window.data(), have, last, mapSize, state);
            done += parsed;
            held = have - parsed;
            std::memmove(window.data(), window.data() + parsed, held);
        }
    } catch (...) {
        clearMap();
        throw;
    }
    chunkMapOk = true;
    return true;
}

bool ContainerImpl::storeChunkMap()
{
    chunkMapOk = false;
    requireWritable();
    long end = 0;
    const long mapPosition = chunkPlace(&end);

    mergeFrameSlots();
    size_t entriesLength = 0;
    for (const auto& entry : map)
        entriesLength += entry.first.size() + 16;
    const size_t base = entriesLength + 148;
    const size_t zeros = size_t(alignToChunk(long(base))) - base;

    ByteBuffer data;
    data.reserve(entriesLength + 2 * kChunkMapTrailerSize + zeros);
    for (auto it = map.rbegin(); it != map.rend(); ++it) {
        appendBytes(data, it->first.data(), it->first.size());
        appendI64(data, it->second.position);
        appendI64(data, it->second.dataLength < 0 ? -1 : it->second.dataLength);
    }
    appendBytes(data, kChunkMapName, kChunkMapNameLength);
    appendI64(data, mapPosition);
    data.insert(data.end(), zeros, '\0');
    appendBytes(data, kChunkMapName, kChunkMapNameLength);
    appendI64(data, mapPosition);

    const iovec part{data.data(), data.size()};
    const size_t written = writeChunk(mapPosition, kChunkMapName, &part, 1, size_t(mapPosition - end), 0);
    if (written != data.size())
        return false;
    // Written through a stream (an append stream), the map sits in stdio's
    // buffer until it is flushed; the size flushes it, so a failure there
    // counts as a failed store rather than vanishing in fclose.
    mapStoredAtEnd = device->size();
    chunkMapOk = true;
    mapChanged = false;
    return true;
}

// ---------------------------------------------------------------------------
// Impl: chunks by position
// ---------------------------------------------------------------------------

long ContainerImpl::chunkPlace(long* end)
{
    requireWritable();
    if (positioned()) {
        // The end as this container's own writes left it, measured once:
        // no seek and no size asked per chunk.
        if (writeEnd < 0)
            writeEnd = device->size();
        *end = writeEnd;
        return alignToChunk(writeEnd);
    }
    device->seek(0, IoDevice::End);
    *end = device->pos();
    return alignToChunk(*end);
}

long ContainerImpl::newChunk()
{
    long end = 0;
    const long aligned = chunkPlace(&end);
    if (aligned == end)
        return aligned;
    const size_t gap = size_t(aligned - end);
    if (positioned() ? writeAt(end, kZeros, gap) != gap : !writeZeros(gap))
        throw std::runtime_error("Could not write all data");
    return aligned;
}

size_t ContainerImpl::writeChunk(long position, const std::string& name, const void* data, size_t size)
{
    const iovec part{const_cast<void*>(data), size};
    return writeChunk(position, name, data ? &part : nullptr, data ? 1 : 0, 0, size);
}

size_t ContainerImpl::writeChunk(long position, const std::string& name, const iovec* parts, int count, size_t gap,
                                 size_t size)
{
    if (count > 0)
        size = pieces::totalLength(parts, count);
    if (size == 0)
        throw std::invalid_argument("size is zero");
    requireWritable();
    if (position % kChunkAlignment != 0)
        throw std::logic_error("chunkStart is not properly aligned");
    uint64_t padding = 0, chunkSize = 0;
    if (!namePadding(name.size(), size, &padding, &chunkSize) || name.size() + padding > UINT32_MAX
        || chunkSize > uint64_t(LONG_MAX) - uint64_t(position < 0 ? 0 : position))
        throw std::invalid_argument("chunk is too large");

    // The zeros before the chunk, its header, name and (with data) the
    // padding and the data go out in one write.
    const bool withData = count > 0;
    ByteBuffer head(kChunkHeaderSize + name.size() + (withData ? size_t(padding) : 0));
    std::memset(head.data(), 0, head.size());
    storeU32(head.data(), kChunkMagic);
    storeU32(head.data() + 4, uint32_t(name.size() + padding));
    storeU64(head.data() + 8, size);
    std::memcpy(head.data() + kChunkHeaderSize, name.data(), name.size());
    iovec pieces[4];
    int pieceCount = 0;
    if (gap > 0)
        pieces[pieceCount++] = {const_cast<char*>(kZeros), gap};
    pieces[pieceCount++] = {head.data(), head.size()};
    size_t wanted = gap + head.size();
    for (int i = 0; i < count; ++i) {
        if (pieceCount == 4)
            throw std::logic_error("too many chunk parts");
        pieces[pieceCount++] = parts[i];
        wanted += parts[i].iov_len;
    }
    if (writeAt(position - long(gap), pieces, pieceCount) != wanted)
        throw std::runtime_error("Could not write all data");
    if (withData)
        return size;
    // A reservation: only the chunk's last byte is written, so the file
    // reaches the chunk's end; the rest reads as zero.
    const char zero = 0;
    if (writeAt(position + long(head.size() + padding + size - 1), &zero, 1) != 1)
        throw std::runtime_error("Could not write all data");
    return size;
}

ByteBuffer ContainerImpl::readChunk(long position, std::string* name, const std::string* expected)
{
    requireReadable();
    ChunkHeader header;
    std::string chunkName;
    if (!readChunkHeader(position, &header) || !readChunkName(header.nameLength, &chunkName)
        || (expected && chunkName != *expected)) {
        if (name)
            name->clear();
        return ByteBuffer();
    }
    ByteBuffer data(size_t(header.dataLength)); // bounded by the file's size
    if (!data.empty() && device->readData(data.data(), data.size()) != data.size())
        throw std::runtime_error("error reading chunk data");
    if (name)
        *name = std::move(chunkName);
    return data;
}

bool ContainerImpl::hasChunkInMap(const std::string& name, long* position, long* dataLength)
{
    requireOpen();
    SLxChunkMapItem* item = findItem(name);
    if (!item)
        return false;
    if (position)
        *position = long(item->position);
    if (item->dataLength < 0) {
        ChunkHeader header;
        if (readChunkHeader(long(item->position), &header))
            item->dataLength = int64_t(header.dataLength);
    }
    if (dataLength)
        *dataLength = long(item->dataLength);
    return true;
}

bool ContainerImpl::setChunkIntoMap(const std::string& name, long position, long dataLength)
{
    requireOpen();
    if (!Container::isValidChunkName(name))
        throw std::invalid_argument("invalid chunk name");
    mergeFrameSlots();
    const auto [it, inserted] = map.try_emplace(name);
    SLxChunkMapItem& item = it->second;
    if (inserted || item.position != position || item.dataLength != dataLength)
        markMapChanged();
    item.position = position;
    item.dataLength = dataLength;
    chunkMapOk = true;
    return true;
}

// ---------------------------------------------------------------------------
// ChunkedDevice
// ---------------------------------------------------------------------------

Container::ChunkedDevice() : ChunkedDevice(std::make_unique<Impl>()) {}

Container::ChunkedDevice(std::unique_ptr<IoDevice> device)
    : ChunkedDevice(std::make_unique<Impl>(std::move(device)))
{
}

Container::ChunkedDevice(std::unique_ptr<IoFileDevice> file)
    : ChunkedDevice(std::make_unique<Impl>(std::move(file), true))
{
}

Container::ChunkedDevice(std::unique_ptr<Impl> impl) : m_impl(std::move(impl))
{
    if (!m_impl)
        m_impl = std::make_unique<Impl>();
}

Container::~ChunkedDevice() = default;

bool Container::isOpen() const
{
    return m_impl->mode() != 0;
}

bool Container::isReadible() const
{
    return m_impl->readable();
}

bool Container::isWritable() const
{
    return m_impl->writable();
}

bool Container::isTruncated() const
{
    return (m_impl->mode() & kModeWrite) != 0;
}

bool Container::isSequential() const
{
    return false;
}

bool Container::isChunkMapOk() const
{
    return m_impl->chunkMapOk;
}

IoDevice* Container::device()
{
    return m_impl->device.get();
}

const IoDevice* Container::device() const
{
    return m_impl->device.get();
}

std::array<int, 2> Container::version() const
{
    return m_impl->version;
}

void Container::setVersion(const std::array<int, 2>& version)
{
    m_impl->version = version;
}

bool Container::open(IoDevice::OpenMode mode, IoImageFileDevice::OpenOptions options, int* error)
{
    return m_impl->open(mode, int(options), error);
}

void Container::close()
{
    m_impl->close();
}

bool Container::loadChunkMap()
{
    return m_impl->loadChunkMap();
}

bool Container::storeChunkMap()
{
    return m_impl->storeChunkMap();
}

bool Container::clearChunkMap()
{
    m_impl->requireOpen();
    if (!m_impl->map.empty() || !m_impl->frameSlots.empty())
        m_impl->markMapChanged();
    m_impl->clearMap();
    m_impl->chunkMapOk = true;
    return true;
}

bool Container::hasChunkInMap(const std::string& name, long* position, long* dataLength)
{
    return m_impl->hasChunkInMap(name, position, dataLength);
}

bool Container::hasChunk(const std::string& name, long* dataLength) const
{
    return m_impl->hasChunkInMap(name, nullptr, dataLength);
}

bool Container::removeChunkFromMap(const std::string& name)
{
    m_impl->requireOpen();
    m_impl->mergeFrameSlots();
    if (m_impl->map.erase(name) == 0)
        return false;
    m_impl->markMapChanged();
    m_impl->chunkMapOk = true;
    return true;
}

bool Container::setChunkIntoMap(const std::string& name, long position, long dataLength)
{
    return m_impl->setChunkIntoMap(name, position, dataLength);
}

std::vector<std::string> Container::chunkNames() const
{
    m_impl->requireOpen();
    std::vector<std::pair<int64_t, const std::string*>> entries;
    m_impl->mergeFrameSlots();
    entries.reserve(m_impl->map.size());
    for (const auto& entry : m_impl->map)
        entries.emplace_back(entry.second.position, &entry.first);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& entry : entries)
        names.push_back(*entry.second);
    return names;
}

int Container::chunkType(const std::string& name) const
{
    if (name.empty())
        return 0;
    if (name == kSignatureChunkName)
        return 2;
    if (name == kOldChunkMapName)
        return 3;
    return 1;
}

long Container::newChunk()
{
    return m_impl->newChunk();
}

bool Container::nextChunk(long position, long* next)
{
    m_impl->requireReadable();
    Impl::ChunkHeader header;
    if (!m_impl->readChunkHeader(position, &header))
        return false;
    if (next) // inside the device (readChunkHeader), so no overflow
        *next = alignToChunk(position + long(kChunkHeaderSize) + long(header.nameLength) + long(header.dataLength));
    return true;
}

size_t Container::readChunk(long position, std::string* name, void* buffer, size_t size)
{
    m_impl->requireReadable();
    Impl::ChunkHeader header;
    if (!m_impl->readChunkHeader(position, &header)) {
        if (name)
            name->clear();
        return 0;
    }
    if (name) {
        if (!m_impl->readChunkName(header.nameLength, name)) {
            name->clear();
            return 0;
        }
    } else {
        m_impl->device->seek(position + long(kChunkHeaderSize) + long(header.nameLength), IoDevice::Begin);
    }
    const size_t n = size_t(std::min<uint64_t>(size, header.dataLength));
    if (n == 0)
        return 0;
    return m_impl->device->readData(buffer, n);
}

ByteBuffer Container::readChunk(long position, std::string* name)
{
    return m_impl->readChunk(position, name);
}

size_t Container::writeChunk(long position, const std::string& name, const void* data, size_t size)
{
    return m_impl->writeChunk(position, name, data, size);
}

size_t Container::storeChunk(const std::string& name, const void* data, size_t size)
{
    long position = 0;
    return storeChunk(name, data, size, &position);
}

size_t Container::storeChunk(const std::string& name, const void* data, size_t size, long* position)
{
    if (size == 0)
        throw std::invalid_argument("size is zero");
    if (!isValidChunkName(name))
        throw std::invalid_argument("invalid chunk name");
    const iovec part{const_cast<void*>(data), size};
    return storeChunk(name, data ? &part : nullptr, data ? 1 : 0, size, position);
}

size_t Container::storeChunk(const std::string& name, const ::iovec* parts, int count, size_t size, long* position)
{
    if (count > 0)
        size = pieces::totalLength(parts, count);
    if (size == 0)
        throw std::invalid_argument("size is zero");
    if (!isValidChunkName(name))
        throw std::invalid_argument("invalid chunk name");
    long end = 0;
    const long at = m_impl->chunkPlace(&end);
    m_impl->writeChunk(at, name, parts, count, size_t(at - end), size);
    m_impl->setChunkIntoMap(name, at, long(size));
    *position = at;
    return size;
}

ByteBuffer Container::loadChunk(const std::string& name)
{
    m_impl->requireOpen();
    const Impl::SLxChunkMapItem* item = m_impl->findItem(name);
    if (!item)
        return ByteBuffer();
    return m_impl->readChunk(long(item->position), nullptr, &name);
}

long Container::chunkDataOffset(const std::string& name)
{
    long offset = 0;
    uint64_t length = 0;
    m_impl->locateChunkData(name, true, &offset, &length);
    return offset;
}

void Container::chunkDataExtent(const std::string& name, long* offset, long* length)
{
    long o = 0;
    uint64_t n = 0;
    m_impl->locateChunkData(name, true, &o, &n);
    if (offset)
        *offset = o;
    if (length)
        *length = long(n);
}

size_t Container::readChunkData(long offset, void* buffer, size_t size)
{
    m_impl->requireOpen();
    return m_impl->readAt(offset, buffer, size);
}

const char* Container::readChunkInto(const std::string& name, size_t skip, void* dst, size_t n, size_t trail,
                                     long* dataOffset, size_t* dataLength)
{
    m_impl->requireOpen();
    const Impl::SLxChunkMapItem* item = m_impl->findItem(name);
    if (!item)
        throw std::runtime_error("no such chunk");
    const long position = long(item->position);
    uint64_t wanted = 0;
    if (position < 0 || addOverflows(uint64_t(skip), uint64_t(n), &wanted) || addOverflows(wanted, uint64_t(trail), &wanted))
        throw std::runtime_error("error reading chunk header");
    // This system's writers pad the name area so that the data ends on a
    // chunk boundary: the map's data length predicts where the data starts,
    // and the header with its name area and the data come in one read. The
    // header's own name length decides all the same; a chunk laid out
    // otherwise is read once more from where its data starts.
    uint64_t nameArea = name.size(), padding = 0;
    const uint64_t mapLength = item->dataLength >= 0 ? uint64_t(item->dataLength) : wanted;
    if (namePadding(name.size(), mapLength, &padding, nullptr))
        nameArea += padding;
    ByteBuffer& ends = m_impl->chunkEnds;
    for (int attempt = 0;; ++attempt) {
        // Bounded: a predicted name area is at most a chunk boundary long,
        // a header's lies inside the byte device.
        const size_t head = size_t(kChunkHeaderSize + nameArea + skip);
        ends.resize(head + trail); // filled by the read
        iovec pieces[3];
        int count = 0;
        for (const iovec piece : {iovec{ends.data(), head}, iovec{dst, n}, iovec{ends.data() + head, trail}})
            if (piece.iov_len > 0)
                pieces[count++] = piece;
        const size_t got = m_impl->readAt(position, pieces, count);
        // The same read brought the name area behind the header, at least
        // the name and the zero that ends it (a predicted area is the name
        // and 20 zeros or more; a header's own lies in the bytes the file
        // holds), so the name check costs no read of its own.
        Impl::ChunkHeader header;
        if (got < kChunkHeaderSize
            || !m_impl->checkChunkHeader(position, reinterpret_cast<const unsigned char*>(ends.data()), &header)
            || !Impl::namesChunk(header, ends.data() + kChunkHeaderSize, std::min(got, head) - kChunkHeaderSize, name))
            throw std::runtime_error("error reading chunk header");
        if (dataLength)
            *dataLength = size_t(header.dataLength); // inside the byte device (checkChunkHeader)
        if (dataOffset)
            *dataOffset = position + long(kChunkHeaderSize) + long(header.nameLength);
        if (header.dataLength < wanted)
            return nullptr;
        if (header.nameLength != nameArea && attempt == 0) {
            nameArea = header.nameLength;
            continue;
        }
        // The file ends inside the chunk: cut since its size was taken, so
        // the chunk does not lie in the bytes present, which is what an
        // invalid header means. Nothing read is handed out.
        if (header.nameLength != nameArea || got < head + n + trail)
            throw std::runtime_error("error reading chunk header");
        return ends.data() + head - skip;
    }
}

size_t Container::writeChunkData(long offset, const void* data, size_t size)
{
    m_impl->requireOpen();
    return m_impl->writeAt(offset, data, size);
}

char* Container::mapChunkData(const std::string& name, size_t* size)
{
    long offset = 0;
    uint64_t length = 0;
    if (!m_impl->locateChunkData(name, false, &offset, &length))
        return nullptr;
    if (size)
        *size = size_t(length);
    // A growable memory buffer open for writing moves its bytes when a later
    // chunk is appended, which would leave a mapping dangling: only a file's
    // mapping (whose pages stay valid while the file grows) or a buffer that
    // cannot grow is handed out. The caller then works through the device.
    if (m_impl->writable() && !m_impl->mappingsSurviveGrowth)
        return nullptr;
    return m_impl->device->map(offset, size_t(length));
}

void Container::unmapChunkData(void* address)
{
    if (!m_impl->device)
        throw std::logic_error("device is not open");
    m_impl->device->unmap(address);
}

bool Container::isValidChunkName(const std::string& name)
{
    return !name.empty() && name.back() == '!' && name.find('!') == name.size() - 1
           && name.find('\0') == std::string::npos && name != kChunkMapName;
}

} // namespace Zov
