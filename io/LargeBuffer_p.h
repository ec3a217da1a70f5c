#pragma once

// Sizing of the library's large working buffers: frame planes, whole chunks,
// tile frames and deflate blocks, which are filled once and then reused
// from frame to frame. Private to the library (not installed): the byte
// buffer type itself takes plain memory from the standard allocator, so
// nothing here is compiled into a program that uses the library.

#include "io/ByteBuffer.h"

#include <cstddef>

namespace Zov {

// buffer.resize(bytes), new bytes uninitialised, old bytes kept. When the
// buffer has to move to a new block of 2 MiB or more, that block is offered
// to the kernel for transparent huge pages before anything touches it: its
// first filling then costs one page fault per 2 MiB instead of one per
// 4 KiB, which on virtual machines costs more than writing the page (split
// and merge took up to twice as long without). Only the whole 2 MiB pages
// inside the block are advised, so the buffer never holds more memory than a
// plain vector of its capacity; the advice is a hint, and a kernel that
// refuses it changes nothing but the speed.
void resizeLargeBuffer(ByteBuffer& buffer, std::size_t bytes);

} // namespace Zov
