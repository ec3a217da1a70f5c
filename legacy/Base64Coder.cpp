#include "legacy/Base64Coder.h"

#include "io/CheckedArithmetic.h"
#include "legacy/CLxStringA.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>
#include <stdexcept>
#include <vector>

namespace ZovLegacy {

namespace {

constexpr unsigned char kNotADigit = 0xFE;
constexpr unsigned char kPadding = 0xFF;
constexpr unsigned long kBufferStep = 4096;

constexpr std::array<unsigned char, 256> BuildDecodeTable()
{
    std::array<unsigned char, 256> table{};
    for (auto& entry : table)
        entry = kNotADigit;
    for (unsigned i = 0; i < 64; ++i) {
        const unsigned char ch = static_cast<unsigned char>(Base64Digits[i]);
        table[ch] = static_cast<unsigned char>(i);
        table[ch | 0x80] = static_cast<unsigned char>(i); // the top bit is ignored
    }
    table['='] = kPadding;
    table['=' | 0x80] = kPadding;
    return table;
}

constexpr std::array<unsigned char, 256> kDecodeTable = BuildDecodeTable();
static_assert(kDecodeTable['A'] == 0 && kDecodeTable['/'] == 63 && kDecodeTable['a' | 0x80] == 26);
static_assert(kDecodeTable['='] == kPadding && kDecodeTable[189] == kPadding && kDecodeTable['*'] == kNotADigit);

// The buffers grow in whole steps of 4096 bytes: (n with its low 12 bits
// cleared) + 4096, which is always more than n. A size near 2^64 would wrap
// to a tiny buffer, so it fails as an allocation would.
unsigned long BufferCapacityFor(unsigned long n)
{
    unsigned long capacity = 0;
    if (Zov::addOverflows(n & ~(kBufferStep - 1), kBufferStep, &capacity))
        throw std::bad_alloc();
    return capacity;
}

// Reallocates the buffer when its capacity is below `needed` (or, for a text
// that must be followed by a zero, not above it), then clears it all. The new
// block is taken before the old one is released, so a failing new[] leaves
// the coder as it was.
void ReserveAndClear(unsigned char*& buffer, unsigned long& capacity, unsigned long needed, bool terminated)
{
    if (capacity < needed || (terminated && needed > 0 && capacity == needed)) {
        const unsigned long fresh = BufferCapacityFor(needed);
        unsigned char* block = new unsigned char[fresh];
        delete[] buffer;
        buffer = block;
        capacity = fresh;
    }
    if (buffer)
        std::memset(buffer, 0, capacity);
}

bool Overlaps(std::uintptr_t begin, std::uintptr_t end, const unsigned char* buffer, unsigned long capacity)
{
    if (!buffer)
        return false;
    const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(buffer);
    return begin < b + capacity && b < end;
}

} // namespace

const std::array<unsigned char, 256> Base64Coder::m_DecodeTable = kDecodeTable;
const bool Base64Coder::m_Init = true;

Base64Coder::Base64Coder()
    : m_pDBuffer(nullptr)
    , m_pEBuffer(nullptr)
    , m_nDBufLen(0)
    , m_nEBufLen(0)
    , m_nDDataLen(0)
    , m_nEDataLen(0)
{
}

Base64Coder::~Base64Coder()
{
    delete[] m_pDBuffer;
    delete[] m_pEBuffer;
}

bool Base64Coder::InOwnBuffers(const void* p, unsigned long bytes) const
{
    if (!p || bytes == 0)
        return false;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p);
    std::uintptr_t end = 0;
    if (Zov::addOverflows(begin, bytes, &end))
        end = UINTPTR_MAX;
    return Overlaps(begin, end, m_pDBuffer, m_nDBufLen) || Overlaps(begin, end, m_pEBuffer, m_nEBufLen);
}

