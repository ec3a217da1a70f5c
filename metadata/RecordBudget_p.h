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
class RecordBudget
{
public:
    RecordBudget();

    // Whether the lite-variant record, once expanded, fits in what is left;
    // a record that fits is charged for its expanded size, one that does not
    // is not read and charges nothing.
    bool take(const ByteBuffer& record);

private:
    std::uint64_t m_left; // bytes the records taken so far have left of the cap
};

} // namespace JsonMetadata
} // namespace Zov
