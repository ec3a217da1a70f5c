// The record-type registry as the library leaves it after load, the record
// schema, registration, construction from runtypes and runtype changes.
#include "legacy/CLxVariant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace ZovLegacy;

namespace {

// Runs f and hands back what it wrote to standard output. Errors are reported there, so a test can
// pin both the exact message and its absence.
std::string Printed(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

std::string Kind(const CLxVariant& v) { return v.GetRunType().GetName().GetString(); }

// Narrows one character at a time, which is right for ASCII alone; other characters would be cut
// to a byte.
std::string Narrow(const CLxStringW& w)
{
    std::string s;
    for (unsigned long i = 0; i < w.GetLength(); ++i)
        s += static_cast<char>(w.GetAt(i)); // member names are ASCII
    return s;
}

// Goes through the runtype constructor, so the result holds the registered sample's default values
// under the given name. An unregistered runtype gives a null variant and a printed error.
CLxVariant Make(const char* runtype, const wchar_t* name = L"v")
{
    return CLxVariant(CLxVariantRunType(runtype), CLxStringW(name));
}

// The registry in registration order, as the load leaves its first 43 entries.
const char* const kLoadOrder[] = {
    "RLxIPoint", "RLxDPoint", "RLxDSize", "RLxISize", "RLxIRect", "RLxDRect",
    "unknown", "lx_int32", "lx_uint32", "lx_int64", "lx_uint64", "double", "bool", "voidPtr",
    "CLxStringW", "CLxByteArray", "CLxListVariant",
    "RLxExperiment.RLxExpAutoFocus", "RLxExperiment.RLxExpTimeLoop", "RLxExperiment.RLxExpNETimeLoop",
    "RLxExperiment.RLxExpXYPosLoop", "RLxExperiment.RLxExpXYDiscrLoop", "RLxExperiment.RLxExpZStackLoop",
    "RLxExperiment.RLxExpPolarLoop", "RLxOFSpectrumPoint", "RLxOpticalFilterSpectrum", "RLxOpticalFilter",
    "RLxOpticalFilterPath", "RLxFluorescentProbe", "RLxCameraSetting", "RLxPicturePlaneDesc",
    "RLxPicturePlaneDescV1_1", "RLxPicturePlaneDescV1_2", "RLxPicturePlanes", "RLxSampleSettings",
    "RLxExperiment.RLxExpSpectLoop", "RLxExperiment.RLxExpCustomLoop", "RLxExperiment.RLxLIDesc", "RLxExperiment",
    "RLxPictureMetadata.RLxPictureMetadata", "RLxPictureMetadata", "RLxExperimentEvent", "RLxExperimentRecord",
};

bool IsRecordType(const std::string& name)
{
    // The prefix separates the 32 record types from the 11 built-in kinds in kLoadOrder. A record
    // type registered without it would be skipped by the schema and default checks.
    return name.compare(0, 3, "RLx") == 0;
}

} // namespace

TEST(CLxVariantRegistry, LoadRegistersBuiltInsAndRecordTypesInThePinnedOrder)
{
    // A counter of its own, not the size of the map: it reads 56 while the load leaves 43 entries.
    EXPECT_EQ(countOfRegisteredRuntypes, 56);
    struct Row { const char* runtype; unsigned int index; };
    // A few positions written out as numbers. The loop below checks each name against its place in
    // kLoadOrder, and these rows would catch a change made to that table by mistake.
    const Row rows[] = {
        {"RLxIPoint", 0}, {"unknown", 6}, {"CLxListVariant", 16}, {"RLxExperiment.RLxExpAutoFocus", 17},
        {"RLxPictureMetadata", 40}, {"RLxExperimentRecord", 42},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CLxVariant::GetRunTypeIndex(CLxVariantRunType(row.runtype), true), row.index) << row.runtype;
    for (unsigned int i = 0; i < 43; ++i)
        EXPECT_EQ(CLxVariant::GetRunTypeIndex(CLxVariantRunType(kLoadOrder[i]), true), i) << kLoadOrder[i];

    // Read at run time instead of being compared with 43, because other tests in the same process
    // may already have added types of their own.
    const std::size_t before = runtypeMap().size();
    const unsigned int next = g_runTypeMapIndex;
    // Both registration calls can be repeated. They return the same results as before and add no
    // entry, so neither the map nor the next index moves.
    EXPECT_EQ(CLxVariant::RegisterRuntypes(), 56);
    EXPECT_EQ(CLxVariant::RegisterKnownTypes(), 0);
    EXPECT_EQ(runtypeMap().size(), before);
    EXPECT_EQ(g_runTypeMapIndex, next);
}

// FNV-1a over "type{member:runtype;...}\n" for the 32 record types in
// registration order: every type name, member name and member kind.
TEST(CLxVariantRegistry, RecordSchemaDigest)
{
    // Gathers one line per record type, for example "RLxIPoint{x:lx_int32;y:lx_int32;}" and a line
    // break, 34 bytes. Renaming, moving or retyping a member changes the text and with it the
    // digest.
    std::string canonical;
    unsigned int types = 0, members = 0;
    for (const char* name : kLoadOrder) {
        if (!IsRecordType(name))
            continue;
        const CLxVariant& sample = CLxVariant::GetRunTypeSample(CLxVariantRunType(name));
        // Stops the test at once, since going on with the wrong sample would only produce a digest
        // mismatch that says nothing about the cause.
        ASSERT_EQ(Kind(sample), name);
        ++types;
        canonical += std::string(name) + "{";
        // The loop header advances the member total along with the index, so the total runs on
        // across the types.
        for (int i = 0; i < sample.GetCount(); ++i, ++members)
            canonical += Narrow(sample[i].GetName()) + ":" + Kind(sample[i]) + ";";
        canonical += "}\n";
    }
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // Read as unsigned char so that a byte above 127 would not be sign-extended before the
    // exclusive or.
    for (unsigned char c : canonical) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    // The counts and the length come before the digest because they say more when they fail: a
    // missing member shows in the count, while a digest mismatch with equal counts and length
    // points to changed or reordered text.
    EXPECT_EQ(types, 32u);
    EXPECT_EQ(members, 314u);
    EXPECT_EQ(canonical.size(), 7867u);
    EXPECT_EQ(h, 0x59febd55377c9dfeULL);
}

// Every member not listed here holds its kind's zero (0, 0.0, false, empty
// text, empty bytes, empty list) or, for a nested record, its own defaults.
TEST(CLxVariantRegistry, RecordDefaults)
{
    struct Row { const char* type; const wchar_t* member; const wchar_t* text; };
    // Values are written in their text form, which also shows the kind: "true" comes from a bool
    // and "1" from an integer, and a double carries 15 decimals. The text 4294967295 is the
    // largest 32-bit unsigned value.
    const Row rows[] = {
        {"RLxExperiment.RLxExpAutoFocus", L"dStep", L"1.000000000000000"},
        {"RLxExperiment.RLxExpTimeLoop", L"dIncubationDuration", L"-1.000000000000000"},
        {"RLxExperiment.RLxExpXYDiscrLoop", L"uiLargeImageRows", L"1"},
        {"RLxExperiment.RLxExpXYDiscrLoop", L"uiLargeImageCols", L"1"},
        {"RLxExperiment.RLxExpZStackLoop", L"dZStep", L"-1.000000000000000"},
        {"RLxExperiment.RLxExpZStackLoop", L"dTIRFQRNOffset", L"-1.000000000000000"},
        {"RLxCameraSetting", L"dGain", L"1.000000000000000"},
        {"RLxCameraSetting", L"dGamma", L"1.000000000000000"},
        {"RLxCameraSetting", L"dGainRed", L"1.000000000000000"},
        {"RLxCameraSetting", L"dGammaRed", L"1.000000000000000"},
        {"RLxCameraSetting", L"dGainGreen", L"1.000000000000000"},
        {"RLxCameraSetting", L"dGammaGreen", L"1.000000000000000"},
        {"RLxCameraSetting", L"dGainBlue", L"1.000000000000000"},
        {"RLxCameraSetting", L"dGammaBlue", L"1.000000000000000"},
        {"RLxCameraSetting", L"dCamBinningX", L"1.000000000000000"},
        {"RLxCameraSetting", L"dCamBinningY", L"1.000000000000000"},
        {"RLxPicturePlaneDescV1_1", L"dAcqTime", L"-1.000000000000000"},
        {"RLxPicturePlaneDescV1_2", L"dAcqTime", L"-1.000000000000000"},
        {"RLxPicturePlaneDescV1_2", L"dPinholeDiameter", L"-1.000000000000000"},
        {"RLxPicturePlaneDescV1_2", L"iChannelSeriesIndex", L"-1"},
        {"RLxSampleSettings", L"dExposureTime", L"-1.000000000000000"},
        {"RLxSampleSettings", L"dScalingToIntensity", L"-1.000000000000000"},
        {"RLxSampleSettings", L"dRelayLensZoom", L"1.000000000000000"},
        {"RLxExperiment.RLxLIDesc", L"iXFields", L"2"},
        {"RLxExperiment.RLxLIDesc", L"iYFields", L"2"},
        {"RLxExperiment.RLxLIDesc", L"dXmm", L"1.000000000000000"},
        {"RLxExperiment.RLxLIDesc", L"dYmm", L"1.000000000000000"},
        {"RLxExperiment.RLxLIDesc", L"bStitch", L"1"},
        {"RLxExperiment.RLxLIDesc", L"bValid", L"1"},
        {"RLxExperiment.RLxLIDesc", L"bControlShutter", L"true"},
        {"RLxExperiment.RLxLIDesc", L"dOverlap", L"15.000000000000000"},
        {"RLxExperiment.RLxLIDesc", L"dWaitAfterMove", L"-10.000000000000000"},
        {"RLxExperiment.RLxLIDesc", L"uiOrder", L"4294967295"},
        {"RLxExperiment", L"bControlShutter", L"true"},
        {"RLxExperiment", L"bUseWatterSupply", L"true"},
        {"RLxPictureMetadata", L"bZPosAbsolute", L"true"},
        {"RLxPictureMetadata", L"dObjectiveMag", L"1.000000000000000"},
        {"RLxPictureMetadata", L"dObjectiveNA", L"1.000000000000000"},
        {"RLxPictureMetadata", L"dRefractIndex1", L"1.000000000000000"},
        {"RLxPictureMetadata", L"dRefractIndex2", L"1.000000000000000"},
        {"RLxPictureMetadata", L"dZoom", L"1.000000000000000"},
        {"RLxPictureMetadata", L"dProjectiveMag", L"1.000000000000000"},
        {"RLxPictureMetadata", L"ePictureYAxis", L"1"},
        {"RLxPictureMetadata", L"dStgLgCT11", L"1.000000000000000"},
        {"RLxPictureMetadata", L"dStgLgCT22", L"1.000000000000000"},
    };
    // Counts the rows that matched a member. Without the final comparison, a row with a misspelt
    // type or member would be ignored and its default left unchecked.
    unsigned int nonZero = 0;
    for (const char* type : kLoadOrder) {
        if (!IsRecordType(type))
            continue;
        const CLxVariant v = Make(type);
        ASSERT_EQ(Kind(v), type);
        for (int i = 0; i < v.GetCount(); ++i) {
            const CLxVariant& m = v[i];
            const std::string kind = Kind(m);
            // A nested record is compared as a whole with a fresh one of its type. Its own members
            // are checked when the outer loop reaches that type, so they need no rows here.
            if (IsRecordType(kind)) {
                EXPECT_TRUE(m == Make(kind.c_str())) << type << " " << Narrow(m.GetName());
                continue;
            }
            const wchar_t* expected = nullptr;
            for (const Row& row : rows) {
                // Type names are compared as strings because == on two char pointers would compare
                // addresses.
                if (std::string(row.type) == type && m.GetName() == CLxStringW(row.member)) {
                    expected = row.text;
                    ++nonZero;
                }
            }
            // No row was found, so the kind's zero is expected. The last branch, "0", covers each
            // kind not named before it, such as the integers.
            if (!expected)
                expected = kind == "double" ? L"0.000000000000000" : kind == "bool" ? L"false"
                         : (kind == "CLxStringW" || kind == "CLxByteArray" || kind == "CLxListVariant") ? L"" : L"0";
            // Empty text does not prove that a list is empty, since a list holding one empty byte
            // array could print the same, so the count is checked as well.
            if (kind == "CLxListVariant") {
                EXPECT_EQ(m.GetCount(), 0);
            }
            EXPECT_STREQ(m.GetCLxStringW().GetString(), expected) << type << " " << Narrow(m.GetName());
        }
    }
    EXPECT_EQ(nonZero, sizeof rows / sizeof rows[0]);
}

TEST(CLxVariantRegistry, ValuesMadeFromRuntypes)
{
    const CLxVariant rect = Make("RLxIRect");
    ASSERT_EQ(rect.GetCount(), 4);
    // The order matters as much as the names: runtype changes can carry values over by position.
    const wchar_t* const sides[] = {L"left", L"top", L"right", L"bottom"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(rect[i].GetName().GetString(), sides[i]);
        EXPECT_EQ(Kind(rect[i]), "lx_int32");
        EXPECT_EQ(rect[i].GetLx_int32(), 0);
    }
    const CLxVariant camera = Make("RLxCameraSetting");
    EXPECT_EQ(camera.GetCount(), 28);
    EXPECT_EQ(Kind(camera[L"rcCamChipSrc"]), "RLxIRect");
    EXPECT_EQ(camera[L"rcCamChipSrc"].GetCount(), 4);
    // The lookup runs on a valid record that lacks this member, hence -9 and not the -1 of a value
    // without members.
    EXPECT_EQ(Make("RLxPicturePlaneDescV1_2").IndexOf(L"sCameraSetting"), -9);
    const CLxVariant metadata = Make("RLxPictureMetadata");
    EXPECT_EQ(Kind(metadata[L"sPicturePlanes"]), "RLxPicturePlanes");
    EXPECT_EQ(Kind(metadata[L"ePictureYAxis"]), "lx_int32");
    const CLxVariant timeLoop = Make("RLxExperiment.RLxExpTimeLoop");
    // A nested record starts with its own type's defaults, so dStep is 1.0 here too and not the
    // zero of its kind.
    EXPECT_EQ(timeLoop[L"sAutoFocusBeforePeriod"][L"dStep"].GetDouble(), 1.0);
    EXPECT_EQ(timeLoop[L"sAutoFocusBeforeCapture"].GetCount(), 12);

    EXPECT_EQ(Kind(Make("double")), "double");
    EXPECT_EQ(Make("double").GetDouble(), 0.0);
    EXPECT_EQ(Make("CLxListVariant").GetCount(), 0);
    // "unknown" is a registered name that stands for a null value, so asking for it is silent. An
    // unregistered name also yields null but prints an error.
    EXPECT_EQ(Printed([] { EXPECT_EQ(Make("unknown").GetData(), nullptr); }), "");
    std::string printed = Printed([] {
        const CLxVariant v = Make("RLxNoSuchType", L"wanted");
        EXPECT_EQ(v.GetData(), nullptr);
        // The failed construction still keeps the requested name, so the value can be recognised
        // even though it holds no data.
        EXPECT_STREQ(v.GetName().GetString(), L"wanted");
    });
    EXPECT_EQ(printed, "Error: CLxVariant::GetRunTypeSample(), can't find: 'RLxNoSuchType' runtype!");
    // The name is printed as plain UTF-8 text: '%' means nothing.
    printed = Printed([] { Make("%s%n\xc3\xa9"); });
    EXPECT_EQ(printed, "Error: CLxVariant::GetRunTypeSample(), can't find: '%s%n\xc3\xa9' runtype!");
    // The flag decides whether a miss is printed, and the result is 0xFFFFFFFF either way. Valid
    // indexes start at 0, so callers must compare with that value and not test for zero.
    EXPECT_EQ(Printed([] { EXPECT_EQ(CLxVariant::GetRunTypeIndex(CLxVariantRunType("RLxNone"), false), 0xFFFFFFFFu); }), "");
    EXPECT_EQ(Printed([] { CLxVariant::GetRunTypeIndex(CLxVariantRunType("RLxNone"), true); }),
              "Error: CLxVariant::GetRunTypeIndex(), can't find: 'RLxNone' runtype!");
    EXPECT_STREQ(Make("RLxIPoint", L"").GetName().GetString(), L"no_name");
}

TEST(CLxVariantRegistry, RegistrationComparesShapeOneLevelDeep)
{
    // Builds a sample under one fixed type name, as a sample's name is the name it is registered
    // under. The flag switches the second member from 0 to 0.0 and so from lx_int32 to double.
    auto point = [](const wchar_t* x, const wchar_t* y, bool doubleY) {
        return doubleY ? CLxVariant::CreateStruct(L"RLxTestPoint", {CLxVariant(0, x), CLxVariant(0.0, y)})
                       : CLxVariant::CreateStruct(L"RLxTestPoint", {CLxVariant(0, x), CLxVariant(0, y)});
    };
    // Earlier tests may have registered types, so the expected index is relative to the current
    // one.
    const unsigned int next = g_runTypeMapIndex;
    EXPECT_EQ(CLxVariant::RegisterRunType(point(L"x", L"y", false)), 0);
    EXPECT_EQ(g_runTypeMapIndex, next + 1);
    const std::string mismatch = "Error: same Runtype already registered with different definition!";
    // The type exists by now, so each row is a repeated registration. Equal kinds in equal number
    // are accepted silently, while another kind, a missing member or an extra one is refused with
    // -9.
    struct Row { CLxVariant sample; int result; const char* printed; };
    const Row rows[] = {
        {point(L"x", L"y", false), 0, ""},
        {point(L"a", L"b", false), 0, ""}, // other names, same kinds: first definition stays
        {point(L"x", L"y", true), -9, mismatch.c_str()},
        {CLxVariant::CreateStruct(L"RLxTestPoint", {CLxVariant(0, L"x")}), -9, mismatch.c_str()},
        {CLxVariant::CreateStruct(L"RLxTestPoint", {CLxVariant(0, L"x"), CLxVariant(0, L"y"), CLxVariant(0, L"z")}), -9,
         mismatch.c_str()},
    };
    for (const Row& row : rows) {
        // Starts at a value that is neither 0 nor -9, so it can't pass for a result by accident.
        int result = 1;
        EXPECT_EQ(Printed([&] { result = CLxVariant::RegisterRunType(row.sample); }), row.printed);
        EXPECT_EQ(result, row.result);
    }
    // The accepted repeats took no new index any more than the refused ones did.
    EXPECT_EQ(g_runTypeMapIndex, next + 1);
    const CLxVariant made = Make("RLxTestPoint");
    EXPECT_EQ(made.GetCount(), 2);
    // The repeat with the names "a" and "b" returned 0 but changed nothing: the first definition's
    // "y" is still in place.
    EXPECT_STREQ(made[1].GetName().GetString(), L"y");
    EXPECT_EQ(Kind(made[1]), "lx_int32");

    // A scalar sample under another name keeps its own runtype, and says so.
    int result = 1;
    // The result is 0 in spite of the printed error: the entry is made, but values created from it
    // report lx_int32 and not the registered name.
    EXPECT_EQ(Printed([&] { result = CLxVariant::RegisterRunType(CLxVariant(3, L"RLxTestScalar")); }),
              "Error: CLxVariantData::SetRunType(), can't set runtype!");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Kind(Make("RLxTestScalar")), "lx_int32");
}

