/*
 * Holds the table of contents of a chunked file: each chunk's name with its position and data
 * length, parsed from the stored map and encoded back. Entries live in an ordered tree, and while
 * a map is parsed numbered frames may go into a vector indexed by frame number instead. Lookups
 * consult both stores; operations that change or list entries first fold the slots into the tree.
 * A parse starts with beginParse, which resets the state that the parse calls then share. The byte
 * total of the entries is kept up to date once known, with -1 for unknown.
 */
#include "qv5/ChunkMap_p.h"

#include "qv5/Qv5Format.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Zov {

using namespace Qv5Format;

namespace {

// The fewest bytes a frame entry takes in a map's data area (a one-digit
// name and its two i64): the map's size bounds the frame numbers it can list.
constexpr size_t kSmallestFrameEntry = 31;

void appendBytes(ByteBuffer& out, const void* p, size_t n)
{
    const char* c = static_cast<const char*>(p);
    out.insert(out.end(), c, c + n);
}

void appendI64(ByteBuffer& out, int64_t v)
{
    char b[8];
    storeI64(b, v);
    appendBytes(out, b, 8);
}

} // namespace

// The pointer refers to the stored entry itself. One into a frame slot dangles as soon as the
// slots are merged, which set, erase and namesInFileOrder do.
ChunkMap::SLxChunkMapItem* ChunkMap::find(const std::string& name)
{
    if (!m_frameSlots.empty()) {
        const long n = frameNumber(name.data(), name.size());
        if (n >= 0 && size_t(n) < m_frameSlots.size() && m_frameSlots[size_t(n)].present)
            return &m_frameSlots[size_t(n)].item;
    }
    const auto it = m_tree.find(name);
    return it == m_tree.end() ? nullptr : &it->second;
}

bool ChunkMap::set(const std::string& name, int64_t position, int64_t dataLength)
{
    // With all entries in the tree, try_emplace finds an existing frame instead of adding a second
    // entry for it.
    mergeFrameSlots();
    const auto [it, inserted] = m_tree.try_emplace(name);
    // An entry takes its name plus two 8-byte integers, so a 10-byte name adds 26. An unknown
    // total stays unknown.
    if (inserted && m_entryBytes >= 0)
        m_entryBytes += int64_t(name.size() + 16);
    SLxChunkMapItem& item = it->second;
    const bool changed = inserted || item.position != position || item.dataLength != dataLength;
    item.position = position;
    item.dataLength = dataLength;
    return changed;
}

bool ChunkMap::erase(const std::string& name)
{
    mergeFrameSlots();
    if (m_tree.erase(name) == 0)
        return false;
    if (m_entryBytes >= 0)
        m_entryBytes -= int64_t(name.size() + 16);
    return true;
}

void ChunkMap::clear()
{
    m_tree.clear();
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<FrameSlot>().swap(m_frameSlots);
    m_entryBytes = 0;
}

uint64_t ChunkMap::entryBytes()
{
    if (m_entryBytes < 0) {
        mergeFrameSlots();
        m_entryBytes = 0;
        for (const auto& entry : m_tree)
            m_entryBytes += int64_t(entry.first.size() + 16);
    }
    return uint64_t(m_entryBytes);
}

std::vector<std::string> ChunkMap::namesInFileOrder()
{
    mergeFrameSlots();
    std::vector<std::pair<int64_t, const std::string*>> entries;
    entries.reserve(m_tree.size());
    for (const auto& entry : m_tree)
        entries.emplace_back(entry.second.position, &entry.first);
    // Chunks with equal positions keep their name order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& entry : entries)
        names.push_back(*entry.second);
    return names;
}

// Being const, this cannot merge the slots and so searches both stores.
bool ChunkMap::reaches(int64_t position) const
{
    for (const auto& entry : m_tree)
        if (entry.second.position >= position)
            return true;
    for (const FrameSlot& slot : m_frameSlots)
        if (slot.present && slot.item.position >= position)
            return true;
    return false;
}

void ChunkMap::mergeFrameSlots()
{
    for (size_t n = 0; n < m_frameSlots.size(); ++n)
        if (m_frameSlots[n].present)
            m_tree.emplace(frameChunkName(n), m_frameSlots[n].item); // n < 2^32: only such names get a slot
    std::vector<FrameSlot>().swap(m_frameSlots);
}

