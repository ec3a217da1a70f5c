// The record-type registry of CLxVariant: runtype names bound to sample values.
#include "legacy/CLxVariant.h"

#include "legacy/CLxVariantDetail_p.h"
#include "legacy/LxDiagnostics.h"
#include "legacy/LxStatus.h"

#include <atomic>
#include <cstdarg>
#include <string>
#include <vector>

namespace ZovLegacy {

using LxVariantDetail::PrintCut;

// Constant-initialised to the value it has once the standard runtypes are in
// place: every registry operation puts them there first (restarting the
// count at 0 while it does), so no caller can see another value before then.
unsigned int g_runTypeMapIndex = LxVariantDetail::kStandardRuntypeCount;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The one shared null sample handed out for unregistered runtypes.
const CLxVariant& UndefinedSample()
{
    static const CLxVariant* const undefined = new CLxVariant();
    return *undefined;
}

void PrintShapeMismatch()
{
    LxPrintDiagnostic("Error: same Runtype already registered with different definition!");
}

// Same shape one level deep: member counts, then each member's count and runtype.
bool SameShape(const CLxVariant& stored, const CLxVariant& fresh)
{
    const int count = fresh.GetCount();
    if (stored.GetCount() != count)
        return false;
    if (stored.GetCount() < 0)
        return stored.GetRunType() == fresh.GetRunType();
    for (int i = 0; i < count; ++i) {
        const CLxVariant& a = stored[i];
        const CLxVariant& b = fresh[i];
        if (a.GetCount() != b.GetCount() || a.GetRunType() != b.GetRunType())
            return false;
    }
    return true;
}

// The map itself; registry operations reach it here once the standard
// runtypes are ensured.
LxRunTypeMap& Map()
{
    // Never destroyed: samples are handed out by reference until the process ends.
    static LxRunTypeMap* const map = new LxRunTypeMap;
    return *map;
}

} // namespace

void LxVariantDetail::EnsureStandardRuntypes()
{
    // The standard runtypes are registered on first use rather than while the
    // library loads: building them costs far more than the rest of a load, and
    // a process that never touches a record should not pay for them.
    static std::atomic<bool> s_ready{false}; // constant-initialised
    if (s_ready.load(std::memory_order_acquire))
        return;
    Lock lists(CLxListVariant::recursiveMutex());
    Lock registry(runtypeRecursiveMutex());
    // Set before the registrations: they run registry operations themselves on
    // this thread (the mutexes are recursive), which must go straight through.
    static bool s_started = false;
    if (s_started)
        return;
    s_started = true;
    g_runTypeMapIndex = 0;
    RegisterRecordSchema();
    s_ready.store(true, std::memory_order_release);
}

LxRunTypeMap& runtypeMap()
{
    LxVariantDetail::EnsureStandardRuntypes();
    return Map();
}

std::recursive_mutex& runtypeRecursiveMutex()
{
    static std::recursive_mutex* const mutex = new std::recursive_mutex;
    return *mutex;
}

int CLxVariant::RegisterRunType(const CLxVariant& sample)
{
    LxVariantDetail::EnsureStandardRuntypes();
    // The list mutex first: copying a record takes it and then this one, so
    // every operation that copies or compares lists takes them in that order.
    Lock lists(CLxListVariant::recursiveMutex());
    Lock registry(runtypeRecursiveMutex());
    // Names are normally validated ASCII; the diagnostic converter never fails
    // on the odd unvalidated one.
    const std::wstring wide(sample.GetName().GetString(), sample.GetName().GetLength());
    const CLxVariantRunType key(CLxStringA(LxDiagnosticUtf8(wide.data(), wide.size()).c_str()));
    LxRunTypeMap& map = Map();
    const auto found = map.find(key);
    if (found != map.end()) {
        if (!SameShape(found->second.first, sample)) {
            PrintShapeMismatch();
            return eLxFailed;
        }
        return eLxOk;
    }
    const auto inserted = map.emplace(key, std::pair<CLxVariant, unsigned int>(sample, g_runTypeMapIndex));
    ++g_runTypeMapIndex;
    CLxVariant& stored = inserted.first->second.first;
    if (stored.m_pData)
        stored.m_pData->SetRunType(key); // a scalar accepts only its own runtype (and says so)
    return eLxOk;
}

