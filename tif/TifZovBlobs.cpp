#include "tif/TifZovBlobs.h"

namespace Zov {
namespace TifZovBlobs {

namespace {

// A cursor over a blob that refuses to step past its end. Positions and
// lengths are 64-bit: a 32-bit count times 12, or an offset plus a size, can
// exceed 32 bits and must not wrap into a small, plausible value.
class Reader
{
public:
    explicit Reader(const ByteBuffer& blob) : m_blob(blob) {}

    bool u32(uint32_t& value)
    {
        if (!has(4))
            return false;
        const auto* p = reinterpret_cast<const unsigned char*>(m_blob.data()) + m_pos;
        value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        m_pos += 4;
        return true;
    }

    // k UTF-16LE units; the name keeps the low byte of each.
    bool name(uint32_t units, std::string& out)
    {
        if (!has(uint64_t(units) * 2))
            return false;
        out.resize(units);
        for (uint32_t i = 0; i < units; ++i)
            out[i] = m_blob[m_pos + 2 * size_t(i)];
        m_pos += size_t(units) * 2;
        return true;
    }

    bool has(uint64_t bytes) const { return bytes <= uint64_t(m_blob.size()) - m_pos; }

    // The record (s, o) lies inside the blob.
    bool span(uint32_t size, uint32_t offset, RecordSpan& out) const
    {
        if (uint64_t(offset) + size > m_blob.size())
            return false;
        out.offset = offset;
        out.size = size;
        return true;
    }

private:
    const ByteBuffer& m_blob;
    size_t m_pos = 0;
};

} // namespace

NamedRecords parseNamedRecords(const ByteBuffer& blob)
{
    NamedRecords records;
    Reader in(blob);
    uint32_t n = 0;
    if (!in.u32(n))
        return records;
    std::string name;
    for (uint32_t i = 0; i < n && i < kMaxEntries; ++i) {
        uint32_t units = 0, size = 0, offset = 0;
        RecordSpan span;
        if (!in.u32(units) || !in.name(units, name) || !in.u32(size) || !in.u32(offset)
            || !in.span(size, offset, span))
            break;
        records.emplace(name, span); // a later duplicate leaves the first
    }
    return records;
}

SequenceRecords parseSequenceRecords(const ByteBuffer& blob)
{
    SequenceRecords records;
    Reader in(blob);
    uint32_t n = 0;
    if (!in.u32(n))
        return records;
    std::string name;
    uint64_t itemsTaken = 0;
    for (uint32_t i = 0; i < n && i < kMaxEntries; ++i) {
        uint32_t units = 0, items = 0;
        if (!in.u32(units) || !in.name(units, name) || !in.u32(items) || !in.has(uint64_t(items) * 12))
            break;
        itemsTaken += items;
        if (itemsTaken > kMaxSequenceItems)
            break;
        std::map<uint32_t, RecordSpan> entry;
        bool whole = true;
        for (uint32_t k = 0; k < items && whole; ++k) {
            uint32_t sequence = 0, size = 0, offset = 0;
            RecordSpan span;
            in.u32(sequence); // the item list was checked to be there
            in.u32(size);
            in.u32(offset);
            whole = in.span(size, offset, span);
            entry.emplace(sequence, span);
        }
        if (!whole)
            break;
        records.emplace(name, std::move(entry));
    }
    return records;
}

ByteBuffer recordBytes(const ByteBuffer& blob, const RecordSpan& span)
{
    if (span.size == 0 || span.offset > blob.size() || span.size > blob.size() - span.offset)
        return ByteBuffer();
    return ByteBuffer(blob.begin() + std::ptrdiff_t(span.offset),
                      blob.begin() + std::ptrdiff_t(span.offset + span.size));
}

} // namespace TifZovBlobs
} // namespace Zov