// The messages that carry a runtype name are cut as their fixed buffers cut them.
TEST(CLxVariantRegistry, MessagesWithLongRuntypeNamesAreCut)
{
    // A name of 603 characters, longer than the message can hold. The fixed text before it takes
    // 52 characters, so 458 characters of the name remain and the closing quote and the rest are
    // lost.
    const std::string unknown = "RLx" + std::string(600, 'M');
    const std::string lookup = Printed([&] { Make(unknown.c_str()); });
    EXPECT_EQ(lookup, ("Error: CLxVariant::GetRunTypeSample(), can't find: '" + unknown).substr(0, 510));

    // The two refusals print the runtype of an existing value, so this long name has to be
    // registered before they can be provoked.
    const std::string name = "RLx" + std::string(600, 'L');
    const std::wstring wideName(name.begin(), name.end());
    CLxVariant::RegisterRunType(CLxVariant::CreateStruct(CLxStringW(wideName.c_str()), {CLxVariant(1, L"a")}));
    CLxVariant record = Make(name.c_str());
    // Shows that the registry itself keeps the long name whole; the cut affects messages only. The
    // checks below would be pointless without a real record.
    ASSERT_EQ(record.GetCount(), 1);
    const std::string refused = Printed([&] { record.Append(CLxVariant(2, L"b")); });
    // This message is cut at 254 characters, less than the other two: 29 characters of fixed text
    // leave 225 for the name.
    EXPECT_EQ(refused, ("Error: invalid variant type (" + name).substr(0, 254));
    CLxVariant other(1.5, L"d");
    const std::string assignment = Printed([&] { other = record; });
    // The same limit of 510 as the lookup message, but with 38 characters of fixed text, so 472
    // characters of the name appear.
    EXPECT_EQ(assignment, ("Error: can't do assignment from type: " + name).substr(0, 510));
}

