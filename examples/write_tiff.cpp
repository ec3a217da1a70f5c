// Writes one 16-bit frame as a LZW-compressed TIFF through the class
// interface, then opens the file again and checks that the pixels read back
// as written. docs/writing.md quotes the marked parts.
//
//   zov_write_tiff FILE.tif
//
// The pixels follow a formula so that any reader can check them:
//   sample(x, y) = 1000 + 3 x + 2 y

#include "io/ByteBuffer.h"
#include "tif/TifFileDevice.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr unsigned kWidth = 320, kHeight = 240;

Zov::ByteBuffer frame()
{
    Zov::ByteBuffer bytes(size_t(kWidth) * kHeight * sizeof(uint16_t));
    auto* out = reinterpret_cast<uint16_t*>(bytes.data());
    for (unsigned y = 0; y < kHeight; ++y)
        for (unsigned x = 0; x < kWidth; ++x)
            *out++ = uint16_t(1000 + 3 * x + 2 * y);
    return bytes;
}

// [write-tiff]
void write(const std::string& path, const Zov::ByteBuffer& pixels)
{
    Zov::TifFileDevice file{path};
    int code = 0;
    if (!file.open(Zov::IoDevice::Write, Zov::IoImageFileDevice::OpenOptions(0), &code))
        throw std::runtime_error("cannot create " + path + " (code " + std::to_string(code) + ")");
    // The frame's geometry and sample type, as an attributes document.
    file.setAttributes({{"widthPx", kWidth},
                        {"heightPx", kHeight},
                        {"componentCount", 1},
                        {"bitsPerComponentInMemory", 16},
                        {"bitsPerComponentSignificant", 16},
                        {"pixelDataType", "unsigned"},
                        {"compressionType", "lossless"}}); // LZW; "none" for uncompressed strips
    {
        const std::unique_ptr<Zov::IoImageDataDevice> image = file.imageData(0);
        image->open(Zov::IoImageDataDevice::Write);
        const long line = image->packedLineSize(1);        // rows of width x components x bytes
        image->setPackedImage(pixels.data(), line);
    }                                                      // the frame device goes before the file
    file.close();                                          // writes the directory; raises on failure
}
// [write-tiff end]

void check(const std::string& path, const Zov::ByteBuffer& expected)
{
    Zov::TifFileDevice file{path};
    int code = 0;
    if (!file.open(Zov::IoDevice::Read, Zov::IoImageFileDevice::OpenOptions(0), &code))
        throw std::runtime_error("cannot open " + path + " (code " + std::to_string(code) + ")");
    const std::unique_ptr<Zov::IoImageDataDevice> image = file.imageData(0);
    if (!image->open(Zov::IoImageDataDevice::Read))
        throw std::runtime_error("read back: the frame does not open");
    const long line = image->packedLineSize(1);
    Zov::ByteBuffer pixels(size_t(line) * size_t(image->height()));
    image->packedImage(pixels.data(), line);
    if (pixels != expected)
        throw std::runtime_error("read back: the pixels differ");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.tif\n", argv[0]);
        return 2;
    }
    try {
        const Zov::ByteBuffer pixels = frame();
        write(argv[1], pixels);
        check(argv[1], pixels);
        std::printf("wrote %s: one %ux%u 16-bit frame, LZW, read back and checked\n", argv[1], kWidth, kHeight);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
