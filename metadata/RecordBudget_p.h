#pragma once

// The expansion budget shared by the metadata records read together for one
// file. Private to the library.

#include "io/ByteBuffer.h"

#include <cstdint>

namespace Zov {
namespace JsonMetadata {

// A file names its records by entries that may all point at the same bytes
// (chunk-map entries, TIFF blob entries), so a cap per record alone would let
// one small compressed record be expanded, and turned into JSON, once per
// name. The records read for one file's raw metadata therefore share the cap:
// together they may expand to at most that many bytes.
//
// The writer charges the records it is about to store against a budget of
// its own, in the order the reader charges them: a record the reader would
// leave out is never written.
class RecordBudget
{
public:
    RecordBudget();

    // The cap on the records of one file together, in bytes.
    static std::uint64_t limit();
    // What the record is charged: its size once expanded, in bytes (a
    // compressed record its declared raw size, a plain one its own size;
    // names and texts are UTF-16 in a record, two bytes a unit).
    static std::uint64_t sizeOf(const ByteBuffer& record);

    // Whether the record, once expanded, fits in what is left; a record that
    // fits is charged for its expanded size, one that does not is not read
    // and charges nothing.
    bool take(const ByteBuffer& record);
    // Bytes of the cap the records taken so far have left.
    std::uint64_t left() const { return m_left; }

private:
    std::uint64_t m_left; // bytes the records taken so far have left of the cap
};

} // namespace JsonMetadata
} // namespace Zov
