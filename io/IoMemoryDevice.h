#pragma once

#include "io/IoBaseDevice.h"

namespace Zov {

// Byte device over a fixed caller-owned memory block that it never grows nor
// frees. Append modes raise "illegal mode".
class IoMemoryDevice : public IoBaseDevice
{
public:
    class Impl;

    IoMemoryDevice();
    IoMemoryDevice(void* data, size_t size);
    ~IoMemoryDevice() override;

    void* data();
    const void* data() const;
    long size() override;
    long size() const;
    // At-end cleared, pointer and size replaced, position unchanged.
    void setData(void* data, size_t size);

    bool atEnd() const override;
    long pos() const override;
    void seek(long offset, Origin origin) override;
    size_t readData(void* dst, size_t n) override;
    // Writes min(n, size - position) bytes; the block never grows.
    size_t writeData(const void* src, size_t n) override;
    size_t readPiecesAt(long offset, const ::iovec* pieces, int count) override;
    // Raises std::system_error (ENOSPC) when the bytes do not all fit the block.
    size_t writePiecesAt(long offset, const ::iovec* pieces, int count) override;
    char* map(long offset, size_t length) override;
    void unmap(void* address) override;

private:
    Impl* d() const;
};

} // namespace Zov
