// Writes the seed corpora of the fuzz targets with the library's own
// writers: lite-variant records from CLxLiteVariantW, Qv5 memory images
// from the container and frame device, JSON documents from the typed
// records, XML text records from the serializer, TIFF files from libtiff
// (the own flavour's private tags as tests/tif/ZovFixtures.h writes them),
// whole Qv5 files from the Qv5 file device. Run once from the source tree
// when a writer changes:
//   build/test/fuzz/fuzz_make_corpus fuzz/corpus

#include "io/IoMemoryBuffer.h"
#include "io/StringConversions.h"
#include "legacy/CLxSerializerXMLString.h"
#include "legacy/CLxStringA.h"
#include "legacy/CLxStringW.h"
#include "legacy/CLxVariant.h"
#include "metadata/JsonBridge.h"
#include "qv5/Qv5FileDevice.h"
#include "tests/tif/ZovFixtures.h"
#include "legacy/CLxLiteVariantR.h"
#include "legacy/CLxLiteVariantW.h"
#include "metadata/IoImageFile.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5ImageData.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Container = Zov::Qv5FileDevice::ChunkedDevice;
using Frame = Zov::Qv5FileDevice::ImageData;

// Creates the folder when it is absent and truncates a file of the same name, so a second run
// replaces its own seeds. Seeds under names no longer written stay in the folder.
void save(const fs::path& dir, const std::string& name, const void* data, std::size_t size)
{
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
}

// Builds one attributes record with the writer w, finalizes it into the reader r and returns a
// copy of r's bytes, as r itself ends with this call. The numbers agree with each other: 16 pixels
// of one 16-bit component make the 32 bytes of uiWidthBytes.
Bytes record(bool compress, bool nested)
{
    ZovLegacy::CLxLiteVariantW w;
    w.LevelBegin(L"SLxImageAttributes");
    w.Set(16u, L"uiWidth");
    w.Set(8u, L"uiHeight");
    w.Set(32u, L"uiWidthBytes");
    w.Set(1u, L"uiComp");
    w.Set(16u, L"uiBpcInMemory");
    w.Set(12u, L"uiBpcSignificant");
    w.Set(3u, L"uiSequenceCount");
    w.Set(0.5, L"dCompressionParam");
    w.Set(true, L"bFlag");
    // The cast makes the argument a long, so the record holds a signed long here besides the plain
    // int that the nested part sets.
    w.Set(static_cast<long>(-5), L"lSigned");
    w.Set(L"text \u00e9", L"wsName");
    const unsigned char blob[5] = {1, 2, 3, 4, 5};
    const unsigned long blobSize = sizeof blob;
    w.Set(blob, blobSize, L"pBytes");
    // The nested part has one child with an empty name and one with an indexed name, so readers
    // meet both forms. Each LevelBegin needs its own LevelEnd: two close the children, the third
    // closes ppNextLevelEx, and the one after this block closes the root.
    if (nested) {
        w.LevelBegin(L"ppNextLevelEx");
        w.LevelBegin(L"");
        w.Set(2u, L"uiCount");
        w.LevelEnd();
        w.LevelBegin(L"i0000000001");
        w.Set(7, L"iValue");
        w.LevelEnd();
        w.LevelEnd();
    }
    w.LevelEnd();
    ZovLegacy::CLxLiteVariantR r;
    // Comes after the last LevelEnd, when all levels are closed. The second argument is 1 for a
    // compressed record and 0 for a plain one.
    w.Finalize(r, compress ? 1 : 0);
    const auto* p = static_cast<const std::uint8_t*>(r.GetData());
    return Bytes(p, p + r.GetSize());
}

