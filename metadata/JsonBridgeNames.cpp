#include "metadata/JsonBridge.h"

#include <charconv>
#include <cstring>

namespace Zov {
namespace JsonMetadata {

namespace {

// The unsigned decimal digits of n without the process locale.
std::string decimal(unsigned int n)
{
    char digits[16];
    const auto res = std::to_chars(digits, digits + sizeof digits, n);
    return std::string(digits, res.ptr);
}

} // namespace

std::string makeJsonItemName(const std::string& name, const std::string& suffix)
{
    std::string key;
    key.reserve(name.size() + 1 + suffix.size());
    key += name;
    key += '_';
    key += suffix;
    return key;
}

std::string makeJsonArrayNameFromIndex(int index)
{
    // Right-aligned in ten places, zero-filled; a negative index (no caller
    // passes one) keeps its sign in front of the zeros, as "%010d" writes it.
    char digits[16];
    const auto res = std::to_chars(digits, digits + sizeof digits, index);
    std::string text(digits, res.ptr);
    const bool negative = !text.empty() && text[0] == '-';
    const std::size_t width = 10;
    if (text.size() < width)
        text.insert(negative ? 1 : 0, width - text.size(), '0');
    return "i" + text;
}

std::string makeVariantItemName(const std::string& key, std::string& suffix)
{
    const std::size_t underscore = key.rfind('_');
    if (underscore == std::string::npos) {
        suffix = key;
        return key;
    }
    std::string name = key.substr(0, underscore); // before `suffix` changes: they may alias
    suffix = key.substr(underscore + 1);
    return name;
}

std::string chunkName(const std::string& prefix, unsigned int n)
{
    // Built with one allocation: a frame's name is made for every frame
    // read or written.
    char digits[16];
    const auto res = std::to_chars(digits, digits + sizeof digits, n);
    const size_t count = size_t(res.ptr - digits);
    std::string name(prefix.size() + count + 1, '!');
    std::memcpy(&name[0], prefix.data(), prefix.size());
    std::memcpy(&name[prefix.size()], digits, count);
    return name;
}

std::string chunkName(const std::string& prefix, const std::string& name)
{
    return prefix + name + "!";
}

std::string chunkName(const std::string& prefix, const std::string& name, unsigned int n)
{
    return prefix + name + decimal(n) + "!";
}

} // namespace JsonMetadata
} // namespace Zov
