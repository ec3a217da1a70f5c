// The sample-wise sums of the add operations and of merge.

#include "qv5/AddSamples_p.h"

#include "qv5/Qv5FileDevice.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace Zov {

namespace {

constexpr char kMsgUnsupportedBits[] = "copyComponentToplane: unsupported bitdepth for conversion";

// Adds the samples of one row of src into dst; T is the sample type, Add
// its sum. Samples are moved with memcpy: rows may start at any byte.
template <typename T, typename Add>
void addRows(const char* src, char* dst, long lineBytes, long rows, Add add)
{
    const long samples = lineBytes / long(sizeof(T));
    if (samples < 1 || rows < 1)
        return;
    for (long j = 0; j < rows; ++j) {
        // A row starts at j * lineBytes rounded down to the sample width.
        const long start = (j * lineBytes) & ~long(sizeof(T) - 1);
        const char* s = src + start;
        char* d = dst + start;
        for (long i = 0; i < samples; ++i) {
            T a, b;
            std::memcpy(&a, s + i * long(sizeof(T)), sizeof(T));
            std::memcpy(&b, d + i * long(sizeof(T)), sizeof(T));
            const T sum = add(a, b);
            std::memcpy(d + i * long(sizeof(T)), &sum, sizeof(T));
        }
    }
}

// Unsigned sums wrap: the arithmetic is done in unsigned int (no promotion to
// a signed type that could overflow) and cut to the sample width.
template <typename T>
T wrappingSum(T a, T b)
{
    return T(static_cast<unsigned int>(a) + static_cast<unsigned int>(b));
}

float floatSum(float a, float b)
{
    return a + b;
}

} // namespace

void addData(const void* src, void* dst, long bits, long lineBytes, long rows)
{
    addSamples(src, dst, bits, IoImageDataDevice::Float, lineBytes, rows);
}

void addSamples(const void* src, void* dst, long bits, IoImageDataDevice::DataFormat format, long lineBytes,
                long rows)
{
    const char* s = static_cast<const char*>(src);
    char* d = static_cast<char*>(dst);
    if (bits <= 8)
        addRows<uint8_t>(s, d, lineBytes, rows, wrappingSum<uint8_t>);
    else if (bits <= 16)
        addRows<uint16_t>(s, d, lineBytes, rows, wrappingSum<uint16_t>);
    else if (bits <= 32 && format == IoImageDataDevice::Unsigned)
        addRows<uint32_t>(s, d, lineBytes, rows, wrappingSum<uint32_t>);
    else if (bits <= 32)
        addRows<float>(s, d, lineBytes, rows, floatSum);
    else
        throw std::logic_error(kMsgUnsupportedBits);
}

} // namespace Zov