// A file image with frames 0 .. count-1 of the given geometry, written by
// the container and the frame device, after the 8-byte geometry prefix the
// qv5image target reads (width, height, stored/used bits, components and
// flags, rectangle, update).
Bytes qv5Image(long width, long height, long bits, long components, bool compressed, int frames,
               std::uint8_t bitsByte, std::uint8_t flags, std::uint8_t last = 11)
{
    // The container takes ownership of the buffer below, so the raw pointer is kept to reach the
    // finished image. It may be used only while the container lives.
    auto owned = std::make_unique<Zov::IoMemoryBuffer>();
    Zov::IoMemoryBuffer* buffer = owned.get();
    // The prefix goes in first and the file image is appended behind it. Width and height are
    // stored in one byte each, so a seed must stay at 255 or less in both for the prefix to match
    // the image.
    Bytes out = {std::uint8_t(width), std::uint8_t(height), bitsByte, flags, 9, 9, 12, last};
    {
        Container container(std::move(owned));
        int code = 0;
        if (!container.open(Zov::IoDevice::OpenMode(Zov::IoDevice::Write | Zov::IoDevice::Update),
                            Zov::IoImageFileDevice::OpenOptions(3), &code))
            throw std::runtime_error("cannot open the memory image");
        // Frame n gets the chunk name ImageDataSeq|n!, counted from 0. Each frame is opened,
        // written and closed before the next one starts, and all of them before the custom chunk
        // is stored.
        for (int n = 0; n < frames; ++n) {
            Frame frame(container, "ImageDataSeq|" + std::to_string(n) + "!", width, height, bits, bits,
                        components, Zov::IoImageDataDevice::Default, Zov::IoImageDataDevice::Unsigned,
                        compressed ? Frame::Lossless : Frame::None, compressed ? 6 : 0);
            frame.open(Zov::IoImageDataDevice::Write);
            // Row size in bytes, rounded up to a multiple of 4. The 5 pixel wide, three component,
            // 8-bit seed has 15 bytes per row, and (15 + 3) / 4 * 4 gives 16; 16 pixels of 16 bits
            // give 32, which stays 32.
            const long line = (width * components * (bits / 8) + 3) / 4 * 4;
            std::vector<std::uint8_t> plane(std::size_t(line * height));
            // The pattern wraps at 256 and is shifted by the frame number, so neighbouring frames
            // differ and a mixed-up frame would show.
            for (std::size_t i = 0; i < plane.size(); ++i)
                plane[i] = std::uint8_t(i * 7 + n);
            frame.writeCurrentPlane(plane.data(), line);
            frame.close();
        }
        const std::string custom = "custom";
        container.storeChunk("CustomData|Fuzz!", custom.data(), custom.size());
        container.close();
        // Copied after close, when the container has finished writing, and still inside the block,
        // because the container owns what buffer points to.
        out.insert(out.end(), buffer->data(), buffer->data() + buffer->size());
    }
    return out;
}

using json = nlohmann::json;

// Raw attributes of frames of width x height, 8 or 16 bits, one component.
json rawAttributes(unsigned width, unsigned height, unsigned bits, unsigned sequences, bool compressed)
{
    // Whole bytes per sample, so bits has to be a multiple of 8. The row size below uses the same
    // rounding as framePixels, which keeps attributes and pixel buffers in step: 5 pixels of 8
    // bits give 8 bytes, 4 pixels of 16 bits also give 8.
    const unsigned bytes = bits / 8;
    return {{"uiWidth_u32", width},
            {"uiWidthBytes_u32", (width * bytes + 3) / 4 * 4},
            {"uiHeight_u32", height},
            {"uiComp_u32", 1},
            {"uiBpcInMemory_u32", bits},
            {"uiBpcSignificant_u32", bits},
            {"uiSequenceCount_u32", sequences},
            {"ePixelType_i32", 1},
            {"eCompression_i32", compressed ? 0 : 2},
            {"dCompressionParam_dbl", 0.0}};
}

// Describes one loop of an experiment and hangs the next inner loop below it. Nested loops are
// therefore built from the inside out, the inner level being passed as next.
json experimentLevel(unsigned type, const json& parameters, const json& next = nullptr)
{
    json level = {{"eType_u32", type}, {"uLoopPars_dic", parameters}};
    // A null next marks the innermost loop, which gets neither the child list nor the child count.
    // Otherwise the count of 1 matches the single entry i0000000000.
    if (!next.is_null()) {
        level["ppNextLevelEx_dic"] = {{"i0000000000_dic", next}};
        level["uiNextLevelCount_u32"] = 1;
    }
    return level;
}

