// The keyed list: order, insertion, keys, detaching, copies, the callbacks
// and its typed facade. The list never owns its data: the elements here are
// owned by the tests, so a list that freed one would trip the sanitizer.
#include "legacy/CLxList.h"
#include "legacy/CLxList_specI.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace ZovLegacy;

namespace {

using Key = CLxList::CLxKey;
using Node = CLxList::CLxNode;

std::string Printed(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// The data pointers front to back; also checks that walking back gives the
// same chain and that the count agrees.
std::vector<void*> Chain(const CLxList& list)
{
    std::vector<void*> forward;
    for (Node* n = list.GetFirst(); n; n = n->GetNext())
        forward.push_back(list.GetData(n));
    std::vector<void*> backward;
    for (Node* n = list.GetLast(); n; n = n->GetPrevious())
        backward.insert(backward.begin(), list.GetData(n));
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(forward.size(), list.GetCount());
    return forward;
}

struct Items
{
    int a = 1, b = 2, c = 3, x = 9, stranger = 0;
};

} // namespace

TEST(CLxList, PlainListsKeepTheirOrder)
{
    Items it;
    void* array[] = {&it.a, &it.b, &it.c};
    const CLxList fromArray(3, array);
    const CLxList fromArguments(&it.a, &it.b, &it.c, nullptr);
    for (const CLxList* list : {&fromArray, &fromArguments}) {
        EXPECT_EQ(list->GetKeyType(), eLxKeyTypeNone);
        EXPECT_EQ(Chain(*list), (std::vector<void*>{&it.a, &it.b, &it.c}));
        EXPECT_EQ((*list)[1], &it.b);
        EXPECT_EQ(list->IndexOf(&it.c), 2);
        EXPECT_EQ(list->IndexOf(&it.stranger), -9);
        EXPECT_EQ(list->Find(&it.b), list->GetNth(1));
        EXPECT_EQ(list->Find(&it.stranger), nullptr);
        EXPECT_EQ(list->GetNth(2)->IndexOf(), 2);
    }
    EXPECT_EQ(CLxList(static_cast<void*>(nullptr), &it.a, nullptr).GetCount(), 0u);

    EXPECT_EQ(Printed([&] {
                  EXPECT_EQ(fromArray.GetNth(3), nullptr);
                  EXPECT_EQ(fromArray[5], nullptr);
              }),
              "Error: Invalid index in CLxList::GetNth()Error: Invalid index in CLxList::GetNth()");
    // A node of another list holds no data of this one.
    EXPECT_EQ(fromArray.GetData(fromArguments.GetFirst()), nullptr);
    EXPECT_EQ(fromArray.GetData(nullptr), nullptr);
}

TEST(CLxList, InsertByIndexNodeAndFront)
{
    Items it;
    struct Row { unsigned int index; std::vector<int> order; std::string printed; };
    const Row rows[] = {
        {0, {9, 1, 2, 3}, ""},
        {1, {1, 9, 2, 3}, ""},
        {3, {1, 2, 3, 9}, ""}, // at the count: appended
        {7, {9, 1, 2, 3}, "Error: Invalid index in CLxList::GetNth()"}, // past it: at the front
    };
    for (const Row& row : rows) {
        CLxList list(&it.a, &it.b, &it.c, nullptr);
        Node* node = nullptr;
        EXPECT_EQ(Printed([&] { node = list.Insert(row.index, &it.x); }), row.printed);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(list.GetData(node), &it.x);
        std::vector<int> order;
        for (void* p : Chain(list))
            order.push_back(*static_cast<int*>(p));
        EXPECT_EQ(order, row.order) << "index " << row.index;
    }

    CLxList list(&it.a, &it.b, nullptr);
    list.Insert(0, &it.c); // a plain 0 picks the index, not a null node
    list.Insert(list.GetLast(), &it.x);
    EXPECT_EQ(Chain(list), (std::vector<void*>{&it.c, &it.a, &it.x, &it.b}));
    CLxList empty;
    empty.Insert(&it.a);
    empty.Insert(&it.b);
    EXPECT_EQ(Chain(empty), (std::vector<void*>{&it.b, &it.a}));

    CLxList other(&it.stranger, nullptr);
    EXPECT_EQ(Printed([&] { EXPECT_EQ(list.Insert(other.GetFirst(), &it.x), nullptr); }),
              "Error: Can't insert before a node from another list.");
    EXPECT_EQ(list.GetCount(), 4u);
}

TEST(CLxList, KeyedListsNeedKeysAndFindByThem)
{
    Items it;
    CLxList ints(eLxKeyTypeInt);
    EXPECT_EQ(Printed([&] {
                  EXPECT_EQ(ints.Append(&it.a), nullptr);
                  EXPECT_EQ(ints.Insert(&it.a), nullptr);
              }),
              "Error: Need a key for the object to append!Error: Need a key for the object to insert.");
    EXPECT_EQ(ints.GetCount(), 0u);

    Node* five = ints.Append(Key(5), &it.a);
    ints.Append(Key(6), &it.b);
    EXPECT_EQ(Printed([&] {
                  EXPECT_EQ(ints.Find(Key(5)), five);
                  EXPECT_EQ(ints.Find(Key(7)), nullptr);
              }),
              "");
    EXPECT_TRUE(five->GetNodeKey() == Key(5));
    // A key of another type: the list complains, then every node does.
    EXPECT_EQ(Printed([&] { EXPECT_EQ(ints.Find(Key(L"5")), nullptr); }),
              "Error: This list is not keyed on the type of this key.Error: Key type mismatch.Error: Key type mismatch.");

    CLxList texts(eLxKeyTypeString);
    texts.Append(Key(L"alpha"), &it.a);
    Node* beta = texts.Append(Key(L"beta"), &it.b);
    EXPECT_EQ(texts.Find(Key(L"beta")), beta);
    EXPECT_EQ(texts.Find(Key(L"Beta")), nullptr); // case-sensitive
    beta->SetNodeKey(Key(L"gamma"));
    EXPECT_EQ(texts.Find(Key(L"gamma")), beta);
    // Append with a key does not check the key against the list.
    EXPECT_EQ(Printed([&] { EXPECT_NE(texts.Append(Key(3), &it.c), nullptr); }), "");
}

TEST(CLxList, KeyComparisonAndAssignment)
{
    struct Row { Key a; Key b; bool equal; std::string printed; };
    const Row rows[] = {
        {Key(5), Key(5), true, ""},
        {Key(5), Key(6), false, ""},
        {Key(L"k"), Key(L"k"), true, ""},
        {Key(L"k"), Key(L"K"), false, ""},
        {Key(5), Key(L"5"), false, "Error: Key type mismatch."},
        {Key(), Key(), false, "Error: Bad key type."}, // type 0 never equals
    };
    for (const Row& row : rows)
        EXPECT_EQ(Printed([&] { EXPECT_EQ(row.a == row.b, row.equal); }), row.printed);

    Key k(5);
    EXPECT_EQ(Printed([&] { k.SetKey(Key(L"x")); }), "Error: Key type mismatch.");
    EXPECT_TRUE(k == Key(5));
    k.SetKey(Key(8));
    EXPECT_TRUE(k == Key(8));
    Key t(L"old");
    t.SetKey(Key(L"new"));
    EXPECT_TRUE(t == Key(L"new"));
    Key none;
    EXPECT_EQ(Printed([&] { none.SetKey(Key()); }), "");
    EXPECT_EQ(none.GetKeyType(), eLxKeyTypeNone);
    EXPECT_TRUE(Key(static_cast<const wchar_t*>(nullptr)) == Key(L""));
}

TEST(CLxList, DetachAndDeleteNodes)
{
    Items it;
    CLxList list(&it.a, &it.b, &it.c, nullptr);
    Node* middle = list.GetNth(1);
    EXPECT_EQ(list.DetachNode(middle), middle);
    EXPECT_EQ(Chain(list), (std::vector<void*>{&it.a, &it.c}));
    EXPECT_EQ(list.GetFirst()->GetNext(), list.GetLast());
    EXPECT_EQ(middle->GetNext(), nullptr);
    EXPECT_EQ(middle->GetPrevious(), nullptr);
    EXPECT_EQ(Printed([&] {
                  EXPECT_EQ(list.DetachNode(middle), nullptr);
                  EXPECT_EQ(middle->IndexOf(), -9);
                  EXPECT_EQ(list.DetachNode(nullptr), nullptr);
                  EXPECT_FALSE(list.DeleteNode(middle));
              }),
              "Error: Detaching node which is not from this list.Node doesn't belong to a list in IndexOf()"
              "Error: Detaching NULL CLxNode.Error: Detaching node which is not from this list.");
    delete middle; // detached: the caller owns it, and the list is untouched
    EXPECT_EQ(Chain(list), (std::vector<void*>{&it.a, &it.c}));

    EXPECT_TRUE(list.DeleteNode(list.GetFirst()));
    EXPECT_EQ(Chain(list), (std::vector<void*>{&it.c}));
    EXPECT_TRUE(list.DeleteNode(list.GetLast()));
    EXPECT_EQ(list.GetFirst(), nullptr);
    EXPECT_EQ(list.GetLast(), nullptr);
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST(CLxList, DeletingANodeDirectlyUnlinksIt)
{
    Items it;
    CLxList list(&it.a, &it.b, &it.c, nullptr);
    delete list.GetNth(1);
    EXPECT_EQ(Chain(list), (std::vector<void*>{&it.a, &it.c}));
    delete list.GetLast();
    EXPECT_EQ(Chain(list), (std::vector<void*>{&it.a}));
}

TEST(CLxList, InitForgetsTheChainAndItsNodesBecomeTheHoldersOwn)
{
    Items it;
    CLxList list(&it.a, &it.b, nullptr);
    Node* first = list.GetFirst();
    Node* second = list.GetLast();
    list.Init(eLxKeyTypeString);
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.GetFirst(), nullptr);
    EXPECT_EQ(list.GetKeyType(), eLxKeyTypeString);
    list.Append(Key(L"k"), &it.c);
    // The forgotten nodes are detached: deleting them leaves the new chain alone.
    EXPECT_EQ(Printed([&] { EXPECT_EQ(first->IndexOf(), -9); }), "Node doesn't belong to a list in IndexOf()");
    delete first;
    delete second;
    EXPECT_EQ(Chain(list), (std::vector<void*>{&it.c}));
}

TEST(CLxList, ClearAndDestructionLeaveTheDataAlone)
{
    // Heap data owned here: a list that freed it would be a double free.
    std::vector<std::unique_ptr<std::string>> data;
    for (const char* s : {"one", "two", "three"})
        data.push_back(std::make_unique<std::string>(s));
    {
        CLxList list(eLxKeyTypeInt);
        for (int i = 0; i < 3; ++i)
            list.Append(Key(i), data[i].get());
        list.Clear();
        EXPECT_EQ(list.GetCount(), 0u);
        EXPECT_EQ(list.GetFirst(), nullptr);
        EXPECT_EQ(list.GetKeyType(), eLxKeyTypeInt); // the key type stays
        for (int i = 0; i < 3; ++i)
            list.Append(Key(i), data[i].get());
    }
    EXPECT_EQ(*data[2], "three");
}

TEST(CLxList, CopiesCarryKeysDataAndKeyType)
{
    Items it;
    CLxList source(eLxKeyTypeString);
    source.Append(Key(L"a"), &it.a);
    source.Append(Key(L"b"), &it.b);

    const CLxList copy(source);
    EXPECT_EQ(copy.GetKeyType(), eLxKeyTypeString);
    EXPECT_EQ(Chain(copy), (std::vector<void*>{&it.a, &it.b}));
    EXPECT_EQ(copy.GetData(copy.Find(Key(L"b"))), &it.b);

    // Assignment and Set over a list that has nodes replace them: nothing is
    // left behind (the sanitizer would see abandoned nodes leak) and the
    // count is exact.
    CLxList target(&it.c, &it.x, &it.stranger, nullptr);
    EXPECT_EQ(Printed([&] { target = source; }), "");
    EXPECT_EQ(target.GetKeyType(), eLxKeyTypeString);
    EXPECT_EQ(Chain(target), (std::vector<void*>{&it.a, &it.b}));
    CLxList plain(&it.c, nullptr);
    EXPECT_EQ(Printed([&] { target.Set(plain); }), "");
    EXPECT_EQ(target.GetKeyType(), eLxKeyTypeNone);
    EXPECT_EQ(Chain(target), (std::vector<void*>{&it.c}));

    // A list assigned or set from itself keeps its nodes.
    CLxList& alias = source;
    source = alias;
    source.Set(alias);
    EXPECT_EQ(Chain(source), (std::vector<void*>{&it.a, &it.b}));
    EXPECT_EQ(source.GetData(source.Find(Key(L"a"))), &it.a);
}

namespace {

int CompareInts(void* a, void* b)
{
    // Pointers to the array slots that hold the data pointers, as qsort gives them.
    const int x = **static_cast<int**>(a);
    const int y = **static_cast<int**>(b);
    return (x > y) - (x < y);
}
int IsEven(void* p) { return *static_cast<int*>(p) % 2 == 0; }
int Never(void*) { return 0; }
std::vector<int> g_visited;
int Visit(void* p) { g_visited.push_back(*static_cast<int*>(p)); return 0; }

CLxList* g_mutated = nullptr;
int DeleteTheLast(void* p)
{
    // Changes the chain from inside the walk, under the list's own lock.
    g_visited.push_back(*static_cast<int*>(p));
    if (g_mutated->GetCount() > 0)
        g_mutated->DeleteNode(g_mutated->GetLast());
    return 0;
}

} // namespace

TEST(CLxList, SortMovesDataButKeysStayOnTheirNodes)
{
    int v[] = {30, 10, 20};
    CLxList list(eLxKeyTypeInt);
    for (int i = 0; i < 3; ++i)
        list.Append(Key(i + 1), &v[i]);
    list.Sort(CompareInts);
    EXPECT_EQ(Chain(list), (std::vector<void*>{&v[1], &v[2], &v[0]}));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(list.GetNth(i)->GetNodeKey() == Key(i + 1));
    // So the key 1 now finds the data 10, which was appended with the key 2.
    EXPECT_EQ(list.GetData(list.Find(Key(1))), &v[1]);
}

TEST(CLxList, ForEachFirstThatAndLastThat)
{
    int v[] = {1, 2, 3, 4, 5};
    CLxList list(&v[0], &v[1], &v[2], &v[3], &v[4], nullptr);
    g_visited.clear();
    list.ForEach(Visit);
    EXPECT_EQ(g_visited, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(list.FirstThat(IsEven), &v[1]);
    EXPECT_EQ(list.LastThat(IsEven), &v[3]);
    EXPECT_EQ(list.FirstThat(Never), nullptr);
    EXPECT_EQ(list.LastThat(Never), nullptr);
    EXPECT_EQ(CLxList().FirstThat(IsEven), nullptr);
}

TEST(CLxList, CallbacksMayChangeTheListTheyWalk)
{
    // The callbacks run with the list's lock held and may use the list; a
    // walk that followed the links of a node the callback deleted would read
    // freed memory.
    int v[] = {1, 2, 3, 4};
    CLxList list(&v[0], &v[1], &v[2], &v[3], nullptr);
    g_mutated = &list;
    g_visited.clear();
    list.ForEach(DeleteTheLast);
    EXPECT_EQ(g_visited, (std::vector<int>{1, 2, 3, 4})); // the elements as the walk began
    EXPECT_EQ(list.GetCount(), 0u);
    g_mutated = nullptr;
}

TEST(CLxList, ListsSetFromEachOtherOnTwoThreadsDoNotDeadlock)
{
    Items it;
    CLxList a(&it.a, &it.b, nullptr);
    CLxList b(&it.c, nullptr);
    std::thread t1([&] { for (int i = 0; i < 2000; ++i) a = b; });
    std::thread t2([&] { for (int i = 0; i < 2000; ++i) b = a; });
    t1.join();
    t2.join();
    EXPECT_EQ(Chain(a), Chain(b));
}

TEST(CLxList, ConcurrentAppendsAreAllKept)
{
    int v[4] = {};
    CLxList list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] { for (int i = 0; i < 500; ++i) list.Append(&v[t]); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(Chain(list).size(), 2000u);
}

TEST(CLxListSpecI, TypedFacadeForwardsWithItsElementType)
{
    CLxStringW one(L"one"), two(L"two"), three(L"three");
    CLxList_specI<CLxStringW> texts(&one, &two, nullptr);
    texts.Append(&three);
    texts.Insert(0, &three);
    ASSERT_EQ(texts.GetCount(), 4u);
    CLxStringW* first = texts[0];
    EXPECT_EQ(first, &three);
    EXPECT_EQ(texts.IndexOf(&two), 2);
    EXPECT_EQ(texts.GetData(texts.Find(&one)), &one);

    CLxList_specI<int> keyed(eLxKeyTypeInt);
    int a = 4, b = 7;
    keyed.Append(CLxList::CLxKey(40), &a);
    keyed.Append(CLxList::CLxKey(70), &b);
    EXPECT_EQ(keyed.GetData(keyed.Find(CLxList::CLxKey(70))), &b);
    EXPECT_EQ(Printed([&] { EXPECT_EQ(keyed.Append(&a), nullptr); }), "Error: Need a key for the object to append!");

    const CLxList_specI<int> copy(keyed);
    EXPECT_EQ(copy.GetKeyType(), eLxKeyTypeInt);
    EXPECT_EQ(copy[1], &b);

    unsigned int u[] = {3, 1, 2};
    unsigned int* items[] = {&u[0], &u[1], &u[2]};
    CLxList_specI<unsigned int> numbers(3, items);
    numbers.Sort(CompareInts);
    EXPECT_EQ(*numbers[0], 1u);
    EXPECT_EQ(*numbers.LastThat(IsEven), 2u);
    EXPECT_TRUE(numbers.DeleteNode(numbers.GetFirst()));
    EXPECT_EQ(numbers.GetCount(), 2u);

    // The opaque element type: only pointers travel.
    CLxList_specI<SLxRTTICacheEntry> opaque;
    auto* entry = reinterpret_cast<SLxRTTICacheEntry*>(&a);
    opaque.Append(entry);
    EXPECT_EQ(opaque[0], entry);
}
