#pragma once

// Fixtures for the own TIFF flavour: the private blobs laid out byte by byte
// from their format description, records made by our lite-variant writer and
// XML serializer, and multi-directory TIFFs written by libtiff with the
// private tags registered on the writing handle.

#include "legacy/CLxLiteVariantR.h"
#include "legacy/CLxSerializerXMLString.h"
#include "legacy/CLxStringA.h"
#include "legacy/CLxVariant.h"
#include "metadata/JsonBridge.h"
#include "tif/TiffFixtures.h"

#include <nlohmann/json.hpp>

#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ZovTest {

using json = nlohmann::json;

// --- blobs ------------------------------------------------------------------------

inline void put32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

inline void putUnits(Bytes& out, const std::u16string& units)
{
    put32(out, uint32_t(units.size()));
    for (char16_t u : units) {
        out.push_back(char(u & 0xFF));
        out.push_back(char(u >> 8));
    }
}

inline Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

struct NamedRecord
{
    std::u16string name;
    Bytes record;
};

// n, the entries (k, units, s, o), then the records in entry order.
inline Bytes namedBlob(const std::vector<NamedRecord>& records)
{
    size_t headers = 4;
    for (const NamedRecord& r : records)
        headers += 12 + 2 * r.name.size();
    Bytes out;
    put32(out, uint32_t(records.size()));
    size_t offset = headers;
    for (const NamedRecord& r : records) {
        putUnits(out, r.name);
        put32(out, uint32_t(r.record.size()));
        put32(out, uint32_t(offset));
        offset += r.record.size();
    }
    for (const NamedRecord& r : records)
        out.insert(out.end(), r.record.begin(), r.record.end());
    return out;
}

struct SequenceItem
{
    uint32_t sequence;
    Bytes record;
};

struct SequenceEntry
{
    std::u16string name;
    std::vector<SequenceItem> items;
};

// n, the entries (k, units, m, m x (sequence, s, o)), then the records.
inline Bytes sequenceBlob(const std::vector<SequenceEntry>& entries)
{
    size_t headers = 4;
    for (const SequenceEntry& e : entries)
        headers += 8 + 2 * e.name.size() + 12 * e.items.size();
    Bytes out;
    put32(out, uint32_t(entries.size()));
    size_t offset = headers;
    for (const SequenceEntry& e : entries) {
        putUnits(out, e.name);
        put32(out, uint32_t(e.items.size()));
        for (const SequenceItem& item : e.items) {
            put32(out, item.sequence);
            put32(out, uint32_t(item.record.size()));
            put32(out, uint32_t(offset));
            offset += item.record.size();
        }
    }
    for (const SequenceEntry& e : entries)
        for (const SequenceItem& item : e.items)
            out.insert(out.end(), item.record.begin(), item.record.end());
    return out;
}

// Little-endian float64 values.
inline Bytes doublesLE(const std::vector<double>& values)
{
    Bytes out;
    for (double v : values) {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i)
            out.push_back(char((bits >> (8 * i)) & 0xFF));
    }
    return out;
}

// --- records ------------------------------------------------------------------------

// One raw section ("Experiment_dic", "Metadata_dic", "TextInfo_dic") as the
// lite-variant record our writer stores for it.
inline Bytes liteRecord(const std::string& section, const json& content)
{
    ZovLegacy::CLxLiteVariantR attributes, experiment, metadata, textInfo;
    Zov::JsonMetadata::writeRawMetadataToLiteVariants(json{{section, content}}, attributes, experiment, metadata,
                                                      textInfo);
    ZovLegacy::CLxLiteVariantR& reader = section == "Experiment_dic" ? experiment
        : section == "Metadata_dic"                                  ? metadata
        : section == "TextInfo_dic"                                  ? textInfo
                                                                     : attributes;
    const char* data = static_cast<const char*>(reader.GetData());
    return Bytes(data, data + reader.GetSize());
}

// A record named root holding content, in the XML text form our serializer writes.
inline Bytes xmlRecord(const std::wstring& root, const json& content)
{
    ZovLegacy::CLxVariant value;
    Zov::JsonMetadata::makeCLxVariantFromJson(value, content);
    value.SetName(root.c_str());
    ZovLegacy::CLxStringA text;
    ZovLegacy::CLxVariant params;
    params.Append(ZovLegacy::CLxVariant(static_cast<void*>(&text), L"stringUTF8"));
    if (ZovLegacy::CLxSerializerXMLString().Save(params, value) != 0)
        throw std::runtime_error("fixture: XML save failed");
    return Bytes(text.GetString(), text.GetString() + text.GetLength());
}

// --- files --------------------------------------------------------------------------

// The private tags as the writing handle must know them: the same types and
// counts the reader registers.
inline void registerZovTags(TIFF* tiff)
{
    static char compPlanes[] = "ZOVCompPlanes";
    static char data[] = "ZOVData";
    static char dataSeq[] = "ZOVDataSeq";
    static char variant[] = "ZOVVariant";
    static char variantSeq[] = "ZOVVariantSeq";
    static const TIFFFieldInfo fields[] = {
        {65328, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, compPlanes},
        {65330, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, data},
        {65331, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, dataSeq},
        {65332, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, variant},
        {65333, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, variantSeq},
    };
    TIFFMergeFieldInfo(tiff, fields, 5);
}

struct ZovTags
{
    std::optional<double> compPlanes;
    Bytes data;
    Bytes dataSeq;
    Bytes variant;
    Bytes variantSeq;
};

// An 8-bit grey page whose every sample is value.
inline Image greyPage(uint8_t value, uint32_t width = 4, uint32_t height = 3)
{
    Image im;
    im.width = width;
    im.height = height;
    im.data.assign(size_t(width) * height, char(value));
    return im;
}

// Pages with the samples 10, 11, 12, ... (page i holds 10 + i).
inline std::vector<Image> greyPages(size_t count)
{
    std::vector<Image> pages;
    for (size_t i = 0; i < count; ++i)
        pages.push_back(greyPage(uint8_t(10 + i)));
    return pages;
}

constexpr size_t kLastPage = size_t(-1);

// The pages as directories; the private tags go into directory tagPage.
// mode as writeWithLibtiff's.
inline Bytes makeZovTiff(const std::vector<Image>& pages, const ZovTags& tags, size_t tagPage = kLastPage,
                         const char* mode = "w")
{
    if (tagPage == kLastPage)
        tagPage = pages.size() - 1;
    return writeWithLibtiff([&](TIFF* tiff) {
        for (size_t i = 0; i < pages.size(); ++i) {
            setImageFields(tiff, pages[i]);
            if (i == tagPage) {
                registerZovTags(tiff);
                if (tags.compPlanes) {
                    const double v = *tags.compPlanes;
                    TIFFSetField(tiff, 65328, uint16_t(1), &v);
                }
                const std::pair<uint32_t, const Bytes*> blobs[] = {
                    {65330, &tags.data}, {65331, &tags.dataSeq}, {65332, &tags.variant}, {65333, &tags.variantSeq}};
                for (const auto& [tag, blob] : blobs)
                    if (!blob->empty())
                        TIFFSetField(tiff, tag, uint32_t(blob->size()), blob->data());
            }
            writeImageData(tiff, pages[i]);
            TIFFWriteDirectory(tiff);
        }
    }, mode);
}

// A Variant blob with one small custom record: enough to make a file the
// own flavour.
inline Bytes someVariantBlob()
{
    return namedBlob({{u"note", xmlRecord(L"note", json{{"n_i32", 1}})}});
}

} // namespace ZovTest