TEST(CLxVariantRegistry, CreateStructForms)
{
    const CLxVariant empty = CLxVariant::CreateStruct(L"", {});
    EXPECT_EQ(Kind(empty), "CLxListVariant");
    EXPECT_EQ(empty.GetCount(), 0);
    EXPECT_STREQ(empty.GetName().GetString(), L"no_name");
    // Duplicate names are kept as separate members. A lookup by name finds the first, so the
    // second is reached by index.
    const CLxVariant twice = CLxVariant::CreateStruct(L"s", {CLxVariant(1, L"a"), CLxVariant(2, L"a")});
    EXPECT_EQ(twice.GetCount(), 2);
    EXPECT_EQ(twice[1].GetLx_int32(), 2);

    const CLxVariant a(1, L"a"), b(2.0, L"b"), null;
    const CLxVariant* none = nullptr;
    // The pointer form reads members until it meets a null variant or a null pointer. The
    // terminator is not stored, so three arguments give two members, and a null variant can't be
    // passed as a member this way.
    EXPECT_EQ(CLxVariant::CreateStruct(L"s", &a, &b, &null).GetCount(), 2);
    EXPECT_EQ(CLxVariant::CreateStruct(L"s", &a, &b, none).GetCount(), 2); // a null pointer ends them too
    EXPECT_EQ(CLxVariant::CreateStruct(L"s", &null).GetCount(), 0);

    const CLxVariant x(5, L"x"), stray(9, L"stray");
    // The members are assigned by name to a default record. "stray" matches nothing in RLxIPoint
    // and is dropped, "x" takes 5 and "y" keeps its default 0.
    const CLxVariant named = CLxVariant::CreateStructNamed(CLxVariantRunType("RLxIPoint"), L"p", &stray, &x, none);
    EXPECT_EQ(Kind(named), "RLxIPoint");
    EXPECT_EQ(named[L"x"].GetLx_int32(), 5);
    EXPECT_EQ(named[L"y"].GetLx_int32(), 0);
    // The failed lookup for "stray" hands out the shared undefined variant, and this shows that
    // its value 9 was not written there.
    EXPECT_EQ(undefVariant().GetData(), nullptr);
}

