#pragma once

// Zov::TifRgbaConversion: libtiff's colour conversion (CMYK, YCbCr, CIELab
// and the other kinds of its RGBA interface) over blocks the library decodes
// itself. Private to the library.

#include <cstdint>
#include <memory>
#include <string>

typedef struct tiff TIFF; // libtiff's handle, as tiffio.h declares it

namespace Zov {

// libtiff's RGBA interface reads the blocks it converts itself, and not as
// its block reads do: a tile of an uncompressed file read without mapping
// is refused whenever its size is not a multiple of 1024 bytes ("Invalid
// tile byte count ... Expected 768, got 1024": the check compares the tile
// with libtiff's read buffer, which it rounds up), a Deflate block is
// inflated by libtiff's codec (which takes a stream longer than its block
// for a whole block), and the rows of every block come out bottom up.
//
// The conversion itself is libtiff's public "put" routine of its RGBA image,
// chosen for the directory's kind when the image is set up. Here that
// routine converts blocks the library decoded through its own block reads,
// top row first: every kind of the RGBA interface reads whatever its block
// size, each Deflate block is inflated once and checked, and nothing of
// libtiff's reading is repeated.
class TifRgbaConversion
{
public:
    // Sets the conversion up for the handle's current directory (libtiff
    // may switch its decoding to RGB for it, as for JPEG-coded YCbCr: the
    // blocks are decoded after this). Check ok() before using it.
    explicit TifRgbaConversion(TIFF* tiff);
    ~TifRgbaConversion();
    TifRgbaConversion(const TifRgbaConversion&) = delete;
    TifRgbaConversion& operator=(const TifRgbaConversion&) = delete;

    // Whether libtiff converts this kind; else reason() says why not.
    bool ok() const { return m_ok; }
    const std::string& reason() const { return m_reason; }

    // The sample planes a block is decoded from: 1 for contiguous samples;
    // for separate planes the colour planes 0 to 2, and plane 3 where the
    // kind has a fourth band (alpha, or black of CMYK), as libtiff reads them.
    unsigned planes() const;

    // Converts rows x cols pixels of a block into an RGBA raster (R, G, B,
    // A bytes a pixel) of rows x cols pixels, top row first. planes[i] holds
    // sample plane i of the block as libtiff decodes it, rows of
    // blockWidth pixels.
    void convert(uint32_t* raster, uint32_t cols, uint32_t rows, uint32_t blockWidth,
                 unsigned char* const* planes) const;

private:
    struct Image; // libtiff's TIFFRGBAImage

    std::unique_ptr<Image> m_image; // set up for one directory
    bool m_ok = false;              // libtiff set it up
    std::string m_reason;           // why not
};

} // namespace Zov
