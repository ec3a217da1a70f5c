/*
 * Builds binary test records from small trees and renders parsed JSON as text that can be
 * compared. The typed helpers each make an Item holding its value bytes already encoded, and level
 * groups such items under tag 11. Item::bytes then encodes a tree from the leaves up, because a
 * level can only write its offsets once the sizes of its children are known. The record function
 * joins the encoded top-level items into the buffer a test passes on.
 */
#pragma once

// Helpers for the JSON bridge tests: a dump that shows JSON number kinds, and
// an encoder that lays out lite-variant records byte by byte from the format
// description (independent of the library's writer).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "io/ByteBuffer.h"

namespace JsonBridgeTest {

using json = nlohmann::json;

// The compact dump with every number marked by its kind: u5, i-1, f0.5.
inline std::string kinds(const json& value)
{
    // A plain dump prints signed and unsigned 5 alike, so the prefix is what makes a wrong number
    // kind visible in a comparison.
    switch (value.type()) {
    case json::value_t::number_unsigned:
        return "u" + value.dump();
    case json::value_t::number_integer:
        return "i" + value.dump();
    case json::value_t::number_float:
        return "f" + value.dump();
    case json::value_t::object: {
        std::string out = "{";
        for (auto it = value.begin(); it != value.end(); ++it) {
            // A size above 1 means something already follows the opening bracket, so a comma is
            // due.
            if (out.size() > 1)
                out += ",";
            // Passing the key through json gives it the same quoting and escaping as a dumped
            // string.
            out += json(it.key()).dump() + ":" + kinds(it.value());
        }
        return out + "}";
    }
    case json::value_t::array: {
        std::string out = "[";
        for (const json& element : value) {
            if (out.size() > 1)
                out += ",";
            out += kinds(element);
        }
        return out + "]";
    }
    default:
        return value.dump();
    }
}

// One lite-variant item: tag, name length in UTF-16 units (terminator
// included, 0 for no name), the name, the value bytes.
struct Item
{
    std::uint8_t tag = 0;
    std::u16string name;   // without terminator
    // Kept apart from the name so that an empty name, stored as a lone terminator with length 1,
    // differs from no name at all, stored as length 0.
    bool named = false;
    std::string value;     // value bytes (for a level: unused)
    std::vector<Item> children;

    // Writes the low byte first: 0x1234 in 2 bytes becomes 34 12. At most 8 bytes may be asked
    // for, since a shift by 64 is undefined.
    static void put(std::string& out, std::uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }

    std::string header() const
    {
        std::string out;
        out += static_cast<char>(tag);
        // The length takes one byte, so a name may have at most 254 units plus its terminator. The
        // name "ab" gives length 3 and a header of 8 bytes.
        const std::size_t n = named ? name.size() + 1 : 0;
        out += static_cast<char>(n);
        for (std::size_t i = 0; named && i <= name.size(); ++i)
            put(out, i < name.size() ? name[i] : 0, 2);
        return out;
    }

    // Name order: units compared pairwise over the shorter stored length
    // (terminators included), then the shorter first.
    static bool before(const Item& a, const Item& b)
    {
        // With terminators included, "a" sorts before "ab" because its zero meets the "b". The
        // length decides only when one item has no name, and that item comes first.
        auto units = [](const Item& it) {
            std::u16string s = it.name;
            if (it.named)
                s += u'\0';
            return s;
        };
        const std::u16string x = units(a), y = units(b);
        const std::size_t m = std::min(x.size(), y.size());
        for (std::size_t i = 0; i < m; ++i)
            if (x[i] != y[i])
                return x[i] < y[i];
        return x.size() < y.size();
    }

    std::string bytes() const
    {
        std::string out = header();
        if (tag != 11)
            return out + value;
        std::string body;
        std::vector<std::uint64_t> offsets;
        // The 12 bytes are the child count (4) and the end offset (8). Offsets are measured from
        // the first byte of this level's own header, so a level named "L" has a 6-byte header and
        // its first child at 18.
        const std::size_t start = out.size() + 12;
        for (const Item& child : children) {
            offsets.push_back(start + body.size());
            body += child.bytes();
        }
        std::vector<std::size_t> order(children.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // The children stay in the order given; only the offset table is sorted. The stable sort
        // keeps children with equal names in that same order.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return before(children[a], children[b]);
        });
        put(out, children.size(), 4);
        // This offset marks the end of the children, which is also where the sorted table begins.
        put(out, start + body.size(), 8);
        out += body;
        for (std::size_t i : order)
            put(out, offsets[i], 8);
        return out;
    }
};

// For ASCII only: each char becomes one unit, with no UTF-8 decoding.
inline std::u16string u16(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

inline Item scalar(std::uint8_t tag, const std::string& name, std::string value)
{
    Item it;
    it.tag = tag;
    // An empty name here means an unnamed item.
    it.named = !name.empty();
    it.name = u16(name);
    it.value = std::move(value);
    return it;
}

inline std::string le(std::uint64_t v, int bytes)
{
    std::string out;
    Item::put(out, v, bytes);
    return out;
}

inline Item boolItem(const std::string& name, bool v) { return scalar(1, name, std::string(1, v ? 1 : 0)); }
inline Item i32Item(const std::string& name, std::int32_t v) { return scalar(2, name, le(static_cast<std::uint32_t>(v), 4)); }
inline Item u32Item(const std::string& name, std::uint32_t v) { return scalar(3, name, le(v, 4)); }
inline Item i64Item(const std::string& name, std::int64_t v) { return scalar(4, name, le(static_cast<std::uint64_t>(v), 8)); }
inline Item u64Item(const std::string& name, std::uint64_t v) { return scalar(5, name, le(v, 8)); }
inline Item dblItem(const std::string& name, double v)
{
    // Copying the bits keeps the exact double, including the sign of zero and NaN payloads.
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return scalar(6, name, le(bits, 8));
}
inline Item ptrItem(const std::string& name, std::uint64_t v) { return scalar(7, name, le(v, 8)); }
inline Item strItem(const std::string& name, const std::u16string& text)
{
    // The text ends with a zero unit and carries no length, so "hi" takes 6 bytes. Byte arrays
    // below have an 8-byte length in front instead.
    std::string value;
    for (char16_t c : text)
        Item::put(value, c, 2);
    Item::put(value, 0, 2);
    return scalar(8, name, value);
}
inline Item barItem(const std::string& name, const std::string& bytes)
{
    return scalar(9, name, le(bytes.size(), 8) + bytes);
}
inline Item level(const std::string& name, std::vector<Item> children)
{
    Item it = scalar(11, name, "");
    it.children = std::move(children);
    return it;
}

inline Zov::ByteBuffer buffer(const std::string& bytes)
{
    return Zov::ByteBuffer(bytes.begin(), bytes.end());
}

inline Zov::ByteBuffer record(const std::vector<Item>& topLevel)
{
    std::string bytes;
    // Items follow one another with no count or header. Joining them needs no adjustment, since
    // each level's offsets are relative to itself.
    for (const Item& it : topLevel)
        bytes += it.bytes();
    return buffer(bytes);
}

} // namespace JsonBridgeTest