TEST(CLxVariantRunTypeChange, SetRunTypeCases)
{
    CLxVariant n(5, L"n");
    // Asking for the runtype a value already has succeeds even while type change is disabled.
    EXPECT_EQ(n.SetRunType(CLxVariantRunType("lx_int32")), 0);
    // A refusal because type change is disabled gives -9 and prints nothing, unlike a refused
    // assignment, which prints an error.
    EXPECT_EQ(Printed([&] { EXPECT_EQ(n.SetRunType(CLxVariantRunType("double")), -9); }), "");
    n.EnableTypeChange(true);
    // With type change enabled an unregistered runtype gives -4. The lookup comes before any
    // change, so the value is still 5 afterwards.
    EXPECT_EQ(Printed([&] { EXPECT_EQ(n.SetRunType(CLxVariantRunType("RLxNoSuch")), -4); }),
              "Error: CLxVariant::GetRunTypeSample(), can't find: 'RLxNoSuch' runtype!");
    EXPECT_EQ(n.GetLx_int32(), 5);
    EXPECT_EQ(n.SetRunType(CLxVariantRunType("double")), 0);
    EXPECT_EQ(Kind(n), "double");
    // The number is not converted: 5 becomes the default 0.0 of the new kind and not 5.0. Only the
    // name is carried over.
    EXPECT_EQ(n.GetDouble(), 0.0);
    EXPECT_STREQ(n.GetName().GetString(), L"n");

    // The last field holds the two member values expected after the change; "compatible" selects
    // SetRunTypeCompatible instead of SetRunType.
    struct Row { CLxVariant list; const char* runtype; bool compatible; std::vector<double> after; };
    auto plain = [](std::initializer_list<CLxVariant> m) {
        CLxVariant v = CLxVariant::CreateStruct(L"p", m);
        v.EnableTypeChange(true);
        return v;
    };
    CLxVariant dpoint = Make("RLxDPoint", L"p");
    // The members are doubles already, so these assignments work without type change being
    // enabled.
    dpoint[L"x"] = 1.5;
    dpoint[L"y"] = 2.5;
    dpoint.EnableTypeChange(true);
    // With matching kinds the values move by position, so a=1, b=2 becomes x=1, y=2. Otherwise
    // SetRunType falls back to defaults, while SetRunTypeCompatible rescues members by name: a
    // lone y=7 gives 0, 7. In the last row neither kinds nor names fit, so both members are 0.
    const Row rows[] = {
        {plain({CLxVariant(1, L"a"), CLxVariant(2, L"b")}), "RLxIPoint", false, {1, 2}},
        {plain({CLxVariant(7, L"y")}), "RLxIPoint", false, {0, 0}},
        {plain({CLxVariant(7, L"y")}), "RLxIPoint", true, {0, 7}},
        {dpoint, "RLxDSize", false, {1.5, 2.5}},
        {plain({CLxVariant(1.5, L"a"), CLxVariant(2, L"b")}), "RLxIPoint", false, {0, 0}},
        {plain({CLxVariant(1.5, L"a"), CLxVariant(2, L"b")}), "RLxIPoint", true, {0, 0}},
    };
    for (const Row& row : rows) {
        // The rows are const, so the change is made on a copy. The copy must carry the type change
        // setting along, or the call would return -9.
        CLxVariant v(row.list);
        const int result = row.compatible ? v.SetRunTypeCompatible(CLxVariantRunType(row.runtype))
                                          : v.SetRunType(CLxVariantRunType(row.runtype));
        EXPECT_EQ(result, 0);
        ASSERT_EQ(Kind(v), row.runtype);
        ASSERT_EQ(v.GetCount(), 2);
        // The member names come from the new type even when the values came from members with
        // other names.
        EXPECT_TRUE(v[0].GetName() == Make(row.runtype)[0].GetName());
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(v[i].GetDouble(), row.after[i]) << row.runtype << " " << i;
        EXPECT_STREQ(v.GetName().GetString(), L"p");
    }
}

