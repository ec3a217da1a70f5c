#pragma once

#include "legacy/CLxList.h"
#include "legacy/CLxStringA.h"
#include "legacy/CLxStringW.h"

#include <cstdarg>

// ZovLegacy::CLxList_specI<T>: a typed facade over one CLxList for elements
// of type T. It adds nothing but types: each operation forwards to the same
// operation of the list. Like the list, it never owns the elements.
// Instantiated for unsigned int, int, CLxStringA, CLxStringW and
// SLxRTTICacheEntry.

namespace ZovLegacy {

// An opaque record type: the library names it without defining it; lists of
// it only carry pointers.
struct SLxRTTICacheEntry;

template <class T>
class CLxList_specI
{
public:
    using CLxKey = CLxList::CLxKey;
    using CLxNode = CLxList::CLxNode;

    explicit CLxList_specI(ELxKeyType type = eLxKeyTypeNone) : m_list(type) {}
    // Element by element: an array of T* is not an array of void*.
    CLxList_specI(unsigned int n, T** items) : m_list(eLxKeyTypeNone)
    {
        for (unsigned int i = 0; items && i < n; ++i)
            m_list.Append(static_cast<void*>(items[i]));
    }
    // The elements up to the first null argument; end the arguments with a
    // null pointer.
    CLxList_specI(T* item, ...) : m_list(eLxKeyTypeNone)
    {
        va_list args;
        va_start(args, item);
        for (T* p = item; p; p = va_arg(args, T*))
            m_list.Append(static_cast<void*>(p));
        va_end(args);
    }
    CLxList_specI(const CLxList_specI& other) : m_list(other.m_list) {}
    CLxList_specI& operator=(const CLxList_specI& other)
    {
        m_list = other.m_list;
        return *this;
    }
    ~CLxList_specI() = default;

    unsigned int GetCount() const { return m_list.GetCount(); }
    void Clear() { m_list.Clear(); }
    ELxKeyType GetKeyType() const { return m_list.GetKeyType(); }
    void SetKeyType(ELxKeyType type) { m_list.SetKeyType(type); }
    CLxNode* DetachNode(CLxNode* node) { return m_list.DetachNode(node); }
    bool DeleteNode(CLxNode* node) { return m_list.DeleteNode(node); }
    CLxNode* GetFirst() const { return m_list.GetFirst(); }
    CLxNode* GetLast() const { return m_list.GetLast(); }
    CLxNode* GetNth(unsigned int index) const { return m_list.GetNth(index); }
    int IndexOf(T* item) const { return m_list.IndexOf(static_cast<void*>(item)); }
    T* operator[](unsigned int index) const { return static_cast<T*>(m_list[index]); }
    T* GetData(CLxNode* node) const { return static_cast<T*>(m_list.GetData(node)); }
    CLxNode* Append(T* item) { return m_list.Append(static_cast<void*>(item)); }
    CLxNode* Append(const CLxKey& key, T* item) { return m_list.Append(key, static_cast<void*>(item)); }
    CLxNode* Insert(T* item) { return m_list.Insert(static_cast<void*>(item)); }
    CLxNode* Insert(unsigned int index, T* item) { return m_list.Insert(index, static_cast<void*>(item)); }
    CLxNode* Insert(int index, T* item) { return m_list.Insert(index, static_cast<void*>(item)); }
    CLxNode* Insert(CLxNode* before, T* item) { return m_list.Insert(before, static_cast<void*>(item)); }
    CLxNode* Find(T* item) const { return m_list.Find(static_cast<void*>(item)); }
    CLxNode* Find(const CLxKey& key) const { return m_list.Find(key); }
    void Sort(int (*compare)(void*, void*)) { m_list.Sort(compare); }
    void ForEach(int (*fn)(void*)) { m_list.ForEach(fn); }
    T* FirstThat(int (*fn)(void*)) { return static_cast<T*>(m_list.FirstThat(fn)); }
    T* LastThat(int (*fn)(void*)) { return static_cast<T*>(m_list.LastThat(fn)); }

private:
    CLxList m_list; // the untyped list doing all the work
};

extern template class CLxList_specI<unsigned int>;
extern template class CLxList_specI<int>;
extern template class CLxList_specI<CLxStringA>;
extern template class CLxList_specI<CLxStringW>;
extern template class CLxList_specI<SLxRTTICacheEntry>;

} // namespace ZovLegacy
