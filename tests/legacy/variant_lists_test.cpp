// Lists and record members: access, building, equality, text form, assignment
// between values, and the shared undefined variant.
#include "legacy/CLxVariant.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace ZovLegacy;

namespace {

// The library reports misuse by printing to standard output, so a test compares the printed text
// and "" means silence. Calls must not be nested, as googletest allows one capture at a time. A
// failing expectation inside f also prints into the captured text.
std::string Printed(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

std::string Kind(const CLxVariant& v) { return v.GetRunType().GetName().GetString(); }

CLxVariant List(std::initializer_list<CLxVariant> members, const wchar_t* name = L"l")
{
    return CLxVariant::CreateStruct(CLxStringW(name), members);
}

// Equality treats such a member as unnamed and compares it by position.
CLxVariant Unnamed(int v)
{
    // Value constructors validate names, so an empty name becomes "no_name".
    return CLxVariant(v, CLxStringW());
}

// Compares the address first, because an ordinary null variant is not the shared one. The data and
// name checks then notice whether something has altered the shared object.
bool IsUndefinedNull(const CLxVariant& v)
{
    return &v == &undefVariant() && v.GetData() == nullptr && v.GetName().GetLength() == 0;
}

} // namespace

TEST(CLxVariantList, CountIndexAndNameLookups)
{
    const CLxVariant scalar(1, L"s");
    const CLxVariant three = List({CLxVariant(1, L"a"), CLxVariant(2, L"b"), CLxVariant(3, L"a")});
    // A count of -1 means that the value holds no members at all, as with null and scalars, while
    // an empty list counts 0. Loops that run while i < GetCount() handle both.
    EXPECT_EQ(CLxVariant().GetCount(), -1);
    EXPECT_EQ(scalar.GetCount(), -1);
    EXPECT_EQ(CLxVariant(CLxListVariant(), L"e").GetCount(), 0);
    EXPECT_EQ(three.GetCount(), 3);

    // Misses inside a list are silent whichever way the index is out of range. Indexing a scalar
    // by number prints an error, yet looking up a name in it does not.
    EXPECT_EQ(Printed([&] { EXPECT_TRUE(IsUndefinedNull(three[5])); }), "");
    EXPECT_EQ(Printed([&] { EXPECT_TRUE(IsUndefinedNull(three[-1])); }), "");
    EXPECT_EQ(Printed([&] { EXPECT_TRUE(IsUndefinedNull(scalar[0])); }),
              "Error: invalid variant runtype for array operation.");
    EXPECT_EQ(Printed([&] { EXPECT_TRUE(IsUndefinedNull(scalar[L"a"])); }), "");

    EXPECT_EQ(three[L"a"].GetLx_int32(), 1); // the first of two
    EXPECT_EQ(three.IndexOf(L"b"), 1);
    // Two different failures: -9 says the list has no such name, -1 says the value is not a list.
    EXPECT_EQ(three.IndexOf(L"z"), -9);
    EXPECT_EQ(CLxVariant(CLxListVariant(), L"e").IndexOf(L"a"), -9);
    EXPECT_EQ(scalar.IndexOf(L"a"), -1);
    // Membership goes by runtype and value and ignores the name: 2 is found under "other", but the
    // unsigned 2u is not, even with the matching name "b".
    EXPECT_TRUE(three.Member(CLxVariant(2, L"other")));
    EXPECT_FALSE(three.Member(CLxVariant(2u, L"b")));
    EXPECT_EQ(Printed([&] { EXPECT_FALSE(scalar.Member(scalar)); }), "Error: invalid variant type for array operation.");
    // Starts true so that the false afterwards proves the call wrote it. The list handed back on
    // failure is an empty one.
    bool ok = true;
    EXPECT_EQ(scalar.GetCLxListVariant(&ok).GetCount(), 0);
    EXPECT_FALSE(ok);
}

TEST(CLxVariantList, AppendPreparesTheValue)
{
    CLxVariant null;
    // Appending to a null variant turns it into a list without type change being enabled. The
    // returned reference is the stored member itself, not the argument, which the address
    // comparison shows.
    CLxVariant* appended = &null.Append(CLxVariant(1, L"a"));
    EXPECT_EQ(appended, null.IndexPtr(0));
    EXPECT_EQ(null.GetCount(), 1);
    EXPECT_EQ(Kind(null), "CLxListVariant");

    CLxVariant scalar(1, L"s");
    EXPECT_EQ(Printed([&] { EXPECT_TRUE(IsUndefinedNull(scalar.Append(CLxVariant(2, L"a")))); }),
              "Error: invalid variant type (lx_int32) for array operation.");
    EXPECT_EQ(scalar.GetLx_int32(), 1);
    // With type change enabled the scalar becomes a list, but its old value is lost: the count is
    // 1, not 2, and member 0 is the appended value.
    scalar.EnableTypeChange(true);
    scalar.Append(CLxVariant(2, L"a"));
    EXPECT_EQ(scalar.GetCount(), 1);
    EXPECT_EQ(scalar[0].GetLx_int32(), 2);

    // A record has a fixed set of members, so it refuses to grow. Once type change is enabled it
    // turns into a plain list that keeps its two members, and the new one lands at index 2.
    CLxVariant point(CLxVariantRunType("RLxIPoint"), L"p");
    EXPECT_EQ(Printed([&] { point.Append(CLxVariant(3, L"z")); }),
              "Error: invalid variant type (RLxIPoint) for array operation.");
    EXPECT_EQ(point.GetCount(), 2);
    point.EnableTypeChange(true);
    point.Append(CLxVariant(3, L"z"));
    EXPECT_EQ(Kind(point), "CLxListVariant");
    EXPECT_EQ(point.GetCount(), 3);
    EXPECT_EQ(point[2].GetLx_int32(), 3);
}

TEST(CLxVariantList, InsertDeleteAndSetOrAppend)
{
    CLxVariant list = List({CLxVariant(0, L"a"), CLxVariant(1, L"b"), CLxVariant(2, L"x")});
    // An index equal to the count is allowed and acts as an append. The count is 4 afterwards, so
    // 5 is out of range and hands out the undefined variant.
    EXPECT_EQ(list.Insert(CLxVariant(9, L"end"), 3).GetLx_int32(), 9);
    EXPECT_EQ(list[3].GetLx_int32(), 9);
    EXPECT_TRUE(IsUndefinedNull(list.Insert(CLxVariant(8, L"n"), 5)));
    EXPECT_TRUE(IsUndefinedNull(list.Insert(CLxVariant(8, L"n"), -1)));
    list.Insert(CLxVariant(7, L"first"), 0);
    EXPECT_EQ(list[0].GetLx_int32(), 7);
    // Three members at the start plus the two inserts that succeeded; the refused ones left
    // nothing behind.
    EXPECT_EQ(list.GetCount(), 5);

    CLxVariant null;
    EXPECT_TRUE(IsUndefinedNull(null.Insert(CLxVariant(1, L"a"), 1)));
    EXPECT_EQ(null.GetCount(), 0); // still became an empty list
    CLxVariant scalar(1, L"s");
    EXPECT_EQ(Printed([&] { scalar.Insert(CLxVariant(1, L"a"), 0); }), "Error: invalid variant type for array operation.");

    CLxVariant three = List({CLxVariant(0, L"a"), CLxVariant(1, L"b"), CLxVariant(2, L"x")});
    EXPECT_EQ(Printed([&] { EXPECT_FALSE(three.Delete(3)); }), "Error: invalid index to delete!");
    EXPECT_EQ(Printed([&] { EXPECT_FALSE(three.Delete(0xFFFFFFFFu)); }), ""); // negative as int
    EXPECT_TRUE(three.Delete(0));
    EXPECT_EQ(three[0].GetLx_int32(), 1);
    EXPECT_EQ(three[1].GetLx_int32(), 2);
    CLxVariant point(CLxVariantRunType("RLxIPoint"), L"p");
    EXPECT_EQ(Printed([&] { EXPECT_FALSE(point.Delete(0)); }), "Error: can't delete member in this runtype.");
    EXPECT_EQ(Printed([&] { point.ClearList(); }), "Error: can't ClearList in this runtype.");
    EXPECT_EQ(point.GetCount(), 2);
    // Deleting from a record, like clearing one, breaks its fixed layout, so it needs type change
    // enabled and leaves a plain list.
    point.EnableTypeChange(true);
    EXPECT_TRUE(point.Delete(0));
    EXPECT_EQ(Kind(point), "CLxListVariant");
    CLxVariant record(CLxVariantRunType("RLxIRect"), L"r");
    record.EnableTypeChange(true);
    record.ClearList();
    EXPECT_EQ(Kind(record), "CLxListVariant");
    EXPECT_EQ(record.GetCount(), 0);

    CLxVariant withX = List({CLxVariant(0, L"a"), CLxVariant(1, L"b"), CLxVariant(2, L"x")});
    // An existing member takes the new value but keeps its own name, and its index is returned.
    EXPECT_EQ(withX.SetOrAppend(L"x", CLxVariant(5, L"other")), 2);
    EXPECT_EQ(withX[2].GetLx_int32(), 5);
    EXPECT_STREQ(withX[2].GetName().GetString(), L"x");
    CLxVariant withoutX = List({CLxVariant(0, L"a")});
    // Here -9 means that the name was absent, not that the call failed: the value has been
    // appended and renamed from "other" to "x".
    EXPECT_EQ(withoutX.SetOrAppend(L"x", CLxVariant(5, L"other")), -9);
    EXPECT_STREQ(withoutX[1].GetName().GetString(), L"x");
}

TEST(CLxVariantList, TextFormJoinsMembersWithSpaces)
{
    // Nested lists are flattened into the same space-separated text. An empty byte array adds no
    // characters but still gets its separator, hence the trailing space in "5 ".
    struct Row { CLxVariant list; const wchar_t* text; };
    const Row rows[] = {
        {List({CLxVariant(1, L"a"), List({CLxVariant(2, L"b"), CLxVariant(3, L"c")}), CLxVariant(CLxStringW(L"a b"), L"t")}),
         L"1 2 3 a b"},
        {CLxVariant(CLxListVariant(), L"e"), L""},
        {List({CLxVariant(5, L"a"), CLxVariant(CLxByteArray(), L"b")}), L"5 "},
    };
    for (const Row& row : rows) {
        bool ok = false;
        EXPECT_EQ(std::wstring(row.list.GetCLxStringW(&ok).GetString()), row.text);
        EXPECT_TRUE(ok);
    }
    CLxVariant list = List({CLxVariant(1, L"a")});
    // The text form works in one direction only: a list can be written as text but not read back
    // from it.
    EXPECT_FALSE(list.Read(L"2"));
}

TEST(CLxVariantList, EqualityMatchesNamedMembersByNameAndUnnamedByPosition)
{
    const CLxVariant xy = List({CLxVariant(1, L"x"), CLxVariant(2, L"y")});
    const CLxVariant yx = List({CLxVariant(2, L"y"), CLxVariant(1, L"x")});
    EXPECT_TRUE(xy == yx);
    // The left operand decides how members are paired. An unnamed member on the left meets the
    // member at its position, whereas "x" on the left is looked up by name on the right and not
    // found, so the comparison is not symmetric.
    const CLxVariant unnamed = List({Unnamed(1)});
    const CLxVariant named = List({CLxVariant(1, L"x")});
    EXPECT_TRUE(unnamed == named);
    EXPECT_FALSE(named == unnamed);
    EXPECT_TRUE(List({}) == List({}));
    // Names and values agree with a default point, but a plain list and a record differ in runtype
    // and are therefore unequal.
    EXPECT_FALSE(List({CLxVariant(0, L"x"), CLxVariant(0, L"y")}) == CLxVariant(CLxVariantRunType("RLxIPoint"), L"p"));

    CLxListVariant plain;
    plain.Append(CLxVariant(1, L"x"));
    EXPECT_TRUE(named == plain);
    EXPECT_EQ(Printed([&] { EXPECT_FALSE(CLxVariant(1, L"s") == plain); }), "Error: invalid variant type for array operation.");
}

TEST(CLxVariantList, AssignmentBetweenValues)
{
    CLxVariant five(5, L"five");
    // Assignment copies the value and leaves the target's name alone, so a member keeps its place
    // in name lookups.
    five = CLxVariant(7, L"seven");
    EXPECT_EQ(five.GetLx_int32(), 7);
    EXPECT_STREQ(five.GetName().GetString(), L"five");
    EXPECT_EQ(Printed([&] { five = CLxVariant(1.5, L"d"); }),
              "Error: can't do assignment from type: double to: lx_int32, type change not enabled!");
    EXPECT_EQ(Printed([&] { five = CLxVariant(); }), "Error: can't do assignment, type change not enabled!");
    // A null target is as strict as a typed one: it has the runtype "unknown" and refuses a value
    // until type change is enabled.
    CLxVariant null;
    EXPECT_EQ(Printed([&] { null = five; }),
              "Error: can't do assignment from type: lx_int32 to: unknown, type change not enabled!");
    five.EnableTypeChange(true);
    // The data is replaced by another kind, but the name and the type change setting belong to the
    // target and survive.
    five = CLxVariant(1.5, L"d");
    EXPECT_EQ(Kind(five), "double");
    EXPECT_EQ(five.GetDouble(), 1.5);
    EXPECT_STREQ(five.GetName().GetString(), L"five");
    EXPECT_TRUE(five.IsEnabledTypeChange());

    EXPECT_EQ(Printed([&] { five = CLxListVariant(); }), "");
    EXPECT_EQ(five.GetCount(), 0);
    CLxVariant scalar(1, L"s");
    // This message ends without the exclamation mark of the other refusals, and the comparison is
    // exact.
    EXPECT_EQ(Printed([&] { scalar = CLxListVariant(); }), "Error: can't do assignment, type change not enabled");
}

TEST(CLxVariantList, SelfAssignmentKeepsTheMemberObjects)
{
    CLxVariant list = List({CLxVariant(1, L"a"), CLxVariant(2, L"b")});
    // The address is kept because values alone would look the same after the members had been
    // destroyed and copied back.
    const CLxVariant* first = list.IndexPtr(0);
    list = list;
    EXPECT_EQ(list.IndexPtr(0), first);
    // Repeats the check one layer down, directly on the list object behind the variant. The cast
    // is valid only because the runtype is known to be a list.
    CLxListVariant& members = *static_cast<CLxListVariant*>(list.GetData()->GetValueVoidPtr());
    members.SetValue(members);
    EXPECT_EQ(list.IndexPtr(0), first);
    EXPECT_EQ(list.GetCount(), 2);
}

// The new value is built before the old one goes, so a source that lives
// inside the target stays readable (under the address sanitizer a use of
// freed memory fails the test).
TEST(CLxVariantList, AssigningFromOwnMemberCopiesBeforeReleasing)
{
    CLxVariant root = List({List({CLxVariant(1, L"x"), CLxVariant(2, L"y")}, L"child"), CLxVariant(3, L"z")}, L"root");
    root = root[L"child"]; // same runtype: a list takes its own member's members
    EXPECT_EQ(root.GetCount(), 2);
    EXPECT_EQ(root[L"y"].GetLx_int32(), 2);

    CLxVariant nested = List({List({List({CLxVariant(4, L"deep")}, L"inner")}, L"mid")});
    CLxListVariant& members = *static_cast<CLxListVariant*>(nested.GetData()->GetValueVoidPtr());
    // Refers to an object inside the tree that SetValue is about to replace, so it must not be
    // used after that call.
    CLxVariant& inner = nested[L"mid"][L"inner"];
    members.SetValue(*static_cast<const CLxListVariant*>(inner.GetData()->GetValueVoidPtr()));
    EXPECT_EQ(nested.GetCount(), 1);
    EXPECT_EQ(nested[L"deep"].GetLx_int32(), 4);

    CLxVariant holder = List({List({CLxVariant(5, L"v")}, L"sub")});
    // The target is a list and the source an lx_int32, so the assignment needs type change enabled
    // on the target.
    holder.EnableTypeChange(true);
    holder[L"sub"].EnableTypeChange(true);
    holder[L"sub"] = holder[L"sub"][L"v"]; // another kind: replaced by a copy of its own member
    EXPECT_EQ(holder[L"sub"].GetLx_int32(), 5);
}

TEST(CLxVariantList, SearchIsBreadthFirstAndSearchFixedOneLevelPerName)
{
    CLxVariant root = List({List({CLxVariant(1, L"b")}, L"a"), CLxVariant(2, L"b")}, L"root");
    ASSERT_NE(root.Search(L"b", nullptr), nullptr);
    // Two members are called "b": the value 2 directly under the root and the value 1 inside "a".
    // The nearer one wins although the deeper one comes earlier in member order.
    EXPECT_EQ(root.Search(L"b", nullptr)->GetLx_int32(), 2);
    EXPECT_EQ(root.SearchFixed(L"b", nullptr)->GetLx_int32(), 2);
    EXPECT_EQ(root.SearchFixed(L"a", L"b", nullptr)->GetLx_int32(), 1);
    // Search tests its starting point as well. That is why asking for "a" and then "a" again finds
    // the same member twice, the second search starting at the first result.
    EXPECT_EQ(root.Search(L"root", nullptr), &root);
    EXPECT_EQ(root.Search(L"a", L"a", nullptr), root.IndexPtr(0));
    EXPECT_EQ(root.Search(L"a", L"b", nullptr)->GetLx_int32(), 1);
    EXPECT_EQ(root.Search(L"zz", nullptr), nullptr);
    EXPECT_EQ(root.SearchFixed(L"a", L"zz", nullptr), nullptr);
    // The null pointer ends the names, and with no name given there is nothing to find.
    EXPECT_EQ(root.SearchFixed(nullptr), nullptr);
}

// A miss hands out the shared undefined variant; no mutation may change it,
// or every later miss would see the change.
TEST(CLxVariantList, TheUndefinedVariantCannotBeChanged)
{
    CLxVariant rec = List({CLxVariant(1, L"a")});
    // Each entry receives the reference that a failed lookup returns, so it takes the same route
    // as a caller who writes to a missing member.
    const std::vector<std::function<void(CLxVariant&)>> mutations = {
        [](CLxVariant& u) { EXPECT_TRUE(IsUndefinedNull(u.Append(CLxVariant(1, L"x")))); },
        [](CLxVariant& u) { EXPECT_TRUE(IsUndefinedNull(u.Insert(CLxVariant(1, L"x"), 0))); },
        [](CLxVariant& u) { EXPECT_EQ(&(u = CLxVariant(1, L"x")), &u); },
        [](CLxVariant& u) { u = 5; u = 2.5; u = CLxStringW(L"t"); u = CLxListVariant(); },
        [](CLxVariant& u) { EXPECT_FALSE(u.SetName(L"named")); },
        [](CLxVariant& u) { EXPECT_FALSE(u.EnableTypeChange(true)); },
        [](CLxVariant& u) { u.SetRunType(CLxVariantRunType("RLxIPoint")); },
        [](CLxVariant& u) { u.SetRunTypeCompatible(CLxVariantRunType("RLxIPoint")); },
        [](CLxVariant& u) { u.ClearList(); u.MakeNull(); EXPECT_FALSE(u.Delete(0)); },
        [](CLxVariant& u) { u.SetOrAppend(L"x", CLxVariant(1, L"x")); },
    };
    for (const auto& mutate : mutations) {
        // The messages are captured only to keep the test output quiet; their text is not checked
        // here.
        Printed([&] { mutate(rec[L"missing"]); });
        EXPECT_TRUE(IsUndefinedNull(rec[L"missing"]));
        EXPECT_FALSE(undefVariant().IsEnabledTypeChange());
        // Writing through a failed lookup must not create the missing member either.
        EXPECT_EQ(rec.GetCount(), 1);
    }
}

// Recursive walks stop at the nesting bound and destruction does not recurse,
// so a very deep tree neither exhausts the stack nor is walked forever.
TEST(CLxVariantList, DeepTreesAreBoundedAndDestroyedWithoutRecursion)
{
    CLxVariant root;
    CLxVariant* leaf = &root;
    // Each round turns the current null leaf into a list with one null child and moves down to it,
    // giving a chain of 100000 levels.
    for (int i = 0; i < 100000; ++i)
        leaf = &leaf->Append(CLxVariant());
    CLxVariant copy(root);
    int depth = 0;
    // Walks down with a loop because a recursive count could run out of stack. It ends at a null,
    // whose count is -1, or at an empty list. The range of 200 to 300 leaves the exact bound open.
    for (const CLxVariant* v = &copy; v && v->GetCount() > 0; v = v->IndexPtr(0))
        ++depth;
    EXPECT_LE(depth, 300);
    EXPECT_GE(depth, 200);
    EXPECT_FALSE(root == copy);
    // Even a tree compared with itself is reported as different when it is too deep, so equality
    // is never claimed for levels that were not visited. Writing such a tree still returns true.
    EXPECT_EQ(CLxVariant::CompareStructure(root, root, true), -1);
    CLxStringW text;
    EXPECT_TRUE(root.Write(text));
    EXPECT_EQ(root.Search(L"nothing", nullptr), nullptr);
}