TEST(CLxVariantRunTypeChange, NestedListsTakeTheirCounterpartsRuntypeAndNames)
{
    // A record type holding one rectangle; the plain value has the same shape.
    CLxVariant::RegisterRunType(CLxVariant::CreateStruct(L"RLxTestFrame", {Make("RLxIRect", L"rc")}));
    // Four integers, the same kinds in the same order as the sides of a rectangle, but under other
    // names. That makes the nested list match by structure.
    CLxVariant rect = CLxVariant::CreateStruct(L"inner", {CLxVariant(1, L"a"), CLxVariant(2, L"b"), CLxVariant(3, L"c"),
                                                          CLxVariant(4, L"d")});
    CLxVariant outer = CLxVariant::CreateStruct(L"outer", {rect});
    // Enabled on the outer value alone; the nested list is converted as part of the same call.
    outer.EnableTypeChange(true);
    EXPECT_EQ(outer.SetRunType(CLxVariantRunType("RLxTestFrame")), 0);
    EXPECT_EQ(Kind(outer[0]), "RLxIRect");
    EXPECT_STREQ(outer[0].GetName().GetString(), L"rc");
    // "bottom" is the fourth side, so it holds the 4 that was stored under "d".
    EXPECT_EQ(outer[L"rc"][L"bottom"].GetLx_int32(), 4);
    EXPECT_STREQ(outer.GetName().GetString(), L"outer");
}

