#pragma once

#include <mutex>

// ZovLegacy::SLxStrBuffA: the reference-counted character buffer that narrow
// legacy strings (CLxStringA) share copy-on-write. Its characters are UTF-8
// bytes and its memory comes from CLxAlloc.
//
// Invariants: pData[uiLength] is 0 whenever pData is not null; uiLength never
// exceeds uiCapacity; a buffer whose count is 1 belongs to one string only and
// may be changed in place. Every change of iRefCount, and every decision taken
// on it, happens under recursiveMutex().

namespace ZovLegacy {

struct SLxStrBuffA
{
    unsigned long uiLength;   // characters of text before the terminating zero
    unsigned long uiCapacity; // characters that fit besides the terminating zero
    int iRefCount;            // number of strings sharing the buffer; 1 when created
    char* pData;              // capacity + 1 zero-filled characters from CLxAlloc, or null

    SLxStrBuffA();
    explicit SLxStrBuffA(unsigned long n); // as the default, then Reserve(n)
    ~SLxStrBuffA();
    SLxStrBuffA(const SLxStrBuffA&) = delete;
    SLxStrBuffA& operator=(const SLxStrBuffA&) = delete;

    // Makes room for n characters besides the terminator; capacities are one
    // less than a power of two, at least 15. Returns the data pointer, or null
    // (buffer unchanged) when the block cannot be had or n is absurdly large.
    char* Reserve(unsigned long n);
    // Releases the data; length, capacity and data become 0.
    void Free();
    // A new buffer (count 1) holding a copy of this one's text and at least its
    // capacity; null when memory runs out.
    SLxStrBuffA* CloneContent() const;

    // The process-wide mutex over the counts of all narrow buffers. It lives
    // until the process ends and is never destroyed.
    static std::recursive_mutex& recursiveMutex();
};

} // namespace ZovLegacy