void Base64Coder::Encode(const unsigned char* data, unsigned long n)
{
    // The text's length is a 32-bit count: 4 * ceil(n / 3) must fit in it.
    if (n > (UINT_MAX / 4) * 3UL)
        throw std::length_error("Base64Coder::Encode: input too long");
    SetDecodeBuffer(data, n);
    AllocEncode(2 * n);

    TempBucket raw;
    unsigned long index = 0;
    while (index + 3 <= n) {
        raw.Clear();
        std::memcpy(raw.nData, m_pDBuffer + index, 3);
        raw.nSize = 3;
        _EncodeToBuffer(raw, m_pEBuffer + m_nEDataLen);
        index += 3;
        m_nEDataLen += 4;
    }
    if (n > index) {
        raw.Clear();
        raw.nSize = static_cast<unsigned char>(n - index);
        std::memcpy(raw.nData, m_pDBuffer + index, n - index);
        _EncodeToBuffer(raw, m_pEBuffer + m_nEDataLen);
        m_nEDataLen += 4;
    }
}

void Base64Coder::DecodeA(const CLxStringA& text)
{
    // A sharing copy keeps the text alive and unchanged while it is decoded.
    const CLxStringA copy(text);
    _DecodeA(reinterpret_cast<const unsigned char*>(copy.GetString()), copy.GetLength());
}

void Base64Coder::DecodeA(const unsigned char* text, unsigned int n)
{
    _DecodeA(text, n);
}

void Base64Coder::DecodeW(const wchar_t* text)
{
    const std::size_t length = text ? std::wcslen(text) : 0;
    _DecodeW(text, length > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(length));
}

const unsigned char* Base64Coder::DecodedBuffer(unsigned long* size) const
{
    if (size)
        *size = m_nDDataLen;
    return m_pDBuffer;
}

const unsigned char* Base64Coder::EncodedBuffer(unsigned int* length) const
{
    if (length)
        *length = m_nEDataLen;
    return m_pEBuffer;
}

void Base64Coder::AllocEncode(unsigned long n)
{
    // A text of exactly the capacity would have no zero after it, so the
    // encoded buffer must be strictly longer than n.
    ReserveAndClear(m_pEBuffer, m_nEBufLen, n, true);
    m_nEDataLen = 0;
}

void Base64Coder::AllocDecode(unsigned long n)
{
    ReserveAndClear(m_pDBuffer, m_nDBufLen, n, false);
    m_nDDataLen = 0;
}

void Base64Coder::SetEncodeBufferA(const unsigned char* text, unsigned long n)
{
    if (!text)
        n = 0;
    if (n > UINT_MAX)
        throw std::length_error("Base64Coder: text too long");
    if (InOwnBuffers(text, n)) {
        // Clearing the buffer below would wipe the text before it is read.
        const std::vector<unsigned char> copy(text, text + n);
        SetEncodeBufferA(copy.data(), n);
        return;
    }
    AllocEncode(n);
    for (unsigned long i = 0; i < n; ++i) {
        if (!_IsBadMimeChar(text[i]))
            m_pEBuffer[m_nEDataLen++] = text[i];
    }
}

void Base64Coder::SetEncodeBufferW(const wchar_t* text, unsigned int n)
{
    if (!text)
        n = 0;
    if (InOwnBuffers(text, static_cast<unsigned long>(n) * sizeof(wchar_t))) {
        const std::vector<wchar_t> copy(text, text + n);
        SetEncodeBufferW(copy.data(), n);
        return;
    }
    AllocEncode(n);
    for (unsigned int i = 0; i < n; ++i) {
        const unsigned char ch = static_cast<unsigned char>(text[i] & 0xFF);
        if (!_IsBadMimeChar(ch))
            m_pEBuffer[m_nEDataLen++] = ch;
    }
}

void Base64Coder::SetDecodeBuffer(const unsigned char* data, unsigned long n)
{
    if (!data)
        n = 0;
    if (InOwnBuffers(data, n)) {
        // Encoding the coder's own last output: AllocDecode clears (or
        // replaces) the buffer the bytes are in.
        const std::vector<unsigned char> copy(data, data + n);
        SetDecodeBuffer(copy.data(), n);
        return;
    }
    AllocDecode(n);
    if (n > 0)
        std::memcpy(m_pDBuffer, data, n);
    m_nDDataLen = n;
}

void Base64Coder::_DecodeA(const unsigned char* text, unsigned long n)
{
    if (!m_Init)
        _Init();
    SetEncodeBufferA(text, n);
    DecodeEncodedBuffer(text ? n : 0);
}

void Base64Coder::_DecodeW(const wchar_t* text, unsigned int n)
{
    if (!m_Init)
        _Init();
    SetEncodeBufferW(text, n);
    DecodeEncodedBuffer(text ? n : 0);
}

