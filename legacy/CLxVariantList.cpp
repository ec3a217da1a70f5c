// Member operations of CLxVariant and assignment between values.
#include "legacy/CLxVariant.h"

#include "legacy/CLxVariantDetail_p.h"
#include "legacy/LxDiagnostics.h"
#include "legacy/LxStatus.h"

#include <cstdarg>
#include <cwchar>
#include <deque>
#include <memory>
#include <string>

namespace ZovLegacy {

using LxVariantDetail::PrintCut;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The match is exact and case-sensitive. wcscmp needs a non-null name, so SearchFixedOneLevel
// tests for null before it comes here.
bool SameName(const CLxVariant& v, const wchar_t* name)
{
    return std::wcscmp(v.GetName().GetString(), name) == 0;
}

// The pointer reaches into the runtype's own string and is good only while that runtype lives. The
// callers here use it up within the same expression.
const char* NameOf(const CLxVariantRunType& runtype)
{
    return runtype.GetName().GetString();
}

} // namespace

// dynamic_cast on a null pointer gives null, so a value without data and a scalar both answer
// null, while a record answers with its member list.
CLxListVariant* CLxVariant::List()
{
    auto* d = dynamic_cast<CLxVariantDataCLxListVariant*>(m_pData);
    return d ? &d->GetList() : nullptr;
}

const CLxListVariant* CLxVariant::List() const
{
    const auto* d = dynamic_cast<const CLxVariantDataCLxListVariant*>(m_pData);
    return d ? &d->GetList() : nullptr;
}

// Records keep their members in the same data class and differ only in runtype, so finding a list
// is not enough; the runtype must match as well.
bool CLxVariant::IsPlainList() const
{
    return List() && GetRunType() == CLxVariantDataCLxListVariant::GetOrigRunType();
}

// ---------------------------------------------------------------------------
// Assignment between values
// ---------------------------------------------------------------------------
CLxVariant& CLxVariant::operator=(const CLxVariant& other)
{
    // The shared undefined value ignores assignment, so writing to the result of a failed lookup
    // has no effect.
    if (IsUndefined() || m_pData == other.m_pData)
        return *this; // identity keeps the member objects in place
    // Two null values have already returned as equal pointers, so this value does hold data here,
    // and dropping it needs the type-change flag.
    if (!other.m_pData) {
        if (m_bTypeChange) {
            delete m_pData;
            m_pData = nullptr;
        } else {
            LxPrintDiagnostic("Error: can't do assignment, type change not enabled!");
        }
        return *this;
    }
    // Equal runtypes need no type-change flag: the content goes into the existing data object and
    // m_pData stays as it is.
    if (m_pData && m_pData->GetRunType() == other.m_pData->GetRunType()) {
        // A list copies into fresh members before it releases the old ones,
        // so other may be (or lie below) one of this value's members.
        other.m_pData->GetValueCopy(*m_pData);
        return *this;
    }
    // A null value with the flag off is refused here too, because taking on a kind counts as a
    // type change.
    if (!m_bTypeChange) {
        PrintCut(std::string("Error: can't do assignment from type: ") + NameOf(other.GetRunType()) + " to: " +
                     NameOf(GetRunType()) + ", type change not enabled!",
                 510);
        return *this;
    }
    // Built completely from other before this value's old object goes.
    std::unique_ptr<CLxVariantData> fresh(other.m_pData->Clone());
    if (!fresh)
        return *this; // a list of an unregistered runtype has nothing to copy into
    other.m_pData->GetValueCopy(*fresh);
    // The old object goes last because other may be a member somewhere below it, and deleting
    // first would leave GetValueCopy reading freed memory.
    delete m_pData;
    m_pData = fresh.release();
    return *this;
}

// A plain list takes the new content in place. A record counts as another type although it also
// holds a list: it needs the type-change flag and ends as a plain list.
CLxVariant& CLxVariant::operator=(const CLxListVariant& list)
{
    if (IsUndefined())
        return *this;
    if (IsPlainList()) {
        List()->SetValue(list);
        return *this;
    }
    if (!m_bTypeChange) {
        LxPrintDiagnostic("Error: can't do assignment, type change not enabled");
        return *this;
    }
    // The list passed in may be the one inside m_pData, so it is read before the old object is
    // deleted.
    CLxVariantData* fresh = new CLxVariantDataCLxListVariant(list);
    delete m_pData;
    m_pData = fresh;
    return *this;
}