TEST(CLxVariantRunTypeChange, CompareStructure)
{
    // A result of 0 means the same structure and -1 a different one. With deep set, two record
    // types of equal member kinds match although their names differ; without it, the runtypes
    // themselves must agree. The values' own names play no part.
    struct Row { CLxVariant a, b; bool deep; int result; };
    const Row rows[] = {
        {Make("RLxDPoint"), Make("RLxDSize"), true, 0},
        {Make("RLxDPoint"), Make("RLxDSize"), false, -1},
        {CLxVariant(1, L"a"), CLxVariant(), true, -1},
        {CLxVariant(CLxListVariant(), L"a"), CLxVariant(CLxListVariant(), L"b"), true, 0},
        {Make("RLxIPoint"), Make("RLxDPoint"), true, -1},
        {Make("RLxIPoint"), Make("RLxIRect"), true, -1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CLxVariant::CompareStructure(row.a, row.b, row.deep), row.result);
}

// Registration after load takes the list mutex before the registry mutex, as
// copying a record does; in the opposite order these two threads deadlock.
TEST(CLxVariantRegistry, RegistrationAfterLoadDoesNotDeadlockWithRecordCopies)
{
    // Counts finished threads. The main thread polls it, because a join on a deadlocked thread
    // would never return.
    std::atomic<int> done{0};
    std::thread registering([&] {
        for (int i = 0; i < 300; ++i) {
            // A new name in each round makes each call add an entry instead of stopping at an
            // existing one. These types stay registered for the rest of the process, so other
            // tests can't assume a fixed next index.
            const std::wstring name = L"RLxLockTest" + std::to_wstring(i);
            CLxVariant::RegisterRunType(CLxVariant::CreateStruct(CLxStringW(name.c_str()), {Make("RLxIRect", L"r")}));
        }
        ++done;
    });
    std::thread copying([&] {
        // This record contains nested records and lists, so each copy goes through the list and
        // registry work that competes with the other thread.
        const CLxVariant source = Make("RLxPictureMetadata");
        for (int i = 0; i < 300; ++i) {
            CLxVariant copy(source);
            (void)copy;
        }
        ++done;
    });
    // Generous on purpose: the loops finish long before this unless they block each other, so the
    // limit only turns a hang into a reported failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done < 2) {
        ADD_FAILURE() << "registration and record copies deadlocked";
        // The threads can't be joined while they are blocked, and destroying a std::thread that is
        // still joinable would terminate the whole process.
        registering.detach();
        copying.detach();
        return;
    }
    registering.join();
    copying.join();
}

