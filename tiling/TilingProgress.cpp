// Progress text of the tiling operations.

#include "tiling/TilingProgress_p.h"

#include <charconv>
#include <cstdio>

namespace Zov {
namespace detail {

std::string decimal(long value)
{
    // The longest 64-bit long takes 20 characters (19 digits and a sign), so to_chars cannot run
    // out of room and result.ec needs no check.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    // to_chars writes no terminating null; result.ptr marks the end.
    return std::string(digits, result.ptr);
}

void printLine(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

namespace {

std::string triple(const Vector3d<long>& v)
{
    return "[" + decimal(v.x) + "x" + decimal(v.y) + "x" + decimal(v.z) + "]";
}

} // namespace

void printTilingHeader(const char* verb, const char* file, const char* joiner, long count,
                       const Vector3d<long>& tiles, const Vector3d<long>& overlap, const Vector3d<long>& padding,
                       bool toFloat)
{
    // No spaces are added around file, so verb and joiner must bring their own.
    printLine(std::string(verb) + file + joiner + decimal(count) + " " + triple(tiles) + " pieces: ");
    printLine("   overlap: " + triple(overlap));
    printLine("   padding: " + triple(padding));
    printLine(std::string("   convert to float: ") + (toFloat ? "true" : "false"));
    printLine(std::string());
}

std::string tileCounter(long number, long count)
{
    const size_t width = count > 99 ? 3 : 2;
    std::string text = decimal(number);
    // Without this test the unsigned subtraction would wrap for longer numbers. With count 120, 7
    // gives "007"; with count 1000, 1000 stays "1000".
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

} // namespace detail
} // namespace Zov