bool CLxVariant::operator==(const CLxListVariant& list) const
{
    if (!List()) {
        LxPrintDiagnostic("Error: invalid variant type for array operation.");
        return false;
    }
    const CLxVariantDataCLxListVariant plain(list);
    return m_pData->Eq(plain);
}

// A value that holds no list gives true here, after operator== has printed its diagnostic.
bool CLxVariant::operator!=(const CLxListVariant& list) const
{
    return !(*this == list);
}

// ---------------------------------------------------------------------------
// Member access
// ---------------------------------------------------------------------------
int CLxVariant::GetCount() const
{
    // -1 tells a value without a list from an empty list, which gives 0. Loops of the form i <
    // count skip both.
    const CLxListVariant* list = List();
    return list ? list->GetCount() : -1;
}

const CLxVariant* CLxVariant::IndexPtr(int index) const
{
    const CLxListVariant* list = List();
    if (!list) {
        LxPrintDiagnostic("Error: invalid variant runtype for array operation.");
        return nullptr;
    }
    return list->GetAt(index);
}

CLxVariant* CLxVariant::IndexPtr(int index)
{
    return const_cast<CLxVariant*>(static_cast<const CLxVariant*>(this)->IndexPtr(index));
}

const CLxVariant& CLxVariant::operator[](unsigned long index) const
{
    // The two casts bring a negative index back: -1 arrives as the largest unsigned long, is cut
    // to 0xFFFFFFFF and becomes -1 again for IndexPtr.
    const CLxVariant* v = IndexPtr(static_cast<int>(static_cast<unsigned int>(index)));
    return v ? *v : undefVariant();
}

CLxVariant& CLxVariant::operator[](unsigned long index)
{
    CLxVariant* v = IndexPtr(static_cast<int>(static_cast<unsigned int>(index)));
    return v ? *v : undefVariant();
}

// Looks at direct members only, and the first of several equal names wins. The list stores
// pointers, so inserting or deleting other members does not move the one returned.
const CLxVariant* CLxVariant::SearchFixedOneLevel(const wchar_t* name) const
{
    const CLxListVariant* list = List();
    if (!list || !name)
        return nullptr;
    Lock lock(CLxListVariant::recursiveMutex());
    for (const CLxVariant* m : list->m_members)
        if (SameName(*m, name))
            return m;
    return nullptr;
}

CLxVariant* CLxVariant::SearchFixedOneLevel(const wchar_t* name)
{
    return const_cast<CLxVariant*>(static_cast<const CLxVariant*>(this)->SearchFixedOneLevel(name));
}

const CLxVariant& CLxVariant::operator[](const wchar_t* name) const
{
    const CLxVariant* v = SearchFixedOneLevel(name);
    return v ? *v : undefVariant();
}

CLxVariant& CLxVariant::operator[](const wchar_t* name)
{
    CLxVariant* v = SearchFixedOneLevel(name);
    return v ? *v : undefVariant();
}

namespace {

// Each name is looked up directly below the previous match: for "a", "b", null it finds a among
// the members of current, then b among the members of a. The arguments must end with a null const
// wchar_t*, as nothing else stops va_arg.
const CLxVariant* FixedPath(const CLxVariant* current, const wchar_t* name, va_list args)
{
    for (; name; name = va_arg(args, const wchar_t*)) {
        current = current->SearchFixedOneLevel(name);
        if (!current)
            return nullptr;
    }
    return current;
}

// Breadth first from start itself, so a value named like the searched name
// is its own match.
const CLxVariant* BreadthFirst(const CLxVariant* start, const wchar_t* name)
{
    // Held for the whole walk, since Delete and ClearList destroy members under this lock and
    // could otherwise leave dangling pointers in the queue.
    Lock lock(CLxListVariant::recursiveMutex());
    std::deque<const CLxVariant*> queue{start};
    while (!queue.empty()) {
        const CLxVariant* v = queue.front();
        queue.pop_front();
        if (SameName(*v, name))
            return v;
        // A scalar gives -1, so nothing is queued for it. Members join at the back, so a match
        // near the start is found before a deeper one.
        const int count = v->GetCount();
        for (int i = 0; i < count; ++i)
            if (const CLxVariant* m = v->IndexPtr(i))
                queue.push_back(m);
    }
    return nullptr;
}

// Each search starts at the previous match and includes it, so "a", "a", null ends at the same
// value twice. There is no backtracking: if the first a has no b below it, the result is null even
// when another a has one.
const CLxVariant* AnyDepthPath(const CLxVariant* current, const wchar_t* name, va_list args)
{
    for (; name; name = va_arg(args, const wchar_t*)) {
        current = BreadthFirst(current, name);
        if (!current)
            return nullptr;
    }
    return current;
}

} // namespace

