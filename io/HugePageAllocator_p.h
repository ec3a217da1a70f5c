#pragma once

// The allocator of the library's long-lived working buffers (LargeBuffer).
// Private to the library: nothing here is installed or compiled into a
// program that uses it.

#include "io/Tuning_p.h"

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace Zov {

namespace detail {

// Blocks from tuning::kHugePageThreshold on are placed on huge pages. The
// first touch of a 4 KiB page costs a page fault, which on virtual machines
// costs more than filling the page; a huge page costs one fault per 2 MiB. A
// huge page must lie whole inside the advised range, so such a block starts
// on a huge-page boundary and takes whole huge pages: a 1 MiB tile frame
// costs 2 MiB of memory, which only the few buffers reused from frame to
// frame can afford.
constexpr std::size_t kHugePageSize = std::size_t(2) << 20;

// bytes (at least tuning::kHugePageThreshold) on a huge-page boundary, rounded up to
// whole huge pages and advised for them; std::bad_alloc when there is no
// memory. The advice is a hint: a kernel that refuses it changes the speed,
// nothing else.
void* allocateHugePages(std::size_t bytes);
void freeHugePages(void* p) noexcept;

// A buffer handed to a caller who releases it with free() (a picture of the
// C interface): from kHugePageSize on, placed as allocateHugePages places
// it, which free() releases; below that, malloc's. Null when there is no
// memory. Such a buffer is often one per frame, so its threshold is a whole
// huge page, not tuning::kHugePageThreshold: a 1 MiB frame is not doubled. Above it
// the rounding costs at most one huge page (a frame of 2.1 MiB takes 4 MiB),
// against the fault per 4 KiB page that a fresh malloc block pays on its
// first fill (2,048 of them for an 8 MiB frame).
void* allocateFreeable(std::size_t bytes) noexcept;

} // namespace detail

// Allocator of LargeBuffer: huge pages from tuning::kHugePageThreshold on, the
// standard allocator below; elements constructed without a value are left
// uninitialised (resize(n) then costs nothing before the buffer is filled).
template <typename T>
class HugePageAllocator
{
public:
    using value_type = T;

    HugePageAllocator() = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        if (isLarge(n))
            return static_cast<T*>(detail::allocateHugePages(n * sizeof(T)));
        return std::allocator<T>().allocate(n);
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        if (isLarge(n))
            detail::freeHugePages(p);
        else
            std::allocator<T>().deallocate(p, n);
    }

    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value)
    {
        ::new (static_cast<void*>(p)) U; // default-, not value-initialised
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) noexcept { return true; }
    friend bool operator!=(const HugePageAllocator&, const HugePageAllocator&) noexcept { return false; }

private:
    static constexpr bool isLarge(std::size_t n) noexcept { return n >= tuning::kHugePageThreshold / sizeof(T); }
};

} // namespace Zov
