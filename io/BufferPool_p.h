#pragma once

// The owner of an open file's reusable working buffers. Private to the
// library (not installed).

#include "io/LargeBuffer_p.h"
#include "io/Tuning_p.h"

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace Zov {

// Lends LargeBuffers and takes them back when the loan ends, so that a file
// read or written frame by frame reuses the pages of the last frame instead
// of faulting in (and later unmapping) fresh ones for every frame: on these
// machines the first touch of a page costs more than filling it.
//
// A Qv5 file device holds one pool for everything that works on the file
// (its frames' whole chunks, planes and deflate blocks). A pool lends one
// buffer per loan: two borrowers at the same time get two buffers, so
// several files may share one pool from several threads (split and merge
// share one among their tile files, which keeps the memory held for streams
// at about one tile frame per thread whatever the number of tiles). It keeps
// at most `kept` buffers between loans, and none larger than `largestKept`,
// so an open file holds no more than that while idle.
class BufferPool
{
public:
    // A lent buffer: goes back to its pool when the loan ends (destroyed,
    // or assigned another loan). A loan from no pool owns its buffer and
    // frees it at the end.
    class Loan
    {
    public:
        Loan() = default;
        Loan(Loan&& other) noexcept;
        Loan& operator=(Loan&& other) noexcept;
        Loan(const Loan&) = delete;
        Loan& operator=(const Loan&) = delete;
        ~Loan();

        LargeBuffer& operator*() { return m_buffer; }
        const LargeBuffer& operator*() const { return m_buffer; }
        LargeBuffer* operator->() { return &m_buffer; }
        const LargeBuffer* operator->() const { return &m_buffer; }

    private:
        friend class BufferPool;
        Loan(BufferPool* pool, LargeBuffer&& buffer) : m_pool(pool), m_buffer(std::move(buffer)) {}
        void end() noexcept;

        BufferPool* m_pool = nullptr; // where the buffer goes back; null: nowhere
        LargeBuffer m_buffer;         // the buffer lent
    };

    // By default the pool keeps what one file's reader needs
    // (tuning::kBuffersKept, none above tuning::kLargestBufferKept).
    static constexpr size_t kDefaultKept = tuning::kBuffersKept;

    explicit BufferPool(size_t kept = kDefaultKept, size_t largestKept = tuning::kLargestBufferKept);
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // An empty buffer for about `bytes`: of the kept ones, the smallest
    // whose capacity holds them, else the largest (a chunk and a plane lent
    // together then keep their own buffers from frame to frame), else a new
    // one. Safe to call from several threads at once.
    Loan lend(size_t bytes);
    // lend from pool when there is one; else a new buffer that the loan
    // frees at its end.
    static Loan lend(BufferPool* pool, size_t bytes);

private:
    // Keeps the buffer for a later loan, or frees it: an empty one, one past
    // largestKept, or the smallest when kept buffers are full.
    void giveBack(LargeBuffer&& buffer) noexcept;

    const size_t m_kept;              // buffers kept between loans, at most
    const size_t m_largestKept;       // capacity of a kept buffer, at most
    std::mutex m_mutex;               // guards m_spares: borrowers may be threads of their own
    std::vector<LargeBuffer> m_spares; // the buffers given back, capacity m_kept
};

} // namespace Zov