const CLxVariant* CLxVariant::SearchFixed(const wchar_t* name, ...) const
{
    // Without this test a null first name would return the value itself, because the path loop
    // would not run at all.
    if (!name)
        return nullptr;
    va_list args;
    va_start(args, name);
    // The walk sits in a helper so that its early returns still come back to va_end.
    const CLxVariant* found = FixedPath(this, name, args);
    va_end(args);
    return found;
}

CLxVariant* CLxVariant::SearchFixed(const wchar_t* name, ...)
{
    if (!name)
        return nullptr;
    va_list args;
    va_start(args, name);
    const CLxVariant* found = FixedPath(this, name, args);
    va_end(args);
    return const_cast<CLxVariant*>(found);
}

const CLxVariant* CLxVariant::Search(const wchar_t* name, ...) const
{
    if (!name)
        return nullptr;
    va_list args;
    va_start(args, name);
    const CLxVariant* found = AnyDepthPath(this, name, args);
    va_end(args);
    return found;
}

CLxVariant* CLxVariant::Search(const wchar_t* name, ...)
{
    if (!name)
        return nullptr;
    va_list args;
    va_start(args, name);
    const CLxVariant* found = AnyDepthPath(this, name, args);
    va_end(args);
    return const_cast<CLxVariant*>(found);
}

// Two codes tell a value without a list from a list without the name. SetOrAppend only tests for a
// negative result, so both must stay below zero.
int CLxVariant::IndexOf(const CLxStringW& name) const
{
    const CLxListVariant* list = List();
    if (!list)
        return eLxNotAList;
    Lock lock(CLxListVariant::recursiveMutex());
    for (std::size_t i = 0; i < list->m_members.size(); ++i)
        if (SameName(*list->m_members[i], name.GetString()))
            return static_cast<int>(i);
    return eLxFailed;
}

bool CLxVariant::Member(const CLxVariant& value) const
{
    const CLxListVariant* list = List();
    if (!list) {
        LxPrintDiagnostic("Error: invalid variant type for array operation.");
        return false;
    }
    Lock lock(CLxListVariant::recursiveMutex());
    for (const CLxVariant* m : list->m_members)
        if (value == *m)
            return true;
    return false;
}

// On a miss the caller gets a shared empty list, so only ok can tell that from a list that is
// really empty.
const CLxListVariant& CLxVariant::GetCLxListVariant(bool* ok) const
{
    const CLxListVariant* list = List();
    if (ok)
        *ok = list != nullptr;
    if (list)
        return *list;
    // Never destroyed, and never changed: handed out only as const.
    static const CLxListVariant* const s_UndefCLxListVariant = new CLxListVariant();
    return *s_UndefCLxListVariant;
}

// ---------------------------------------------------------------------------
// Building and changing lists
// ---------------------------------------------------------------------------
bool CLxVariant::PrepareForMembers(bool appending)
{
    if (IsUndefined())
        return false; // a miss must stay a miss for every later lookup
    // A null value becomes a plain list even when type change is off.
    if (!m_pData) {
        m_pData = new CLxVariantDataCLxListVariant();
        return true;
    }
    if (m_bTypeChange) {
        // A record keeps its members and only loses its runtype, whereas a scalar is replaced by
        // an empty list and its value is lost.
        if (m_pData->IsArray()) {
            m_pData->SetRunType(CLxVariantDataCLxListVariant::GetOrigRunType());
        } else {
            CLxVariantData* fresh = new CLxVariantDataCLxListVariant();
            delete m_pData;
            m_pData = fresh;
        }
        return true;
    }
    if (IsPlainList())
        return true;
    // The parameter affects only the wording of the message, not the outcome.
    if (appending)
        PrintCut(std::string("Error: invalid variant type (") + NameOf(GetRunType()) + ") for array operation.", 254);
    else
        LxPrintDiagnostic("Error: invalid variant type for array operation.");
    return false;
}

