#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Zov {
namespace detail {

// Buffers from this size on are frame planes and whole chunks. Their first
// touch costs a page fault per 4 KiB page, which on virtual machines costs
// more than filling the page; the memory is therefore offered to the kernel
// for huge pages (one fault per 2 MiB where it agrees).
constexpr std::size_t kLargeAllocationBytes = std::size_t(2) << 20;

// Advises the pages of a fresh allocation of `bytes` at p for huge pages; a
// hint only, nothing happens where the system has none.
void adviseLargeAllocation(void* p, std::size_t bytes) noexcept;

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
        value_type* p = traits::allocate(static_cast<A&>(*this), n);
        if (n >= kLargeAllocationBytes / sizeof(value_type))
            adviseLargeAllocation(p, n * sizeof(value_type));
        return p;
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