namespace {

// What is wrong with the standard entries (the 43 pinned entries in their
// order, records with their members), or "" when nothing is.
std::string StandardEntriesFault()
{
    // Looks up without printing. A missing name returns 0xFFFFFFFF, which differs from each index
    // up to 42, so one comparison covers both a missing and a misplaced entry.
    for (unsigned int i = 0; i < 43; ++i)
        if (CLxVariant::GetRunTypeIndex(CLxVariantRunType(kLoadOrder[i]), false) != i)
            return std::string(kLoadOrder[i]) + " is not at index " + std::to_string(i);
    // Building a large record with nested ones tests the entries' contents, which the index loop
    // above does not look at.
    const CLxVariant metadata = Make("RLxPictureMetadata");
    if (Kind(metadata) != "RLxPictureMetadata" || metadata.GetCount() != 35)
        return "RLxPictureMetadata is not a record of 35 members";
    if (countOfRegisteredRuntypes != 56)
        return "countOfRegisteredRuntypes is " + std::to_string(countOfRegisteredRuntypes);
    return "";
}

// Ends a child process of a death test: 0 when fault is empty, else 1 with
// the fault on standard error for the parent's report.
[[noreturn]] void ExitWith(const std::string& fault)
{
    // An expectation that fails in the child process is not seen by the parent, so the result has
    // to travel through the exit code and standard error.
    if (!fault.empty())
        std::fprintf(stderr, "%s\n", fault.c_str());
    std::exit(fault.empty() ? 0 : 1);
}

} // namespace

// The standard runtypes are put in place by whichever registry operation a
// process runs first; each case runs in a fresh process (a re-executed death
// test child), so that operation really is the first.
TEST(CLxVariantRegistry, FirstRegistryOperationOfAProcessFindsTheStandardEntries)
{
    // The "threadsafe" style runs the test program again for each death test. The "fast" style
    // would fork this process, whose registry may already have been filled by other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The function performs one registry operation and returns "" if the result is right, or else
    // a description for the report.
    struct Row { const char* first; std::function<std::string()> fault; };
    const Row rows[] = {
        {"the next index", [] {
             // The standard entries use indexes 0 to 42, so the next one is 43. Reading this
             // variable must be enough to have them put in place.
             return g_runTypeMapIndex == 43 ? "" : "next index " + std::to_string(g_runTypeMapIndex);
         }},
        {"the registration count", [] { return countOfRegisteredRuntypes == 56 ? "" : std::string("not 56"); }},
        {"an index", [] {
             const unsigned int i = CLxVariant::GetRunTypeIndex(CLxVariantRunType("RLxExperimentRecord"), true);
             return i == 42 ? "" : "index " + std::to_string(i);
         }},
        {"a sample", [] {
             // Asks for the stored sample directly, without building a value from it.
             const CLxVariant& s = CLxVariant::GetRunTypeSample(CLxVariantRunType("RLxIRect"));
             return s.GetCount() == 4 ? "" : std::string("RLxIRect sample is not a record of 4 members");
         }},
        {"a value made from a runtype", [] {
             return Make("RLxExperiment").GetCount() == 28 ? "" : std::string("RLxExperiment is not complete");
         }},
        {"a new registration", [] {
             // The sample is a plain list of one scalar. If the standard entries were not in place
             // before it is stored, it would take index 0 instead of 43 and shift the others.
             CLxVariant::RegisterRunType(CLxVariant::CreateStruct(L"RLxFirstTest", {CLxVariant(0, L"a")}));
             const unsigned int i = CLxVariant::GetRunTypeIndex(CLxVariantRunType("RLxFirstTest"), true);
             if (i != 43 || g_runTypeMapIndex != 44)
                 return "new type at " + std::to_string(i) + ", next " + std::to_string(g_runTypeMapIndex);
             // Spelled as a std::string because the lambda's return statements must all deduce the
             // same type, and the other one returns a std::string.
             return std::string();
         }},
        {"a repeated built-in registration", [] {
             // Returns 0 even as the first call of a process: the built-in kinds are already there
             // when it looks for them.
             return CLxVariant::RegisterKnownTypes() == 0 ? "" : std::string("not 0");
         }},
        {"the record registration", [] {
             return CLxVariant::RegisterRuntypes() == 56 ? "" : std::string("not 56");
         }},
        {"the map", [] {
             // Access to the map itself must also bring in the entries, or code that walks it
             // directly would find it empty.
             return runtypeMap().size() == 43 ? "" : "map of " + std::to_string(runtypeMap().size());
         }},
    };
    // The row's own operation must come first in the child; the full check after it touches the
    // registry as well and would hide a first call that found nothing. The empty pattern accepts
    // any error output, so the exit code decides.
    for (const Row& row : rows) {
        EXPECT_EXIT(
            {
                std::string fault = row.fault();
                if (fault.empty())
                    fault = StandardEntriesFault();
                ExitWith(fault);
            },
            ::testing::ExitedWithCode(0), "")
            << "first operation: " << row.first;
    }
}