// Two stage points over a Z stack of zCount planes.
json xyOverZ(unsigned zCount)
{
    // The entries are keyed by a ten-digit index from 0, and their number has to equal the uiCount
    // of 2 passed with them below.
    const json points = {{"i0000000000_dic", {{"dPosX_dbl", 0.0}, {"dPosY_dbl", 0.0}, {"dPosZ_dbl", 0.0}}},
                         {"i0000000001_dic", {{"dPosX_dbl", 1.0}, {"dPosY_dbl", 1.0}, {"dPosZ_dbl", 0.0}}}};
    // With a step of 1 from 0 the top plane lies at zCount - 1, so 3 planes sit at 0, 1 and 2. The
    // subtraction is unsigned, so zCount must be at least 1.
    const json z = {{"uiCount_u32", zCount}, {"dZLow_dbl", 0.0},    {"dZHigh_dbl", double(zCount - 1)},
                    {"dZStep_dbl", 1.0},     {"dZHome_dbl", 0.0},   {"bZInverted_bol", false},
                    {"iType_i32", 0},        {"bAbsolute_bol", false}};
    // The stage points are the outer loop and the Z stack the inner one. xyOverZ(3) thus spans 2 x
    // 3 = 6 frames, the sequence count its callers put in the attributes beside it.
    return experimentLevel(2, {{"uiCount_u32", 2}, {"Points_dic", points}}, experimentLevel(4, z));
}

json timeLoop(unsigned count)
{
    // The callers pass the same count as the sequence count of the attributes, 2 in both Qv5 files
    // that use it.
    return experimentLevel(1, {{"uiCount_u32", count}, {"dStart_dbl", 0.0}, {"dPeriod_dbl", 100.0}});
}

json pictureMetadata()
{
    // One plane with one component, in line with the uiComp of 1 in rawAttributes.
    return {{"sPicturePlanes_dic",
             {{"uiCount_u32", 1},
              {"sPlane_dic", {{"a0_dic", {{"sDescription_str", "DAPI"}, {"uiCompCount_u32", 1}, {"uiColor_u32", 255}}}}}}}};
}

json textInfo()
{
    // The angle brackets, ampersand and quotes are there on purpose: in the XML form they have to
    // be escaped and read back as plain text.
    return {{"TextInfoItem_5_str", "a <note> & \"more\""}, {"TextInfoItem_0_str", "image"}};
}

// A record named root holding content, in the UTF-8 XML text form.
std::string xmlRecord(const std::wstring& root, const json& content)
{
    // The JSON is first converted to a variant, which is then named, since the name becomes the
    // record's root in the text.
    ZovLegacy::CLxVariant value;
    Zov::JsonMetadata::makeCLxVariantFromJson(value, content);
    value.SetName(root.c_str());
    ZovLegacy::CLxStringA text;
    ZovLegacy::CLxVariant params;
    // The serializer receives its target as an untyped pointer under the name stringUTF8 and
    // writes the result through it. The string must therefore be a CLxStringA and must outlive the
    // Save call.
    params.Append(ZovLegacy::CLxVariant(static_cast<void*>(&text), L"stringUTF8"));
    // Save returns 0 on success; a failure stops the run here instead of leaving an empty seed.
    if (ZovLegacy::CLxSerializerXMLString().Save(params, value) != 0)
        throw std::runtime_error("XML save failed");
    return std::string(text.GetString(), text.GetLength());
}

void saveText(const fs::path& dir, const std::string& name, const std::string& text)
{
    save(dir, name, text.data(), text.size());
}

void saveBytes(const fs::path& dir, const std::string& name, const ZovTest::Bytes& bytes)
{
    save(dir, name, bytes.data(), bytes.size());
}

// Frame n of width x height samples of the given bits, rows aligned to 4.
Zov::ByteBuffer framePixels(unsigned width, unsigned height, unsigned bits, unsigned n)
{
    // The product width * bits is formed before the division by 8. For 5 x 3 pixels of 8 bits a
    // row is 5 bytes, rounded up to 8, and the buffer holds 24.
    Zov::ByteBuffer pixels(std::size_t((width * bits / 8 + 3) / 4 * 4) * height);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint8_t(i * 3 + n);
    return pixels;
}

