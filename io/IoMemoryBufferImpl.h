#pragma once

#include "io/IoMemoryBuffer.h"

#include <cstdint>

namespace Zov {

// State of a growable memory buffer; all of it survives close.
class IoMemoryBuffer::Impl : public IoBaseDevice::Impl
{
public:
    Impl() = default;
    explicit Impl(ByteBuffer initial);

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

    ByteBuffer bytes;            // the data; growth leaves new bytes uninitialised
    bool atEndFlag = false;      // a read hit the end of the data
    std::int64_t appendBase = 0; // size at an Append open, else 0: writes never land below it
    std::int64_t position = 0;   // may lie beyond the end; a write there zero-fills the gap

    std::int64_t byteCount() const { return std::int64_t(bytes.size()); }
};

} // namespace Zov
