#pragma once

#include "io/IoFileDevice.h"

#include <cstdio>
#include <sys/uio.h>
#include <map>
#include <string>
#include <vector>

namespace Zov {

// State of a file device: the name, the stdio stream and the
// table of live mappings, plus what the mends need (the last transfer
// direction, the outcome of the last fclose).
class IoFileDevice::Impl : public IoBaseDevice::Impl
{
public:
    // C requires a positioning call between output and input on an update
    // stream; this says which one happened last since the last positioning.
    enum class Direction { None, Read, Write };

    // One live mapping, keyed by the address handed out.
    struct Mapping
    {
        int pageOffset;      // bytes between the page start and the address handed out
        size_t mappedLength; // length passed to mmap, page offset included
        bool writable;       // mapped PROT_WRITE: stdio's read buffer may go stale
    };

    Impl() = default;
    explicit Impl(std::wstring fileName);
    // Closes the stream and unmaps live mappings; never raises.
    ~Impl() override;

    void close() override;
    bool open(OpenMode mode) override;

    bool atEnd() const;
    long pos() const;
    void seek(long offset, Origin origin);
    long size();
    size_t readData(void* dst, size_t n);
    size_t readAt(long offset, void* dst, size_t n);
    // Reads into the pieces in turn (at most 4), going on after partial reads;
    // the bytes read.
    size_t readPieces(long offset, const ::iovec* pieces, int count);
    size_t writeData(const void* src, size_t n);
    size_t writeAt(long offset, const void* src, size_t n, const void* more, size_t m);
    char* map(long offset, size_t length);
    void unmap(void* address);
    void flush();
    bool truncateTo(long size) noexcept;
    int handle() const;
    double fileCreationTime() const;

    std::wstring name;                     // the file name, one code point per element
    FILE* file = nullptr;                  // the stream, null when closed
    std::map<char*, Mapping> mappings;     // live mappings, across close, until unmap
    Direction lastDirection = Direction::None; // last transfer since the last positioning
    long knownSize = -1;                   // the size last measured, moved by positioned writes; -1 unknown
    bool readBuffered = false;             // stdio may hold read bytes a positioned write would make stale
    // Small positioned writes past the file's end held back (at most two),
    // so that a reserved chunk's header, its last byte and then its data
    // reach the file in one write, in file order, with no hole to fill in
    // between; see writeAt.
    struct HeldWrite
    {
        long offset;
        std::string bytes;
    };
    std::vector<HeldWrite> held;
    long heldBase = -1; // the file's end before the held writes
    // Positioned writes that continue one another at the file's end, kept as
    // one run until it reaches kTailLimit bytes or anything else touches the
    // file: chunks of a few dozen KiB (a small frame each) then reach the
    // file in writes of about 128 KiB, which the page cache takes at about
    // half the cost per chunk. The held writes lie after it.
    std::string tail;
    long tailOffset = -1; // where the tail starts; -1 while it is empty
    // Writes the tail, then what is held; every other operation on the file
    // calls this first.
    void writeHeld();
    // Writes the tail and empties it (also when the write fails).
    void writeTail();
    // Appends the pieces, to be written at offset, to the tail when they
    // continue it, or start it at the file's end fileEnd (the bytes before
    // it all written); false, with nothing done, otherwise.
    bool appendToTail(long offset, long fileEnd, const ::iovec* pieces, int count);
    // Where the file ends once everything written through this device is in
    // it; see IoFileDevice::endOfWrites.
    long endOfWrites();
    // Writes the pieces at offset, going on after partial writes; the bytes written.
    size_t writePieces(long offset, const ::iovec* pieces, int count);
    bool closeFailed = false;              // the last fclose failed (data may be lost)
    int closeErrno = 0;                    // errno of that failure

private:
    void requireOpen() const;
    // Switches the stream's direction with the positioning call C requires.
    void prepareFor(Direction direction);
    // Writes stdio's pending output to the file (before mapping it).
    void flushPendingWrites();
    // Makes later reads come from the file, not stdio's read buffer.
    void discardReadBuffer();
};

} // namespace Zov