Bytes fileBytes(const fs::path& path)
{
    // Binary mode and stream buffer iterators deliver each byte untouched, with no whitespace
    // skipped. A file that can't be opened yields an empty result.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A version-3 Qv5 file written by the file device: raw metadata and frames.
Bytes qv5File(const fs::path& scratch, const json& raw, unsigned width, unsigned height, unsigned bits, unsigned frames)
{
    const fs::path path = scratch / "seed.qv5";
    // The scratch name is the same for each call and the device opens with Update, so the file of
    // the previous call has to go first. Removing a file that does not exist is no error.
    fs::remove(path);
    {
        Zov::Qv5FileDevice device(path.string());
        // The raw metadata is set only once the open has succeeded, and before any frame, so the
        // device knows the attributes when pixels arrive. The geometry arguments have to repeat
        // what raw says.
        if (!device.open(Zov::IoDevice::OpenMode(Zov::IoDevice::Write | Zov::IoDevice::Update),
                         Zov::IoImageFileDevice::OpenOptions(3), nullptr) ||
            !device.setRawMetadata(raw))
            throw std::runtime_error("cannot write the Qv5 seed");
        // Fewer frames than the attributes announce are allowed by the callers: the v3-xyz seed
        // declares 6 sequences and writes 3.
        for (unsigned n = 0; n < frames; ++n)
            device.setImageData(framePixels(width, height, bits, n), n);
        const std::string note = xmlRecord(L"note", {{"n_i32", 1}, {"s_str", "x"}});
        device.setChunkedData("CustomDataVar|note!", Zov::ByteBuffer(note.begin(), note.end()));
        device.close();
    }
    // Read only after the block has closed and destroyed the device, so that the file is complete.
    return fileBytes(path);
}

// A version-2 Qv5 file: the metadata chunks in the XML text form.
Bytes qv5FileV2(const fs::path& scratch)
{
    const fs::path path = scratch / "seed-v2.qv5";
    fs::remove(path);
    {
        Zov::Qv5FileDevice device(path.string());
        // The version is chosen before the open, so that the file is written as version 2.0 from
        // the start.
        device.chunkedDevice().setVersion({2, 0});
        if (!device.open(Zov::IoDevice::OpenMode(Zov::IoDevice::Write | Zov::IoDevice::Update),
                         Zov::IoImageFileDevice::OpenOptions(3), nullptr))
            throw std::runtime_error("cannot write the Qv5 v2 seed");
        // These chunks bypass the device's metadata setters and go to the container as ready text.
        // They have to agree among themselves and with the frames below: 4 x 3 pixels, 8 bits, two
        // sequences, a time loop of 2. Picture metadata exists for frame 0 alone.
        const std::pair<const char*, std::string> chunks[] = {
            {"ImageAttributes!", xmlRecord(L"SLxImageAttributes", rawAttributes(4, 3, 8, 2, false))},
            {"ImageMetadata!", xmlRecord(L"SLxExperiment", timeLoop(2))},
            {"ImageTextInfo!", xmlRecord(L"SLxImageTextInfo", textInfo())},
            {"ImageMetadataSeq|0!", xmlRecord(L"SLxPictureMetadata", pictureMetadata())},
            {"CustomDataVar|note!", xmlRecord(L"note", {{"n_i32", 1}})}};
        for (const auto& [name, text] : chunks)
            device.chunkedDevice().storeChunk(name, text.data(), text.size());
        for (unsigned n = 0; n < 2; ++n) {
            // Each frame has its own try, so a refusal of frame 0 still lets frame 1 be attempted
            // and the file be closed.
            try {
                device.setImageData(framePixels(4, 3, 8, n), n);
            } catch (const std::exception&) {
                // Frames written only where the device writes them for version 2.
            }
        }
        device.close();
    }
    return fileBytes(path);
}

void makeXmlCorpus(const fs::path& dir)
{
    saveText(dir, "attributes", xmlRecord(L"SLxImageAttributes", rawAttributes(16, 8, 16, 6, true)));
    saveText(dir, "experiment", xmlRecord(L"SLxExperiment", xyOverZ(3)));
    saveText(dir, "textinfo", xmlRecord(L"SLxImageTextInfo", textInfo()));
    saveText(dir, "metadata", xmlRecord(L"SLxPictureMetadata", pictureMetadata()));
    // Every kind of value.
    ZovLegacy::CLxVariant value;
    // The key suffix names the kind of value to build. The l_i64 and q_u64 values need more than
    // 32 bits (1ull << 40 is 1099511627776), so a reader that narrows them changes the value.
    Zov::JsonMetadata::makeCLxVariantFromJson(
        value, {{"b_bol", true},     {"i_i32", -7},      {"u_u32", 7u},           {"l_i64", -1234567890123LL},
                {"q_u64", 1ull << 40}, {"d_dbl", 0.125}, {"s_str", "\u00e9 <&>"}, {"a_bar", "AQIDBA=="},
                {"list_dic", {{"i0000000000_dic", {{"x_i32", 1}}}, {"i0000000001_dic", {{"x_i32", 2}}}}}});
    value.SetName(L"kinds");
    ZovLegacy::CLxStringA utf8;
    ZovLegacy::CLxVariant params;
    params.Append(ZovLegacy::CLxVariant(static_cast<void*>(&utf8), L"stringUTF8"));
    ZovLegacy::CLxSerializerXMLString().Save(params, value);
    saveText(dir, "kinds", std::string(utf8.GetString(), utf8.GetLength()));
    // A registered record type by its runtype, and the lite-variant dialect.
    saveText(dir, "runtype",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><variant version=\"1.0\">"
             "<rec runtype=\"CLxListVariant\"><n runtype=\"lx_uint32\" value=\"3\"/>"
             "<p runtype=\"voidPtr\" value=\"0000000000000010\"/><u runtype=\"unknown\"/>"
             "<t>text</t></rec></variant>");
    ZovLegacy::CLxLiteVariantR lite;
    {
        // Uncompressed and nested, so the dialect text shows child levels as well as plain values.
        const Bytes r = record(false, true);
        lite.SetData(r.data(), r.size(), ZovLegacy::eLxByteArrayOpReplace, ZovLegacy::eLxByteArrayAllocExact);
    }
    ZovLegacy::CLxStringW dialect;
    // Reset stands between loading the record and writing it out, the same order the xmlrecord
    // target uses for its way back.
    lite.Reset();
    lite.LiteVariantToXML(dialect);
    // Saved as UTF-8, because the target decodes its input from UTF-8 before it tries the dialect.
    saveText(dir, "dialect", Zov::StringConversions::wstring_to_utf8(dialect.GetString()));
}

void makeTiffCorpus(const fs::path& dir)
{
    using namespace ZovTest;
    saveBytes(dir, "grey8-2pages", makeTiff(greyPages(2)));
    // Four rows at two rows per strip make two compressed strips, so the reader has to join them.
    Image wide;
    wide.width = 8;
    wide.height = 4;
    wide.bitsPerSample = 16;
    wide.rowsPerStrip = 2;
    wide.compression = COMPRESSION_ADOBE_DEFLATE;
    // Sized only after the geometry fields are set, since rowBytes is asked of the image itself.
    wide.data.resize(std::size_t(wide.height) * wide.rowBytes());
    for (std::size_t i = 0; i < wide.data.size(); ++i)
        wide.data[i] = char(i * 5);
    saveBytes(dir, "grey16-deflate-strips", makeTiff(wide));
    // Starts as a copy of the strip image and overrides what differs. 32 x 16 pixels in 16 x 16
    // tiles make two tiles, and the pixels are assigned anew because the copied buffer belongs to
    // the smaller image.
    Image tiled = wide;
    tiled.width = 32;
    tiled.height = 16;
    tiled.bitsPerSample = 8;
    tiled.samplesPerPixel = 3;
    tiled.photometric = PHOTOMETRIC_RGB;
    tiled.compression = COMPRESSION_NONE;
    tiled.tileWidth = 16;
    tiled.tileLength = 16;
    tiled.data.assign(std::size_t(tiled.height) * tiled.rowBytes(), char(0x40));
    saveBytes(dir, "rgb8-tiled", makeTiff(tiled));

    // The own flavour: two component planes, an experiment of 2 x 3 frames,
    // text info in XML, picture metadata by sequence, frame times, custom records.
    ZovTags tags;
    tags.compPlanes = 2.0;
    tags.data = namedBlob({{u"ExperimentTiffV1_0", liteRecord("Experiment_dic", xyOverZ(3))},
                           {u"AcqTimesCache", doublesLE({5.0, 10.5, 20.0})},
                           {u"raw", bytesOf("abc")}});
    // The qualifier selects the fixture's xmlRecord; the function of that name above returns a
    // std::string.
    tags.variant = namedBlob({{u"TextInfoTiffV1_0", ZovTest::xmlRecord(L"SLxImageTextInfo", textInfo())},
                              {u"note", ZovTest::xmlRecord(L"note", json{{"n_i32", 7}})}});
    // Sequence blobs pair each record with a frame index; both of them here describe frame 0
    // alone.
    tags.dataSeq = sequenceBlob({{u"MetadataTiffV1_0", {{0, liteRecord("Metadata_dic", pictureMetadata())}}}});
    tags.variantSeq = sequenceBlob({{u"seqnote", {{0, ZovTest::xmlRecord(L"seqnote", json{{"n_i32", 2}})}}}});
    saveBytes(dir, "own-flavour", makeZovTiff(greyPages(6), tags));
}

template <typename T>
void saveJson(const fs::path& dir, const std::string& name, const T& value)
{
    // Goes through the type's own JSON conversion, so the seed has the member names that the
    // typedrecords target reads back.
    const std::string text = nlohmann::json(value).dump();
    save(dir, name, text.data(), text.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];

    const fs::path lv = root / "litevariant";
    // The two bits of kind cover all combinations: 0 is plain, 1 compressed, 2 nested, 3 both.
    for (int kind = 0; kind < 4; ++kind) {
        const Bytes r = record(kind & 1, kind & 2);
        save(lv, "record-" + std::to_string(kind), r.data(), r.size());
    }

    const fs::path q = root / "qv5image";
    // bitsByte: stored-bits index in the low 3 bits, used bits above them.
    const std::uint8_t bits16 = std::uint8_t(4 | 12 << 3), bits8 = std::uint8_t(1 | 8 << 3);
    // The byte for 16 bits is 4 + 12 * 8 = 100, the one for 8 bits is 1 + 8 * 8 = 65.
    const Bytes a = qv5Image(16, 8, 16, 1, false, 2, bits16, 0x01);
    save(q, "uncompressed-16bit", a.data(), a.size());
    const Bytes b = qv5Image(5, 3, 8, 3, true, 2, bits8, 0x83);
    save(q, "compressed-8bit-rgb", b.data(), b.size());
    const Bytes c = qv5Image(16, 8, 16, 1, false, 1, bits16, 0x41);
    save(q, "uncompressed-mapped", c.data(), c.size());
    // The last prefix byte is 0x80 | 11 = 139: the default 11 is kept in the low bits and the top
    // bit is added.
    const Bytes d = qv5Image(5, 3, 8, 3, true, 1, bits8, 0x83, 0x80 | 11);
    save(q, "compressed-update", d.data(), d.size());

    const fs::path t = root / "typedrecords";
    using Zov::IoImageFile;
    IoImageFile::Attributes attributes;
    attributes.widthPx = 16;
    attributes.heightPx = 8;
    attributes.componentCount = 1;
    attributes.bitsPerComponentInMemory = 16;
    attributes.bitsPerComponentSignificant = 12;
    attributes.sequenceCount = 3;
    saveJson(t, "attributes", attributes);
    saveJson(t, "textinfo", IoImageFile::TextInfo{});
    IoImageFile::ExperimentLoop loop;
    loop.count = 3;
    // A list of two, for the target's vector of loops; the target also feeds each element to the
    // records on its own.
    saveJson(t, "loops", std::vector<IoImageFile::ExperimentLoop>{loop, loop});
    saveJson(t, "framemetadata", IoImageFile::FrameMetadata{});
    IoImageFile::Metadata metadata;
    metadata.channels.resize(2);
    saveJson(t, "metadata", metadata);

    makeXmlCorpus(root / "xmlrecord");
    makeTiffCorpus(root / "tiff");

    const fs::path f = root / "qv5file";
    const fs::path scratch = fs::temp_directory_path() / "zov-make-corpus";
    fs::create_directories(scratch);
    // Each image is read into memory before the next call removes seed.qv5, so both version-3
    // seeds can share one scratch file.
    const Bytes v3 = qv5File(scratch,
                             {{"Attributes_dic", rawAttributes(4, 3, 16, 6, false)},
                              {"Experiment_dic", xyOverZ(3)},
                              {"Metadata_dic", pictureMetadata()},
                              {"TextInfo_dic", textInfo()}},
                             4, 3, 16, 3);
    save(f, "v3-xyz", v3.data(), v3.size());
    const Bytes compressed = qv5File(scratch,
                                     {{"Attributes_dic", rawAttributes(5, 3, 8, 2, true)},
                                      {"Experiment_dic", timeLoop(2)}},
                                     5, 3, 8, 2);
    save(f, "v3-compressed-time", compressed.data(), compressed.size());
    const Bytes v2 = qv5FileV2(scratch);
    save(f, "v2-xml", v2.data(), v2.size());
    // By now all three images are in memory and saved, so the scratch folder can go.
    fs::remove_all(scratch);
    return 0;
}
