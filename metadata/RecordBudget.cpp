#include "metadata/RecordBudget_p.h"

#include "legacy/LiteVariantFormat_p.h"

namespace Zov {
namespace JsonMetadata {

RecordBudget::RecordBudget() : m_left(ZovLegacy::LiteVariantFormat::kMaxRecordSize)
{
}

bool RecordBudget::take(const ByteBuffer& record)
{
    const std::uint64_t size = ZovLegacy::LiteVariantFormat::ExpandedRecordSize(
        reinterpret_cast<const unsigned char*>(record.data()), record.size());
    if (size > m_left)
        return false;
    m_left -= size;
    return true;
}

} // namespace JsonMetadata
} // namespace Zov
