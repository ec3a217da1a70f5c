#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zov {

// The loop-index table of an experiment: one tuple of loop indexes per frame,
// in sequence order, the last loop varying fastest. It is held as the loop
// counts alone and each tuple is worked out when asked for: a table of a
// vector per frame costs a heap block per frame, and on a file of thousands
// of frames those fresh pages were the largest part of finding out how many
// frames there are.
class LoopIndexTable
{
public:
    // The most tuples a table holds; counts that multiply to more are refused.
    static constexpr std::uint64_t kMaxTuples = std::uint64_t(1) << 24;
    // The most loop indexes the tuples written out together hold: as many
    // as the largest table of four loops. A table of many loops is worked
    // out a tuple at a time, but not written out whole.
    static constexpr std::uint64_t kMaxIndexes = 4 * kMaxTuples;

    // No tuples at all.
    LoopIndexTable() = default;
    // One tuple per combination of the counts, each count above 0; no counts
    // give one empty tuple. Counts that multiply to more than kMaxTuples
    // raise std::runtime_error "Experiment loops give too many frames".
    explicit LoopIndexTable(std::vector<unsigned int> counts);

    // Keeps the first `count` tuples (all of them when there are fewer): a
    // file whose images end before its loops do serves only the frames it
    // holds.
    void limitTo(std::size_t count)
    {
        if (count < m_size)
            m_size = count;
    }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const std::vector<unsigned int>& counts() const { return m_counts; }

    // The tuple of a sequence index below size().
    std::vector<unsigned int> tuple(std::size_t sequenceIndex) const;
    // The sequence index of a tuple; false when the table holds no such
    // tuple (another length, an index at or past its loop's count, or a
    // tuple past the table's limit).
    bool sequenceIndex(const std::vector<unsigned int>& tuple, std::size_t* sequenceIndex) const;
    // Every tuple, in sequence order, appended to table. More than
    // kMaxIndexes loop indexes in all raise std::runtime_error "Experiment
    // loops give too many frames", leaving table as it was.
    void appendTo(std::vector<std::vector<unsigned int>>& table) const;
    std::vector<std::vector<unsigned int>> all() const;

private:
    std::vector<unsigned int> m_counts;
    std::size_t m_size = 0;
};

} // namespace Zov
