#pragma once

// The library's long-lived working buffers. Private to the library (not
// installed): the byte buffer of the interface takes plain memory from the
// standard allocator, so no placement rule is compiled into a program.

#include "io/HugePageAllocator_p.h"

#include <vector>

namespace Zov {

// A byte vector for the few buffers that are filled frame after frame and
// kept between frames: source planes and tile frames of split and merge, the
// whole chunks and deflate blocks a Qv5 container lends its frames. From
// 1 MiB on its memory lies on huge pages (see HugePageAllocator): split and
// merge took up to 2.5x as long with such buffers on 4 KiB pages. Growth
// leaves the new bytes uninitialised. A class rather than an alias so that
// interface headers can name it without including this one.
class LargeBuffer : public std::vector<char, HugePageAllocator<char>>
{
public:
    using std::vector<char, HugePageAllocator<char>>::vector;
};

} // namespace Zov
