#include "metadata/JsonBridge.h"

#include <cstdint>
#include <stdexcept>

#include "metadata/JsonBridgeNumbers_p.h"

namespace Zov {
namespace JsonMetadata {

namespace {

using detail::integerMember;
using detail::toInteger;

// The conditions of the copied rows read the value as the JSON library's
// 32-bit conversions do: an unsigned source counts when not 0, a signed one
// when greater than 0.
bool nonZeroUnsigned(const json& value)
{
    return toInteger<std::uint32_t>(value) != 0;
}

bool positiveSigned(const json& value)
{
    return toInteger<std::int32_t>(value) > 0;
}

} // namespace

json attributes(const json& raw)
{
    if (!raw.is_object() || !raw.contains("Attributes_dic"))
        throw std::runtime_error("Cannot parse image attributes");
    const json& a = raw["Attributes_dic"];

    json doc;
    jcpy(doc, "widthPx", a, "uiWidth_u32", nonZeroUnsigned);
    jcpy(doc, "widthBytes", a, "uiWidthBytes_u32", nonZeroUnsigned);
    jcpy(doc, "heightPx", a, "uiHeight_u32", nonZeroUnsigned);
    jcpy(doc, "componentCount", a, "uiComp_u32", nonZeroUnsigned);
    // The unsigned row of a bit depth comes second, so a non-zero unsigned
    // value wins over a positive signed one and a zero one leaves it.
    jcpy(doc, "bitsPerComponentInMemory", a, "uiBpcInMemory_i32", positiveSigned);
    jcpy(doc, "bitsPerComponentInMemory", a, "uiBpcInMemory_u32", nonZeroUnsigned);
    jcpy(doc, "bitsPerComponentSignificant", a, "uiBpcSignificant_i32", positiveSigned);
    jcpy(doc, "bitsPerComponentSignificant", a, "uiBpcSignificant_u32", nonZeroUnsigned);
    jcpy(doc, "sequenceCount", a, "uiSequenceCount_u32", nonZeroUnsigned);

    // A document that got no member is still null here, and the read raises
    // type error 306 ("cannot use value() with null").
    const auto significant = integerMember<std::uint32_t>(doc, "bitsPerComponentSignificant", 0);
    doc["pixelDataType"] = significant == 32 ? "float" : "unsigned";

    // A tile size equal to the image size, or none, means the frame is not
    // tiled; otherwise both members are written, even when one is 0.
    const auto tileWidth = integerMember<std::uint32_t>(a, "uiTileWidth_u32", 0);
    const auto tileHeight = integerMember<std::uint32_t>(a, "uiTileHeight_u32", 0);
    const auto width = integerMember<std::uint32_t>(doc, "widthPx", 0);
    const auto height = integerMember<std::uint32_t>(doc, "heightPx", 0);
    if ((tileWidth != 0 && tileWidth != width) || (tileHeight != 0 && tileHeight != height)) {
        doc["tileWidthPx"] = tileWidth;
        doc["tileHeightPx"] = tileHeight;
    }

    const auto compression = integerMember<std::int32_t>(a, "eCompression_i32", 0);
    if (compression == 0 || compression == 1) {
        doc["compressionType"] = compression == 0 ? "lossless" : "lossy";
        doc["compressionLevel"] = a.at("dCompressionParam_dbl"); // 403 when missing
    }
    return doc;
}

bool isCompressionLossLess(const json& attributes)
{
    if (!attributes.is_object())
        return false;
    const auto it = attributes.find("compressionType");
    return it != attributes.end() && it->get<std::string>() == "lossless";
}

} // namespace JsonMetadata
} // namespace Zov