CLxVariant& CLxVariant::Append(const CLxVariant& value)
{
    if (!PrepareForMembers(true))
        return undefVariant();
    return List()->Append(value);
}

CLxVariant& CLxVariant::Insert(const CLxVariant& value, int index)
{
    if (!PrepareForMembers(false))
        return undefVariant();
    CLxListVariant* list = List();
    Lock lock(CLxListVariant::recursiveMutex());
    // An index equal to the size is allowed and appends: with three members 0 to 3 are accepted,
    // and 4 gives the undefined value.
    if (index < 0 || static_cast<std::size_t>(index) > list->m_members.size())
        return undefVariant();
    std::unique_ptr<CLxVariant> copy(new CLxVariant(value)); // before the vector changes
    // The unique_ptr still owns the copy in case insert throws; it lets go only once the list
    // holds the pointer.
    list->m_members.insert(list->m_members.begin() + index, copy.get());
    return *copy.release();
}

// The result is what IndexOf found before the change: the index of a member that was set, or a
// negative code when the value had to be appended.
int CLxVariant::SetOrAppend(const CLxStringW& name, const CLxVariant& value)
{
    const int i = IndexOf(name);
    if (i < 0) {
        // A refused Append returns the shared undefined value, which must not be given a name.
        CLxVariant& appended = Append(value);
        if (&appended != &undefVariant())
            appended.SetName(name);
        return i;
    }
    (*this)[static_cast<unsigned long>(i)] = value;
    return i;
}

bool CLxVariant::Delete(unsigned int index)
{
    if (IsUndefined())
        return false;
    // A record that loses a member no longer fits its runtype, so deleting from one needs the
    // type-change flag.
    if (!m_bTypeChange && GetRunType() != CLxVariantDataCLxListVariant::GetOrigRunType()) {
        LxPrintDiagnostic("Error: can't delete member in this runtype.");
        return false;
    }
    const int i = static_cast<int>(index);
    // A value without a list counts as 0, so every index fails below and m_pData is known to hold
    // a list from there on.
    const int count = GetCount() < 0 ? 0 : GetCount();
    if (i < 0)
        return false;
    if (i >= count) {
        LxPrintDiagnostic("Error: invalid index to delete!");
        return false;
    }
    m_pData->SetRunType(CLxVariantDataCLxListVariant::GetOrigRunType());
    CLxListVariant* list = List();
    Lock lock(CLxListVariant::recursiveMutex());
    // The pointer leaves the vector before the member is destroyed, so the list never holds a
    // dangling one. DestroyMembers takes a vector, hence the single entry.
    std::vector<CLxVariant*> gone{list->m_members[static_cast<std::size_t>(i)]};
    list->m_members.erase(list->m_members.begin() + i);
    CLxListVariant::DestroyMembers(gone);
    return true;
}

void CLxVariant::ClearList()
{
    if (IsUndefined())
        return;
    if (IsPlainList()) {
        Lock lock(CLxListVariant::recursiveMutex());
        CLxListVariant::DestroyMembers(List()->m_members);
        return;
    }
    if (GetRunType() == CLxVariantDataCLxListVariant::GetOrigRunType() || !m_bTypeChange) {
        LxPrintDiagnostic("Error: can't ClearList in this runtype.");
        return;
    }
    // The status is not read; the IsPlainList test that follows shows whether the change took
    // place.
    SetRunType(CLxVariantDataCLxListVariant::GetOrigRunType());
    if (IsPlainList()) { // a record without members only changed its runtype
        Lock lock(CLxListVariant::recursiveMutex());
        CLxListVariant::DestroyMembers(List()->m_members);
    }
}

} // namespace ZovLegacy
