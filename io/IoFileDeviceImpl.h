#pragma once

#include "io/IoFileDevice.h"

#include <cstdio>
#include <sys/uio.h>
#include <map>
#include <string>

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
    char* map(long offset, size_t length);
    void unmap(void* address);
    void flush();
    bool truncateTo(long size) noexcept;
    void allocateTo(long size);
    int handle() const;
    double fileCreationTime() const;

    std::wstring name;                     // the file name, one code point per element
    FILE* file = nullptr;                  // the stream, null when closed
    std::map<char*, Mapping> mappings;     // live mappings, across close, until unmap
    Direction lastDirection = Direction::None; // last transfer since the last positioning
    bool readBuffered = false;             // stdio may hold read bytes a positioned write would make stale
    // Writes every byte of the pieces (at most 4) at offset with pwritev,
    // going on after partial writes; the bytes written, or raises.
    size_t writePieces(long offset, const ::iovec* pieces, int count);
    bool closeFailed = false;              // the last fclose failed (data may be lost)
    int closeErrno = 0;                    // errno of that failure
    int openErrno = 0;                     // errno of the last refused open, 0 after a successful one
    bool locked = false;                   // the open stream holds the one-writer lock (writable modes)

private:
    void requireOpen() const;
    // Raises std::system_error for the error, its text naming the file.
    [[noreturn]] void throwErrno(int error) const;
    // Switches the stream's direction with the positioning call C requires.
    void prepareFor(Direction direction);
    // Writes stdio's pending output to the file (before mapping it).
    void flushPendingWrites();
    // Makes later reads come from the file, not stdio's read buffer.
    void discardReadBuffer();
};

} // namespace Zov