void ChunkMap::beginParse(size_t mapSize, bool frameSlots)
{
    clear();
    // Must follow clear(), which sets the total to 0.
    m_entryBytes = -1; // counted when a writer first asks
    m_parse = Parse{m_tree.end(), false, frameSlots, mapSize};
}

bool ChunkMap::putInSlot(long n, const SLxChunkMapItem& item)
{
    const size_t mapEntries = m_parse.mapSize / kSmallestFrameEntry;
    // Keeps a huge frame number in a small map from forcing a huge vector: a map of 3100 bytes
    // allows 100 entries, so numbers below 1224 get slots and others go to the tree.
    if (n < 0 || size_t(n) >= 2 * mapEntries + 1024)
        return false;
    if (m_frameSlots.capacity() == 0)
        // As many entries as the map can hold: frames numbered from 0 never
        // make it grow.
        m_frameSlots.reserve(mapEntries + 1);
    if (m_frameSlots.size() <= size_t(n))
        m_frameSlots.resize(size_t(n) + 1);
    FrameSlot& slot = m_frameSlots[size_t(n)];
    // The first entry for a frame wins, as it does in the tree, where emplace_hint leaves an
    // existing name alone.
    if (!slot.present) {
        slot.item = item;
        slot.present = true;
    }
    return true;
}

// Returns how many bytes were consumed. An entry cut off by the end of the data is left
// unconsumed, so parsing can resume from its start once more bytes are there.
size_t ChunkMap::parse(const char* data, size_t size, bool last)
{
    static const std::string signature(kChunkMapName, kChunkMapNameLength);
    size_t p = 0;
    while (p < size) {
        const void* bang = std::memchr(data + p, '!', size - p);
        if (!bang)
            break;
        const size_t nameEnd = size_t(static_cast<const char*>(bang) - data) + 1;
        const size_t nameLength = nameEnd - p;
        if (nameLength == signature.size() && std::memcmp(data + p, signature.data(), nameLength) == 0) {
            m_parse.ended = true;
            return p;
        }
        if (size - nameEnd < 16)
            break;
        SLxChunkMapItem item;
        item.position = loadI64(data + nameEnd);
        item.dataLength = loadI64(data + nameEnd + 8);
        // Equal numbers mean the length is unknown: position 4096 with length 4096 is kept as -1.
        if (item.dataLength == item.position)
            item.dataLength = -1;
        // The hint is the entry placed last. encode writes names in descending order, so each new
        // one belongs right before it and needs no full search.
        if (!m_parse.frameSlots || !putInSlot(frameNumber(data + p, nameLength), item))
            m_parse.hint = m_tree.emplace_hint(m_parse.hint, std::string(data + p, nameLength), item);
        p = nameEnd + 16;
    }
    if (last)
        m_parse.ended = true;
    return p;
}

ByteBuffer ChunkMap::encode(int64_t mapPosition)
{
    // Needed before the loop below, which walks only the tree: after a parse the total is unknown,
    // and counting it merges the slots.
    const size_t entriesLength = size_t(entryBytes());
    // The zeros make the chunk end on a boundary.
    const size_t base = entriesLength + kMapChunkOverhead;
    const size_t zeros = size_t(mapChunkSize(entriesLength)) - base;

    ByteBuffer data;
    data.reserve(entriesLength + 2 * kChunkMapTrailerSize + zeros);
    for (auto it = m_tree.rbegin(); it != m_tree.rend(); ++it) {
        appendBytes(data, it->first.data(), it->first.size());
        appendI64(data, it->second.position);
        appendI64(data, it->second.dataLength < 0 ? -1 : it->second.dataLength);
    }
    appendBytes(data, kChunkMapName, kChunkMapNameLength);
    appendI64(data, mapPosition);
    data.insert(data.end(), zeros, '\0');
    // The first copy ends the entry list for parse; this repeat puts the map's position in the
    // last bytes of the data, behind the zeros.
    appendBytes(data, kChunkMapName, kChunkMapNameLength);
    appendI64(data, mapPosition);
    return data;
}

} // namespace Zov
