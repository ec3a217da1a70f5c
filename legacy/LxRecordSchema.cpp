// The record types of the registry and their registration.
#include "legacy/CLxVariant.h"

#include "legacy/CLxVariantDetail_p.h"
#include "legacy/RecordSchemaTable_p.h"

namespace ZovLegacy {

// Always the number of registrations in the schema (RegisterRuntypes()'s
// result); constant-initialised, so it reads right before any registration.
int countOfRegisteredRuntypes = static_cast<int>(LxRecordSchema::kRegistrationCount);

static_assert(11 + LxRecordSchema::kTypeCount == LxVariantDetail::kStandardRuntypeCount,
              "the standard entries are the built-in runtypes and the record types");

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

void LxVariantDetail::RegisterRecordSchema()
{
    // Each registration builds the record's members in order under its name
    // and registers it. A repeated registration of the same table entry could
    // only find its own identical definition (no index, no message), so it is
    // not built again.
    using namespace LxRecordSchema;
    for (unsigned char r : kRegistrations) {
        const SLxSchemaType& type = kTypes[r];
        const CLxVariantRunType runtype(type.name);
        if (CLxVariant::GetRunTypeIndex(runtype, false) != 0xFFFFFFFFu)
            continue;
        CLxVariant record;
        for (unsigned int i = 0; i < type.count; ++i)
            record.Append(BuildMember(type.members[i]));
        record.SetName(CLxStringW(type.name));
        CLxVariant::RegisterRunType(record);
    }
}

int CLxVariant::RegisterRuntypes()
{
    LxVariantDetail::EnsureStandardRuntypes();
    return static_cast<int>(LxRecordSchema::kRegistrationCount);
}

} // namespace ZovLegacy
