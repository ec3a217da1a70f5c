#pragma once

// Frames of the fake device filled with a sample pattern, and the ways the
// fake can serve its plane, shared by the tests of the base class's read
// operations (downsampling, pixel lists).

#include "support/FakeImageDataDevice.h"

#include <cstdint>
#include <memory>
#include <ostream>

namespace ZovTest {

// A distinct value for every sample that fills all of its bytes, so that a
// copy of the wrong width or from the wrong place shows.
inline uint64_t pattern(long bytes, long p, long x, long y, long c)
{
    const uint64_t v = uint64_t(p * 0x51 + y * 0x1D3 + x * 0x7 + c * 0x3 + 1);
    switch (bytes) {
    case 1: return (v ^ (v >> 8)) & 0xFF;
    case 2: return v & 0xFFFF;
    case 4: return (v * 0x00010001) & 0xFFFFFFFF;
    default: return v * 0x0001000100010001ULL;
    }
}

// How the fake serves its plane: each reaches a different path of the read.
struct Access
{
    const char* name;
    bool inMemory;
    long rowsPerStrip;
    long tileWidth;
    long tileHeight;
};

inline void PrintTo(const Access& a, std::ostream* os) { *os << a.name; }

inline FakeImageDataDevice::Layout layoutOf(const Access& a, long width, long height, long bits = 16,
                                            long components = 2, long planes = 1)
{
    FakeImageDataDevice::Layout l;
    l.width = width;
    l.height = height;
    l.bitsUsed = bits;
    l.bitsStored = bits;
    l.componentsPerPixel = components;
    l.planes = planes;
    l.lineAlignment = 4;
    l.inMemory = a.inMemory;
    l.rowsPerStrip = a.rowsPerStrip;
    l.tileWidth = a.tileWidth;
    l.tileHeight = a.tileHeight;
    return l;
}

// A frame of layout l filled with pattern(), open for reading, its call
// counts reset.
inline std::unique_ptr<FakeImageDataDevice> filledFrame(const FakeImageDataDevice::Layout& l)
{
    auto d = std::make_unique<FakeImageDataDevice>(l);
    const long bytes = d->sampleBytes();
    d->fill([bytes](long p, long x, long y, long c) { return pattern(bytes, p, x, y, c); });
    d->open(Zov::IoImageDataDevice::Read);
    d->resetCalls();
    return d;
}

} // namespace ZovTest
