#pragma once

// The progress text of split and merge on standard output. Narrow stdio
// only (a wide write would fix the stream's orientation and silently drop
// the host's narrow output), numbers through std::to_chars so the process
// locale never changes them, every line flushed.

#include "tiling/Vector3d.h"

#include <string>

namespace Zov {
namespace detail {

// Writes text and a newline to standard output and flushes.
void printLine(const std::string& text);

// The header: "<verb><file><joiner><N> [x" ... "] pieces: ", the overlap,
// padding and float lines, and an empty line.
void printTilingHeader(const char* verb, const char* file, const char* joiner, long count,
                       const Vector3d<long>& tiles, const Vector3d<long>& overlap, const Vector3d<long>& padding,
                       bool toFloat);

// The counter of a tile line, zero-filled to 3 digits when count > 99 and
// to 2 otherwise; a longer number is written in full.
std::string tileCounter(long number, long count);

// Decimal text of a value, independent of the locale.
std::string decimal(long value);

} // namespace detail
} // namespace Zov
