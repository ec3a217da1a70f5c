/*
 * Holds an ordered tree of owned CLxVariant members and wraps it as a value object that can be
 * written as text, compared, copied and cloned. A member may carry a list of its own, so copying,
 * comparing and writing can come back into this code one level down, where a DepthGuard may stop
 * them. Deletion uses a work list instead. The shared mutex is recursive because these nested
 * calls take it again on the same thread. The value object adds a runtype, which must match before
 * two lists are compared or copied through it.
 */
#include "legacy/CLxListVariant.h"

#include "legacy/CLxVariant.h"
#include "legacy/CLxVariantDetail_p.h"
#include "legacy/LxDiagnostics.h"

#include <cwchar>
#include <memory>

namespace ZovLegacy {

using LxVariantDetail::DepthGuard;

// ---------------------------------------------------------------------------
// CLxListVariant
// ---------------------------------------------------------------------------
std::recursive_mutex& CLxListVariant::recursiveMutex()
{
    // Never destroyed: lists owned by other static objects may be released
    // after a static mutex would be gone.
    static std::recursive_mutex* const mutex = new std::recursive_mutex;
    return *mutex;
}

CLxListVariant::CLxListVariant() = default;

CLxListVariant::CLxListVariant(const CLxListVariant& other)
{
    SetValue(other);
}

CLxListVariant& CLxListVariant::operator=(const CLxListVariant& other)
{
    SetValue(other);
    return *this;
}

CLxListVariant::~CLxListVariant()
{
    std::lock_guard<std::recursive_mutex> lock(recursiveMutex());
    DestroyMembers(m_members);
}

void CLxListVariant::DestroyMembers(std::vector<CLxVariant*>& members)
{
    // A work list instead of recursion: each member's own members are moved
    // here before the member is deleted, so its destructor finds an empty list.
    std::vector<CLxVariant*> pending;
    // The swap empties the owner's vector before the first delete, so no list still points at a
    // member that is being destroyed.
    pending.swap(members);
    while (!pending.empty()) {
        CLxVariant* v = pending.back();
        pending.pop_back();
        if (!v)
            continue;
        if (CLxListVariant* inner = v->List()) {
            // For a list A, B with C and D inside B, B is popped first, pending becomes A, C, D,
            // and B is deleted with an empty list; D, C and A follow.
            pending.insert(pending.end(), inner->m_members.begin(), inner->m_members.end());
            inner->m_members.clear();
        }
        delete v;
    }
}

void CLxListVariant::SetValue(const CLxListVariant& other)
{
    if (&other == this)
        return;
    std::lock_guard<std::recursive_mutex> lock(recursiveMutex());
    // The copies are complete before any old member goes: other may be one
    // of this list's members or lie below one.
    std::vector<CLxVariant*> fresh;
    DepthGuard depth;
    // If the guard refuses, fresh stays empty and the swap below still runs, so the list ends up
    // empty instead of keeping its old members.
    if (depth.ok()) {
        try {
            // With the room reserved, push_back cannot throw and lose a copy that is not yet in
            // the vector.
            fresh.reserve(other.m_members.size());
            for (const CLxVariant* m : other.m_members)
                fresh.push_back(new CLxVariant(*m));
        } catch (...) {
            DestroyMembers(fresh);
            throw;
        }
    }
    fresh.swap(m_members);
    // After the swap fresh holds the old members. This may delete other itself, so it must not be
    // used from here on.
    DestroyMembers(fresh);
}

int CLxListVariant::GetCount() const
{
    std::lock_guard<std::recursive_mutex> lock(recursiveMutex());
    return static_cast<int>(m_members.size());
}

CLxVariant* CLxListVariant::GetAt(int index) const
{
    std::lock_guard<std::recursive_mutex> lock(recursiveMutex());
    if (index < 0 || static_cast<std::size_t>(index) >= m_members.size())
        return nullptr;
    return m_members[static_cast<std::size_t>(index)];
}

CLxVariant& CLxListVariant::Append(const CLxVariant& value)
{
    std::lock_guard<std::recursive_mutex> lock(recursiveMutex());
    // The unique_ptr deletes the copy if push_back throws. The returned reference survives later
    // growth of the vector, which moves pointers and not members.
    std::unique_ptr<CLxVariant> copy(new CLxVariant(value));
    m_members.push_back(copy.get());
    return *copy.release();
}

// ---------------------------------------------------------------------------
// CLxVariantDataCLxListVariant
// ---------------------------------------------------------------------------
namespace {

// Members named "no_name" are matched by position, all others by the first
// member of the same name; the comparison is therefore not symmetric.
bool ListsEqual(const CLxListVariant& a, const CLxListVariant& b)
{
    // Held across the whole comparison, so the counts and the member pointers stay valid between
    // the calls.
    std::lock_guard<std::recursive_mutex> lock(CLxListVariant::recursiveMutex());
    DepthGuard depth;
    if (!depth.ok())
        return false;
    const int count = a.GetCount();
    if (count != b.GetCount())
        return false;
    for (int i = 0; i < count; ++i) {
        const CLxVariant* m = a.GetAt(i);
        const CLxVariant* counterpart = nullptr;
        if (std::wcscmp(m->GetName().GetString(), L"no_name") == 0) {
            counterpart = b.GetAt(i);
        } else {
            // Both counts are equal here, so j is a valid index in b and c is not null. With a
            // named x, x and b named x, y, both members of a test the first x of b, while
            // comparing b with a fails at y.
            for (int j = 0; j < count && !counterpart; ++j) {
                const CLxVariant* c = b.GetAt(j);
                if (std::wcscmp(c->GetName().GetString(), m->GetName().GetString()) == 0)
                    counterpart = c;
            }
        }
        if (!counterpart || !(*m == *counterpart))
            return false;
    }
    return true;
}

} // namespace

CLxVariantDataCLxListVariant::CLxVariantDataCLxListVariant() : m_runtype(GetOrigRunType()) {}

CLxVariantDataCLxListVariant::CLxVariantDataCLxListVariant(const CLxListVariant& list)
    : m_list(list), m_runtype(GetOrigRunType())
{
}

CLxVariantDataCLxListVariant::~CLxVariantDataCLxListVariant() = default;

bool CLxVariantDataCLxListVariant::Write(CLxStringW& out) const
{
    std::lock_guard<std::recursive_mutex> lock(CLxListVariant::recursiveMutex());
    DepthGuard depth;
    CLxStringW text;
    if (depth.ok()) {
        for (std::size_t i = 0; i < m_list.m_members.size(); ++i) {
            // The separator depends on position, not on output: if the middle one of three members
            // fails to write, two spaces stand between the others.
            if (i)
                text += L' ';
            CLxStringW member;
            if (m_list.m_members[i]->Write(member))
                text += member;
        }
    }
    out = text;
    return true;
}

bool CLxVariantDataCLxListVariant::Read(const CLxStringW&)
{
    return false;
}

bool CLxVariantDataCLxListVariant::Read(const wchar_t*)
{
    return false;
}

bool CLxVariantDataCLxListVariant::Eq(const CLxVariantData& other) const
{
    const auto* o = dynamic_cast<const CLxVariantDataCLxListVariant*>(&other);
    // Lists with equal members still differ if their runtypes do.
    if (!o || o->m_runtype != m_runtype)
        return false;
    return ListsEqual(m_list, o->m_list);
}

void* CLxVariantDataCLxListVariant::GetValueVoidPtr()
{
    return &m_list;
}

void CLxVariantDataCLxListVariant::GetValueCopy(CLxVariantData& target) const
{
    auto* t = dynamic_cast<CLxVariantDataCLxListVariant*>(&target);
    if (!t || t->m_runtype != m_runtype) {
        LxPrintDiagnostic("Error: CLxVariantDataCLxListVariant::GetValueCopy, can't get to this type of data!");
        return;
    }
    t->m_list.SetValue(m_list);
}

CLxVariantData* CLxVariantDataCLxListVariant::Clone() const
{
    // Clone gives a fresh value of the same runtype and does not copy the current members;
    // GetValueCopy transfers those.
    if (m_runtype == GetOrigRunType())
        return new CLxVariantDataCLxListVariant();
    // A record arrives with its registered members at their defaults.
    const CLxVariant& sample = CLxVariant::GetRunTypeSample(m_runtype);
    // Without sample data there is no value to build, so the caller must be ready for null.
    if (!sample.GetData())
        return nullptr;
    std::unique_ptr<CLxVariantDataCLxListVariant> data(new CLxVariantDataCLxListVariant());
    if (const CLxListVariant* members = sample.List())
        data->m_list.SetValue(*members);
    data->m_runtype = m_runtype;
    return data.release();
}

const CLxVariantRunType& CLxVariantDataCLxListVariant::GetRunType() const
{
    return m_runtype;
}

int CLxVariantDataCLxListVariant::SetRunType(const CLxVariantRunType& runtype)
{
    // Changes the label only; the members stay as they are.
    m_runtype = runtype;
    return 0;
}

bool CLxVariantDataCLxListVariant::IsArray() const
{
    return true;
}

const CLxVariantRunType& CLxVariantDataCLxListVariant::GetOrigRunType()
{
    static const CLxVariantRunType* const runtype = new CLxVariantRunType("CLxListVariant");
    return *runtype;
}

} // namespace ZovLegacy