// Threads that all start with a registry operation at once each find every
// standard entry in place, and their own registrations follow them.
TEST(CLxVariantRegistry, ConcurrentFirstUseFindsTheCompleteRegistry)
{
    // A fresh process is needed here too, since the race is over the first use and can happen only
    // once per process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            constexpr int kThreads = 8;
            std::atomic<bool> go{false};
            std::vector<std::string> faults(kThreads);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                // The thread number is captured by value because the loop goes on changing it; the
                // shared objects are captured by reference and outlive the threads, which are
                // joined before the block ends.
                threads.emplace_back([&, t] {
                    // Holds the threads back until they have all been created, so that their first
                    // registry operations overlap instead of running one after another.
                    while (!go.load())
                        std::this_thread::yield();
                    // Each thread writes only its own element of a vector that was sized
                    // beforehand, so no lock is needed. The main thread reads the texts after the
                    // joins.
                    std::string& fault = faults[t];
                    // Eight threads share four kinds of first operation, two threads for each.
                    switch (t % 4) {
                    case 0: {
                        // Threads 0 and 4 arrive here, giving RLxThread0 and RLxThread4. They must
                        // end up at 43 and 44 in either order, which the check after the joins
                        // expresses as a sum of 87 and a next index of 45.
                        const std::wstring name = L"RLxThread" + std::to_wstring(t);
                        // The sample is built before the call, so making an RLxIPoint is the first
                        // registry operation of these threads.
                        CLxVariant::RegisterRunType(
                            CLxVariant::CreateStruct(CLxStringW(name.c_str()), {Make("RLxIPoint", L"p")}));
                        break;
                    }
                    case 1:
                        if (Make("RLxPictureMetadata").GetCount() != 35)
                            fault = "RLxPictureMetadata incomplete";
                        break;
                    case 2:
                        // Index 41 is near the end of the standard entries, so a half-filled
                        // registry would most likely miss it.
                        if (CLxVariant::GetRunTypeIndex(CLxVariantRunType("RLxExperimentEvent"), true) != 41)
                            fault = "RLxExperimentEvent not at 41";
                        break;
                    default:
                        // Reads the sample in place while other threads may be adding entries, so
                        // the returned reference has to stay valid during their registrations.
                        if (CLxVariant::GetRunTypeSample(CLxVariantRunType("RLxExperiment")).GetCount() != 28)
                            fault = "RLxExperiment sample incomplete";
                        break;
                    }
                    // An earlier fault is kept because it names the operation that saw an
                    // incomplete registry. Otherwise the thread checks the standard entries while
                    // the others are still running.
                    if (fault.empty())
                        fault = StandardEntriesFault();
                });
            }
            go = true;
            for (std::thread& thread : threads)
                thread.join();
            std::string fault;
            for (const std::string& f : faults)
                fault += f;
            // The two registering threads took the next two indexes, in either order.
            const unsigned int a = CLxVariant::GetRunTypeIndex(CLxVariantRunType("RLxThread0"), true);
            const unsigned int b = CLxVariant::GetRunTypeIndex(CLxVariantRunType("RLxThread4"), true);
            if (a + b != 43 + 44 || (a != 43 && a != 44) || g_runTypeMapIndex != 45 || runtypeMap().size() != 45)
                fault += "registrations after the standard entries took " + std::to_string(a) + " and " +
                         std::to_string(b);
            ExitWith(fault);
        },
        ::testing::ExitedWithCode(0), "");
}
