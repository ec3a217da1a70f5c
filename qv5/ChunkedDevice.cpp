#include "qv5/ChunkedDevice.h"

#include "io/ByteDeviceRefusal_p.h"
#include "io/IoFileDevice.h"
#include "io/Pieces_p.h"
#include "io/Tuning_p.h"
#include "io/WriterLock_p.h"
#include "qv5/ChunkedDeviceImpl.h"
#include "qv5/Qv5Format.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace Zov {

using namespace Qv5Format;
using Container = Qv5FileDevice::ChunkedDevice;
using ContainerImpl = Qv5FileDevice::ChunkedDevice::Impl;

namespace {

constexpr int kOptionLoadChunkMap = IoImageFileDevice::LoadChunkMap;
constexpr int kOptionStoreChunkMap = IoImageFileDevice::StoreChunkMap;

// Whether the file on device is one a writer is creating: until its
// writer's first write it is shorter than a signature, which alone would
// say that it is no Qv5 file. Asked only of a file refused for that.
bool beingCreated(IoDevice& device)
{
    const auto* file = dynamic_cast<const IoFileDevice*>(&device);
    return file && detail::heldForWriting(file->handle());
}

// The most room a writer takes ahead for what it expects to append.
constexpr long kRoomAheadMax = 64L << 20;

} // namespace

// ---------------------------------------------------------------------------
// Impl: construction and the map entries
// ---------------------------------------------------------------------------

ContainerImpl::Impl() : Impl(nullptr, false) {}

ContainerImpl::Impl(std::unique_ptr<IoDevice> dev) : Impl(std::move(dev), false) {}

ContainerImpl::Impl(std::unique_ptr<IoFileDevice> file) : Impl(std::move(file), true) {}

ContainerImpl::Impl(std::unique_ptr<IoDevice> dev, bool mappingsSurviveGrowth)
    : device(std::move(dev)), io(device.get(), mappingsSurviveGrowth)
{
}

ContainerImpl::~Impl()
{
    closeQuietly();
}

ContainerImpl::SLxChunkMapItem* ContainerImpl::findOpen(const std::string& name)
{
    io.requireOpen();
    return map.find(name);
}

bool ContainerImpl::hasChunkInMap(const std::string& name, long* position, long* dataLength)
{
    SLxChunkMapItem* item = findOpen(name);
    if (!item)
        return false;
    if (position)
        *position = long(item->position);
    if (item->dataLength < 0) {
        ChunkHeader header;
        if (io.readHeader(long(item->position), &header))
            item->dataLength = int64_t(header.dataLength);
    }
    if (dataLength)
        *dataLength = long(item->dataLength);
    return true;
}

bool ContainerImpl::setChunkIntoMap(const std::string& name, long position, long dataLength)
{
    io.requireOpen();
    if (!isValidChunkName(name))
        throw std::invalid_argument("invalid chunk name");
    if (map.set(name, position, dataLength))
        markMapChanged();
    chunkMapOk = true;
    return true;
}

bool ContainerImpl::removeChunkFromMap(const std::string& name)
{
    io.requireOpen();
    if (!map.erase(name))
        return false;
    markMapChanged();
    chunkMapOk = true;
    return true;
}

bool ContainerImpl::clearChunkMap()
{
    io.requireOpen();
    if (!map.empty())
        markMapChanged();
    map.clear();
    chunkMapOk = true;
    return true;
}

bool ContainerImpl::locate(const std::string& name, bool raiseWhenAbsent, ChunkIo::Extent* extent)
{
    const SLxChunkMapItem* item = findOpen(name);
    if (!item) {
        if (raiseWhenAbsent)
            throw std::runtime_error("no such chunk");
        return false;
    }
    *extent = io.locate(long(item->position), name);
    return true;
}

ByteBuffer ContainerImpl::loadChunk(const std::string& name)
{
    const SLxChunkMapItem* item = findOpen(name);
    if (!item)
        return ByteBuffer();
    return io.readChunk(long(item->position), nullptr, &name);
}

long ContainerImpl::chunkDataOffset(const std::string& name)
{
    return chunkDataExtent(name).dataOffset;
}

