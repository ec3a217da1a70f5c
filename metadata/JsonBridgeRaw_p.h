#pragma once

// Composition of the raw metadata from records the caller gives up. Private
// to the library.

#include "metadata/JsonBridge.h"

namespace Zov {
namespace JsonMetadata {

// composeRawMetadata, moving each record's content into the result instead
// of copying it, so that building the raw metadata never holds a record's
// JSON twice.
json composeRawMetadataTaking(json&& attributes, json&& experiment, json&& metadata, json&& textInfo);

} // namespace JsonMetadata
} // namespace Zov
