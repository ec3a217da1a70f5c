#pragma once

#include <mutex>

// ZovLegacy::SLxStrBuffW: the reference-counted character buffer that wide
// legacy strings (CLxStringW) share copy-on-write. Its characters are 32-bit
// wchar_t code points and its memory comes from CLxAlloc.
//
// Invariants: pData[uiLength] is 0 whenever pData is not null; uiLength never
// exceeds uiCapacity; a buffer whose count is 1 belongs to one string only and
// may be changed in place. Every change of iRefCount, and every decision taken
// on it, happens under recursiveMutex().

namespace ZovLegacy {

struct SLxStrBuffW
{
    unsigned long uiLength;   // characters of text before the terminating zero
    unsigned long uiCapacity; // characters that fit besides the terminating zero
    int iRefCount;            // number of strings sharing the buffer; 1 when created
    wchar_t* pData;           // capacity + 1 zero-filled characters from CLxAlloc, or null

    SLxStrBuffW();
    explicit SLxStrBuffW(unsigned long n); // as the default, then Reserve(n)
    ~SLxStrBuffW();
    SLxStrBuffW(const SLxStrBuffW&) = delete;
    SLxStrBuffW& operator=(const SLxStrBuffW&) = delete;

    // Makes room for n characters besides the terminator; capacities are one
    // less than a power of two, at least 15. Returns the data pointer, or null
    // (buffer unchanged) when the block cannot be had or n is absurdly large.
    wchar_t* Reserve(unsigned long n);
    // Releases the data; length, capacity and data become 0.
    void Free();
    // A new buffer (count 1) holding a copy of this one's text and at least its
    // capacity; null when memory runs out.
    SLxStrBuffW* CloneContent() const;

    // The process-wide mutex over the counts of all wide buffers. It lives
    // until the process ends and is never destroyed.
    static std::recursive_mutex& recursiveMutex();
};

} // namespace ZovLegacy