ChunkIo::Extent ContainerImpl::chunkDataExtent(const std::string& name)
{
    ChunkIo::Extent extent;
    locate(name, true, &extent);
    return extent;
}

char* ContainerImpl::mapChunkData(const std::string& name, size_t* size)
{
    ChunkIo::Extent extent;
    if (!locate(name, false, &extent))
        return nullptr;
    if (size)
        *size = size_t(extent.dataLength);
    return io.map(extent.dataOffset, size_t(extent.dataLength));
}

long ContainerImpl::appendChunk(const std::string& name, const ::iovec* parts, int count, size_t size)
{
    if (count > 0)
        size = pieces::totalLength(parts, count);
    if (size == 0)
        throw std::invalid_argument("size is zero");
    if (!isValidChunkName(name))
        throw std::invalid_argument("invalid chunk name");
    dropStaleTail();
    long end = 0;
    const long at = io.chunkPlace(&end);
    // The room the map will need once this chunk is in it is taken before
    // a byte of the chunk is written: a chunk that could not be listed at
    // close is refused now, and every chunk that is written can be.
    uint64_t chunkSize = 0;
    if (namePadding(name.size(), size, nullptr, &chunkSize) && chunkSize <= uint64_t(LONG_MAX - at))
        holdRoom(roomFor(at + long(chunkSize), name));
    const long room = roomEnd;
    long dataStart = 0;
    try {
        dataStart = io.writeChunk(at, name, parts, count, size_t(at - end), size);
    } catch (...) {
        giveBack(room, end, at + long(chunkSize));
        throw;
    }
    setChunkIntoMap(name, at, long(size));
    return dataStart;
}

// ---------------------------------------------------------------------------
// Impl: the room held for the map
// ---------------------------------------------------------------------------

long ContainerImpl::roomFor(long dataEnd, const std::string& name)
{
    const uint64_t entries = map.entryBytes() + (map.find(name) ? 0 : name.size() + 16);
    return alignToChunk(dataEnd) + mapChunkSize(entries);
}

void ContainerImpl::holdRoom(long end)
{
    const long expected = expectedAppends;
    expectedAppends = 0;
    if (roomUnsupported || (io.mode() & IoDevice::Append) != 0 || roomEnd >= end)
        return;
    // Room for what the writer said it will append taken with this, up to a
    // bound: a writer that appends what it said needs no allocation per
    // chunk and leaves no room over at close (giving room back costs a
    // journal commit on ext4, about as much as writing a small file). The
    // room needed alone where that much cannot be had.
    long ahead = end;
    if (expected > 0 && !aheadRefused)
        ahead = alignToChunk(end + std::min(expected, kRoomAheadMax));
    for (long target = ahead;; target = end) {
        try {
            if (!device->allocateTo(target)) {
                roomUnsupported = true;
                return;
            }
        } catch (const std::system_error&) {
            if (target == end)
                throw;
            aheadRefused = true; // a disk nearly full: only what each chunk needs from now on
            continue;
        }
        const long previous = roomEnd;
        const bool previousMarked = roomMarked;
        roomEnd = target;
        try {
            markRoomEnd();
        } catch (...) {
            // The room's end is where its trailer stands, which is still
            // the earlier one.
            roomEnd = previous;
            roomMarked = previousMarked;
            throw;
        }
        // The trailer that ended the room before lies inside it now: a
        // chunk reserved there later must read as zeros where unwritten.
        constexpr long trailerSize = long(kChunkMapTrailerSize);
        if (previousMarked && previous - trailerSize >= io.dataEnd() && !clearRoom(previous - trailerSize, previous))
            throw std::system_error(EIO, std::generic_category(), "Qv5 container: the room held could not be cleared");
        return;
    }
}

void ContainerImpl::dropStaleTail()
{
    if (!staleTail || (io.mode() & IoDevice::Append) != 0)
        return;
    // What an interrupted writer left behind the newest map: no room of
    // ours, and listed in no map. Cut before the first append, not at open:
    // an update that appends nothing leaves the file as it was. A device
    // that cannot be cut (memory) keeps those bytes, and new chunks go
    // behind them, never over them: a chunk reserved there must read as
    // zeros where it is not written.
    if (!io.cutTo(io.dataEnd()))
        io.setDataEnd(device->size());
    roomEnd = io.dataEnd();
    roomMarked = false;
    staleTail = false;
}

