/*
 * Keeps a doubly linked chain of nodes, each with a data pointer and a key, in step with the
 * list's first and last pointers and its count. Appends, inserts and whole-list copies go through
 * Link, which builds a new node; single removals go through DetachNode, including the one a node's
 * destructor starts. Public operations call one another with the mutex already held, which works
 * because it is recursive. Sort and the callback walks run on a snapshot of the data pointers
 * rather than on the nodes.
 */
#include "legacy/CLxList.h"

#include "legacy/LxDiagnostics.h"
#include "legacy/LxStatus.h"

#include <cstdarg>
#include <cstdlib>

namespace ZovLegacy {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// qsort's comparison takes no context, so the caller's comparison travels in
// a thread-local slot; Sort saves and restores it, so a comparison that sorts
// another list still works.
thread_local int (*t_sortCompare)(void*, void*) = nullptr;

// Needs the slot set by a live SortCompareScope on the same thread. The const casts only fit
// qsort's signature to that of the caller's comparison.
int SortTrampoline(const void* a, const void* b)
{
    return t_sortCompare(const_cast<void*>(a), const_cast<void*>(b));
}

class SortCompareScope
{
public:
    explicit SortCompareScope(int (*compare)(void*, void*)) : m_saved(t_sortCompare) { t_sortCompare = compare; }
    ~SortCompareScope() { t_sortCompare = m_saved; }
    // A copy would restore the slot a second time, possibly while another sort is using it.
    SortCompareScope(const SortCompareScope&) = delete;
    SortCompareScope& operator=(const SortCompareScope&) = delete;

private:
    int (*m_saved)(void*, void*);
};

} // namespace

// ---------------------------------------------------------------------------
// CLxKey
// ---------------------------------------------------------------------------
CLxList::CLxKey::CLxKey() : m_type(eLxKeyTypeNone), m_iKey(0) {}

CLxList::CLxKey::CLxKey(int value) : m_type(eLxKeyTypeInt), m_iKey(value) {}

CLxList::CLxKey::CLxKey(const wchar_t* text) : m_type(eLxKeyTypeString), m_iKey(0), m_wsKey(text) {}

// The type of a key is fixed at construction. A node made by Append(data) has type 0, so
// SetNodeKey with an integer key prints the mismatch and leaves the node unkeyed.
void CLxList::CLxKey::SetKey(const CLxKey& other)
{
    if (m_type != other.m_type) {
        LxPrintDiagnostic("Error: Key type mismatch.");
        return;
    }
    switch (m_type) {
    case eLxKeyTypeNone:
        break;
    case eLxKeyTypeInt:
        m_iKey = other.m_iKey;
        break;
    case eLxKeyTypeString:
        m_wsKey = other.m_wsKey;
        break;
    default:
        LxPrintDiagnostic("Error: Bad key type.");
        break;
    }
}

bool CLxList::CLxKey::operator==(const CLxKey& other) const
{
    if (m_type != other.m_type) {
        LxPrintDiagnostic("Error: Key type mismatch.");
        return false;
    }
    switch (m_type) {
    case eLxKeyTypeInt:
        return m_iKey == other.m_iKey;
    case eLxKeyTypeString:
        return m_wsKey == other.m_wsKey;
    default:
        LxPrintDiagnostic("Error: Bad key type.");
        return false;
    }
}

// ---------------------------------------------------------------------------
// CLxNode
// ---------------------------------------------------------------------------
CLxList::CLxNode::CLxNode(CLxList* list, CLxNode* previous, CLxNode* next, void* data, const CLxKey& key)
    : m_key(key), m_pData(data), m_pNext(next), m_pPrevious(previous), m_pList(list)
{
    // Only the neighbours are patched here, after all members are initialized; Link then updates
    // the ends and the count.
    if (previous)
        previous->m_pNext = this;
    if (next)
        next->m_pPrevious = this;
}

CLxList::CLxNode::~CLxNode()
{
    // Members are still alive in the destructor body, so DetachNode can read the links. A null
    // owner skips this step, which is how DeleteNode and Clear avoid a second unlinking.
    if (m_pList)
        m_pList->DetachNode(this);
}

// Walks back to the front and counts the steps, so the third node gives 2 and the cost grows with
// the position.
int CLxList::CLxNode::IndexOf() const
{
    if (!m_pList) {
        LxPrintDiagnostic("Node doesn't belong to a list in IndexOf()");
        return eLxFailed;
    }
    Lock lock(m_pList->m_mutex);
    int index = 0;
    for (const CLxNode* n = m_pPrevious; n; n = n->m_pPrevious)
        ++index;
    return index;
}

// ---------------------------------------------------------------------------
// CLxList
// ---------------------------------------------------------------------------
CLxList::CLxList(ELxKeyType type) : m_uiCount(0), m_pFirst(nullptr), m_pLast(nullptr), m_keyType(type) {}

// Null entries within the array are stored as elements, unlike in the variadic constructor, where
// a null ends the list.
CLxList::CLxList(unsigned int n, void** items) : CLxList(eLxKeyTypeNone)
{
    if (!items)
        return;
    for (unsigned int i = 0; i < n; ++i)
        Append(items[i]);
}

