#pragma once

// Weights that split puts on the overlap zones of a tile so that merge, which
// only adds tiles into zeroed frames, blends neighbouring tiles: along each
// axis a tile with a neighbour on its low side ramps its first O rows,
// columns or planes up from 0 to 1, and one with a neighbour on its high
// side ramps its last O down from 1 to 0. The two ramps over one zone sum to
// 1, so adding both tiles restores the value up to the truncation (integer
// samples) or rounding (floats) of each product.
//
// A tile cut with padding holds more than merge adds back: the ramps then
// lie on the overlap zones themselves, at the ends of the tile's core (its
// range without padding, tileCore in TileGeometry.h), and the padding
// around the core keeps the source's pixels unweighted, so that whatever
// processes the tile sees the real surroundings and merge, which drops the
// padding, still adds weights that sum to 1. Without padding the core is
// the whole tile and the ramps lie on its first and last rows, columns or
// planes, as blendingY and blendingX place them.
//
// A buffer is `rows` rows of lineBytes bytes; a row holds `width` pixels of
// `components` interleaved samples, then alignment bytes. The element type
// follows bits: up to 8 unsigned 8-bit, up to 16 unsigned 16-bit, up to 32
// float; above 32 std::logic_error "<operation>: unsupported bitdepth for
// conversion" before anything is touched.
//
// Rows are spread over worker threads with Zov::ParallelFor; every worker
// writes disjoint rows (or disjoint parts of them), and all are joined before
// an operation returns.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zov {

// Every element of rows 0 to rows - 1 (lineBytes / sizeof(T) per row,
// alignment bytes included) times weight, in single precision; integer
// products are truncated. std::invalid_argument for a weight outside [0, 1]
// (NaN included: it has no integer product) or negative sizes.
void multipication(void* data, long bits, long lineBytes, long rows, float weight);

// Row ramps: with lower, row a of the first `overlap` rows gets a / (O - 1);
// then with upper, row H - O + a gets (O - 1 - a) / (O - 1). Only the W * C
// samples of a row are weighted. Weights and products in double precision.
// std::invalid_argument unless 0 <= overlap <= height (and overlap is not 1
// when a ramp is asked for: a ramp of one row has no slope) and a row of
// width * components samples fits in lineBytes.
void blendingY(void* data, long bits, long lineBytes, long width, long height, long components, long overlap,
               bool lower, bool upper);

// Column ramps of every row: with lower, the samples of pixel column c < O
// get c / (O - 1); then with upper, column W - O + c gets (O - 1 - c) / (O - 1).
// The same arithmetic and refusals as blendingY, with overlap <= width.
void blendingX(void* data, long bits, long lineBytes, long width, long height, long components, long overlap,
               bool lower, bool upper);

// The instances for one element type; the untyped operations above check
// the arguments and pick one. They check nothing themselves.
template <typename T>
void multipication(T* data, long lineBytes, long rows, float weight);
template <typename T>
void blendingY(T* data, long lineBytes, long width, long height, long components, long overlap, bool lower,
               bool upper);
template <typename T>
void blendingX(T* data, long lineBytes, long width, long height, long components, long overlap, bool lower,
               bool upper);

namespace detail {

// The weighting of a tile along one axis: a rising ramp over the first
// `overlap` rows, columns or planes of its core when it has a neighbour on
// the low side (lower), a falling one over the last `overlap` when it has
// one on the high side (upper). The core starts `from` elements into the
// tile and is `length` long (negative: up to the tile's end); the elements
// outside it are padding and keep their value.
struct Ramp
{
    long overlap = 0;
    bool lower = false;
    bool upper = false;
    long from = 0;
    long length = -1;
};

// The Z weights of one frame of a tile without padding: with overlap O
// along Z, tile index i of `tiles`, the tile's Z extent E and z the frame's
// plane counted from the tile's first plane: when i > 0 and z < O the frame
// is multiplied by z / (O - 1); then when i < tiles - 1 and z >= E - O by
// (E - z - 1) / (O - 1), both quotients in single precision. Nothing
// happens for O = 0.
void weightFrameZ(void* data, long bits, long lineBytes, long rows, long overlap, long tiles, long index,
                  long extent, long z);

// The weights of one tile frame applied a row at a time, so that split can
// weight each row while it is in cache, straight after cutting it. Only the
// tile's core is weighted: the frame of a padding plane, the padding rows
// and the padding columns keep their samples. Inside the core each sample
// goes through the Z weights of its plane (as weightFrameZ over the core's
// planes), its row's ramps (as blendingY over the core's rows), then its
// column's ramps (as blendingX over the core's columns), with the same
// arithmetic, hence without padding the bytes of those three calls over
// the whole frame. The Z weights, like weightFrameZ, also scale the
// alignment bytes behind a core that reaches the end of the row. The
// constructor makes the refusals those three calls make, in their order,
// and refuses a core that leaves the tile.
class RowWeighting
{
public:
    using Ramp = detail::Ramp;

    // z: the planes of the tile (z.length must be given when z.overlap is
    // not 0), plane: the frame's plane counted from the tile's first plane;
    // y, x: the rows and columns of the tile frame.
    RowWeighting(long bits, long lineBytes, long width, long height, long components, const Ramp& z, long plane,
                 const Ramp& y, const Ramp& x);

    // Nothing to weight: every row stays as it is.
    bool empty() const { return m_z.empty() && !m_y && !m_x; }

    // Weights row r (0 <= r < height), lineBytes long.
    void apply(char* row, long r) const;

private:
    template <typename T>
    void applyTyped(char* row, long r) const;

    long m_bytes = 1;          // element size
    long m_rowFrom = 0, m_rows = 0;       // the core's rows
    long m_columnFrom = 0, m_columns = 0; // the core's columns
    long m_components = 0;
    long m_zSamples = 0;       // elements a Z weight scales from the core's first column
    std::vector<float> m_z;    // whole-row weights, in order
    Ramp m_rampY, m_rampX;
    bool m_y = false, m_x = false;
    std::vector<double> m_lowX;  // per sample of the first O pixels: c / (O - 1)
    std::vector<double> m_highX; // per sample of the last O pixels: (O - 1 - c) / (O - 1)
};

} // namespace detail

} // namespace Zov
