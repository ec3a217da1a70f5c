// The record types registered when the library is loaded.
#include "legacy/CLxVariant.h"

#include "legacy/RecordSchemaTable_p.h"

#include <vector>

namespace ZovLegacy {

// Constant-initialised, then set by the load-time registration below.
int countOfRegisteredRuntypes = 0;

namespace {

CLxVariant BuildMember(const LxRecordSchema::SLxSchemaMember& m)
{
    using namespace LxRecordSchema;
    switch (m.kind) {
    case eLxSchemaInt32:
        return CLxVariant(static_cast<int>(m.integer), m.name);
    case eLxSchemaUint32:
        return CLxVariant(static_cast<unsigned int>(m.integer), m.name);
    case eLxSchemaInt64:
        return CLxVariant(static_cast<long>(m.integer), m.name);
    case eLxSchemaUint64:
        return CLxVariant(static_cast<unsigned long>(m.integer), m.name);
    case eLxSchemaDouble:
        return CLxVariant(m.floating, m.name);
    case eLxSchemaBool:
        return CLxVariant(m.integer != 0, m.name);
    case eLxSchemaString:
        return CLxVariant(CLxStringW(), m.name);
    case eLxSchemaByteArray:
        return CLxVariant(CLxByteArray(), m.name);
    case eLxSchemaList:
    case eLxSchemaRecord:
        break;
    }
    // Lists and nested records come from their registered runtype; the first
    // such construction registers the built-in runtypes, which therefore take
    // the indexes after the geometry records.
    return CLxVariant(CLxVariantRunType(m.runtype), m.name);
}

} // namespace

int CLxVariant::RegisterRuntypes()
{
    // Each registration builds its members in order, gathers them under the
    // record's name and registers the result; results are ignored (the
    // repeated registrations find identical definitions).
    auto registerSchema = [] {
        using namespace LxRecordSchema;
        for (unsigned char r : kRegistrations) {
            const SLxSchemaType& type = kTypes[r];
            std::vector<CLxVariant> members;
            members.reserve(type.count);
            for (unsigned int i = 0; i < type.count; ++i)
                members.push_back(BuildMember(type.members[i]));
            std::vector<const CLxVariant*> pointers;
            for (const CLxVariant& m : members)
                pointers.push_back(&m);
            RegisterRunType(CreateStructFrom(CLxStringW(type.name), pointers.data(), pointers.size()));
        }
        return true;
    };
    // Thread-safe once-only run; a caller arriving meanwhile waits for it.
    static const bool s_registered = registerSchema();
    (void)s_registered;
    return static_cast<int>(LxRecordSchema::kRegistrationCount);
}

namespace {
// Load-time registration. Everything it touches is built on first use or
// constant-initialised, so the order of static initialisers across files
// does not matter.
[[maybe_unused]] const bool s_loadRegistration = (countOfRegisteredRuntypes = CLxVariant::RegisterRuntypes(), true);
} // namespace

} // namespace ZovLegacy
