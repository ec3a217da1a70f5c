// Runtype changes of CLxVariant: a plain list becomes a record and back, or a
// value another kind.
#include "legacy/CLxVariant.h"

#include "legacy/CLxVariantDetail_p.h"
#include "legacy/LxStatus.h"

namespace ZovLegacy {

using LxVariantDetail::DepthGuard;

// Returns 0 for the same shape and -1 otherwise. A deep comparison pairs members by position and
// ignores names and the runtypes of lists, so a plain list of two lx_int32 values matches a record
// with two such members, whatever they are called.
int CLxVariant::CompareStructure(const CLxVariant& a, const CLxVariant& b, bool deep)
{
    const int count = a.GetCount();
    if (count != b.GetCount())
        return -1;
    if (count < 0 || !deep)
        return a.GetRunType() == b.GetRunType() ? 0 : -1;
    // Nesting beyond the guard counts as different, which sends the callers down the copying path.
    DepthGuard depth;
    if (!depth.ok())
        return -1;
    for (int i = 0; i < count; ++i)
        if (CompareStructure(a[i], b[i], true) != 0)
            return -1;
    return 0;
}

// Walks both trees in step by index, so the structures must have been found equal first. Values
// stay; the members take the names from source, while the top value keeps its own.
int CLxVariant::SetRunType_helper(CLxVariant& target, const CLxVariant& source, bool withNames)
{
    DepthGuard depth;
    if (!depth.ok() || target.IsUndefined())
        return 0;
    // Lists take the runtype; a scalar keeps its own, which equals source's
    // whenever the structures were found equal, so nothing is printed.
    if (target.m_pData && target.m_pData->GetRunType() != source.GetRunType())
        target.m_pData->SetRunType(source.GetRunType());
    if (withNames)
        target.SetName(source.GetName());
    const int count = target.GetCount();
    for (int i = 0; i < count; ++i)
        SetRunType_helper(target[i], source[i], true);
    return 0;
}

// Pairs members by name instead of position. Those without a partner, or whose partner has another
// runtype, keep the value target already had.
int CLxVariant::SetRunTypeCompatible_helper(CLxVariant& target, const CLxVariant& source)
{
    DepthGuard depth;
    if (!depth.ok())
        return 0;
    const int count = target.GetCount();
    for (int i = 0; i < count; ++i) {
        CLxVariant& t = target[i];
        const int j = source.IndexOf(t.GetName());
        if (j < 0)
            continue;
        const CLxVariant& s = source[j];
        if (t.GetCount() <= 0 || s.GetCount() <= 0) {
            if (t.GetRunType() == s.GetRunType())
                t = s;
        } else {
            SetRunTypeCompatible_helper(t, s);
        }
    }
    return 0;
}

int CLxVariant::SetRunType(const CLxVariantRunType& runtype)
{
    if (IsUndefined())
        return eLxFailed;
    // Comes before the flag test, so asking for the present runtype succeeds even when type change
    // is off.
    if (GetRunType() == runtype)
        return eLxOk;
    if (!m_bTypeChange)
        return eLxFailed;
    const CLxVariant temporary(runtype, CLxStringW());
    if (!temporary.m_pData)
        return eLxNotRegistered;
    if (CompareStructure(*this, temporary, true) != 0)
        *this = temporary; // the old values are lost; name and flag stay
    else
        SetRunType_helper(*this, temporary, false);
    return eLxOk;
}

int CLxVariant::SetRunTypeCompatible(const CLxVariantRunType& runtype)
{
    if (IsUndefined())
        return eLxFailed;
    if (GetRunType() == runtype)
        return eLxOk;
    if (!m_bTypeChange)
        return eLxFailed;
    CLxVariant temporary(runtype, CLxStringW());
    if (!temporary.m_pData)
        return eLxNotRegistered;
    if (CompareStructure(*this, temporary, true) != 0) {
        // The old values must be carried over before the assignment replaces them; members the new
        // runtype does not know are lost.
        SetRunTypeCompatible_helper(temporary, *this);
        *this = temporary;
    } else {
        SetRunType_helper(*this, temporary, false);
    }
    return eLxOk;
}

} // namespace ZovLegacy