void ContainerImpl::markRoomEnd()
{
    roomMarked = false;
    if (storedMap < 0)
        return;
    // Where the map close stores ends, its own trailer will stand: until
    // then the room's last 40 bytes name the newest stored map, and the file
    // ends with them. Straight to the byte device: the trailer is no data,
    // and the next chunk still goes where the data ends.
    unsigned char trailer[kChunkMapTrailerSize];
    std::memcpy(trailer, kChunkMapName, kChunkMapNameLength);
    storeI64(trailer + kChunkMapNameLength, storedMap);
    device->writeAt(roomEnd - long(kChunkMapTrailerSize), trailer, sizeof trailer);
    roomMarked = true;
}

bool ContainerImpl::clearRoom(long from, long to) noexcept
{
    static const char zeros[kChunkAlignment] = {};
    try {
        for (long at = from; at < to; at += long(sizeof zeros))
            device->writeAt(at, zeros, size_t(std::min(to - at, long(sizeof zeros))));
    } catch (...) {
        return false;
    }
    return true;
}

void ContainerImpl::giveBack(long size, long end, long reached) noexcept
{
    // What landed inside the room is cleared, or the room given up: a
    // chunk reserved there later must read as zeros where it is not
    // written.
    const long dirtyEnd = std::min(reached, size - long(kChunkMapTrailerSize));
    if (size > end && dirtyEnd > end && !clearRoom(end, dirtyEnd)) {
        size = end;
        roomEnd = end;
        roomMarked = false;
    }
    // A device that cannot be cut (memory) keeps the bytes, and the data
    // counts as reaching past them.
    if (io.cutTo(std::max(size, end)))
        io.setDataEnd(end);
}

void ContainerImpl::dropRoom() noexcept
{
    // A stale tail behind the newest map is cut only by an append
    // (dropStaleTail): an update that appended nothing leaves it as it was.
    const long end = io.dataEnd();
    if (roomEnd > end)
        io.cutTo(end);
    roomEnd = end;
    roomMarked = false;
    staleTail = false;
}

// ---------------------------------------------------------------------------
// Impl: open and close
// ---------------------------------------------------------------------------

void ContainerImpl::closeDevice() noexcept
{
    if (!device)
        return;
    try {
        device->close();
    } catch (...) {
    }
}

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
    if (int(openMode) == (IoDevice::Append | IoDevice::Update))
        return refuse(IoImageFileDevice::FileNotOpened);
    const bool truncating = (int(openMode) & IoDevice::Write) != 0;
    // A truncating open empties the file: refuse what would fail before the
    // byte device is opened, so a refused open leaves the file untouched.
    if (truncating && !signature.fits())
        return refuse(Qv5FileDevice::VersionTextTooLong);
    if (!device->open(openMode))
        return refuse(byteDeviceRefusal(*device));
    // Taken only now: a second open of an open container raises in the
    // byte device's open above, and its options must not replace those of
    // the opening that stands (a map lost at close).
    options = openOptions;
    io.opened();

    int code = Qv5FileDevice::Ok;
    try {
        // The signature chunk is written or read at the byte device's
        // position, which is 0 right after opening.
        ChunkSignature::Block block = {};
        if (truncating) {
            // A new file: whatever an earlier opening left in the map points
            // at nothing now.
            map.clear();
            chunkMapOk = true;
            mapChanged = true; // a new file gets its map at close, even an empty one
            storedMap = storedMapEnd = -1;
            code = signature.encode(block);
            // Written at once, not left in a stream's buffer: a reader
            // opening the file meanwhile finds it a Qv5 file without a map.
            io.setDataEnd(0);
            try {
                if (code == Qv5FileDevice::Ok)
                    io.writeAt(0, block, sizeof block);
            } catch (const std::system_error&) {
                code = Qv5FileDevice::SignatureWriteFailed;
            }
            roomEnd = io.dataEnd();
            roomUnsupported = false;
            roomMarked = false;
            aheadRefused = false;
            expectedAppends = 0;
            staleTail = false;
        } else {
            const size_t got = device->readData(block, sizeof block);
            code = signature.decode(block, got);
            if (code == Qv5FileDevice::InvalidSignature && got < sizeof block && beingCreated(*device))
                code = Qv5FileDevice::ChunkMapUnreadable;
        }
        if (code == Qv5FileDevice::Ok && !truncating && (openOptions & kOptionLoadChunkMap) != 0 && !loadChunkMap())
            code = Qv5FileDevice::ChunkMapUnreadable;
    } catch (...) {
        closeDevice(); // nothing was written; the exception passes out of open
        throw;
    }
    if (code != Qv5FileDevice::Ok) {
        closeDevice();
        return refuse(code);
    }
    if (!truncating && io.writable())
        openedForUpdate(code == Qv5FileDevice::Ok && (openOptions & kOptionLoadChunkMap) != 0);
    if (error)
        *error = Qv5FileDevice::Ok;
    return true;
}

