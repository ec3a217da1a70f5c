// Writes the seed corpora of the fuzz targets with the library's own
// writers: lite-variant records from CLxLiteVariantW, Qv5 memory images
// from the container and frame device, JSON documents from the typed
// records. Run once from the source tree when a writer changes:
//   build/test/fuzz/fuzz_make_corpus fuzz/corpus

#include "io/IoMemoryBuffer.h"
#include "legacy/CLxLiteVariantR.h"
#include "legacy/CLxLiteVariantW.h"
#include "metadata/IoImageFile.h"
#include "qv5/ChunkedDevice.h"
#include "qv5/Qv5ImageData.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Container = Zov::Qv5FileDevice::ChunkedDevice;
using Frame = Zov::Qv5FileDevice::ImageData;

void save(const fs::path& dir, const std::string& name, const void* data, std::size_t size)
{
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
}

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
    w.Set(static_cast<long>(-5), L"lSigned");
    w.Set(L"text \u00e9", L"wsName");
    const unsigned char blob[5] = {1, 2, 3, 4, 5};
    const unsigned long blobSize = sizeof blob;
    w.Set(blob, blobSize, L"pBytes");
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
    auto owned = std::make_unique<Zov::IoMemoryBuffer>();
    Zov::IoMemoryBuffer* buffer = owned.get();
    Bytes out = {std::uint8_t(width), std::uint8_t(height), bitsByte, flags, 9, 9, 12, last};
    {
        Container container(std::move(owned));
        int code = 0;
        if (!container.open(Zov::IoDevice::OpenMode(Zov::IoDevice::Write | Zov::IoDevice::Update),
                            Zov::IoImageFileDevice::OpenOptions(3), &code))
            throw std::runtime_error("cannot open the memory image");
        for (int n = 0; n < frames; ++n) {
            Frame frame(container, "ImageDataSeq|" + std::to_string(n) + "!", width, height, bits, bits,
                        components, Zov::IoImageDataDevice::Default, Zov::IoImageDataDevice::Unsigned,
                        compressed ? Frame::Lossless : Frame::None, compressed ? 6 : 0);
            frame.open(Zov::IoImageDataDevice::Write);
            const long line = (width * components * (bits / 8) + 3) / 4 * 4;
            std::vector<std::uint8_t> plane(std::size_t(line * height));
            for (std::size_t i = 0; i < plane.size(); ++i)
                plane[i] = std::uint8_t(i * 7 + n);
            frame.writeCurrentPlane(plane.data(), line);
            frame.close();
        }
        const std::string custom = "custom";
        container.storeChunk("CustomData|Fuzz!", custom.data(), custom.size());
        container.close();
        out.insert(out.end(), buffer->data(), buffer->data() + buffer->size());
    }
    return out;
}

template <typename T>
void saveJson(const fs::path& dir, const std::string& name, const T& value)
{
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
    for (int kind = 0; kind < 4; ++kind) {
        const Bytes r = record(kind & 1, kind & 2);
        save(lv, "record-" + std::to_string(kind), r.data(), r.size());
    }

    const fs::path q = root / "qv5image";
    // bitsByte: stored-bits index in the low 3 bits, used bits above them.
    const std::uint8_t bits16 = std::uint8_t(4 | 12 << 3), bits8 = std::uint8_t(1 | 8 << 3);
    const Bytes a = qv5Image(16, 8, 16, 1, false, 2, bits16, 0x01);
    save(q, "uncompressed-16bit", a.data(), a.size());
    const Bytes b = qv5Image(5, 3, 8, 3, true, 2, bits8, 0x83);
    save(q, "compressed-8bit-rgb", b.data(), b.size());
    const Bytes c = qv5Image(16, 8, 16, 1, false, 1, bits16, 0x41);
    save(q, "uncompressed-mapped", c.data(), c.size());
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
    saveJson(t, "loops", std::vector<IoImageFile::ExperimentLoop>{loop, loop});
    saveJson(t, "framemetadata", IoImageFile::FrameMetadata{});
    IoImageFile::Metadata metadata;
    metadata.channels.resize(2);
    saveJson(t, "metadata", metadata);
    return 0;
}
