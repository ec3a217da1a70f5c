/*
 * Converts between a frame's sequence index and its loop indexes by treating the loop counts as
 * the digits of a mixed-radix number. The constructor checks the counts once, and the other
 * methods rely on those checks.
 */
#include "metadata/LoopIndexTable.h"

#include <stdexcept>
#include <utility>

#include "io/CheckedArithmetic.h"

namespace Zov {

LoopIndexTable::LoopIndexTable(std::vector<unsigned int> counts)
    : m_counts(std::move(counts))
{
    // Refusing a count of 0 also keeps the modulo and division in tuple() defined.
    std::uint64_t tuples = 1;
    for (const unsigned int count : m_counts) {
        if (count == 0)
            throw std::invalid_argument("a loop of no frames");
        if (mulOverflows(tuples, static_cast<std::uint64_t>(count), &tuples) || tuples > kMaxTuples)
            throw std::runtime_error("Experiment loops give too many frames");
    }
    m_size = static_cast<std::size_t>(tuples);
}

std::vector<unsigned int> LoopIndexTable::tuple(std::size_t sequenceIndex) const
{
    if (sequenceIndex >= m_size)
        throw std::out_of_range("loop-index tuple out of range");
    std::vector<unsigned int> tuple(m_counts.size());
    // Peels off the fastest loop first. With counts {2, 3}, index 4 gives 4 % 3 = 1, then 4 / 3 =
    // 1, so the tuple is {1, 1}.
    for (std::size_t i = m_counts.size(); i-- > 0;) {
        tuple[i] = static_cast<unsigned int>(sequenceIndex % m_counts[i]);
        sequenceIndex /= m_counts[i];
    }
    return tuple;
}

bool LoopIndexTable::sequenceIndex(const std::vector<unsigned int>& tuple, std::size_t* sequenceIndex) const
{
    // An empty tuple matches the length of a default-made table, so the size must be tested as
    // well.
    if (m_size == 0 || tuple.size() != m_counts.size())
        return false;
    std::size_t index = 0; // below m_size throughout, so no overflow
    for (std::size_t i = 0; i < m_counts.size(); ++i) {
        if (tuple[i] >= m_counts[i])
            return false;
        index = index * m_counts[i] + tuple[i];
    }
    // Needed after limitTo: with counts {2, 3} cut to 4 frames, {1, 1} is index 4 and is refused.
    if (index >= m_size)
        return false;
    if (sequenceIndex)
        *sequenceIndex = index;
    return true;
}

void LoopIndexTable::appendTo(std::vector<std::vector<unsigned int>>& table) const
{
    std::uint64_t indexes = 0;
    if (mulOverflows(static_cast<std::uint64_t>(m_size), static_cast<std::uint64_t>(m_counts.size()), &indexes)
        || indexes > kMaxIndexes)
        throw std::runtime_error("Experiment loops give too many frames");
    table.reserve(table.size() + m_size);
    std::vector<unsigned int> tuple(m_counts.size(), 0);
    for (std::size_t k = 0; k < m_size; ++k) {
        table.push_back(tuple);
        // Counts up like an odometer: with counts {2, 3}, {0, 2} wraps its last index and carries
        // to {1, 0}.
        for (std::size_t i = m_counts.size(); i-- > 0;) {
            if (++tuple[i] < m_counts[i])
                break;
            tuple[i] = 0;
        }
    }
}

std::vector<std::vector<unsigned int>> LoopIndexTable::all() const
{
    std::vector<std::vector<unsigned int>> table;
    appendTo(table);
    return table;
}

} // namespace Zov
