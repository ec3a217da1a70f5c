// Fuzz target: one record in the XML text form, as a version-2 Qv5 metadata
// chunk or an own-flavour TIFF "Variant" blob would hand it over. The bytes
// are loaded by the XML serializer (as UTF-8, and as wide text), converted to
// raw JSON and the documents built from it, saved back and loaded again;
// the same text also goes through the lite-variant XML dialect.

#include "fuzz/ImageFileWalk.h"
#include "io/ByteBuffer.h"
#include "io/StringConversions.h"
#include "legacy/CLxLiteVariantR.h"
#include "legacy/CLxSerializerXMLString.h"
#include "legacy/CLxStringA.h"
#include "legacy/CLxStringW.h"
#include "legacy/CLxVariant.h"
#include "metadata/JsonBridge.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace {

using ZovLegacy::CLxSerializerXMLString;
using ZovLegacy::CLxVariant;
namespace JM = Zov::JsonMetadata;

// The loaded value saved to both text forms and loaded back.
void throughSave(const CLxVariant& value)
{
    ZovLegacy::CLxStringA utf8;
    ZovLegacy::CLxStringW wide;
    CLxVariant params;
    params.Append(CLxVariant(static_cast<void*>(&utf8), L"stringUTF8"));
    if (CLxSerializerXMLString().Save(params, value) == 0) {
        CLxVariant back;
        (void)CLxSerializerXMLString::VariantFromXML_UTF8(back, utf8);
    }
    CLxVariant wideParams;
    wideParams.Append(CLxVariant(static_cast<void*>(&wide), L"string"));
    if (CLxSerializerXMLString().Save(wideParams, value) == 0) {
        CLxVariant back;
        (void)CLxSerializerXMLString::VariantFromXML(back, wide);
    }
}

// The raw metadata with the record in every section, and the documents.
void documents(const nlohmann::json& record)
{
    const nlohmann::json raw = JM::composeRawMetadata(record, record, record, record);
    const nlohmann::json attributes = JM::attributes(raw);
    (void)JM::textInfo(raw);
    std::uint64_t nodes = 1;
    std::uint64_t bound = ZovFuzz::loopTupleBound(raw["Experiment_dic"], nodes);
    if (Zov::mulOverflows(bound, nodes, &bound) || bound > ZovFuzz::kMaxLoopTuples)
        return;
    std::vector<std::vector<unsigned int>> table;
    (void)JM::experiment(raw, attributes, table);
}

// The text as wide characters: its UTF-8 decoding, or else byte by byte
// (which keeps every ASCII markup character).
std::wstring wideOf(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        return Zov::StringConversions::utf8_to_wstring(bytes);
    } catch (const std::exception&) {
        return std::wstring(bytes.begin(), bytes.end());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Through the serializer's parameters, as its callers load it.
    {
        CLxVariant value;
        CLxVariant params;
        params.Append(CLxVariant(static_cast<void*>(const_cast<std::uint8_t*>(data)), L"rawStringUTF8"));
        params.Append(CLxVariant(static_cast<unsigned int>(size), L"rawStringLen"));
        if (CLxSerializerXMLString().Load(value, params) == 0) {
            ZovFuzz::attempt([&] {
                nlohmann::json j;
                JM::makeJsonFromCLxVariant(j, value);
            });
            ZovFuzz::attempt([&] { throughSave(value); });
        }
    }

    const nlohmann::json record = JM::jsonFromSerializedVariant(Zov::ByteBuffer(data, data + size));
    if (!record.is_null())
        ZovFuzz::attempt([&] { documents(record); });

    const std::wstring wide = wideOf(data, size);
    ZovLegacy::CLxStringW text(wide.c_str());
    {
        CLxVariant value;
        (void)CLxSerializerXMLString::VariantFromXML(value, text);
    }
    // The lite-variant dialect: the record it builds, walked by the JSON
    // conversion and written back to the dialect.
    ZovFuzz::attempt([&] {
        ZovLegacy::CLxLiteVariantR lite;
        lite.LiteVariantFromXML(text);
        const auto* p = static_cast<const std::uint8_t*>(lite.GetData());
        (void)JM::jsonFromLiteVariant(Zov::ByteBuffer(p, p + lite.GetSize()));
        ZovLegacy::CLxStringW back;
        lite.Reset();
        (void)lite.LiteVariantToXML(back);
    });
    return 0;
}