int CLxVariant::RegisterKnownTypes()
{
    LxVariantDetail::EnsureStandardRuntypes();
    CLxVariant unknown;
    unknown.SetName(L"unknown");
    RegisterRunType(unknown);
    RegisterRunType(CLxVariant(0, L"lx_int32"));
    RegisterRunType(CLxVariant(0u, L"lx_uint32"));
    RegisterRunType(CLxVariant(0L, L"lx_int64"));
    RegisterRunType(CLxVariant(0UL, L"lx_uint64"));
    RegisterRunType(CLxVariant(0.0, L"double"));
    RegisterRunType(CLxVariant(false, L"bool"));
    RegisterRunType(CLxVariant(static_cast<void*>(nullptr), L"voidPtr"));
    RegisterRunType(CLxVariant(CLxStringW(), L"CLxStringW"));
    RegisterRunType(CLxVariant(CLxByteArray(), L"CLxByteArray"));
    RegisterRunType(CLxVariant(CLxListVariant(), L"CLxListVariant"));
    return eLxOk;
}

const CLxVariant& CLxVariant::GetRunTypeSample(const CLxVariantRunType& runtype)
{
    LxVariantDetail::EnsureStandardRuntypes();
    Lock lists(CLxListVariant::recursiveMutex());
    Lock registry(runtypeRecursiveMutex());
    static bool s_knownRegistered = false; // constant-initialised
    if (!s_knownRegistered) {
        s_knownRegistered = true;
        RegisterKnownTypes();
    }
    const LxRunTypeMap& map = Map();
    const auto found = map.find(runtype);
    if (found != map.end())
        return found->second.first;
    PrintCut(std::string("Error: CLxVariant::GetRunTypeSample(), can't find: '") + runtype.GetName().GetString() +
                 "' runtype!",
             510);
    return UndefinedSample();
}

unsigned int CLxVariant::GetRunTypeIndex(const CLxVariantRunType& runtype, bool report)
{
    LxVariantDetail::EnsureStandardRuntypes();
    Lock registry(runtypeRecursiveMutex());
    const LxRunTypeMap& map = Map();
    const auto found = map.find(runtype);
    if (found != map.end())
        return found->second.second;
    if (report)
        PrintCut(std::string("Error: CLxVariant::GetRunTypeIndex(), can't find: '") + runtype.GetName().GetString() +
                     "' runtype!",
                 510);
    return 0xFFFFFFFFu;
}

CLxVariant CLxVariant::CreateStructFrom(const CLxStringW& name, const CLxVariant* const* members, std::size_t count)
{
    if (count == 0)
        return CLxVariant(CLxVariantDataCLxListVariant::GetOrigRunType(), name);
    CLxVariant result;
    for (std::size_t i = 0; i < count; ++i)
        result.Append(*members[i]);
    result.SetName(name);
    return result;
}

CLxVariant CLxVariant::CreateStruct(const CLxStringW& name, std::initializer_list<CLxVariant> members)
{
    std::vector<const CLxVariant*> pointers;
    pointers.reserve(members.size());
    for (const CLxVariant& m : members)
        pointers.push_back(&m);
    return CreateStructFrom(name, pointers.data(), pointers.size());
}

CLxVariant CLxVariant::CreateStruct(const CLxStringW& name, const CLxVariant* first, ...)
{
    // The arguments end at a null variant; a null pointer ends them too, where
    // following it would crash.
    std::vector<const CLxVariant*> pointers;
    va_list args;
    va_start(args, first);
    for (const CLxVariant* p = first; p && p->m_pData; p = va_arg(args, const CLxVariant*))
        pointers.push_back(p);
    va_end(args);
    return CreateStructFrom(name, pointers.data(), pointers.size());
}

CLxVariant CLxVariant::CreateStructNamed(const CLxVariantRunType& runtype, const CLxStringW& name,
                                         const CLxVariant* first, ...)
{
    CLxVariant result(runtype, name);
    va_list args;
    va_start(args, first);
    for (const CLxVariant* p = first; p && p->m_pData; p = va_arg(args, const CLxVariant*)) {
        // An argument that names no member is skipped: the lookup's miss is the
        // shared undefined variant, which must never be assigned.
        if (CLxVariant* member = result.SearchFixedOneLevel(p->GetName().GetString()))
            *member = *p;
    }
    va_end(args);
    return result;
}

} // namespace ZovLegacy
