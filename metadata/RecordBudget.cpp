/*
 * Keeps the running balance that metadata records are charged against, taking both the cap and the
 * expanded sizes from the record format's own code.
 */
#include "metadata/RecordBudget_p.h"

#include "legacy/LiteVariantFormat_p.h"

namespace Zov {
namespace JsonMetadata {

RecordBudget::RecordBudget() : m_left(limit())
{
}

std::uint64_t RecordBudget::limit()
{
    return ZovLegacy::LiteVariantFormat::kMaxRecordSize;
}

std::uint64_t RecordBudget::sizeOf(const ByteBuffer& record)
{
    return ZovLegacy::LiteVariantFormat::ExpandedRecordSize(reinterpret_cast<const unsigned char*>(record.data()),
                                                            record.size());
}

bool RecordBudget::take(const ByteBuffer& record)
{
    // Comparing before subtracting keeps the unsigned balance from wrapping around.
    const std::uint64_t size = sizeOf(record);
    if (size > m_left)
        return false;
    m_left -= size;
    return true;
}

} // namespace JsonMetadata
} // namespace Zov
