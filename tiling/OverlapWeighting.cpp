// Overlap weighting of tile frames.

#include "tiling/OverlapWeighting.h"

#include "io/CheckedArithmetic.h"
#include "io/ParallelFor.h"
#include "io/WorkerCount_p.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Zov {

namespace {

// One worker per hardware thread for the rows of a large tile frame.
int threadsFor(long bytes)
{
    return detail::rowThreads(bytes, -1);
}

// Rows start at any multiple of lineBytes, which callers may pass odd:
// samples are moved with memcpy so that no access is misaligned.
template <typename T>
T load(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

template <typename T>
void store(char* p, T v)
{
    std::memcpy(p, &v, sizeof(T));
}

// The whole-frame weight is applied in single precision.
template <typename T>
T scaledSingle(T v, float weight)
{
    if constexpr (std::is_floating_point<T>::value)
        return v * weight;
    else
        return T(float(v) * weight); // in [0, v]: truncation cannot overflow
}

// The ramps are applied in double precision and then truncated (integers)
// or rounded to the nearest float.
template <typename T>
T scaledDouble(T v, double weight)
{
    return T(double(v) * weight);
}

// Sample i times weight, as scaledSingle.
template <typename T>
void scaleSamplesSingle(char* p, long count, float weight)
{
    for (long i = 0; i < count; ++i, p += sizeof(T))
        store<T>(p, scaledSingle<T>(load<T>(p), weight));
}

template <typename T>
void scaleSamples(char* p, long count, double weight)
{
    for (long i = 0; i < count; ++i, p += sizeof(T))
        store<T>(p, scaledDouble<T>(load<T>(p), weight));
}

// Sample i times weights[i], as scaledDouble.
template <typename T>
void scaleByTable(char* p, const double* weights, long count)
{
    for (long i = 0; i < count; ++i, p += sizeof(T))
        store<T>(p, scaledDouble<T>(load<T>(p), weights[i]));
}

// The weight of ramp step a (0 <= a < overlap): rising a / (O - 1), falling
// (O - 1 - a) / (O - 1), in double precision.
double rampWeight(long overlap, long a, bool rising)
{
    return double(rising ? a : overlap - 1 - a) / double(overlap - 1);
}

// The column ramp per sample of its `overlap` pixels of `components`
// interleaved samples, so that a row's ramp is one loop over samples.
std::vector<double> columnRamp(long overlap, long components, bool rising)
{
    std::vector<double> weights;
    weights.reserve(size_t(overlap * components));
    for (long c = 0; c < overlap; ++c)
        weights.insert(weights.end(), size_t(components), rampWeight(overlap, c, rising));
    return weights;
}

std::string bitdepthMessage(const char* operation)
{
    return std::string(operation) + ": unsupported bitdepth for conversion";
}

// The element size of bits, or std::logic_error naming the operation.
long elementBytes(long bits, const char* operation)
{
    if (bits <= 8)
        return 1;
    if (bits <= 16)
        return 2;
    if (bits <= 32)
        return 4;
    throw std::logic_error(bitdepthMessage(operation));
}

void requireArgument(bool ok, const char* operation, const char* what)
{
    if (!ok)
        throw std::invalid_argument(std::string(operation) + ": " + what);
}

void requireRowFits(const char* operation, long bytes, long lineBytes, long width, long components)
{
    long rowBytes = 0;
    requireArgument(!mulOverflows(width, components, &rowBytes) &&
                        !mulOverflows(rowBytes, bytes, &rowBytes) && rowBytes <= lineBytes,
                    operation, "a row does not fit in the line size");
}

// The refusals of multipication; the element size when there are none.
long checkMultipication(long bits, long lineBytes, long rows, float weight)
{
    const char* operation = "multipication";
    const long bytes = elementBytes(bits, operation);
    requireArgument(lineBytes >= 0 && rows >= 0, operation, "negative buffer geometry");
    requireArgument(weight >= 0.0f && weight <= 1.0f, operation, "weight outside [0, 1]");
    return bytes;
}

// The checks shared by the two ramps; false when there is nothing to weight.
bool checkRamp(const char* operation, long bytes, long lineBytes, long width, long height, long components,
               long overlap, long axisLength, bool lower, bool upper)
{
    requireArgument(lineBytes >= 0 && width >= 0 && height >= 0 && components >= 0, operation,
                    "negative buffer geometry");
    requireArgument(overlap >= 0, operation, "negative overlap");
    requireRowFits(operation, bytes, lineBytes, width, components);
    if (!(lower || upper) || overlap == 0)
        return false;
    requireArgument(overlap <= axisLength, operation, "overlap larger than the tile");
    requireArgument(overlap >= 2, operation, "an overlap of 1 has no ramp");
    return true;
}

} // namespace

template <typename T>
void multipication(T* data, long lineBytes, long rows, float weight)
{
    char* base = reinterpret_cast<char*>(data);
    const long count = lineBytes / long(sizeof(T));
    auto row = [base, lineBytes, count, weight](long r) {
        scaleSamplesSingle<T>(base + r * lineBytes, count, weight);
    };
    ParallelFor(0L, rows, row, threadsFor(lineBytes * rows));
}

template <typename T>
void blendingY(T* data, long lineBytes, long width, long height, long components, long overlap, bool lower,
               bool upper)
{
    char* base = reinterpret_cast<char*>(data);
    const long samples = width * components;
    const int threads = threadsFor(samples * long(sizeof(T)) * overlap);
    if (lower) {
        auto row = [base, lineBytes, samples, overlap](long a) {
            scaleSamples<T>(base + a * lineBytes, samples, rampWeight(overlap, a, true));
        };
        ParallelFor(0L, overlap, row, threads);
    }
    if (upper) {
        auto row = [base, lineBytes, samples, height, overlap](long a) {
            scaleSamples<T>(base + (height - overlap + a) * lineBytes, samples, rampWeight(overlap, a, false));
        };
        ParallelFor(0L, overlap, row, threads);
    }
}

template <typename T>
void blendingX(T* data, long lineBytes, long width, long height, long components, long overlap, bool lower,
               bool upper)
{
    char* base = reinterpret_cast<char*>(data);
    const long pixelBytes = components * long(sizeof(T));
    const long samples = overlap * components;
    const int threads = threadsFor(overlap * pixelBytes * height);
    if (lower) {
        const std::vector<double> ramp = columnRamp(overlap, components, true);
        auto row = [base, lineBytes, samples, &ramp](long r) {
            scaleByTable<T>(base + r * lineBytes, ramp.data(), samples);
        };
        ParallelFor(0L, height, row, threads);
    }
    if (upper) {
        const std::vector<double> ramp = columnRamp(overlap, components, false);
        auto row = [base, lineBytes, samples, pixelBytes, overlap, width, &ramp](long r) {
            scaleByTable<T>(base + r * lineBytes + (width - overlap) * pixelBytes, ramp.data(), samples);
        };
        ParallelFor(0L, height, row, threads);
    }
}

template void multipication<uint8_t>(uint8_t*, long, long, float);
template void multipication<uint16_t>(uint16_t*, long, long, float);
template void multipication<float>(float*, long, long, float);
template void blendingY<uint8_t>(uint8_t*, long, long, long, long, long, bool, bool);
template void blendingY<uint16_t>(uint16_t*, long, long, long, long, long, bool, bool);
template void blendingY<float>(float*, long, long, long, long, long, bool, bool);
template void blendingX<uint8_t>(uint8_t*, long, long, long, long, long, bool, bool);
template void blendingX<uint16_t>(uint16_t*, long, long, long, long, long, bool, bool);
template void blendingX<float>(float*, long, long, long, long, long, bool, bool);

void multipication(void* data, long bits, long lineBytes, long rows, float weight)
{
    switch (checkMultipication(bits, lineBytes, rows, weight)) {
    case 1: multipication(static_cast<uint8_t*>(data), lineBytes, rows, weight); break;
    case 2: multipication(static_cast<uint16_t*>(data), lineBytes, rows, weight); break;
    default: multipication(static_cast<float*>(data), lineBytes, rows, weight); break;
    }
}

void blendingY(void* data, long bits, long lineBytes, long width, long height, long components, long overlap,
               bool lower, bool upper)
{
    const char* operation = "blendingY";
    const long bytes = elementBytes(bits, operation);
    if (!checkRamp(operation, bytes, lineBytes, width, height, components, overlap, height, lower, upper))
        return;
    switch (bytes) {
    case 1: blendingY(static_cast<uint8_t*>(data), lineBytes, width, height, components, overlap, lower, upper); break;
    case 2: blendingY(static_cast<uint16_t*>(data), lineBytes, width, height, components, overlap, lower, upper); break;
    default: blendingY(static_cast<float*>(data), lineBytes, width, height, components, overlap, lower, upper); break;
    }
}

void blendingX(void* data, long bits, long lineBytes, long width, long height, long components, long overlap,
               bool lower, bool upper)
{
    const char* operation = "blendingX";
    const long bytes = elementBytes(bits, operation);
    if (!checkRamp(operation, bytes, lineBytes, width, height, components, overlap, width, lower, upper))
        return;
    switch (bytes) {
    case 1: blendingX(static_cast<uint8_t*>(data), lineBytes, width, height, components, overlap, lower, upper); break;
    case 2: blendingX(static_cast<uint16_t*>(data), lineBytes, width, height, components, overlap, lower, upper); break;
    default: blendingX(static_cast<float*>(data), lineBytes, width, height, components, overlap, lower, upper); break;
    }
}

namespace detail {

namespace {

// The weights of plane z of a core of z.length planes, in order (none, one
// or both).
std::vector<float> zWeights(const Ramp& ramp, long z)
{
    std::vector<float> weights;
    const long overlap = ramp.overlap;
    if (overlap == 0)
        return weights;
    // One plane of overlap has no ramp: its weight would be 0 / 0.
    const bool low = ramp.lower && z < overlap;
    const bool high = ramp.upper && z >= ramp.length - overlap;
    if ((low || high) && overlap < 2)
        throw std::invalid_argument("weightFrameZ: an overlap of 1 has no ramp");
    // Single precision, numerator and denominator each converted first.
    if (low)
        weights.push_back(float(z) / float(overlap - 1));
    if (high)
        weights.push_back(float(ramp.length - z - 1) / float(overlap - 1));
    return weights;
}

// The core of a ramp along an axis of `length` elements as [from, from +
// count); std::invalid_argument naming the operation when it leaves the axis.
long coreLength(const Ramp& ramp, long length, const char* operation)
{
    const long count = ramp.length < 0 ? length - ramp.from : ramp.length;
    requireArgument(ramp.from >= 0 && ramp.from <= length && count >= 0 && count <= length - ramp.from, operation,
                    "the part between the paddings lies outside the tile");
    return count;
}

} // namespace

void weightFrameZ(void* data, long bits, long lineBytes, long rows, long overlap, long tiles, long index,
                  long extent, long z)
{
    for (const float weight : zWeights(Ramp{overlap, index > 0, index < tiles - 1, 0, extent}, z))
        multipication(data, bits, lineBytes, rows, weight);
}

RowWeighting::RowWeighting(long bits, long lineBytes, long width, long height, long components, const Ramp& z,
                           long plane, const Ramp& y, const Ramp& x)
    : m_components(components), m_rampY(y), m_rampX(x)
{
    // A padding plane keeps its samples; so do the rows and columns around
    // the core of the others.
    const bool inCore = z.length < 0 ? plane >= z.from : plane >= z.from && plane - z.from < z.length;
    if (!inCore)
        return;
    if (z.overlap != 0 && z.length < 0)
        throw std::invalid_argument("weightFrameZ: the planes of the tile are not known");
    m_z = zWeights(z, plane - z.from);
    for (const float weight : m_z)
        m_bytes = checkMultipication(bits, lineBytes, height, weight);
    m_rowFrom = y.from;
    m_rows = coreLength(y, height, "blendingY");
    m_columnFrom = x.from;
    m_columns = coreLength(x, width, "blendingX");
    if (!m_z.empty()) {
        // A core reaching the end of the row takes the alignment bytes with
        // it: without padding a Z weight scales the whole line, as
        // weightFrameZ does.
        requireRowFits("multipication", m_bytes, lineBytes, width, components);
        m_zSamples = m_columnFrom + m_columns == width ? lineBytes / m_bytes - m_columnFrom * components
                                                       : m_columns * components;
    }
    if (y.overlap != 0) {
        m_bytes = elementBytes(bits, "blendingY");
        m_y = checkRamp("blendingY", m_bytes, lineBytes, width, height, components, y.overlap, m_rows, y.lower,
                        y.upper);
    }
    if (x.overlap != 0) {
        m_bytes = elementBytes(bits, "blendingX");
        m_x = checkRamp("blendingX", m_bytes, lineBytes, width, height, components, x.overlap, m_columns, x.lower,
                        x.upper);
    }
    if (m_x) {
        m_lowX = columnRamp(x.overlap, components, true);
        m_highX = columnRamp(x.overlap, components, false);
    }
}

template <typename T>
void RowWeighting::applyTyped(char* row, long r) const
{
    if (r < m_rowFrom || r - m_rowFrom >= m_rows)
        return;
    char* core = row + m_columnFrom * m_components * long(sizeof(T));
    for (const float weight : m_z)
        scaleSamplesSingle<T>(core, m_zSamples, weight);
    if (m_y) {
        const long overlap = m_rampY.overlap, samples = m_columns * m_components, a = r - m_rowFrom;
        if (m_rampY.lower && a < overlap)
            scaleSamples<T>(core, samples, rampWeight(overlap, a, true));
        if (m_rampY.upper && a >= m_rows - overlap)
            scaleSamples<T>(core, samples, rampWeight(overlap, a - (m_rows - overlap), false));
    }
    if (m_x) {
        const long samples = long(m_lowX.size()), sampleBytes = long(sizeof(T));
        if (m_rampX.lower)
            scaleByTable<T>(core, m_lowX.data(), samples);
        if (m_rampX.upper)
            scaleByTable<T>(core + (m_columns * m_components - samples) * sampleBytes, m_highX.data(), samples);
    }
}

void RowWeighting::apply(char* row, long r) const
{
    switch (m_bytes) {
    case 1: applyTyped<uint8_t>(row, r); break;
    case 2: applyTyped<uint16_t>(row, r); break;
    default: applyTyped<float>(row, r); break;
    }
}

} // namespace detail

} // namespace Zov
