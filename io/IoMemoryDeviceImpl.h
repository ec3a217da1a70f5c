#pragma once

#include "io/IoMemoryDevice.h"

#include <cstdint>

namespace Zov {

// State of a fixed memory device; all of it survives close.
class IoMemoryDevice::Impl : public IoBaseDevice::Impl
{
public:
    Impl() = default;
    Impl(void* block, std::int64_t blockSize);

    void close() override;
    bool open(OpenMode mode) override;

    bool atEnd() const;
    long pos() const;
    void seek(long offset, Origin origin);
    size_t readData(void* dst, size_t n);
    size_t writeData(const void* src, size_t n);
    size_t readPiecesAt(long offset, const ::iovec* pieces, int count);
    size_t writePiecesAt(long offset, const ::iovec* pieces, int count);
    char* map(long offset, size_t length);
    void unmap(void* address);

    char* data = nullptr;      // the caller's block; never grown nor freed
    bool atEndFlag = false;    // a read hit the end of the block
    std::int64_t size = 0;     // the block's size in bytes
    std::int64_t position = 0; // may lie beyond the end; reads and writes there do nothing
};

} // namespace Zov