void Base64Coder::DecodeEncodedBuffer(unsigned long n)
{
    const unsigned long length = m_nEDataLen;
    // Every group of up to four characters writes three bytes; n (the text's
    // length before cleaning) already covers that for n >= 9 and the 4096-byte
    // minimum below, but the bound is kept explicit.
    const unsigned long written = (length / 4 + 1) * 3;
    AllocDecode(n > written ? n : written);

    TempBucket raw;
    unsigned long index = 0;
    while (index + 4 <= length) {
        raw.Clear();
        for (int i = 0; i < 4; ++i)
            raw.nData[i] = m_DecodeTable[m_pEBuffer[index + i]];
        unsigned padding = 0;
        if (raw.nData[2] == kPadding) {
            raw.nData[2] = 0;
            raw.nData[3] = 0;
            padding = 2;
        } else if (raw.nData[3] == kPadding) {
            raw.nData[3] = 0;
            padding = 1;
        }
        raw.nSize = 4;
        _DecodeToBuffer(raw, m_pDBuffer + m_nDDataLen);
        // Each group gives 3 bytes less its own padding. For well-formed text
        // only the last group is padded, so this is the documented "reduce the
        // size by the padding count after the last group"; padding inside
        // concatenated text then also decodes each piece in place.
        m_nDDataLen += 3 - padding;
        index += 4;
    }

    if (index < length) {
        // An unpadded final group, counted as RFC 4648 does: two characters
        // carry one byte, three carry two, one carries none. Characters after
        // a stray "=" carry nothing.
        raw.Clear();
        unsigned digits = 0;
        bool padded = false;
        for (unsigned long i = index; i < length; ++i) {
            unsigned char value = m_DecodeTable[m_pEBuffer[i]];
            if (value == kPadding) {
                value = 0;
                padded = true;
            } else if (!padded) {
                ++digits;
            }
            raw.nData[i - index] = value;
            ++raw.nSize;
        }
        _DecodeToBuffer(raw, m_pDBuffer + m_nDDataLen);
        m_nDDataLen += digits > 0 ? digits - 1 : 0;
    }
}

void Base64Coder::_EncodeToBuffer(const TempBucket& bucket, unsigned char* out)
{
    TempBucket digits;
    _EncodeRaw(digits, bucket);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(Base64Digits[digits.nData[i]]);
    switch (bucket.nSize) {
    case 1:
        out[2] = '=';
        out[3] = '=';
        break;
    case 2:
        out[3] = '=';
        break;
    default:
        break;
    }
}

void Base64Coder::_DecodeToBuffer(const TempBucket& bucket, unsigned char* out)
{
    TempBucket bytes;
    _DecodeRaw(bytes, bucket);
    std::memcpy(out, bytes.nData, 3);
}

void Base64Coder::_EncodeRaw(TempBucket& out, const TempBucket& in)
{
    const unsigned b0 = in.nData[0], b1 = in.nData[1], b2 = in.nData[2];
    out.nData[0] = static_cast<unsigned char>(b0 >> 2);
    out.nData[1] = static_cast<unsigned char>(((b0 << 4) | (b1 >> 4)) & 63);
    out.nData[2] = static_cast<unsigned char>(((b1 << 2) | (b2 >> 6)) & 63);
    out.nData[3] = static_cast<unsigned char>(b2 & 63);
    out.nSize = in.nSize;
}

void Base64Coder::_DecodeRaw(TempBucket& out, const TempBucket& in)
{
    const unsigned d0 = in.nData[0], d1 = in.nData[1], d2 = in.nData[2], d3 = in.nData[3];
    out.nData[0] = static_cast<unsigned char>(((d0 << 2) | ((d1 >> 4) & 3)) & 0xFF);
    out.nData[1] = static_cast<unsigned char>(((d1 << 4) | ((d2 >> 2) & 15)) & 0xFF);
    out.nData[2] = static_cast<unsigned char>(((d2 << 6) | (d3 & 63)) & 0xFF);
    out.nData[3] = 0;
    out.nSize = 3;
}

bool Base64Coder::_IsBadMimeChar(unsigned char ch)
{
    return (ch >= 7 && ch <= 13) || ch == ' ';
}

} // namespace ZovLegacy
