/*
 * Moves buffers between a mutex-guarded list of spares and the loans that hold them. lend takes a
 * spare out of the list, or starts with an empty buffer, and wraps it in a Loan; ending the loan
 * passes the buffer to giveBack, which stores or drops it. A loan holds a plain pointer to its
 * pool, so the pool must outlive its loans.
 */
#include "io/BufferPool_p.h"

#include <algorithm>
#include <iterator>

namespace Zov {

BufferPool::Loan::Loan(Loan&& other) noexcept : m_pool(other.m_pool), m_buffer(std::move(other.m_buffer))
{
    other.m_pool = nullptr;
    other.m_buffer = LargeBuffer();
}

BufferPool::Loan& BufferPool::Loan::operator=(Loan&& other) noexcept
{
    // Assigning a loan to itself must not reach end(), which would give its buffer away.
    if (this != &other) {
        end();
        m_pool = other.m_pool;
        m_buffer = std::move(other.m_buffer);
        other.m_pool = nullptr;
        other.m_buffer = LargeBuffer();
    }
    return *this;
}

BufferPool::Loan::~Loan()
{
    end();
}

void BufferPool::Loan::end() noexcept
{
    if (m_pool)
        m_pool->giveBack(std::move(m_buffer));
    m_pool = nullptr;
    // giveBack may return without taking the buffer; this assignment then drops it, as it does for
    // a loan without a pool.
    m_buffer = LargeBuffer();
}

BufferPool::BufferPool(size_t kept, size_t largestKept) : m_kept(kept), m_largestKept(largestKept)
{
    // Giving back never allocates, so it cannot fail.
    m_spares.reserve(m_kept);
}

BufferPool::Loan BufferPool::lend(size_t bytes)
{
    LargeBuffer buffer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_spares.empty()) {
            auto best = m_spares.begin();
            for (auto it = std::next(best); it != m_spares.end(); ++it) {
                const bool fits = it->capacity() >= bytes, bestFits = best->capacity() >= bytes;
                // A fitting buffer beats one that does not fit; among fitting ones the smaller
                // wins, otherwise the larger. With spares of 4, 8 and 16 MB, a request for 6 MB
                // gets the 8 and one for 32 MB gets the 16.
                const bool better = fits != bestFits ? fits
                                                     : (fits ? it->capacity() < best->capacity()
                                                             : it->capacity() > best->capacity());
                if (better)
                    best = it;
            }
            buffer = std::move(*best);
            m_spares.erase(best);
        }
    }
    buffer.clear(); // a buffer that must grow then copies nothing
    return Loan(this, std::move(buffer));
}

BufferPool::Loan BufferPool::lend(BufferPool* pool, size_t bytes)
{
    if (pool)
        return pool->lend(bytes);
    return Loan();
}

void BufferPool::giveBack(LargeBuffer&& buffer) noexcept
{
    // With m_kept 0 the list stays empty, and min_element below would return end(), which must not
    // be dereferenced.
    if (buffer.capacity() == 0 || buffer.capacity() > m_largestKept || m_kept == 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_spares.size() < m_kept) {
        m_spares.push_back(std::move(buffer));
        return;
    }
    // Keep the larger ones: they serve every smaller request too.
    auto smallest = std::min_element(m_spares.begin(), m_spares.end(), [](const LargeBuffer& a, const LargeBuffer& b) {
        return a.capacity() < b.capacity();
    });
    if (smallest->capacity() < buffer.capacity())
        *smallest = std::move(buffer);
}

} // namespace Zov
