#pragma once

#include "legacy/CLxStringW.h"

#include <mutex>
#include <vector>

// ZovLegacy::CLxList: the legacy library's doubly linked list of untyped data
// pointers, optionally keyed: each node may carry an integer or wide-string
// key by which it is found. The list owns its nodes, never the data they
// point to.
//
// Misuse prints a diagnostic (UTF-8, narrow stdout, no line end) and gives a
// null or negative result; nothing is thrown.
//
// Each list has its own recursive mutex, held by every operation that walks
// or changes its chain; the callbacks of Sort, ForEach, FirstThat and
// LastThat run with it held, so they may use the list themselves. Reading the
// count, the ends or a node's neighbours takes no lock.

namespace ZovLegacy {

enum ELxKeyType : int
{
    eLxKeyTypeNone = 0,   // no key
    eLxKeyTypeInt = 1,    // a 32-bit integer key
    eLxKeyTypeString = 2  // a wide-string key
};

class CLxList
{
public:
    class CLxKey
    {
    public:
        CLxKey();                        // type 0, integer 0, empty text
        CLxKey(int value);               // type 1
        CLxKey(const wchar_t* text);     // type 2, text copied (null as empty)

        ELxKeyType GetKeyType() const { return m_type; }

        // Copies other's value when both have the same type 1 or 2; type 0
        // copies nothing. Prints "Error: Key type mismatch." for another
        // type, "Error: Bad key type." for a type outside 0 .. 2.
        void SetKey(const CLxKey& other);
        // Same type 1 or 2 and equal values. Prints "Error: Key type
        // mismatch." for another type and "Error: Bad key type." for any
        // other type, type 0 included (such keys never equal anything).
        bool operator==(const CLxKey& other) const;

    private:
        ELxKeyType m_type;  // which of the two values is the key
        int m_iKey;         // the key for type 1
        CLxStringW m_wsKey; // the key for type 2; empty otherwise
    };

    class CLxNode
    {
    public:
        // Links itself between previous and next (either may be null). The
        // list's ends and count are the list's to update.
        CLxNode(CLxList* list, CLxNode* previous, CLxNode* next, void* data, const CLxKey& key);
        // A node still in a list detaches itself first, so deleting a node
        // directly never leaves the list pointing at freed memory.
        ~CLxNode();
        CLxNode(const CLxNode&) = delete;
        CLxNode& operator=(const CLxNode&) = delete;

        CLxKey& GetNodeKey() { return m_key; }
        const CLxKey& GetNodeKey() const { return m_key; }
        void SetNodeKey(const CLxKey& key) { m_key.SetKey(key); }
        CLxNode* GetNext() const { return m_pNext; }
        CLxNode* GetPrevious() const { return m_pPrevious; }
        // The nodes before this one; -9 with "Node doesn't belong to a list
        // in IndexOf()" for a detached node.
        int IndexOf() const;

    private:
        friend class CLxList;

        CLxKey m_key;           // a copy of the key given at creation
        void* m_pData;          // the element; not owned
        CLxNode* m_pNext;       // following node, null at the end
        CLxNode* m_pPrevious;   // preceding node, null at the front
        CLxList* m_pList;       // the owning list; null once detached
    };

    explicit CLxList(ELxKeyType type = eLxKeyTypeNone);
    CLxList(unsigned int n, void** items);  // plain list of the n items in order
    // Plain list of the items up to the first null argument; the caller must
    // end the arguments with a null pointer.
    CLxList(void* item, ...);
    CLxList(const CLxList& other);
    CLxList& operator=(const CLxList& other);
    ~CLxList(); // deletes every node; the data is not touched

    // Forgets the chain without freeing it: the nodes become detached nodes
    // that whoever holds them owns.
    void Init(ELxKeyType type);

    unsigned int GetCount() const { return m_uiCount; }
    ELxKeyType GetKeyType() const { return m_keyType; }
    void SetKeyType(ELxKeyType type) { m_keyType = type; }
    CLxNode* GetFirst() const { return m_pFirst; }
    CLxNode* GetLast() const { return m_pLast; }

    CLxNode* GetNth(unsigned int index) const;       // null with a message past the end
    void* operator[](unsigned int index) const;      // data of GetNth, or null
    void* GetData(CLxNode* node) const;              // null unless node is in this list

    CLxNode* Append(void* data);                     // plain lists only
    CLxNode* Append(const CLxKey& key, void* data);  // the key's type is not checked
    CLxNode* Insert(CLxNode* before, void* data);    // before null: at the front
    CLxNode* Insert(void* data);                     // at the front
    // index == count appends; an index past the count prints GetNth's
    // message and inserts at the front.
    CLxNode* Insert(unsigned int index, void* data);
    // So that Insert(0, x) is not ambiguous with the node overload; a
    // negative index is taken as unsigned, as the unsigned overload would.
    CLxNode* Insert(int index, void* data) { return Insert(static_cast<unsigned int>(index), data); }

    CLxNode* Find(const CLxKey& key) const;
    CLxNode* Find(void* data) const;
    int IndexOf(void* data) const;                   // -9 when absent

    CLxNode* DetachNode(CLxNode* node);              // the caller then owns node
    bool DeleteNode(CLxNode* node);
    void Clear();                                    // the key type stays
    // Copies other's key type, keys and data pointers. The old nodes are
    // deleted first; a list set from itself stays unchanged.
    void Set(const CLxList& other);

    // compare receives pointers to the array slots holding two data pointers,
    // as qsort passes them. Keys stay on their nodes.
    void Sort(int (*compare)(void*, void*));
    void ForEach(int (*fn)(void*));
    void* FirstThat(int (*fn)(void*));
    void* LastThat(int (*fn)(void*));

private:
    CLxNode* Link(CLxNode* previous, CLxNode* next, void* data, const CLxKey& key);
    // The data pointers in chain order, taken under the lock. Walks that call
    // out work on this copy: a callback may change the chain, so they never
    // follow a node's links after a call.
    std::vector<void*> SnapshotData() const;

    unsigned int m_uiCount;              // nodes in the list
    CLxNode* m_pFirst;                   // null when empty
    CLxNode* m_pLast;                    // null when empty
    ELxKeyType m_keyType;                // what the list is keyed on; 0 for a plain list
    mutable std::recursive_mutex m_mutex; // guards the node chain
};

} // namespace ZovLegacy
