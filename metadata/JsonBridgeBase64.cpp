/*
 * Converts between raw bytes and Base64 JSON strings through a coder local to each call, so calls
 * share no state.
 */
#include "metadata/JsonBridge.h"

#include <string>

#include "legacy/Base64Coder.h"

namespace Zov {
namespace JsonMetadata {

json encodeBase64(const void* data, std::size_t size)
{
    // Empty input gives JSON null, not "". decodeBase64 refuses null with error 302, so a caller
    // must test for it first, as validityFlags does.
    if (data == nullptr || size == 0)
        return nullptr;
    ZovLegacy::Base64Coder coder;
    coder.Encode(static_cast<const unsigned char*>(data), size);
    unsigned int length = 0;
    const unsigned char* text = coder.EncodedBuffer(&length);
    return std::string(reinterpret_cast<const char*>(text), length);
}

std::vector<std::uint8_t> decodeBase64(const json& text)
{
    // Type error 302 ("type must be string, but is ...") for any other kind.
    const std::string encoded = text.get<std::string>();
    ZovLegacy::Base64Coder coder;
    coder.DecodeA(reinterpret_cast<const unsigned char*>(encoded.data()),
                  static_cast<unsigned int>(encoded.size()));
    unsigned long size = 0;
    const unsigned char* bytes = coder.DecodedBuffer(&size);
    if (bytes == nullptr || size == 0)
        return {};
    // Copies the bytes, so the result does not depend on the local coder.
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

} // namespace JsonMetadata
} // namespace Zov
