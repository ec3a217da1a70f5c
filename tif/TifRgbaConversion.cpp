#include "tif/TifRgbaConversion.h"

#include <tiffio.h>

namespace Zov {

struct TifRgbaConversion::Image
{
    TIFFRGBAImage image{};
};

TifRgbaConversion::TifRgbaConversion(TIFF* tiff) : m_image(std::make_unique<Image>())
{
    // Setting the image up is the complete test: TIFFRGBAImageOK passes
    // kinds that the set-up then refuses. It reads no pixels.
    char reason[1024] = "";
    m_ok = TIFFRGBAImageBegin(&m_image->image, tiff, 1, reason) != 0;
    if (!m_ok)
        m_reason = reason;
}

TifRgbaConversion::~TifRgbaConversion()
{
    if (m_ok)
        TIFFRGBAImageEnd(&m_image->image);
}

unsigned TifRgbaConversion::planes() const
{
    // libtiff's own reader of separate planes takes three colour planes and,
    // where the set-up marked one (alpha, or the black of CMYK), a fourth.
    return m_image->image.isContig ? 1 : m_image->image.alpha ? 4 : 3;
}

void TifRgbaConversion::convert(uint32_t* raster, uint32_t cols, uint32_t rows, uint32_t blockWidth,
                                unsigned char* const* planes) const
{
    TIFFRGBAImage* image = &m_image->image;
    // The put routines write cols pixels a row and step on by the skews:
    // fromskew pixels of the block's rows past the columns taken, toskew
    // pixels of the raster past the columns written (none: rows cols apart,
    // top row first).
    const int32_t fromskew = int32_t(blockWidth - cols);
    if (image->isContig)
        image->put.contig(image, raster, 0, 0, cols, rows, fromskew, 0, planes[0]);
    else
        image->put.separate(image, raster, 0, 0, cols, rows, fromskew, 0, planes[0], planes[1], planes[2],
                            image->alpha ? planes[3] : nullptr);
}

} // namespace Zov
