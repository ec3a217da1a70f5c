#pragma once

#include "io/ByteBuffer.h"

#include <nlohmann/json.hpp>

#include <cstddef>

namespace Zov {

// The check setRawMetadata makes before it writes a byte: the records, as a
// reader will decode them from the file, must give every document a reader
// builds and frames a reader can size. A record that cannot would leave a
// file whose every open or frame read fails (a missing
// "dCompressionParam_dbl" surfaced only later, as the JSON library's bare
// "key not found", after the broken records were stored; a missing
// "uiWidth_u32" gave a file whose every frame failed).
//
// Each refusal raises std::invalid_argument starting "Qv5FileDevice::
// setRawMetadata: ", naming the record and the key at fault and what it must
// be, and ending in "; nothing was written".
class Qv5RawMetadataCheck
{
public:
    // Before the records are encoded (the encoder raises the JSON library's
    // bare type error for a value of the wrong kind): "Attributes_dic" is
    // there, an object, and holds each attribute a frame is sized from, as a
    // number; the other attributes a reader reads as numbers are numbers
    // where given.
    static void requireAttributes(const nlohmann::json& raw);

    // The four encoded records, as setRawMetadata would store them: they fit
    // the budget the reader gives one file's records together, the documents
    // build from them, and the frame attributes lie in the ranges a frame is
    // read with, and the frames the attributes declare ("uiSequenceCount_u32")
    // are no more than the experiment's loops reach, which is what a reader
    // lists. Returns the raw metadata as a reader decodes it from them, and
    // through frameCount (when given) the number of frames a reader lists.
    static nlohmann::json requireReadable(const ByteBuffer& attributesRecord, const ByteBuffer& experimentRecord,
                                          const ByteBuffer& metadataRecord, const ByteBuffer& textInfoRecord,
                                          std::size_t* frameCount = nullptr);
};

} // namespace Zov