void ContainerImpl::openedForUpdate(bool mapLoaded)
{
    // Whatever map is held now is the one close compares against: an
    // update that changes nothing appends nothing.
    mapChanged = false;
    const long size = device->size();
    long end = size;
    if (!mapLoaded) {
        storedMap = -1;
        storedMapEnd = size;
    } else if (storedMapEnd < size && !map.reaches(storedMapEnd)) {
        // The file goes on behind its newest map, and nothing the map lists
        // lies there: what a writer appended after its last store. New
        // chunks go behind the map.
        end = storedMapEnd;
    }
    io.setDataEnd(end);
    roomEnd = end;
    roomUnsupported = false;
    roomMarked = false;
    aheadRefused = false;
    expectedAppends = 0;
    staleTail = end < size;
}

bool ContainerImpl::mapNeedsStore()
{
    return mapChanged || io.dataEnd() != storedMapEnd;
}

void ContainerImpl::close()
{
    if (!device)
        return;
    const bool wrote = io.writable();
    std::exception_ptr failure;
    if (wrote && (options & kOptionStoreChunkMap) != 0) {
        try {
            // The map goes into the room held for it; what is left of the
            // room (a writer that appended less than it said) is cut off.
            if (mapNeedsStore() && !storeChunkMap())
                throw std::runtime_error("Could not write all data");
            dropRoom();
        } catch (...) {
            chunkMapOk = false;
            failure = std::current_exception();
            rollBackToStoredMap();
        }
    } else if (wrote) {
        dropRoom();
    }
    // The byte device is released whatever happened, so the container ends
    // closed and a later close or the destructor cannot append a second map.
    closeDevice();
    if (wrote) {
        if (const int closeError = device->closeError()) {
            chunkMapOk = false;
            if (!failure)
                failure = std::make_exception_ptr(
                    std::system_error(closeError, std::generic_category(), "Qv5 container close"));
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void ContainerImpl::rollBackToStoredMap() noexcept
{
    if (storedMapEnd >= 0)
        io.cutTo(storedMapEnd);
    else
        dropRoom();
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
// Impl: loading and storing the map
// ---------------------------------------------------------------------------

bool ContainerImpl::loadChunkMap()
{
    map.clear();
    if (!device) {
        chunkMapOk = false;
        throw std::logic_error("device is not readible");
    }
    chunkMapOk = false;
    if ((io.mode() & IoDevice::Write) != 0)
        return true; // a truncated file: nothing to load
    io.requireReadable();
    // A short or raised read leaves no part of the map behind.
    try {
        if (!readMapChunk()) {
            map.clear();
            return false;
        }
    } catch (...) {
        map.clear();
        throw;
    }
    chunkMapOk = true;
    return true;
}

bool ContainerImpl::readMapChunk()
{
    const long size = device->size();
    long mapPosition = -1;
    unsigned char trailer[kChunkMapTrailerSize];
    if (size >= long(kChunkMapTrailerSize)
        && io.readAt(size - long(kChunkMapTrailerSize), trailer, sizeof trailer) == sizeof trailer
        && std::memcmp(trailer, kChunkMapName, kChunkMapNameLength) == 0) {
        mapPosition = long(loadI64(trailer + kChunkMapNameLength));
        // A map position before the file's start is the byte device's to
        // refuse: its seek error passes out of open.
        if (mapPosition < 0)
            device->seek(mapPosition, IoDevice::Begin);
        if (parseMapAt(mapPosition, size))
            return true;
    }
    // The file does not end with a pointer to a map that reads whole: a
    // writer stopped (killed, the power cut) or still writing behind its
    // last stored map, which the format's appending left intact. The chunks
    // are walked from the first: a map inside another chunk's data (in a
    // frame's pixels) is never mistaken for one.
    const long found = findNewestMap();
    return found >= 0 && found != mapPosition && parseMapAt(found, -1);
}

bool ContainerImpl::endsAsStoredMap(long position, long end)
{
    unsigned char trailer[kChunkMapTrailerSize];
    return end - position >= long(kChunkMapTrailerSize)
           && io.readAt(end - long(kChunkMapTrailerSize), trailer, sizeof trailer) == sizeof trailer
           && std::memcmp(trailer, kChunkMapName, kChunkMapNameLength) == 0
           && loadI64(trailer + kChunkMapNameLength) == position;
}

long ContainerImpl::findNewestMap()
{
    static const std::string mapName(kChunkMapName, kChunkMapNameLength);
    long found = -1;
    ChunkHeader header;
    bool named = false;
    // Every header is checked to lie, with its whole chunk, inside the
    // file, and each step goes forward by at least one boundary: at most
    // one read for every 4096 bytes of the file, one for every chunk in
    // fact. The walk ends at the first place that holds no chunk: the end,
    // the zeros of a writer's room, or a chunk cut short.
    for (long at = kChunkAlignment; io.readHeader(at, mapName, &header, &named);) {
        const long end = chunkDataStart(at, header.nameLength) + long(header.dataLength);
        if (named && endsAsStoredMap(at, end))
            found = at;
        at = alignToChunk(end);
    }
    return found;
}

bool ContainerImpl::parseMapAt(long mapPosition, long fileEnd)
{
    ChunkHeader header;
    std::string name;
    if (!io.readHeader(mapPosition, &header) || !io.readName(mapPosition, header, &name) || name.empty()
        || header.dataLength == 0)
        return false;
    const long dataStart = chunkDataStart(mapPosition, header.nameLength);
    const size_t mapSize = size_t(header.dataLength); // bounded by the file's size
    // A map the file goes on behind (a writer's room ends with a trailer
    // naming it) must be named as one: a trailer read while a writer
    // rewrote it could name another chunk.
    if (fileEnd >= 0 && dataStart + long(mapSize) != fileEnd && name != kChunkMapName)
        return false;
    // Read through a window that is reused, not into a buffer of its own
    // size: the map of a file of thousands of frames would cost more in
    // fresh pages than in reading. An entry cut by the window's end is read
    // again at the start of the next; a name longer than the window widens it.
    ByteBuffer window(std::min(mapSize, tuning::kMapWindow));
    map.beginParse(mapSize, !io.writable());
    size_t done = 0; // map bytes parsed
    size_t held = 0; // bytes at the window's start not parsed yet
    while (!map.parseEnded()) {
        if (held == window.size())
            window.resize(std::min(mapSize - done, 2 * window.size()));
        const size_t want = std::min(window.size() - held, mapSize - done - held);
        if (io.readAt(dataStart + long(done + held), window.data() + held, want) != want)
            return false;
        const size_t have = held + want;
        const size_t parsed = map.parse(window.data(), have, done + have == mapSize);
        done += parsed;
        held = have - parsed;
        std::memmove(window.data(), window.data() + parsed, held);
    }
    storedMap = mapPosition;
    storedMapEnd = dataStart + long(mapSize);
    return true;
}

bool ContainerImpl::storeChunkMap()
{
    chunkMapOk = false;
    io.requireWritable();
    dropStaleTail();
    long end = 0;
    const long mapPosition = io.chunkPlace(&end);
    // Held already when chunks were appended; more only after edits of the
    // map that appended nothing, and nothing ahead: a map is no chunk the
    // writer said would come.
    expectedAppends = 0;
    holdRoom(mapPosition + mapChunkSize(map.entryBytes()));
    const long room = roomEnd;
    const ByteBuffer data = map.encode(mapPosition);
    const ::iovec part{const_cast<char*>(data.data()), data.size()};
    try {
        io.writeChunk(mapPosition, kChunkMapName, &part, 1, size_t(mapPosition - end), 0);
    } catch (...) {
        giveBack(room, end, mapPosition + mapChunkSize(map.entryBytes()));
        throw;
    }
    storedMap = mapPosition;
    storedMapEnd = io.dataEnd();
    // A reader finds this map through the file's last 40 bytes, and a writer
    // interrupted from now on leaves a file that opens at it: they are its
    // own trailer when the map fills the room, else the room's, naming it.
    roomMarked = false;
    if (roomEnd > storedMapEnd) {
        try {
            markRoomEnd();
        } catch (...) {
            dropRoom(); // the file then ends with the map itself
        }
    }
    chunkMapOk = true;
    mapChanged = false;
    return true;
}

// ---------------------------------------------------------------------------
// ChunkedDevice
// ---------------------------------------------------------------------------

Container::ChunkedDevice() : ChunkedDevice(std::make_unique<Impl>()) {}

Container::ChunkedDevice(std::unique_ptr<IoDevice> device) : ChunkedDevice(std::make_unique<Impl>(std::move(device)))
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
    return m_impl->io.mode() != 0;
}

bool Container::isReadible() const
{
    return m_impl->io.readable();
}

bool Container::isWritable() const
{
    return m_impl->io.writable();
}

bool Container::isTruncated() const
{
    return (m_impl->io.mode() & IoDevice::Write) != 0;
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
    return m_impl->signature.version;
}

void Container::setVersion(const std::array<int, 2>& version)
{
    m_impl->signature.version = version;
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
    return m_impl->clearChunkMap();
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
    return m_impl->removeChunkFromMap(name);
}

bool Container::setChunkIntoMap(const std::string& name, long position, long dataLength)
{
    return m_impl->setChunkIntoMap(name, position, dataLength);
}

std::vector<std::string> Container::chunkNames() const
{
    m_impl->io.requireOpen();
    return m_impl->map.namesInFileOrder();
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
    return m_impl->io.newChunk();
}

bool Container::nextChunk(long position, long* next)
{
    m_impl->io.requireReadable();
    Impl::ChunkHeader header;
    if (!m_impl->io.readHeader(position, &header))
        return false;
    if (next) // inside the device (readHeader), so no overflow
        *next = alignToChunk(chunkDataStart(position, header.nameLength) + long(header.dataLength));
    return true;
}

size_t Container::readChunk(long position, std::string* name, void* buffer, size_t size)
{
    return m_impl->io.readChunk(position, name, buffer, size);
}

ByteBuffer Container::readChunk(long position, std::string* name)
{
    return m_impl->io.readChunk(position, name, nullptr);
}

size_t Container::writeChunk(long position, const std::string& name, const void* data, size_t size)
{
    const ::iovec part{const_cast<void*>(data), size};
    m_impl->io.writeChunk(position, name, data ? &part : nullptr, data ? 1 : 0, 0, size);
    return size;
}

size_t Container::storeChunk(const std::string& name, const void* data, size_t size)
{
    // appendChunk refuses a size of zero before anything else.
    const ::iovec part{const_cast<void*>(data), size};
    m_impl->appendChunk(name, data ? &part : nullptr, data ? 1 : 0, size);
    return size;
}

ByteBuffer Container::loadChunk(const std::string& name)
{
    return m_impl->loadChunk(name);
}

long Container::chunkDataOffset(const std::string& name)
{
    return m_impl->chunkDataOffset(name);
}

size_t Container::readChunkData(long offset, void* buffer, size_t size)
{
    m_impl->io.requireOpen();
    return m_impl->io.readAt(offset, buffer, size);
}

size_t Container::writeChunkData(long offset, const void* data, size_t size)
{
    m_impl->io.requireOpen();
    return m_impl->io.writeAt(offset, data, size);
}

char* Container::mapChunkData(const std::string& name, size_t* size)
{
    return m_impl->mapChunkData(name, size);
}

void Container::unmapChunkData(void* address)
{
    if (!m_impl->device)
        throw std::logic_error("device is not open");
    m_impl->device->unmap(address);
}

} // namespace Zov
