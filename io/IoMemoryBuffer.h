#pragma once

#include "io/ByteBuffer.h"
#include "io/IoBaseDevice.h"

namespace Zov {

// Growable in-memory byte device owning its bytes. Bytes,
// position and append base survive close.
class IoMemoryBuffer : public IoBaseDevice
{
public:
    class Impl;

    IoMemoryBuffer();
    // size bytes copied from src; left uninitialised when src is null.
    IoMemoryBuffer(size_t size, const void* src);
    explicit IoMemoryBuffer(const ByteBuffer& bytes);
    // Copies too: the argument keeps its bytes.
    explicit IoMemoryBuffer(ByteBuffer&& bytes);
    ~IoMemoryBuffer() override;

    // Valid until the bytes grow or are replaced.
    char* data();
    const char* data() const;
    // Byte count, no open test.
    long size() override;
    long size() const;
    // At-end cleared; position and append base unchanged; allowed while open.
    void setData(size_t size, const void* src);
    void setData(const ByteBuffer& bytes);
    void setData(ByteBuffer&& bytes);

    bool atEnd() const override;
    long pos() const override;
    void seek(long offset, Origin origin) override;
    size_t readData(void* dst, size_t n) override;
    size_t writeData(const void* src, size_t n) override;
    size_t readPiecesAt(long offset, const ::iovec* pieces, int count) override;
    // Raises std::system_error (ENOSPC) when the bytes do not all fit.
    size_t writePiecesAt(long offset, const ::iovec* pieces, int count) override;
    char* map(long offset, size_t length) override;
    void unmap(void* address) override;

private:
    Impl* d() const;
};

} // namespace Zov
