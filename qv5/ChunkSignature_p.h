#pragma once

// The signature chunk that starts every Qv5 file. Private to the library.

#include "qv5/Qv5Format.h"

#include <array>
#include <cstddef>
#include <string>

namespace Zov {

// The 112 bytes of the signature chunk and the version they carry: header
// {magic, 32, 64}, the 32-byte name, then the version text "Ver<major>.<minor>"
// padded with zero bytes to 64. Bytes only: the container writes and reads
// them at the start of the file.
class ChunkSignature
{
public:
    using Block = unsigned char[Qv5Format::kSignatureChunkSize];

    // The version text, the same in every locale.
    std::string versionText() const;
    // Whether the version text fits the chunk: at most 62 characters, so
    // that at least two of the 64 bytes stay zero.
    bool fits() const;
    // The chunk to write. Code 0, or VersionTextTooLong (-1) with block
    // untouched.
    int encode(Block& block) const;
    // Checks the `got` bytes read from the start of a file (a full block
    // has 112). Code 0 with the version taken from the text; OlderFormat
    // (100) for a file that starts with a JPEG 2000 signature box;
    // InvalidSignature (102) for a short block, a wrong magic, lengths or
    // name, or a major version below 1.
    int decode(const Block& block, size_t got);

    std::array<int, 2> version{{3, 0}}; // {major, minor}: the file's after decode, else the one encode writes

private:
    // Parses the text as a stream would: three characters of any value, an
    // integer, one character, an integer, white space skipped before each.
    void parseVersionText(const std::string& text);
};

} // namespace Zov