CLxList::CLxList(void* item, ...) : CLxList(eLxKeyTypeNone)
{
    va_list args;
    va_start(args, item);
    // The terminator is tested before the next argument is fetched, so nothing is read past it; a
    // null first item gives an empty list.
    for (void* p = item; p; p = va_arg(args, void*))
        Append(p);
    va_end(args);
}

CLxList::CLxList(const CLxList& other) : CLxList(eLxKeyTypeNone)
{
    Set(other);
}

CLxList& CLxList::operator=(const CLxList& other)
{
    // Clearing first would empty the source of a self-assignment.
    if (&other != this)
        Set(other);
    return *this;
}

CLxList::~CLxList()
{
    Clear();
}

void CLxList::Init(ELxKeyType type)
{
    Lock lock(m_mutex);
    // The nodes are not freed, but they no longer belong here: a node that
    // still named this list would, when deleted, unlink itself from a chain
    // that no longer holds it.
    for (CLxNode* n = m_pFirst; n; n = n->m_pNext)
        n->m_pList = nullptr;
    // The nodes keep their links to each other, but the list no longer knows them, so fetch the
    // first node before calling this. Deleting such a node does not patch its neighbours: read its
    // next pointer first.
    m_pFirst = nullptr;
    m_pLast = nullptr;
    m_uiCount = 0;
    m_keyType = type;
}

CLxList::CLxNode* CLxList::GetNth(unsigned int index) const
{
    Lock lock(m_mutex);
    if (index >= m_uiCount) {
        LxPrintDiagnostic("Error: Invalid index in CLxList::GetNth()");
        return nullptr;
    }
    CLxNode* n = m_pFirst;
    for (unsigned int i = 0; i < index; ++i)
        n = n->m_pNext;
    return n;
}

void* CLxList::operator[](unsigned int index) const
{
    CLxNode* n = GetNth(index);
    return n ? n->m_pData : nullptr;
}

void* CLxList::GetData(CLxNode* node) const
{
    return node && node->m_pList == this ? node->m_pData : nullptr;
}

// The caller must hold the mutex, since the ends and count change here. In an empty list both
// neighbours are null, so the new node becomes first and last at once.
CLxList::CLxNode* CLxList::Link(CLxNode* previous, CLxNode* next, void* data, const CLxKey& key)
{
    CLxNode* node = new CLxNode(this, previous, next, data, key);
    if (!previous)
        m_pFirst = node;
    if (!next)
        m_pLast = node;
    ++m_uiCount;
    return node;
}

CLxList::CLxNode* CLxList::Append(void* data)
{
    if (m_keyType != eLxKeyTypeNone) {
        LxPrintDiagnostic("Error: Need a key for the object to append!");
        return nullptr;
    }
    return Append(CLxKey(), data);
}

CLxList::CLxNode* CLxList::Append(const CLxKey& key, void* data)
{
    // Locked before m_pLast is read; otherwise two threads could append after the same node.
    Lock lock(m_mutex);
    return Link(m_pLast, nullptr, data, key);
}

CLxList::CLxNode* CLxList::Insert(CLxNode* before, void* data)
{
    if (m_keyType != eLxKeyTypeNone) {
        LxPrintDiagnostic("Error: Need a key for the object to insert.");
        return nullptr;
    }
    Lock lock(m_mutex);
    if (before && before->m_pList != this) {
        LxPrintDiagnostic("Error: Can't insert before a node from another list.");
        return nullptr;
    }
    if (!before)
        return Link(nullptr, m_pFirst, data, CLxKey());
    // With A and C linked, inserting B before C passes A as previous and C as next. For the first
    // node, previous is null, so Link also moves m_pFirst.
    return Link(before->m_pPrevious, before, data, CLxKey());
}

CLxList::CLxNode* CLxList::Insert(void* data)
{
    return Insert(static_cast<CLxNode*>(nullptr), data);
}

CLxList::CLxNode* CLxList::Insert(unsigned int index, void* data)
{
    // Held across the lookup and the insertion, so the node found for the index cannot be removed
    // by another thread in between.
    Lock lock(m_mutex);
    // GetNth has no node at the count and would return null, which Insert takes as the front. With
    // three nodes, index 3 therefore has to be appended here.
    if (index == m_uiCount)
        return Append(data);
    return Insert(GetNth(index), data);
}

CLxList::CLxNode* CLxList::Find(const CLxKey& key) const
{
    Lock lock(m_mutex);
    // The walk goes on after the message, because keyed Append does not check types and a matching
    // node may still exist. Each node whose key type differs from the one sought prints a further
    // mismatch message.
    if (key.GetKeyType() != m_keyType)
        LxPrintDiagnostic("Error: This list is not keyed on the type of this key.");
    for (CLxNode* n = m_pFirst; n; n = n->m_pNext)
        if (n->m_key == key)
            return n;
    return nullptr;
}

CLxList::CLxNode* CLxList::Find(void* data) const
{
    Lock lock(m_mutex);
    for (CLxNode* n = m_pFirst; n; n = n->m_pNext)
        if (n->m_pData == data)
            return n;
    return nullptr;
}

