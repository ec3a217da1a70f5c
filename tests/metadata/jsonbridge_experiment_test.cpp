// The experiment document and the loop-index table: loop types, listing
// rules, parameters, validity flags, home index, and hostile trees.

#include "metadata/JsonBridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "metadata/JsonBridgeTestSupport.h"

namespace JM = Zov::JsonMetadata;
using JsonBridgeTest::kinds;
using json = nlohmann::json;
using Table = std::vector<std::vector<unsigned int>>;

namespace {

// A tree node of the given type with its loop parameters and next levels.
json node(unsigned type, const json& pars, const std::vector<json>& next = {})
{
    // The type is stored as an unsigned number and the parameters are copied as given, so a test
    // can hand in null or a value of the wrong kind and still get an otherwise regular node.
    json n = {{"eType_u32", type}, {"uLoopPars_dic", pars}};
    // A leaf gets neither ppNextLevelEx_dic nor uiNextLevelCount_u32, so tests of single loops
    // also cover nodes where both members are absent.
    if (!next.empty()) {
        json levels = json::object();
        // Members are named by position through the library's own naming functions: next[0]
        // becomes i0000000000_dic and next[1] becomes i0000000001_dic. Key order in the object is
        // therefore the order of next.
        for (std::size_t i = 0; i < next.size(); ++i)
            levels[JM::makeJsonItemName(JM::makeJsonArrayNameFromIndex(static_cast<int>(i)), "dic")] = next[i];
        n["ppNextLevelEx_dic"] = levels;
        // The stored count agrees with the members just written. Tests that need the two to
        // disagree overwrite this member afterwards.
        n["uiNextLevelCount_u32"] = static_cast<unsigned>(next.size());
    }
    return n;
}

// Enough parameters for the loop types that take their length from uiCount_u32. Position loops
// (type 2) and period loops (type 8) get their length from their points or periods instead, and a
// spectral node (type 6) from the count inside pPlanes_dic.
json count(unsigned n)
{
    return {{"uiCount_u32", n}};
}

// An experiment without an attributes section raises "Cannot parse image attributes", so a
// non-empty one goes along with the tree. Its width does not show up in the expected loop
// documents.
json raw(const json& experiment)
{
    return {{"Attributes_dic", {{"uiWidth_u32", 8u}}}, {"Experiment_dic", experiment}};
}

// The loop document is held as kinds() text, where a letter before a number tells how it is
// stored: i for signed, u for unsigned, f for floating point. Comparing the text thus checks
// number kinds as well as values. The table holds one tuple of loop indices per frame.
struct Result
{
    std::string doc;
    Table table;
};

// The table is an output argument of the conversion, so both results of one call are kept
// together. Attributes default to null, which means that no sequence count is given.
Result run(const json& experiment, const json& attributes = json())
{
    Result r;
    r.doc = kinds(JM::experiment(raw(experiment), attributes, r.table));
    return r;
}

// Returns the exception text, or "no error" when the tree is accepted, so a refusal that fails to
// happen shows up as a plain text mismatch. The table is dropped because these tests look at the
// message only.
std::string errorOf(const json& experiment)
{
    Table table;
    try {
        JM::experiment(raw(experiment), json(), table);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Lets a table be written in braces inside EXPECT_EQ. The preprocessor does not group by braces,
// so the commas between rows need the parentheses of a function call around them.
Table tuples(std::initializer_list<std::vector<unsigned int>> rows)
{
    return Table(rows);
}

// Without loops there is still one frame, which needs no index: the table becomes one empty tuple,
// written Table(1). It is filled beforehand to show that old rows are replaced and not added to.
// Raw metadata that is an array instead of an object takes the same path and raises nothing.
TEST(JsonBridgeExperiment, WithoutExperimentNullAndOneEmptyTuple)
{
    Table table = {{1, 2}, {3}};
    EXPECT_TRUE(JM::experiment({{"Attributes_dic", json::object()}}, json(), table).is_null());
    EXPECT_EQ(table, Table(1));
    table = {{7}};
    EXPECT_TRUE(JM::experiment(json::array(), json(), table).is_null());
    EXPECT_EQ(table, Table(1));
}

// A missing attributes section is an error once there is an experiment to convert, although the
// tree itself is a valid time loop. The table must still be empty afterwards, so the failing call
// leaves no partial rows behind.
TEST(JsonBridgeExperiment, ExperimentWithoutAttributesCannotBeParsed)
{
    Table table;
    try {
        JM::experiment({{"Experiment_dic", node(1, count(5))}}, json(), table);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot parse image attributes");
    }
    EXPECT_TRUE(table.empty());
}

// The unsigned count 5 comes out as the signed i5, and the table runs from 0 to 4 with one index
// per tuple because there is one loop. The tuples do not depend on the period.
TEST(JsonBridgeExperiment, TimeLoopGivesOneLoopAndItsTuples)
{
    const Result r = run(node(1, {{"uiCount_u32", 5u}, {"dPeriod_dbl", 100.0}}));
    EXPECT_EQ(r.doc, R"([{"count":i5,"nestingLevel":i0,"parameters":{"periodMs":f100.0},"type":"TimeLoop"}])");
    EXPECT_EQ(r.table, tuples({{0}, {1}, {2}, {3}, {4}}));
}

// Members absent from the input are left out of the parameters and not filled with zeros. The
// three differences are filtered one by one: -1.0 is dropped while 2.0 beside it stays, and a text
// in place of a number is dropped without an error. When none is left, periodDiff itself
// disappears and the parameters are an empty object.
TEST(JsonBridgeExperiment, TimePeriodMembersAndPeriodDiff)
{
    struct Row { const char* what; json pars; const char* parameters; };
    const Row rows[] = {
        {"all members",
         {{"uiCount_u32", 2u}, {"dStart_dbl", 1.5}, {"dPeriod_dbl", 100.0}, {"dDuration_dbl", 200.0},
          {"dMinPeriodDiff_dbl", 99.0}, {"dMaxPeriodDiff_dbl", 101.0}, {"dAvgPeriodDiff_dbl", 100.0}},
         R"({"durationMs":f200.0,"periodDiff":{"avg":f100.0,"max":f101.0,"min":f99.0},"periodMs":f100.0,"startMs":f1.5})"},
        {"a negative difference is left out",
         {{"uiCount_u32", 2u}, {"dMinPeriodDiff_dbl", -1.0}, {"dMaxPeriodDiff_dbl", 2.0}},
         R"({"periodDiff":{"max":f2.0}})"},
        {"no difference accepted gives no periodDiff",
         {{"uiCount_u32", 2u}, {"dMinPeriodDiff_dbl", -1.0}, {"dAvgPeriodDiff_dbl", "x"}},
         R"({})"},
    };
    // Only the parameters differ between rows, so the expected document is put together around
    // them. Object keys come out in alphabetical order, which is why parameters stands between
    // nestingLevel and type.
    for (const Row& r : rows) {
        const Result res = run(node(1, r.pars));
        EXPECT_EQ(res.doc, std::string(R"([{"count":i2,"nestingLevel":i0,"parameters":)") + r.parameters +
                               R"(,"type":"TimeLoop"}])")
            << r.what;
    }
}

// Two positions times three planes give six tuples. The outer position index stays at 0 while the
// plane index runs 0, 1, 2, and only then moves to 1. The points have no Y or Z, which read as
// 0.0. The stack gives neither a home nor an iType_i32, so its homeIndex is the middle of the
// three planes, (3 - 1) / 2 = 1.
TEST(JsonBridgeExperiment, NestedLoopsListTheLastLoopFastest)
{
    const json positions = {{"Points_dic", {{"i0000000000_dic", {{"dPosX_dbl", 1.0}}},
                                            {"i0000000001_dic", {{"dPosX_dbl", 2.0}}}}}};
    const json zstack = {{"uiCount_u32", 3u}, {"dZLow_dbl", 0.0}, {"dZHigh_dbl", 2.0}, {"dZStep_dbl", 1.0}};
    const Result r = run(node(2, positions, {node(4, zstack)}));
    EXPECT_EQ(r.doc,
              R"([{"count":i2,"nestingLevel":i0,"parameters":{"isSettingZ":false,"points":[)"
              R"({"qrnOffset":f0.0,"stagePositionUm":[f1.0,f0.0,f0.0]},)"
              R"({"qrnOffset":f0.0,"stagePositionUm":[f2.0,f0.0,f0.0]}]},"type":"XYPosLoop"},)"
              R"({"count":i3,"nestingLevel":i1,"parameters":{"bottomToTop":true,"homeIndex":i1,"stepUm":f1.0},"type":"ZStackLoop"}])");
    EXPECT_EQ(r.table, tuples({{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
}

// The table has 2 * 2 * 3 = 12 tuples, with the column of each loop at its nesting level. A time
// loop without settings still has an empty parameters object, while the custom and manual time
// loops have no parameters member at all.
TEST(JsonBridgeExperiment, ThreeNestedLoopsGiveTheirProductOfTuples)
{
    const Result r = run(node(1, count(2), {node(7, count(2), {node(9, count(3))})}));
    EXPECT_EQ(r.doc, R"([{"count":i2,"nestingLevel":i0,"parameters":{},"type":"TimeLoop"},)"
                     R"({"count":i2,"nestingLevel":i1,"type":"CustomLoop"},)"
                     R"({"count":i3,"nestingLevel":i2,"type":"ManTimeLoop"}])");
    EXPECT_EQ(r.table, tuples({{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 1, 0}, {0, 1, 1}, {0, 1, 2},
                               {1, 0, 0}, {1, 0, 1}, {1, 0, 2}, {1, 1, 0}, {1, 1, 1}, {1, 1, 2}}));
}

// Rules for which nodes of the tree become loops, checked on the document alone. A node that
// cannot be used hides its whole subtree, so its children do not move up in its place. The
// spectral root is the exception: with a plane count above zero it is not listed itself, and its
// next level starts at nestingLevel 0.
TEST(JsonBridgeExperiment, ListingRules)
{
    struct Row { const char* what; json tree; const char* doc; };
    // Siblings compete for one place per nesting level. With the same type the larger count wins
    // in either order, so 3 and 5 give 5, as do 5 and 3. With different types the first one stays
    // even when it is smaller, as 3 does against 7. In the last row the walk has already reached
    // level 2 below the first child, and the second child at level 1 is not listed.
    const Row rows[] = {
        {"a spectral root gives its place to its next level",
         node(6, {{"pPlanes_dic", count(3)}}, {node(4, count(2))}),
         R"([{"count":i2,"nestingLevel":i0,"parameters":{"bottomToTop":true,"homeIndex":i0,"stepUm":f0.0},"type":"ZStackLoop"}])"},
        {"a spectral root without planes lists nothing",
         node(6, {{"pPlanes_dic", count(0)}}, {node(4, count(2))}), "null"},
        {"a spectral root without a plane list lists nothing",
         node(6, json::object(), {node(4, count(2))}), "null"},
        {"an unknown root lists nothing below it", node(0, count(4), {node(3, count(2))}), "null"},
        {"a type above 10 lists nothing below it", node(11, count(4), {node(3, count(2))}), "null"},
        {"a node without loop parameters lists nothing below it",
         json({{"eType_u32", 3u}, {"ppNextLevelEx_dic", {{"i0000000000_dic", node(5, count(2))}}},
               {"uiNextLevelCount_u32", 1u}}),
         "null"},
        {"null loop parameters list nothing", node(3, json()), "null"},
        {"parameters inside the first unnamed item",
         node(3, {{"i0000000000_dic", count(4)}, {"uiCount_u32", 9u}}),
         R"([{"count":i4,"nestingLevel":i0,"type":"XYDiscrLoop"}])"},
        {"the larger of two loops of one type and level stays",
         node(1, count(2), {node(5, count(3)), node(5, count(5))}),
         R"([{"count":i2,"nestingLevel":i0,"parameters":{},"type":"TimeLoop"},{"count":i5,"nestingLevel":i1,"type":"PolarLoop"}])"},
        {"the first loop stays when it is the larger",
         node(1, count(2), {node(5, count(5)), node(5, count(3))}),
         R"([{"count":i2,"nestingLevel":i0,"parameters":{},"type":"TimeLoop"},{"count":i5,"nestingLevel":i1,"type":"PolarLoop"}])"},
        {"of two types at one level only the first is listed",
         node(1, count(2), {node(5, count(3)), node(10, count(7))}),
         R"([{"count":i2,"nestingLevel":i0,"parameters":{},"type":"TimeLoop"},{"count":i3,"nestingLevel":i1,"type":"PolarLoop"}])"},
        {"a node with count 0 is skipped with its subtree",
         node(1, count(2), {node(3, count(0), {node(7, count(4))})}),
         R"([{"count":i2,"nestingLevel":i0,"parameters":{},"type":"TimeLoop"}])"},
        {"a loop below a deeper sibling is not listed",
         node(1, count(2), {node(3, count(2), {node(7, count(4))}), node(5, count(3))}),
         R"([{"count":i2,"nestingLevel":i0,"parameters":{},"type":"TimeLoop"},{"count":i2,"nestingLevel":i1,"type":"XYDiscrLoop"},{"count":i4,"nestingLevel":i2,"type":"CustomLoop"}])"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(run(r.tree).doc, r.doc) << r.what;
}

// The two children are polar loops of 3 and 5 frames, and the larger of one type and level is
// kept. The listed count thus tells how far the walk went: 3 means the first member alone, 5 means
// both.
TEST(JsonBridgeExperiment, NextLevelCountSelectsPositionMembers)
{
    json tree = node(1, count(2), {node(5, count(3)), node(5, count(5))});
    struct Row { const char* what; json nextCount; const char* secondLoop; };
    // A positive count sets how many position names are looked up, and names that do not exist add
    // nothing, so a count of 2147483647 gives the same result as 2. Zero and negative counts do
    // not mean no children: they drop the limit and the members present are walked.
    const Row rows[] = {
        {"count 1 walks only the first member", 1u, R"({"count":i3,"nestingLevel":i1,"type":"PolarLoop"})"},
        {"count 2 walks both", 2u, R"({"count":i5,"nestingLevel":i1,"type":"PolarLoop"})"},
        {"a count of 2^31 - 1 walks the members present", 2147483647u,
         R"({"count":i5,"nestingLevel":i1,"type":"PolarLoop"})"},
        {"a stored 0xFFFFFFFF reads as -1 and walks every member", 4294967295u,
         R"({"count":i5,"nestingLevel":i1,"type":"PolarLoop"})"},
        {"count 0 walks every member", 0u, R"({"count":i5,"nestingLevel":i1,"type":"PolarLoop"})"},
    };
    for (const Row& r : rows) {
        // Replaces the count of 2 that node() stored, leaving the same two members in place for
        // each row.
        tree["uiNextLevelCount_u32"] = r.nextCount;
        EXPECT_EQ(run(tree).doc,
                  std::string(R"([{"count":i2,"nestingLevel":i0,"parameters":{},"type":"TimeLoop"},)") +
                      r.secondLoop + "]")
            << r.what;
    }
}

// With a positive count the children are looked up by their exact position names. Count 2 asks for
// positions 0 and 1: position 0 is missing and passed over, position 1 gives the loop of 3, and
// the other keys are not asked for.
TEST(JsonBridgeExperiment, NextLevelCountIgnoresMembersThatAreNoPositionNames)
{
    json tree = node(1, count(2));
    tree["ppNextLevelEx_dic"] = {{"i00000000001_dic", node(5, count(9))},  // eleven digits
                                 {"i0000000001_dic", node(5, count(3))},
                                 {"i000000000x_dic", node(5, count(8))},
                                 {"i0000000002_dic", node(5, count(7))}}; // beyond the count
    tree["uiNextLevelCount_u32"] = 2u;
    EXPECT_EQ(run(tree).doc, R"([{"count":i2,"nestingLevel":i0,"parameters":{},"type":"TimeLoop"},)"
                             R"({"count":i3,"nestingLevel":i1,"type":"PolarLoop"}])");
    // Without a limit the names no longer matter. The key with eleven digits sorts first, since
    // its tenth digit is 0, and its count of 9 is also the largest of the four polar loops, so it
    // is the one listed.
    tree["uiNextLevelCount_u32"] = 0u; // every member, in key order
    EXPECT_EQ(run(tree).doc, R"([{"count":i2,"nestingLevel":i0,"parameters":{},"type":"TimeLoop"},)"
                             R"({"count":i9,"nestingLevel":i1,"type":"PolarLoop"}])");
}

// Positions come in two forms: parallel lists per coordinate, or one object per point under
// Points_dic. Both lead to the same output. A missing coordinate reads as 0.0, a negative offset
// removes qrnOffset, a missing offset gives 0.0, and an empty name is left out.
TEST(JsonBridgeExperiment, StagePositions)
{
    struct Row { const char* what; json node; const char* parameters; int count; };
    // The reference is added to X and Y but not to Z: point 0 becomes 1 + 10 = 11 and 3 + 20 = 23,
    // with Z left at 5. Point 1 has no Y entry and gets a plain 0.0 without the reference, so the
    // shorter Y list neither drops the point nor shifts it.
    const json oldForm = {{"bRelativeXY_bol", true}, {"dReferenceX_dbl", 10.0}, {"dReferenceY_dbl", 20.0},
                          {"bUseZ_bol", true},
                          {"dPosX_dic", {{"i0000000000_dbl", 1.0}, {"i0000000001_dbl", 2.0}}},
                          {"dPosY_dic", {{"i0000000000_dbl", 3.0}}},
                          {"dPosZ_dic", {{"i0000000000_dbl", 5.0}, {"i0000000001_dbl", 6.0}}},
                          {"dQRNOffset_dic", {{"i0000000000_dbl", -1.0}, {"i0000000001_dbl", 4.0}}},
                          {"pPosName_dic", {{"i0000000000_str", "A"}, {"i0000000001_str", ""}}}};
    // Same lists with Z switched off: Z becomes 0.0 in both points although dPosZ_dic is still
    // there.
    json oldNoZ = oldForm;
    oldNoZ["bUseZ_bol"] = false;
    const json newForm = {{"bUseZ_bol", true},
                          {"Points_dic", {{"i0000000000_dic", {{"dPosX_dbl", 1.0}, {"dPosY_dbl", 2.0}, {"dPosZ_dbl", 3.0}}},
                                          {"i0000000001_dic", {{"dPosX_dbl", 4.0}, {"dQRNOffset_dbl", -1.0},
                                                               {"pPosName_str", "B"}}},
                                          {"i0000000002_dic", {{"dQRNOffset_dbl", 2.5}, {"pPosName_str", ""}}}}}};
    // Two flags for three points. Point 1 is switched off and point 2 lies beyond the last flag,
    // which also counts as invalid, so only point 0 is left.
    json barValid = node(2, newForm);
    barValid["pItemValid_bar"] = "AQA="; // bytes 1, 0
    // Boolean flags follow the same rule: points 0 and 1 are on, and point 2 has no flag and is
    // dropped.
    json dicValid = node(2, newForm);
    dicValid["pItemValid_dic"] = {{"i0000000000_bol", true}, {"i0000000001_bol", true}};
    json nullBar = node(2, newForm);
    nullBar["pItemValid_bar"] = nullptr; // an empty byte array of the XML form: no flags
    // A null byte array must not hide the boolean flags next to it. Were it taken as an empty flag
    // list, all three points would be lost.
    json nullBarWithDic = dicValid;
    nullBarWithDic["pItemValid_bar"] = nullptr;
    json noneValid = node(2, newForm);
    noneValid["pItemValid_bar"] = "AAAA";
    json flagsOfParameters = node(2, newForm); // flags are the node's, not the parameters'
    flagsOfParameters["uLoopPars_dic"]["pItemValid_bar"] = "AAAA";

    const char* allThree =
        R"({"isSettingZ":true,"points":[{"qrnOffset":f0.0,"stagePositionUm":[f1.0,f2.0,f3.0]},)"
        R"({"name":"B","stagePositionUm":[f4.0,f0.0,f0.0]},{"qrnOffset":f2.5,"stagePositionUm":[f0.0,f0.0,f0.0]}]})";
    // The last field is the number of points that survive the flags, which must also be the loop's
    // count. Without any flags all points are kept, unlike the periods of a type 8 loop, which
    // need a flag to be kept.
    const Row rows[] = {
        {"old form: relative, lists of unequal length",
         node(2, oldForm),
         R"({"isSettingZ":true,"points":[{"name":"A","stagePositionUm":[f11.0,f23.0,f5.0]},)"
         R"({"qrnOffset":f4.0,"stagePositionUm":[f12.0,f0.0,f6.0]}]})",
         2},
        {"old form without Z",
         node(2, oldNoZ),
         R"({"isSettingZ":false,"points":[{"name":"A","stagePositionUm":[f11.0,f23.0,f0.0]},)"
         R"({"qrnOffset":f4.0,"stagePositionUm":[f12.0,f0.0,f0.0]}]})",
         2},
        {"new form: missing offset 0.0, negative offset none", node(2, newForm), allThree, 3},
        {"byte flags 1, 0 keep point 0", barValid,
         R"({"isSettingZ":true,"points":[{"qrnOffset":f0.0,"stagePositionUm":[f1.0,f2.0,f3.0]}]})", 1},
        {"boolean flags true, true keep points 0 and 1", dicValid,
         R"({"isSettingZ":true,"points":[{"qrnOffset":f0.0,"stagePositionUm":[f1.0,f2.0,f3.0]},)"
         R"({"name":"B","stagePositionUm":[f4.0,f0.0,f0.0]}]})",
         2},
        {"a null byte array counts as absent", nullBar, allThree, 3},
        {"a null byte array leaves the boolean flags", nullBarWithDic,
         R"({"isSettingZ":true,"points":[{"qrnOffset":f0.0,"stagePositionUm":[f1.0,f2.0,f3.0]},)"
         R"({"name":"B","stagePositionUm":[f4.0,f0.0,f0.0]}]})",
         2},
        {"flags of the parameters are not read", flagsOfParameters, allThree, 3},
    };
    for (const Row& r : rows)
        EXPECT_EQ(run(r.node).doc, std::string(R"([{"count":i)") + std::to_string(r.count) +
                                       R"(,"nestingLevel":i0,"parameters":)" + r.parameters +
                                       R"(,"type":"XYPosLoop"}])")
            << r.what;

    // A position loop left with no points is not listed as a loop of zero frames. It vanishes from
    // the document, whether the flags removed its points or there were none to begin with.
    EXPECT_EQ(run(noneValid).doc, "null") << "no valid point: skipped";
    EXPECT_EQ(run(node(2, {{"bUseZ_bol", true}})).doc, "null") << "no point: skipped";
}

// The home index is the number of steps between the home position and the end where counting
// starts. With home 3 in a range of 0 to 10 and step 1, kind 2 counts from the low end and kind 6
// from the high end, giving 10 - 3 = 7. The inverted flag swaps the ends, so kind 2 then gives 7
// and kind 7 gives 3.
TEST(JsonBridgeExperiment, ZStackHomeIndex)
{
    struct Row { const char* what; int n; double low, high, step, home; bool inverted; int kind; int homeIndex; double stepUm; };
    // The two close rows bracket the change to the next plane: 5.04 stays at 5 and 5.06 goes to 6.
    // A step of 0 is derived from the ends, (10 - 0) / (11 - 1) = 1, which one plane cannot do, so
    // its step stays 0.0. A home of 50 is held at the last plane, 10. The middle is (n - 1) / 2
    // rounded down, so 11 planes give 5 and 10 give 4; it also answers for values that allow no
    // finite division.
    const Row rows[] = {
        {"from low", 11, 0, 10, 1, 5, false, 2, 5, 1.0},
        {"from low, just below half a step", 11, 0, 10, 1, 5.04, false, 2, 5, 1.0},
        {"from low, just above", 11, 0, 10, 1, 5.06, false, 3, 6, 1.0},
        {"from high", 11, 0, 10, 1, 3, false, 6, 7, 1.0},
        {"from high, inverted", 11, 0, 10, 1, 3, true, 7, 3, 1.0},
        {"from low, inverted", 11, 0, 10, 1, 3, true, 2, 7, 1.0},
        {"other kind: the middle", 11, 0, 10, 1, 3, false, 0, 5, 1.0},
        {"negative kind: the middle", 10, 0, 10, 1, 3, false, -4, 4, 1.0},
        {"step 0 derived from the ends", 11, 0, 10, 0, 5.06, false, 2, 6, 1.0},
        {"one plane, step 0", 1, 0, 10, 0, 4, false, 2, 0, 0.0},
        {"at most the last plane", 11, 0, 10, 1, 50, false, 2, 10, 1.0},
        {"equal ends without a step: the middle", 5, 3, 3, 0, 4, false, 2, 2, 0.0},
        {"one plane at equal ends", 1, 3, 3, 0, 3, false, 6, 0, 0.0},
        {"a step too tiny to divide by: the middle", 11, 0, 10, 1e-320, 5, false, 2, 5, 1e-320},
        {"a home that is not a number: the middle", 11, 0, 10, 1, std::nan(""), false, 2, 5, 1.0},
        {"an infinite home: the middle", 11, 0, 10, 0, HUGE_VAL, false, 6, 5, 1.0},
        {"an infinite low end: the middle", 11, -HUGE_VAL, 10, 0, 5, false, 2, 5, HUGE_VAL},
    };
    for (const Row& r : rows) {
        const json pars = {{"uiCount_u32", static_cast<unsigned>(r.n)}, {"dZLow_dbl", r.low}, {"dZHigh_dbl", r.high},
                           {"dZStep_dbl", r.step}, {"dZHome_dbl", r.home}, {"bZInverted_bol", r.inverted},
                           {"iType_i32", r.kind}};
        Table table;
        // The document is kept as JSON and not as text here, because stepUm can be infinite, a
        // value that JSON text cannot express, and is compared as a double.
        const json doc = JM::experiment(raw(node(4, pars)), json(), table);
        // Stops the test on a null document, since indexing it with doc[0] on the next line would
        // raise.
        ASSERT_TRUE(doc.is_array()) << r.what;
        const json& p = doc[0]["parameters"];
        EXPECT_EQ(kinds(p["homeIndex"]), "i" + std::to_string(r.homeIndex)) << r.what;
        EXPECT_EQ(p["stepUm"].get<double>(), r.stepUm) << r.what;
        // Direction depends on iType_i32 alone: kinds up to 3, including 0 and negative ones, run
        // bottom to top. The inverted flag changes the home index but not this member.
        EXPECT_EQ(p["bottomToTop"].get<bool>(), r.kind <= 3) << r.what;
        // The number of tuples is the plane count even when the home or step is unusable.
        EXPECT_EQ(table.size(), static_cast<std::size_t>(r.n)) << r.what;
    }
}

// An empty device name is left out of the parameters and not written as an empty text. The second
// stack also has kind 6, above 3, so it runs from top to bottom.
TEST(JsonBridgeExperiment, ZStackDeviceNameWhenNotEmpty)
{
    EXPECT_EQ(run(node(4, {{"uiCount_u32", 1u}, {"wsZDevice_str", "Ti ZDrive"}})).doc,
              R"([{"count":i1,"nestingLevel":i0,"parameters":{"bottomToTop":true,"deviceName":"Ti ZDrive","homeIndex":i0,"stepUm":f0.0},"type":"ZStackLoop"}])");
    EXPECT_EQ(run(node(4, {{"uiCount_u32", 1u}, {"wsZDevice_str", ""}, {"iType_i32", 6}})).doc,
              R"([{"count":i1,"nestingLevel":i0,"parameters":{"bottomToTop":false,"homeIndex":i0,"stepUm":f0.0},"type":"ZStackLoop"}])");
}

// The length of this loop is the sum over its valid periods: 4 + 6 = 10 with both flags on, 6 with
// only the second. A period needs a flag that is on, so without a validity member nothing is left
// and the loop is not listed. The table then holds one empty tuple, hence the 1 in those rows.
TEST(JsonBridgeExperiment, NonEquidistantPeriods)
{
    const json periods = {{"i0000000000_dic", {{"uiCount_u32", 4u}, {"dPeriod_dbl", 10.0}}},
                          {"i0000000001_dic", {{"uiCount_u32", 6u}, {"dPeriod_dbl", 20.0}}}};
    struct Row { const char* what; json pars; const char* doc; std::size_t tuples; };
    const char* both =
        R"([{"count":i10,"nestingLevel":i0,"parameters":{"periods":[{"count":i4,"periodMs":f10.0},)"
        R"({"count":i6,"periodMs":f20.0}]},"type":"NETimeLoop"}])";
    const char* second =
        R"([{"count":i6,"nestingLevel":i0,"parameters":{"periods":[{"count":i6,"periodMs":f20.0}]},"type":"NETimeLoop"}])";
    const Row rows[] = {
        {"byte flags 1, 1", {{"pPeriod_dic", periods}, {"pPeriodValid_bar", "AQE="}}, both, 10},
        {"boolean flags", {{"pPeriod_dic", periods},
                           {"pPeriodValid_dic", {{"i0000000000_bol", false}, {"i0000000001_bol", true}}}},
         second, 6},
        {"a period beyond the last flag is skipped", {{"pPeriod_dic", periods}, {"pPeriodValid_bar", "AA=="}},
         "null", 1},
        {"no validity member: skipped", {{"pPeriod_dic", periods}}, "null", 1},
        {"a null byte array counts as absent",
         {{"pPeriod_dic", periods}, {"pPeriodValid_bar", nullptr}}, "null", 1},
        {"a null byte array leaves the boolean flags",
         {{"pPeriod_dic", periods}, {"pPeriodValid_bar", nullptr},
          {"pPeriodValid_dic", {{"i0000000000_bol", false}, {"i0000000001_bol", true}}}},
         second, 6},
    };
    for (const Row& r : rows) {
        const Result res = run(node(8, r.pars));
        EXPECT_EQ(res.doc, r.doc) << r.what;
        EXPECT_EQ(res.table.size(), r.tuples) << r.what;
    }
}

// Covers the types that read uiCount_u32 directly, then the plane count of a spectral root, where
// a negative value also hides the level below. The table falls back to one empty tuple, as for a
// file without loops.
TEST(JsonBridgeExperiment, CountThatReadsNegativeIsNoLoop)
{
    // 0xFFFFFFFF read as a signed count is -1: no frames, nothing listed and
    // no table of four billion tuples.
    for (unsigned type : {1u, 3u, 4u, 5u, 7u, 9u, 10u}) {
        const Result r = run(node(type, count(4294967295u)));
        EXPECT_EQ(r.doc, "null") << type;
        EXPECT_EQ(r.table, Table(1)) << type;
    }
    EXPECT_EQ(run(node(6, {{"pPlanes_dic", count(4294967295u)}}, {node(7, count(2))})).doc, "null");
    // INT_MIN planes: the home index is computed without overflow first.
    EXPECT_EQ(run(node(4, {{"uiCount_u32", 2147483648u}, {"iType_i32", 2}, {"dZHigh_dbl", 1.0},
                           {"dZHome_dbl", 1e308}})).doc,
              "null");
}

// At most 2^24 = 16777216 tuples are allowed. 4096 * 4097 = 16781312 passes that although neither
// loop does alone, so the limit applies to the product. Three counts of 2^31 - 1 multiply to
// nearly 2^93, which would wrap even 64 bits.
TEST(JsonBridgeExperiment, TooManyTuplesAreRefused)
{
    struct Row { const char* what; json tree; };
    // The period sums are chosen to look harmless once cut to 32 bits. Two counts of 2147483647
    // make 4294967294, which reads as -2; adding 7 wraps to 5, a small valid count; adding 2 wraps
    // to 0, a loop to be skipped. Each has to be refused, so the sum must be kept in a wider type.
    const Row rows[] = {
        {"one loop above the cap", node(7, count((1u << 24) + 1))},
        {"a product above the cap", node(7, count(4096), {node(9, count(4097))})},
        {"a product of the largest counts",
         node(7, count(2147483647u), {node(9, count(2147483647u), {node(3, count(2147483647u))})})},
        {"periods whose sum overflows a signed 32-bit count",
         node(8, {{"pPeriod_dic", {{"i0000000000_dic", count(2147483647u)}, {"i0000000001_dic", count(2147483647u)}}},
                  {"pPeriodValid_bar", "AQE="}})},
        {"periods whose sum passes 32 bits",
         node(8, {{"pPeriod_dic", {{"i0000000000_dic", count(2147483647u)}, {"i0000000001_dic", count(2147483647u)},
                                   {"i0000000002_dic", count(7)}}},
                  {"pPeriodValid_bar", "AQEB"}})},
        {"periods whose sum is 2^32",
         node(8, {{"pPeriod_dic", {{"i0000000000_dic", count(2147483647u)}, {"i0000000001_dic", count(2147483647u)},
                                   {"i0000000002_dic", count(2)}}},
                  {"pPeriodValid_bar", "AQEB"}})},
    };
    for (const Row& r : rows)
        EXPECT_EQ(errorOf(r.tree), "Experiment loops give too many frames") << r.what;
}

// The sequence count must not change the result: far too large, too small, out of integer range or
// missing, it leaves the three tuples the loop gives. Reserving 2^30 tuples as asked would take
// many gigabytes, so the value cannot be followed blindly.
TEST(JsonBridgeExperiment, SequenceCountOnlyReservesRoom)
{
    for (const json& attributes : {json{{"sequenceCount", 1u << 30}}, json{{"sequenceCount", 1}},
                                   json{{"sequenceCount", 1e300}}, json::object(), json()}) {
        const Result r = run(node(7, count(3)), attributes);
        EXPECT_EQ(r.table, tuples({{0}, {1}, {2}})) << attributes.dump();
    }
    Table table;
    // A count of the wrong kind is not ignored like a missing one: the JSON library's type error
    // reaches the caller.
    EXPECT_THROW(JM::experiment(raw(node(7, count(3))), {{"sequenceCount", "many"}}, table), json::type_error);
}

// A chain of `length` nested custom loops of one frame each, built in place.
json chain(int length)
{
    json tree = node(7, count(1));
    json* inner = &tree;
    // Starts at 1 because tree is already the first node, so length counts the nodes and not the
    // links between them.
    for (int i = 1; i < length; ++i) {
        (*inner)["ppNextLevelEx_dic"] = {{"i0000000000_dic", node(7, count(1))}};
        (*inner)["uiNextLevelCount_u32"] = 1u;
        // Moves on only after the count of the current node is set. The pointer stays valid
        // because later writes go into this child and leave the objects above it unchanged.
        inner = &(*inner)["ppNextLevelEx_dic"]["i0000000000_dic"];
    }
    return tree;
}

// 256 levels are accepted and 257 are refused with an exception, which keeps a deep tree from
// exhausting the stack. With one frame per loop the product stays 1, so the accepted chain gives a
// single tuple of 256 zeros and the tuple limit does not interfere.
TEST(JsonBridgeExperiment, DeepTreeIsABadFile)
{
    EXPECT_EQ(errorOf(chain(257)), "Experiment levels are nested too deeply");
    EXPECT_EQ(errorOf(chain(1000)), "Experiment levels are nested too deeply");

    Table table;
    const json doc = JM::experiment(raw(chain(256)), json(), table);
    EXPECT_EQ(doc.size(), 256u);
    EXPECT_EQ(table, Table(1, std::vector<unsigned int>(256, 0)));
}

// Values of the wrong kind in these places are not skipped or converted: the JSON library raises
// and its message passes through unchanged. This differs from the period differences of a time
// loop, where a text is dropped silently. Full messages are compared, so a library release that
// rewords them breaks these rows.
TEST(JsonBridgeExperiment, WrongKindsRaiseTheLibraryErrors)
{
    struct Row { const char* what; json tree; const char* message; };
    // The flag is the number 1, which is not taken as true: boolean flags must be real booleans,
    // while byte flags are numbers by nature.
    json badFlag = node(2, {{"Points_dic", {{"i0000000000_dic", {{"dPosX_dbl", 1.0}}}}}});
    badFlag["pItemValid_dic"] = {{"i0000000000_bol", 1}};
    const Row rows[] = {
        {"a node that is no object", json::array({1}), "[json.exception.type_error.306] cannot use value() with array"},
        {"a validity flag that is no boolean", badFlag,
         "[json.exception.type_error.302] type must be boolean, but is number"},
        {"a position that is no number", node(2, {{"dPosX_dic", {{"i0000000000_dbl", "1"}}}}),
         "[json.exception.type_error.302] type must be number, but is string"},
        {"a name that is no string",
         node(2, {{"Points_dic", {{"i0000000000_dic", {{"pPosName_str", 5}}}}}}),
         "[json.exception.type_error.302] type must be string, but is number"},
        {"a byte array that is no text",
         node(8, {{"pPeriod_dic", {{"i0000000000_dic", count(1)}}}, {"pPeriodValid_bar", 1}}),
         "[json.exception.type_error.302] type must be string, but is number"},
        {"a point that is no object", node(2, {{"Points_dic", {{"i0000000000_dic", 3}}}}),
         "[json.exception.type_error.306] cannot use value() with number"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(errorOf(r.tree), r.message) << r.what;
}

} // namespace
