#pragma once

#include "io/ByteBuffer.h"

namespace Zov {

// The check setRawMetadata makes before it writes a byte: the records, as a
// reader will decode them from the file, must give every document a reader
// builds. A record that cannot would leave a file whose every open or frame
// read fails (a missing "dCompressionParam_dbl" surfaced only later, as the
// JSON library's bare "key not found", after the broken records were stored).
class Qv5RawMetadataCheck
{
public:
    // The four encoded records, as setRawMetadata would store them. Raises
    // std::invalid_argument naming the record and the key at fault, ending
    // in "nothing was written".
    static void requireReadable(const ByteBuffer& attributesRecord, const ByteBuffer& experimentRecord,
                                const ByteBuffer& metadataRecord, const ByteBuffer& textInfoRecord);
};

} // namespace Zov
