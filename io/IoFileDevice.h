#pragma once

#include "io/IoBaseDevice.h"

#include <string>

#include <sys/uio.h>

namespace Zov {

// Byte device over a file on disk: buffered C stdio with 64-bit
// offsets, plus memory mapping of file ranges. The name is kept as a wide
// string and reaches fopen as UTF-8.
//
// One writer per file: an open in a writable mode (Write, Append, Update)
// takes an advisory write lock on the whole file, held by its open file
// description (a Linux OFD lock) until close, so a second open for writing
// is refused, also from this process, with openError() EWOULDBLOCK and the
// file untouched (a truncating open locks before it truncates). Reading
// opens take no lock and are never refused by one.
class IoFileDevice : public IoBaseDevice
{
public:
    class Impl;

    IoFileDevice();
    explicit IoFileDevice(const std::wstring& name);
    // utf8Name is UTF-8; invalid UTF-8 raises std::range_error.
    explicit IoFileDevice(const std::string& utf8Name);
    // Closes the stream (when open) and unmaps every live mapping.
    ~IoFileDevice() override;

    std::wstring fileName() const;
    std::string fileNameUtf8() const;
    // Takes effect at the next open; an open file is not touched.
    void setFileName(const std::wstring& name);
    void setFileName(const std::string& utf8Name);

    bool atEnd() const override;
    long pos() const override;
    // std::system_error (errno) when fseeko fails.
    void seek(long offset, Origin origin) override;
    // The file's live size, pending writes included (they are flushed
    // first): one fstat, the position unchanged.
    long size() override;
    size_t readData(void* dst, size_t n) override;
    // Positioned reads (preadv), neither using nor moving the stream's
    // position or read buffer; pending stdio output is flushed first so the
    // read sees it. std::system_error (errno) on a read error.
    size_t readPiecesAt(long offset, const ::iovec* pieces, int count) override;
    size_t writeData(const void* src, size_t n) override;
    // Positioned writes (pwritev, repeated after a partial write until every
    // byte is in the file), neither using nor moving the stream's position;
    // nothing is held back, so a write that fails raises here and nowhere
    // later. Pending stdio output is flushed first and a read buffer that may
    // hold the old bytes is dropped. std::system_error (errno) when a write
    // fails, ENOSPC when the file takes no more bytes without saying why.
    size_t writePiecesAt(long offset, const ::iovec* pieces, int count) override;
    // Flushes pending writes, then maps the pages holding [offset, offset +
    // length) shared (read-write when the mode is writable). Null when the
    // range overflows, lies past the file's size, or mmap fails.
    char* map(long offset, size_t length) override;
    // "invalid address" for anything map did not hand out.
    void unmap(void* address) override;

    // "device is not open" when closed; std::system_error (errno) when
    // fflush fails. Writers flush before they close: close never raises.
    void flush();
    // Cuts the file to size bytes, dropping output still buffered (a write
    // that failed would otherwise be tried again at close), and leaves the
    // position there. False when the file is closed or could not be cut.
    // A writer rolls back with it what it appended after a failure.
    bool truncateTo(long size) noexcept override;
    // fallocate over the new bytes; where the file system has no fallocate,
    // zeros written in their place (the blocks are then taken just the
    // same). std::system_error with the errno when the room is refused;
    // the file is cut back to its size before the call.
    bool allocateTo(long size) override;
    // fileno of the stream; "device is not open" when closed.
    int handle() const;
    // Status-change time (whole seconds of st_ctim) as a Julian day:
    // seconds / 86400.0 + 2440587.5; std::system_error when fstat fails.
    double fileCreationTime() const;

    // close() never raises; a failing fclose is remembered here until the
    // next successful open. closeError() is the errno of that failure (0 if none).
    bool closeFailed() const;
    int closeError() const override;
    // The errno of the last refused open, 0 after a successful one:
    // EWOULDBLOCK when another writer holds the file.
    int openError() const override;

private:
    Impl* d() const;
};

} // namespace Zov
