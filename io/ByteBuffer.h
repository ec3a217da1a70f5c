#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Zov {
namespace detail {

// Buffers from this size on are frame planes, whole chunks and tile
// frames. Their first touch costs a page fault per 4 KiB page, which on
// virtual machines costs more than filling the page; the memory is
// therefore offered to the kernel for huge pages (one fault per 2 MiB where
// it agrees). A huge page must lie whole inside the advised range, so these
// buffers start on a huge-page boundary and take whole huge pages: first
// writing 8 MiB measured 0.8 ms so, against 7-15 ms advised but placed where
// malloc puts it and 21-30 ms not advised. A buffer then holds at most one
// huge page more than it asked for.
constexpr std::size_t kLargeAllocationBytes = std::size_t(1) << 20;
constexpr std::size_t kLargeAllocationAlignment = std::size_t(2) << 20;

// bytes (at least kLargeAllocationBytes) starting on a huge-page boundary,
// rounded up to whole huge pages and advised for them; std::bad_alloc when
// there is no memory. Freed with freeLargeAllocation, or with free(): it
// comes from the C allocator.
void* allocateLarge(std::size_t bytes);
void freeLargeAllocation(void* p) noexcept;

// Allocator adaptor that default-initialises elements constructed without a
// value: vector::resize(n) then leaves the new bytes uninitialised instead of
// zero-filling them, so a buffer can be sized before it is filled for free.
// resize(n, value) and inserts with a value fill as usual. A real allocator
// template with rebind: it serves any element type (the Qv5 frame times are a
// vector of doubles with it).
template <typename T, typename A = std::allocator<T>>
class default_init_allocator : public A
{
    using traits = std::allocator_traits<A>;

public:
    using value_type = typename traits::value_type;

    template <typename U>
    struct rebind
    {
        using other = default_init_allocator<U, typename traits::template rebind_alloc<U>>;
    };

    using A::A;
    default_init_allocator() = default;
    template <typename U, typename B>
    default_init_allocator(const default_init_allocator<U, B>& other) noexcept
        : A(static_cast<const B&>(other))
    {
    }

    value_type* allocate(std::size_t n)
    {
        if (isLarge(n)) {
            if (n > std::size_t(-1) / sizeof(value_type))
                throw std::bad_array_new_length();
            return static_cast<value_type*>(allocateLarge(n * sizeof(value_type)));
        }
        return traits::allocate(static_cast<A&>(*this), n);
    }

    void deallocate(value_type* p, std::size_t n) noexcept
    {
        if (isLarge(n)) {
            freeLargeAllocation(p);
            return;
        }
        traits::deallocate(static_cast<A&>(*this), p, n);
    }

    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value)
    {
        ::new (static_cast<void*>(p)) U; // default-, not value-initialised
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        traits::construct(static_cast<A&>(*this), p, std::forward<Args>(args)...);
    }

private:
    // Large blocks of the standard allocator's kind come aligned from the C
    // allocator; any other base allocator keeps its own.
    static constexpr bool isLarge(std::size_t n) noexcept
    {
        return std::is_same<A, std::allocator<T>>::value && n >= kLargeAllocationBytes / sizeof(value_type);
    }
};

template <typename T, typename A, typename U, typename B>
bool operator==(const default_init_allocator<T, A>& a, const default_init_allocator<U, B>& b) noexcept
{
    return static_cast<const A&>(a) == static_cast<const B&>(b);
}
template <typename T, typename A, typename U, typename B>
bool operator!=(const default_init_allocator<T, A>& a, const default_init_allocator<U, B>& b) noexcept
{
    return !(a == b);
}

} // namespace detail

// The byte buffer the system passes around: chunk data, frame
// data, TIFF blobs, custom data, legacy records.
using ByteBuffer = std::vector<char, detail::default_init_allocator<char>>;

// Any vector whose growth leaves new elements uninitialised (the Qv5 frame
// times: DefaultInitVector<double>).
template <typename T>
using DefaultInitVector = std::vector<T, detail::default_init_allocator<T>>;

} // namespace Zov
