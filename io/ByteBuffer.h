#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Zov {
namespace detail {

// Allocator adaptor that default-initialises elements constructed without a
// value: vector::resize(n) then leaves the new bytes uninitialised instead of
// zero-filling them, so a buffer can be sized before it is filled for free.
// resize(n, value) and inserts with a value fill as usual. A real allocator
// template with rebind: it serves any element type (the Qv5 frame times are a
// vector of doubles with it).
//
// Memory comes from the base allocator and goes back to it, nothing else:
// this header is installed, so whatever it decided about where memory lives
// would be compiled into every caller, and a caller built against one version
// would free with another version's rule. Where the library wants memory
// placed differently it keeps that in its own buffers, out of this type.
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