int CLxList::IndexOf(void* data) const
{
    Lock lock(m_mutex);
    int index = 0;
    for (CLxNode* n = m_pFirst; n; n = n->m_pNext, ++index)
        if (n->m_pData == data)
            return index;
    return eLxFailed;
}

// Unlinks the node and hands it over alive. Removing the only node takes both else branches,
// leaving both ends null.
CLxList::CLxNode* CLxList::DetachNode(CLxNode* node)
{
    if (!node) {
        LxPrintDiagnostic("Error: Detaching NULL CLxNode.");
        return nullptr;
    }
    Lock lock(m_mutex);
    if (node->m_pList != this) {
        LxPrintDiagnostic("Error: Detaching node which is not from this list.");
        return nullptr;
    }
    if (node->m_pPrevious)
        node->m_pPrevious->m_pNext = node->m_pNext;
    else
        m_pFirst = node->m_pNext;
    if (node->m_pNext)
        node->m_pNext->m_pPrevious = node->m_pPrevious;
    else
        m_pLast = node->m_pPrevious;
    node->m_pNext = nullptr;
    node->m_pPrevious = nullptr;
    node->m_pList = nullptr;
    --m_uiCount;
    return node;
}

bool CLxList::DeleteNode(CLxNode* node)
{
    // A null or foreign node yields null here, so the delete does nothing and the result is false;
    // another list's node is not destroyed.
    CLxNode* detached = DetachNode(node);
    delete detached;
    return detached != nullptr;
}

void CLxList::Clear()
{
    Lock lock(m_mutex);
    CLxNode* n = m_pFirst;
    m_pFirst = nullptr;
    m_pLast = nullptr;
    m_uiCount = 0;
    while (n) {
        // Read before the delete, which frees the node holding the link.
        CLxNode* next = n->m_pNext;
        n->m_pList = nullptr; // already unlinked as a whole; no detach per node
        delete n;
        n = next;
    }
}

void CLxList::Set(const CLxList& other)
{
    if (&other == this)
        return; // appending to the chain being walked would never end
    // Both chains are walked at once; std::scoped_lock orders the two locks,
    // so two threads setting two lists from each other cannot deadlock.
    std::scoped_lock lock(m_mutex, other.m_mutex);
    // The old nodes go first: abandoned nodes would leak, keep this list as
    // their owner and leave the count too large.
    Clear();
    m_keyType = other.m_keyType;
    // m_pLast is read afresh on each pass, so the copies keep the source order. Only pointers are
    // copied: both lists then refer to the same data.
    for (const CLxNode* n = other.m_pFirst; n; n = n->m_pNext)
        Link(m_pLast, nullptr, n->m_pData, n->m_key);
    if (m_uiCount != other.m_uiCount)
        LxPrintDiagnostic("Logic error!");
}

std::vector<void*> CLxList::SnapshotData() const
{
    Lock lock(m_mutex);
    std::vector<void*> data;
    data.reserve(m_uiCount);
    for (const CLxNode* n = m_pFirst; n; n = n->m_pNext)
        data.push_back(n->m_pData);
    return data;
}

// Moves data between nodes, not the nodes themselves: keys 1 and 2 holding b and a end up holding
// a and b. A node pointer kept by the caller may therefore show other data afterwards. The order
// of equal elements is unspecified, as with qsort.
void CLxList::Sort(int (*compare)(void*, void*))
{
    if (!compare)
        return;
    Lock lock(m_mutex);
    std::vector<void*> data = SnapshotData();
    if (data.size() > 1) {
        SortCompareScope scope(compare);
        std::qsort(data.data(), data.size(), sizeof(void*), SortTrampoline);
    }
    // The comparison may have changed the chain: write back only as far as
    // both reach.
    std::size_t i = 0;
    // If the comparison removed one of three nodes, the last sorted pointer is dropped; if it
    // appended one, that node keeps its own data.
    for (CLxNode* n = m_pFirst; n && i < data.size(); n = n->m_pNext)
        n->m_pData = data[i++];
}

void CLxList::ForEach(int (*fn)(void*))
{
    if (!fn)
        return;
    Lock lock(m_mutex);
    // Elements added by a callback are not visited, and removed ones still are, so a callback must
    // not free data that is yet to come. The result of fn is ignored.
    for (void* p : SnapshotData())
        fn(p);
}

// Stops at the first nonzero result. A null return can also mean that the matching element is
// itself a null pointer.
void* CLxList::FirstThat(int (*fn)(void*))
{
    if (!fn)
        return nullptr;
    Lock lock(m_mutex);
    for (void* p : SnapshotData())
        if (fn(p))
            return p;
    return nullptr;
}

void* CLxList::LastThat(int (*fn)(void*))
{
    if (!fn)
        return nullptr;
    Lock lock(m_mutex);
    const std::vector<void*> data = SnapshotData();
    // Walks the snapshot backwards, so among several matches the one nearest the end is returned.
    for (auto it = data.rbegin(); it != data.rend(); ++it)
        if (fn(*it))
            return *it;
    return nullptr;
}

} // namespace ZovLegacy
