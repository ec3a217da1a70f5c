/*
 * Pins the JSON documents built from raw picture metadata, as a chain: globalMetadata makes the
 * document for the whole picture, metadata derives the channel document from the raw input and
 * that result, and frameMetadata combines both with the experiment loops, a frame time and a tuple
 * of loop indexes. Tests on a later stage therefore first run the earlier ones on the same kind of
 * raw input, built by rawWith. Expected values are mostly compared as dumped text; nlohmann::json
 * sorts object keys by default, so the expected strings list members alphabetically. Number kinds
 * matter as well, because an integer and a floating-point value print differently.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "metadata/JsonBridge.h"
#include "metadata/JsonMetadataDocuments.h"
#include "metadata/JsonBridgeTestSupport.h"

using nlohmann::json;
namespace JM = Zov::JsonMetadata;

namespace {

// An 8 x 4 image with one 16-bit component. It has no uiSequenceCount_u32, so the contents section
// stays null until a test adds that member.
const json kAttributes = {{"uiWidth_u32", 8u}, {"uiHeight_u32", 4u}, {"uiComp_u32", 1u},
                          {"uiBpcSignificant_u32", 16u}, {"uiBpcInMemory_u32", 16u}};

// A null argument leaves Metadata_dic out, while an empty object puts it in. The difference
// matters: without the section the channel document gets a fallback channel, with an empty section
// it gets no channels at all.
json rawWith(const json& metadata)
{
    json raw = {{"Attributes_dic", kAttributes}};
    if (!metadata.is_null())
        raw["Metadata_dic"] = metadata;
    return raw;
}

// The home index is fixed at 5, so a Z index of 5 means no offset whatever the step. Callers wrap
// the result in json::array, because an experiment is a list of loops and the place in that list
// is what the loops section records.
json zStack(double step, unsigned count)
{
    return {{"type", "ZStackLoop"}, {"count", count}, {"nestingLevel", 0},
            {"parameters", {{"stepUm", step}, {"homeIndex", 5}}}};
}

} // namespace

// Without Metadata_dic the Z stack adds just its place in the loops section: the third voxel count
// stays 1 and the third axis uncalibrated, although the loop has 21 planes and a step of 0.5. The
// last argument comes out unchanged as the absolute day number.
TEST(GlobalMetadata, WithoutPictureMetadataUsesFixedValues)
{
    const json g = JM::globalMetadata(rawWith(nullptr), json::array({zStack(0.5, 21)}), nullptr, 2460000.5);
    EXPECT_EQ(g.dump(),
              R"({"contents":null,"loops":{"ZStackLoop":0},"microscope":null,)"
              R"("position":{"stagePositionUm":[0.0,0.0,0.0]},)"
              R"("time":{"absoluteJulianDayNumber":2460000.5,"relativeTimeMs":0.0},)"
              R"("volume":{"axesCalibrated":[false,false,false],"axesCalibration":[1.0,1.0,1.0],)"
              R"("axesInterpretation":["distance","distance","distance"],"bitsPerComponentInMemory":16,)"
              R"("bitsPerComponentSignificant":16,"componentDataType":"unsigned","voxelCount":[8,4,1]}})");
    // Missing attributes raise an error even when the other arguments are null; there is no
    // partial document.
    EXPECT_THROW(JM::globalMetadata(json::object(), nullptr, nullptr, 0), std::runtime_error);
}

TEST(GlobalMetadata, RulesOverPictureMetadata)
{
    struct Case
    {
        // Doubles as a switch: the loop below compares it with "z stack" to choose a different
        // check, so renaming that row changes how it is tested.
        const char* what;
        json metadata;
        json experiment;
        json textInfo;
        // Must lead to a value the document holds, because the lookup runs on a const object,
        // which cannot create a missing member. Rows that expect something to be absent therefore
        // compare the enclosing section instead, such as /microscope with null or the whole of
        // /time.
        const char* pointer;
        json expected;
    };
    // Text info without an optics member, so that rows using it get no magnification from text.
    const json noOptics = json::object();
    // The number must touch the x, in either case: "60 X" gives nothing. In "1.5.3x" the run 1.5
    // is followed by a dot, so it fails and the later run 5.3 is taken. A stored magnification of
    // 40.0 beats the text's 60x. Values of 0 count as missing for refractive index 1 and the
    // absolute day, a calibration of -2.0 becomes 1.0, and a pinhole radius of 25.0 is written as
    // a diameter of 50.0. A Z step of 0 leaves the third axis uncalibrated.
    const Case cases[] = {
        {"60X after words", json::object(), nullptr, {{"optics", "Plan Apo 60X Oil"}}, "/microscope/objectiveMagnification", 60.0},
        {"10.5x", json::object(), nullptr, {{"optics", "obj 10.5x/0.3"}}, "/microscope/objectiveMagnification", 10.5},
        {"digits without x", json::object(), nullptr, {{"optics", "NA 1.4 60 X"}}, "/microscope", nullptr},
        {"fraction fails, run before x", json::object(), nullptr, {{"optics", "1.5.3x"}}, "/microscope/objectiveMagnification", 5.3},
        {"stored magnification wins", {{"dObjectiveMag_dbl", 40.0}}, nullptr, {{"optics", "60x"}}, "/microscope/objectiveMagnification", 40.0},
        {"refractive index 1 missing", {{"dRefractIndex1_dbl", 0.0}, {"dRefractIndex2_dbl", 1.5}}, nullptr, noOptics, "/microscope", nullptr},
        {"refractive index 2 overwrites", {{"dRefractIndex1_dbl", 1.33}, {"dRefractIndex2_dbl", 1.5}}, nullptr, noOptics, "/microscope/immersionRefractiveIndex", 1.5},
        {"pinhole diameter", {{"dPinholeRadius_dbl", 25.0}}, nullptr, noOptics, "/microscope/pinholeDiameterUm", 50.0},
        {"time source 1", {{"eTimeSource_i32", 1}}, nullptr, noOptics, "/time/timerSourceHardware", "NIDAQ"},
        {"time source 0", {{"eTimeSource_i32", 0}}, nullptr, noOptics, "/time", {{"absoluteJulianDayNumber", 7.0}}},
        {"absolute day 0 falls back", {{"dTimeAbsolute_dbl", 0.0}}, nullptr, noOptics, "/time/absoluteJulianDayNumber", 7.0},
        {"x axis time", {{"ePictureXAxis_i32", 2}}, nullptr, noOptics, "/volume/axesInterpretation", {"time", "distance", "distance"}},
        {"bad calibration", {{"dCalibration_dbl", -2.0}, {"bCalibrated_bol", true}}, nullptr, noOptics, "/volume/axesCalibration", {1.0, 1.0, 1.0}},
        {"z stack", {{"bCalibrated_bol", true}}, json::array({zStack(-0.5, 21)}), noOptics, "/volume", nullptr},
        {"z step 0", {{"bCalibrated_bol", true}}, json::array({zStack(0.0, 21)}), noOptics, "/volume/axesCalibrated", {true, true, false}},
        {"loops without z", {{"bCalibrated_bol", true}}, json::array({{{"type", "TimeLoop"}, {"count", 2}}}), noOptics, "/volume/axesCalibrated", {true, true, false}},
        {"no z loop keeps third axis", {{"bCalibrated_bol", true}}, nullptr, noOptics, "/volume/axesCalibrated", {true, true, false}},
    };
    for (const auto& c : cases) {
        // The day number 7.0 appears in no row's metadata, so finding it in the result proves that
        // the fallback argument was used.
        const json g = JM::globalMetadata(rawWith(c.metadata), c.experiment, c.textInfo, 7.0);
        // This row checks three members instead of one pointer, so its expected value of null is
        // never compared. The step of -0.5 becomes a calibration of 0.5, its absolute value, and
        // the loop count of 21 becomes the third voxel count. The first two axes stay at 1.0
        // because no calibration is given.
        if (std::string(c.what) == "z stack") {
            EXPECT_EQ(g["volume"]["axesCalibration"].dump(), "[1.0,1.0,0.5]");
            EXPECT_EQ(g["volume"]["axesCalibrated"].dump(), "[true,true,true]");
            EXPECT_EQ(g["volume"]["voxelCount"].dump(), "[8,4,21]");
            continue;
        }
        EXPECT_EQ(g[json::json_pointer(c.pointer)], c.expected) << c.what << ": " << g.dump();
    }
}

// Every section from picture metadata, with the number kinds: copied values
// keep theirs, produced ones are floating-point except the default voxel
// counts, the loop positions and the Z-stack count.
TEST(GlobalMetadata, FullDocumentWithNumberKinds)
{
    // Zeros and gaps are placed on purpose. The stored objective magnification of 0.0 yields to
    // the 20x of the text, and the projective one of 0.0 writes no member. The absent Y position
    // and the two absent matrix terms come out as 0.0, and the pinhole radius of 12.5 becomes
    // 25.0.
    json raw = rawWith({{"dCalibration_dbl", 0.25}, {"bCalibrated_bol", true}, {"ePictureYAxis_i32", 2},
                        {"dStgLgCT11_dbl", 1.0}, {"dStgLgCT22_dbl", -1.0}, {"wsObjectiveName_str", "Plan Apo"},
                        {"dObjectiveMag_dbl", 0.0}, {"dObjectiveNA_dbl", 0.75}, {"dZoom_dbl", 2.0},
                        {"dProjectiveMag_dbl", 0.0}, {"dRefractIndex1_dbl", 1.33}, {"dPinholeRadius_dbl", 12.5},
                        {"dTimeMSec_dbl", 1500.0}, {"eTimeSource_i32", 1}, {"dTimeAbsolute_dbl", 2459000.25},
                        {"dXPos_dbl", 10.0}, {"dZPos_dbl", -3.5}});
    // Replaces the shared attributes. The height is missing, so the second voxel count is the
    // default 1; the in-memory depth comes from the signed member and keeps its signed kind; 32
    // significant bits make the component type float.
    raw["Attributes_dic"] = {{"uiWidth_u32", 8u}, {"uiComp_u32", 1u}, {"uiBpcSignificant_u32", 32u},
                             {"uiBpcInMemory_i32", 16}, {"uiSequenceCount_u32", 6u}};
    // The time loop stands first, which puts the Z stack at position 1. Its step of 0.5 becomes
    // the third calibration and its count of 2 the third voxel count.
    const json experiment = json::array({{{"type", "TimeLoop"}, {"count", 3}}, zStack(0.5, 2)});
    const json g = JM::globalMetadata(raw, experiment, {{"optics", "Plan Apo 20x"}}, 7.0);
    // The helper puts a letter before each number: u for unsigned, i for signed, f for
    // floating-point. A plain dump would print u8 and i8 alike and miss a change of kind.
    EXPECT_EQ(JsonBridgeTest::kinds(g),
              R"({"contents":{"frameCount":u6},"loops":{"TimeLoop":i0,"ZStackLoop":i1},)"
              R"("microscope":{"immersionRefractiveIndex":f1.33,"objectiveMagnification":f20.0,"objectiveName":"Plan Apo",)"
              R"("objectiveNumericalAperture":f0.75,"pinholeDiameterUm":f25.0,"zoomMagnification":f2.0},)"
              R"("position":{"stagePositionUm":[f10.0,f0.0,f-3.5]},)"
              R"("time":{"absoluteJulianDayNumber":f2459000.25,"relativeTimeMs":f1500.0,"timerSourceHardware":"NIDAQ"},)"
              R"("volume":{"axesCalibrated":[true,true,true],"axesCalibration":[f0.25,f0.25,f0.5],)"
              R"("axesInterpretation":["distance","time","distance"],"bitsPerComponentInMemory":i16,)"
              R"("bitsPerComponentSignificant":u32,"cameraTransformationMatrix":[f1.0,f0.0,f0.0,f-1.0],)"
              R"("componentDataType":"float","voxelCount":[u8,i1,u2]}})");
}

TEST(GlobalMetadata, LoopsAndContents)
{
    // The middle loop has an empty type: it gets no entry but still takes up a position, so the Z
    // stack is reported at 2, not 1. These positions index the tuple given to frameMetadata, so
    // closing the gap would make frames read the wrong loop index.
    const json exp = json::array({{{"type", "TimeLoop"}}, {{"type", ""}}, zStack(1, 3)});
    json raw = rawWith(json::object());
    // A frame count of zero is still written here, because the member is present. The attributes
    // document differs and leaves a zero sequence count out.
    raw["Attributes_dic"]["uiSequenceCount_u32"] = 0u;
    const json g = JM::globalMetadata(raw, exp, nullptr, 0);
    EXPECT_EQ(g["loops"].dump(), R"({"TimeLoop":0,"ZStackLoop":2})");
    EXPECT_EQ(g["contents"].dump(), R"({"frameCount":0})");
}

// A run of 50000 digits would be long enough to exhaust the stack of a matcher that recurses for
// each character. Without a following x there is no match; with one, the value is far beyond the
// range of a double and comes back as infinity rather than as a failure.
TEST(ObjectiveMagnification, ScannerHandlesLongDigitRuns)
{
    double mag = 0;
    EXPECT_FALSE(JM::findObjectiveMagnification(std::string(50000, '7'), mag));
    EXPECT_TRUE(JM::findObjectiveMagnification(std::string(50000, '7') + "x", mag));
    EXPECT_TRUE(std::isinf(mag));
    // The result reports that a number with an x was found, not that it is usable: "0x" matches
    // with the value 0. The variable held infinity before, so the next check also shows that it
    // was overwritten.
    EXPECT_TRUE(JM::findObjectiveMagnification("0x", mag));
    EXPECT_EQ(mag, 0.0);
}

TEST(ChannelMetadata, FallbackChannel)
{
    // The global document carries no component count, so one document built from the
    // single-component base serves the three-component case too.
    const json global = JM::globalMetadata(rawWith(nullptr), nullptr, nullptr, 0);
    struct Case
    {
        unsigned components;
        const char* name;
    };
    // The component count picks the channel name, 3 for RGB and 1 for Mono. The colour 16777215 is
    // 0xFFFFFF, which is white, in both cases.
    for (const Case c : {Case{3, "RGB"}, Case{1, "Mono"}}) {
        json raw = rawWith(nullptr);
        raw["Attributes_dic"]["uiComp_u32"] = c.components;
        const json m = JM::metadata(raw, global, {}, {});
        EXPECT_EQ(m["channels"].size(), 1u);
        EXPECT_EQ(m["channels"][0]["channel"].dump(),
                  std::string(R"({"colorRGB":16777215,"index":0,"name":")") + c.name + "\"}");
        // The global document has a null microscope section here, and the channel leaves the
        // member out instead of copying the null.
        EXPECT_FALSE(m["channels"][0].contains("microscope"));
        EXPECT_EQ(m["channels"][0]["volume"]["componentCount"], c.components);
        EXPECT_EQ(m["contents"]["channelCount"], 1);
    }
    // Three counts that cannot describe an image: zero, the largest 32-bit value and a missing
    // member, for which the null entry stands.
    for (const json& count : {json(0u), json(4294967295u), json()}) {
        json raw = rawWith(nullptr);
        raw["Attributes_dic"]["uiComp_u32"] = count;
        // The null is removed again, so that this case tests an absent key and not a key holding
        // null.
        if (count.is_null())
            raw["Attributes_dic"].erase("uiComp_u32");
        try {
            JM::metadata(raw, global, {}, {});
            // Without this line a call that raises nothing would skip the handler and let the case
            // pass.
            ADD_FAILURE() << count.dump();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Wrong component count") << count.dump();
        }
    }
}

TEST(ChannelMetadata, PlanesNamesColoursAndModality)
{
    // Plane 0 exists under two keys, and the entry with the i key is used whole: nothing is merged
    // from a0_dic, so its modality mask of 513 does not show and the flags stay empty. Plane 1 has
    // just an a key, which is then accepted.
    json planes = {{"uiCount_u32", 2u},
                   {"sPlaneNew_dic",
                    {{"a0_dic", {{"sDescription_str", "DAPI"}, {"uiColor_u32", 255u}, {"uiModalityMask_u64", 513u}}},
                     {"i0000000000_dic", {{"sDescription_str", "first"}}},
                     {"a1_dic", {{"eModality_u32", 5u}, {"dPinholeDiameter_dbl", 30.0}}}}}};
    const json raw = rawWith({{"sPicturePlanes_dic", planes}, {"dPinholeRadius_dbl", 10.0}});
    const json global = JM::globalMetadata(raw, nullptr, nullptr, 0);
    const json m = JM::metadata(raw, global, {}, {});
    ASSERT_EQ(m["channels"].size(), 2u);
    EXPECT_EQ(m["channels"][0]["channel"]["name"], "first"); // item key wins over a0_dic
    EXPECT_EQ(m["channels"][0]["microscope"]["modalityFlags"].dump(), "[]");
    // Plane 0 has no pinhole of its own and inherits the global diameter, 2 x 10.0 = 20.0. Plane 1
    // stores a diameter rather than a radius, so its 30.0 is taken without doubling.
    EXPECT_EQ(m["channels"][0]["microscope"]["pinholeDiameterUm"], 20.0);
    EXPECT_EQ(m["channels"][1]["channel"]["index"], 1);
    EXPECT_EQ(m["channels"][1]["microscope"]["modalityFlags"].dump(),
              R"(["fluorescence","laserScanConfocal","multiphoton"])");
    EXPECT_EQ(m["channels"][1]["microscope"]["pinholeDiameterUm"], 30.0);
    EXPECT_EQ(m["contents"]["channelCount"], 2);

    // The same plane data under sPlane_dic, the other list name. The mask 513 is 0x201, which
    // gives the two flags expected below, and the colour 65280 passes through unchanged.
    json single = {{"uiCount_u32", 1u},
                   {"sPlane_dic", {{"a0_dic", {{"sDescription_str", "GFP"}, {"uiColor_u32", 65280u},
                                               {"uiModalityMask_u64", 513u}}}}}};
    const json raw1 = rawWith({{"sPicturePlanes_dic", single}});
    const json m1 = JM::metadata(raw1, JM::globalMetadata(raw1, nullptr, nullptr, 0), {}, {});
    EXPECT_EQ(m1["channels"][0]["channel"].dump(), R"({"colorRGB":65280,"index":0,"name":"GFP"})");
    EXPECT_EQ(m1["channels"][0]["microscope"]["modalityFlags"].dump(), R"(["fluorescence","laserScanConfocal"])");

    // Picture metadata that is present but has no planes gives a document without a channels
    // member. The fallback channel belongs to the case where the whole section is missing.
    const json noPlanes = rawWith(json::object());
    EXPECT_EQ(JM::metadata(noPlanes, JM::globalMetadata(noPlanes, nullptr, nullptr, 0), {}, {}).dump(),
              R"({"contents":null})");
    // A plane count stored as 0xFFFFFFFF reads as -1: no channel.
    const json allBits = rawWith({{"sPicturePlanes_dic", {{"uiCount_u32", 4294967295u}}}});
    EXPECT_EQ(JM::metadata(allBits, JM::globalMetadata(allBits, nullptr, nullptr, 0), {}, {}).dump(),
              R"({"contents":null})");
}

TEST(ChannelMetadata, ComponentRangesPerPlane)
{
    // Makes two planes with the given component counts and returns the minima of both. The maxima
    // are not returned; they matter here through the length of their list.
    auto build = [](unsigned c0, unsigned c1, std::vector<float> mins, std::vector<float> maxs) {
        json planes = {{"uiCount_u32", 2u},
                       {"sPlane_dic", {{"a0_dic", {{"uiCompCount_u32", c0}}}, {"a1_dic", {{"uiCompCount_u32", c1}}}}}};
        const json raw = rawWith({{"sPicturePlanes_dic", planes}});
        const json m = JM::metadata(raw, JM::globalMetadata(raw, nullptr, nullptr, 0), mins, maxs);
        // A default of null turns an absent member into a value that can be tested, where indexing
        // the const document with a missing key would be undefined.
        return std::make_pair(m["channels"][0]["volume"].value("componentMinima", json()),
                              m["channels"][1]["volume"].value("componentMinima", json()));
    };
    // The planes share one flat list and take consecutive slices: plane 0 takes the first value,
    // plane 1 the next two.
    auto r = build(1, 2, {1, 2, 3}, {4, 5, 6});
    EXPECT_EQ(r.first.dump(), "[1.0]");
    EXPECT_EQ(r.second.dump(), "[2.0,3.0]");
    // Plane 1 would need the values at 1 and 2, but the lists end at 1. It gets no range at all
    // rather than a shortened one, while plane 0 keeps its own.
    r = build(1, 2, {1, 2}, {4, 5});
    EXPECT_EQ(r.first.dump(), "[1.0]");
    EXPECT_TRUE(r.second.is_null());
    // Lists of different lengths are rejected as a whole: even plane 0, whose single value is
    // present in both, gets nothing.
    r = build(1, 2, {1, 2, 3}, {4, 5});
    EXPECT_TRUE(r.first.is_null());
    EXPECT_TRUE(r.second.is_null());
    // A first plane that does not fit still consumes its components.
    r = build(3, 1, {1, 2}, {4, 5});
    // Plane 1 starts at offset 3, past the two values, so it gets nothing although it needs a
    // single one.
    EXPECT_TRUE(r.first.is_null());
    EXPECT_TRUE(r.second.is_null());
}

TEST(ChannelMetadata, PixelToStageMatrix)
{
    // The plane names sample 0, which selects a0_dic among the sample settings. The stage
    // orientation comes from there, while calibration and camera matrix are picture-wide; the
    // pixel matrix needs both sources.
    auto build = [](int xyUse, bool calibrated) {
        json planes = {{"uiCount_u32", 1u},
                       {"sPlane_dic", {{"a0_dic", {{"uiSampleIndex_u32", 0u}}}}},
                       {"sSampleSetting_dic",
                        {{"a0_dic", {{"pDeviceSetting_dic", {{"m_iXYUse0_i32", xyUse},
                                                             {"m_iXOrientation0_i32", 1},
                                                             {"m_iYOrientation0_i32", -1}}}}}}}};
        json raw = rawWith({{"sPicturePlanes_dic", planes}, {"dCalibration_dbl", 0.1},
                            {"bCalibrated_bol", calibrated}, {"dStgLgCT11_dbl", 1.0}, {"dStgLgCT12_dbl", 0.0},
                            {"dStgLgCT21_dbl", 0.0}, {"dStgLgCT22_dbl", 1.0}});
        raw["Attributes_dic"]["uiWidth_u32"] = 1000u;
        raw["Attributes_dic"]["uiHeight_u32"] = 800u;
        return JM::metadata(raw, JM::globalMetadata(raw, nullptr, nullptr, 0), {}, {})["channels"][0]["volume"];
    };
    // Orientations of 1 and -1 with 0.1 per pixel give the scales 0.1 and -0.1. The offsets put
    // the image centre at zero: for x = 500, 0.1 x 500 - 50 = 0, and for y = 400, -0.1 x 400 + 40
    // = 0. The -0.0 is a signed zero that the dump preserves, so reordering the arithmetic may
    // change the text without changing the value.
    EXPECT_EQ(build(1, true)["pixelToStageTransformationMatrix"].dump(), "[0.1,0.0,-50.0,-0.0,-0.1,40.0]");
    // Either missing condition drops the member entirely: a zero XY use flag here, an uncalibrated
    // picture in the next check.
    EXPECT_FALSE(build(0, true).contains("pixelToStageTransformationMatrix"));
    EXPECT_FALSE(build(1, false).contains("pixelToStageTransformationMatrix"));
}

TEST(FrameMetadata, TimeAndStagePosition)
{
    // Four XY points followed by eleven Z planes, so a tuple is {point, plane}. Point 2 has
    // coordinates unlike its neighbours, so an index that is off by one shows at once.
    const json experiment = json::array(
        {{{"type", "XYPosLoop"}, {"count", 4u},
          {"parameters", {{"isSettingZ", true},
                          {"points", json::array({{{"stagePositionUm", {0.0, 0.0, 0.0}}},
                                                  {{"stagePositionUm", {1.0, 1.0, 1.0}}},
                                                  {{"stagePositionUm", {100.0, 200.0, 30.0}}},
                                                  {{"stagePositionUm", {3.0, 3.0, 3.0}}}})}}}},
         {{"type", "ZStackLoop"}, {"count", 11u}, {"parameters", {{"homeIndex", 5}, {"stepUm", 0.5}}}}});
    // The global Z of 12.0 differs from the Z of point 2, which is 30.0, so the result tells which
    // of the two was the starting height.
    json raw = rawWith({{"dZPos_dbl", 12.0}, {"dTimeAbsolute_dbl", 2460000.0},
                        {"sPicturePlanes_dic", {{"uiCount_u32", 2u}, {"sPlane_dic", {{"a0_dic", json::object()},
                                                                                    {"a1_dic", json::object()}}}}}});
    const json global = JM::globalMetadata(raw, experiment, nullptr, 0);
    const json meta = JM::metadata(raw, global, {}, {});

    // Point 2 sets the whole position and Z index 5 equals the home index, so no offset is added.
    // The time of 3600000 ms is one hour and moves the absolute day by 1/24.
    json f = JM::frameMetadata(global, meta, experiment, 3600000.0, {2, 5}, "");
    ASSERT_EQ(f["channels"].size(), 2u);
    EXPECT_EQ(f["channels"][1]["position"]["stagePositionUm"].dump(), "[100.0,200.0,30.0]");
    EXPECT_EQ(f["channels"][0]["time"]["relativeTimeMs"], 3600000.0);
    EXPECT_DOUBLE_EQ(f["channels"][0]["time"]["absoluteJulianDayNumber"].get<double>(), 2460000.0 + 1.0 / 24);
    EXPECT_EQ(f["contents"], meta["contents"]);

    // Two planes above home at 0.5 each add 1.0 to the point's Z: 30.0 + (7 - 5) x 0.5 = 31.0.
    f = JM::frameMetadata(global, meta, experiment, 3600000.0, {2, 7}, "");
    EXPECT_EQ(f["channels"][0]["position"]["stagePositionUm"].dump(), "[100.0,200.0,31.0]");

    // When the points do not set Z, their stored 30.0 is ignored and the offset starts from the
    // global height: 12.0 + 1.0 = 13.0.
    json noZ = experiment;
    noZ[0]["parameters"]["isSettingZ"] = false;
    f = JM::frameMetadata(global, meta, noZ, 3600000.0, {2, 7}, "");
    EXPECT_EQ(f["channels"][0]["position"]["stagePositionUm"].dump(), "[100.0,200.0,13.0]");

    // NaN marks a frame without a known time: relative and absolute time both stay as in the
    // global document.
    f = JM::frameMetadata(global, meta, experiment, std::nan(""), {2, 5}, "");
    EXPECT_EQ(f["channels"][0]["time"], global["time"]);

    // Indexes past a loop's count, a short tuple or a short point list leave the global position.
    const std::pair<std::vector<unsigned>, const char*> tuples[] = {
        {{4, 11}, "[0.0,0.0,12.0]"}, {{}, "[0.0,0.0,12.0]"}, {{2}, "[100.0,200.0,30.0]"}};
    // In the first tuple both indexes equal their loop's count, which is one past the last valid
    // one. The last tuple has no Z index, so the point alone applies.
    for (const auto& [tuple, expected] : tuples) {
        f = JM::frameMetadata(global, meta, experiment, 0.0, tuple, "");
        EXPECT_EQ(f["channels"][0]["position"]["stagePositionUm"].dump(), expected);
    }
    // A point lacking coordinates moves only those it holds; a point list
    // shorter than the loop's count moves nothing.
    const std::pair<json, const char*> points[] = {
        {json::array({{{"stagePositionUm", {1.0}}}}), "[1.0,0.0,12.0]"},
        {json::array({{{"stagePositionUm", {7.0, 8.0}}}}), "[7.0,8.0,12.0]"},
        {json::array({{{"stagePositionUm", 5}}}), "[0.0,0.0,12.0]"},
        {json::array({3}), "[0.0,0.0,12.0]"},
        {json::array(), "[0.0,0.0,12.0]"},
    };
    for (const auto& [list, expected] : points) {
        json changed = experiment;
        changed[0]["parameters"]["points"] = list;
        // Index 0 selects the first entry of the list, and Z index 5 is the home plane, so the
        // 12.0 seen in the expected positions is the untouched global height.
        f = JM::frameMetadata(global, meta, changed, 0.0, {0, 5}, "");
        EXPECT_EQ(f["channels"][0]["position"]["stagePositionUm"].dump(), expected) << list.dump();
    }

    // A Z index below the home index moves down: (3 - 5) x 2.0 from the global Z.
    json steep = experiment;
    steep[1]["parameters"]["stepUm"] = 2.0;
    // Point index 4 is outside the four points, so X and Y keep their global zeros and the Z loop
    // acts alone: 12.0 - 4.0 = 8.0.
    f = JM::frameMetadata(global, meta, steep, 0.0, {4, 3}, "");
    EXPECT_EQ(f["channels"][0]["position"]["stagePositionUm"].dump(), "[0.0,0.0,8.0]");
}

TEST(FrameMetadata, PointerIsResolvedWithoutCreating)
{
    json raw = rawWith({{"sPicturePlanes_dic", {{"uiCount_u32", 2u}, {"sPlane_dic", {{"a0_dic", json::object()},
                                                                                     {"a1_dic", json::object()}}}}}});
    const json global = JM::globalMetadata(raw, nullptr, nullptr, 0);
    const json meta = JM::metadata(raw, global, {}, {});
    // There are no loops and the tuple is empty, so just the time and the pointer matter. The 5 ms
    // divided by 86400000 ms per day give the small day number expected below.
    const auto frame = [&](const std::string& p) { return JM::frameMetadata(global, meta, nullptr, 5.0, {}, p); };
    EXPECT_EQ(frame("/channels/0/time").dump(), R"({"absoluteJulianDayNumber":5.787037037037037e-08,"relativeTimeMs":5.0})");
    // A path that leads nowhere gives null. Resolving it with the non-const operator[] would
    // instead grow the array with nulls up to the index, which for 4000000000 would exhaust
    // memory; "-" names the place after the last element.
    EXPECT_TRUE(frame("/channels/9").is_null());
    EXPECT_TRUE(frame("/channels/4000000000").is_null());
    EXPECT_TRUE(frame("/channels/-").is_null());
    EXPECT_TRUE(frame("/nothing/here").is_null());
    // Malformed pointers raise errors instead of giving null: a pointer must begin with a slash
    // and an array index must not have a leading zero. Stepping into a plain number, as in the
    // last check, is an error too.
    EXPECT_THROW(frame("channels"), json::parse_error);
    EXPECT_THROW(frame("/channels/01"), json::parse_error);
    EXPECT_THROW(frame("/contents/channelCount/x"), json::out_of_range);
}

TEST(ChannelMetadata, SampleSettingCameraMatrixAndObjective)
{
    const double values[4] = {2.0, 0.5, -0.5, 3.0}; // little-endian doubles, as stored
    const json matrix32 = JM::encodeBase64(values, sizeof values);
    // Three doubles, one short of a 2 x 2 matrix.
    const json matrix24 = JM::encodeBase64(values, 24);
    // Returns the camera matrix and the microscope section of the channel together, so that a row
    // also notices a change in the part it does not aim at.
    auto build = [](const json& sample) {
        json planes = {{"uiCount_u32", 1u},
                       {"sPlane_dic", {{"a0_dic", {{"uiSampleIndex_u32", 0u}}}}},
                       {"sSampleSetting_dic", {{"a0_dic", sample}}}};
        // The two diagonal terms alone give the global matrix [1, 0, 0, 1], which differs in all
        // four places from the sample's matrix.
        const json raw = rawWith({{"sPicturePlanes_dic", planes}, {"dStgLgCT11_dbl", 1.0}, {"dStgLgCT22_dbl", 1.0},
                                  {"dObjectiveMag_dbl", 10.0}, {"dObjectiveNA_dbl", 0.3}});
        const json ch = JM::metadata(raw, JM::globalMetadata(raw, nullptr, nullptr, 0), {}, {})["channels"][0];
        return json::array({ch["volume"]["cameraTransformationMatrix"], ch["microscope"]});
    };
    struct Row { const char* what; json sample; const char* expected; };
    // The sample matrix replaces the global one when it has two rows, two columns and 32 bytes of
    // data; any other shape here falls back without an error. Objective settings are taken member
    // by member: 60.0 replaces 10.0, the aperture of 0.0 leaves 0.3 in place, and 1.52 is added
    // although the global section has no refractive index.
    const Row rows[] = {
        {"2 x 2 with 32 bytes replaces the matrix",
         {{"matCameraToStage_dic", {{"Columns_u32", 2u}, {"Rows_u32", 2u}, {"Data_bar", matrix32}}}},
         R"([[2.0,0.5,-0.5,3.0],{"modalityFlags":[],"objectiveMagnification":10.0,"objectiveNumericalAperture":0.3}])"},
        {"24 bytes keep the global matrix",
         {{"matCameraToStage_dic", {{"Columns_u32", 2u}, {"Rows_u32", 2u}, {"Data_bar", matrix24}}}},
         R"([[1.0,0.0,0.0,1.0],{"modalityFlags":[],"objectiveMagnification":10.0,"objectiveNumericalAperture":0.3}])"},
        {"3 columns keep the global matrix",
         {{"matCameraToStage_dic", {{"Columns_u32", 3u}, {"Rows_u32", 2u}, {"Data_bar", matrix32}}}},
         R"([[1.0,0.0,0.0,1.0],{"modalityFlags":[],"objectiveMagnification":10.0,"objectiveNumericalAperture":0.3}])"},
        {"an empty byte array keeps the global matrix",
         {{"matCameraToStage_dic", {{"Columns_u32", 2u}, {"Rows_u32", 2u}, {"Data_bar", nullptr}}}},
         R"([[1.0,0.0,0.0,1.0],{"modalityFlags":[],"objectiveMagnification":10.0,"objectiveNumericalAperture":0.3}])"},
        {"objective settings above 0 override the global optics",
         {{"pObjectiveSetting_dic", {{"dObjectiveMag_dbl", 60.0}, {"dObjectiveNA_dbl", 0.0}, {"dRefractIndex_dbl", 1.52}}}},
         R"([[1.0,0.0,0.0,1.0],{"immersionRefractiveIndex":1.52,"modalityFlags":[],"objectiveMagnification":60.0,"objectiveNumericalAperture":0.3}])"},
        {"null objective settings change nothing", {{"pObjectiveSetting_dic", nullptr}},
         R"([[1.0,0.0,0.0,1.0],{"modalityFlags":[],"objectiveMagnification":10.0,"objectiveNumericalAperture":0.3}])"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(build(r.sample).dump(), r.expected) << r.what;
}

TEST(ChannelMetadata, ModalityFlagsOfThePlane)
{
    struct Row { json plane; const char* flags; };
    // The first rows use the older eModality_u32 number, the later ones the bit mask, which wins
    // unless it is null. Unlisted older values such as 0 and 13 give fluorescence with camera, and
    // 12 depends on the component count. A mask naming neither fluorescence nor brightfield gets
    // one of them: brightfield for three components, otherwise fluorescence. Thus 0x2000 gives
    // either, by count. Bits 0x4, 0x8, 0x80000 and 0x80000000 add no flag to 0x2. A mask of -1e300
    // reads as 0 and gives fluorescence.
    const Row rows[] = {
        {{{"eModality_u32", 1u}}, R"(["brightfield","camera"])"},
        {{{"eModality_u32", 2u}}, R"(["fluorescence","laserScanConfocal"])"},
        {{{"eModality_u32", 3u}}, R"(["fluorescence","spinningDiskConfocal"])"},
        {{{"eModality_u32", 4u}}, R"(["fluorescence","sweptFieldConfocalSlit"])"},
        {{{"eModality_u32", 5u}}, R"(["fluorescence","laserScanConfocal","multiphoton"])"},
        {{{"eModality_u32", 6u}}, R"(["fluorescence","phaseContrast"])"},
        {{{"eModality_u32", 7u}}, R"(["fluorescence","diContrast"])"},
        {{{"eModality_u32", 8u}}, R"(["fluorescence","laserScanConfocal","spectral"])"},
        {{{"eModality_u32", 9u}}, R"(["fluorescence","laserScanConfocal","vaasNF"])"},
        {{{"eModality_u32", 10u}}, R"(["fluorescence","laserScanConfocal","vaasIF"])"},
        {{{"eModality_u32", 11u}}, R"(["fluorescence","laserScanConfocal","vaasNF"])"},
        {{{"eModality_u32", 12u}}, R"(["fluorescence"])"},
        {{{"eModality_u32", 12u}, {"uiCompCount_u32", 3u}}, R"(["brightfield"])"},
        {{{"eModality_u32", 0u}}, R"(["fluorescence","camera"])"},
        {{{"eModality_u32", 13u}}, R"(["fluorescence","camera"])"},
        {{{"eModality_u32", 5}}, "[]"}, // a signed number is no legacy value
        {{{"uiModalityMask_u64", 0x2u}, {"eModality_u32", 5u}}, R"(["brightfield"])"},
        {{{"uiModalityMask_u64", nullptr}, {"eModality_u32", 6u}}, R"(["fluorescence","phaseContrast"])"},
        {json::object(), "[]"},
        {{{"uiModalityMask_u64", 0x2000u}, {"uiCompCount_u32", 3u}}, R"(["brightfield"])"},
        {{{"uiModalityMask_u64", 0x2000u}}, R"(["fluorescence"])"},
        {{{"uiModalityMask_u64", 0x201u}}, R"(["fluorescence","laserScanConfocal"])"},
        {{{"uiModalityMask_u64", 0x100201u}}, R"(["fluorescence","laserScanConfocal","pmt"])"},
        {{{"uiModalityMask_u64", 0x200201u}}, R"(["fluorescence","laserScanConfocal","spectral"])"},
        {{{"uiModalityMask_u64", 0x2u | 0x4u | 0x8u | 0x80000u | 0x80000000ull}}, R"(["brightfield"])"},
        {{{"uiModalityMask_u64", 0x7FFFFFFFu}},
         R"(["fluorescence","brightfield","phaseContrast","diContrast","camera","laserScanConfocal",)"
         R"("spinningDiskConfocal","sweptFieldConfocalSlit","sweptFieldConfocalPinhole","multiphoton","spectral",)"
         R"("vaasIF","vaasNF","dsdConfocal","RCM","VCS","sora","liveSR","SIM","aux","TIRF","pmt","iSIM",)"
         R"("transmitDetector","nonDescannedDetector","virtualFilter","gaasp","remainder"])"},
        {{{"uiModalityMask_u64", 0x201}}, R"(["fluorescence","laserScanConfocal"])"}, // any number kind
        {{{"uiModalityMask_u64", 513.0}}, R"(["fluorescence","laserScanConfocal"])"},
        {{{"uiModalityMask_u64", -1e300}}, R"(["fluorescence"])"},
    };
    for (const Row& r : rows) {
        const json planes = {{"uiCount_u32", 1u}, {"sPlane_dic", {{"a0_dic", r.plane}}}};
        const json raw = rawWith({{"sPicturePlanes_dic", planes}});
        const json m = JM::metadata(raw, JM::globalMetadata(raw, nullptr, nullptr, 0), {}, {});
        EXPECT_EQ(m["channels"][0]["microscope"]["modalityFlags"].dump(), r.flags) << r.plane.dump();
    }
}

TEST(ChannelMetadata, UnusableInputsRaise)
{
    const json global = JM::globalMetadata(rawWith(nullptr), nullptr, nullptr, 0);
    struct Row { const char* what; json raw; const char* message; };
    // The plane count drives the loop, not the size of the list: with a count of 2 and one entry,
    // the second plane is null and the library's own error comes through. The expected texts
    // include that library wording, so they depend on how nlohmann::json phrases its messages.
    const Row rows[] = {
        {"no picture metadata and no attributes", json::object(), "Cannot parse image attributes"},
        {"a plane missing from the list", rawWith({{"sPicturePlanes_dic", {{"uiCount_u32", 2u},
                                                                          {"sPlane_dic", {{"a0_dic", json::object()}}}}}}),
         "[json.exception.type_error.306] cannot use value() with null"},
        {"no plane list", rawWith({{"sPicturePlanes_dic", {{"uiCount_u32", 1u}}}}),
         "[json.exception.type_error.306] cannot use value() with null"},
    };
    for (const Row& r : rows) {
        // The handler takes std::exception because the errors have no closer common base: the
        // library's exceptions do not derive from std::runtime_error.
        try {
            JM::metadata(r.raw, global, {}, {});
            ADD_FAILURE() << r.what << ": no error";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), r.message) << r.what;
        }
    }
}

// Integers read from documents may arrive as floating-point values out of
// range or NaN (the JSON file set's raw metadata is hand-written); they read as
// 0 instead of undefined conversions, and a home index at the end of the
// 64-bit range does not overflow the Z offset (the sanitizer build stops on
// either fault).
TEST(Documents, HostileNumbersWhereIntegersAreRead)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Unusable numbers are nested down to the filter spectra, so the channel code must get through
    // each level without a conversion that is undefined.
    const json emission = {{"uiCount_u32", nan},
                           {"pPoint_dic", {{"Point0_dic", {{"eType_u32", -1e300}, {"dWavelength_dbl", 500.0}}}}}};
    const json filter = {{"m_ePlacement_u32", 1e300},
                         {"m_ExcitationSpectrum_dic", {{"uiCount_u32", nan}}},
                         {"m_EmissionSpectrum_dic", emission}};
    const json plane = {{"uiCompCount_u32", 1e300}, {"uiSampleIndex_u32", nan},
                        {"pFilterPath_dic", {{"m_pFilter_dic", {{"f", filter}}}}}};
    const json sample = {{"matCameraToStage_dic", {{"Columns_u32", 1e300}, {"Rows_u32", nan}}},
                         {"pDeviceSetting_dic", {{"m_iXYUse0_i32", nan}}}};
    // The plane count is a valid number stored as floating-point, and it is accepted: one channel
    // is expected below. Without it the hostile plane and sample values would never be reached.
    const json planes = {{"uiCount_u32", 1.0}, {"uiSampleCount_u32", -1e300},
                         {"sPlane_dic", {{"a0_dic", plane}}}, {"sSampleSetting_dic", {{"a0_dic", sample}}}};
    json raw = rawWith({{"eTimeSource_i32", 1e300}, {"ePictureXAxis_i32", nan}, {"sPicturePlanes_dic", planes}});
    raw["Attributes_dic"]["uiBpcSignificant_u32"] = -1e300;
    const json experiment = json::array({{{"type", "ZStackLoop"}, {"count", nan},
                                          {"parameters", {{"homeIndex", 0}, {"stepUm", 1.0}}}}});
    const json global = JM::globalMetadata(raw, experiment, nullptr, 0);
    // The unusable depth is not taken for 32 bits, so the type stays unsigned. The NaN axis kind
    // reads as 0, a distance, and the NaN loop count gives a depth of 0 rather than the default 1.
    EXPECT_EQ(global["volume"]["componentDataType"], "unsigned");
    EXPECT_EQ(global["volume"]["axesInterpretation"][0], "distance");
    EXPECT_EQ(global["volume"]["voxelCount"].dump(), "[8,4,0]");
    EXPECT_FALSE(global["time"].contains("timerSourceHardware"));

    const json meta = JM::metadata(raw, global, {}, {});
    ASSERT_EQ(meta["channels"].size(), 1u);
    EXPECT_EQ(meta["channels"][0]["volume"]["componentCount"], 0);
    EXPECT_FALSE(meta["channels"][0]["volume"].contains("pixelToStageTransformationMatrix"));

    // Both loop positions read as 0 and lead to the one Z stack, whose NaN count also reads as 0.
    // Index 0 is not below that count, so the position stays as it was.
    json loops = global;
    loops["loops"] = {{"XYPosLoop", nan}, {"ZStackLoop", 1e300}};
    EXPECT_EQ(JM::frameMetadata(loops, meta, experiment, 0.0, {0}, "/channels/0/position").dump(),
              R"({"stagePositionUm":[0.0,0.0,0.0]})");

    // Subtracting the smallest 64-bit integer from index 3 gives 2^63 + 3, more than a signed
    // 64-bit integer can hold. The step of 0.0 makes the correct offset zero, so the expected
    // position does not depend on rounding of that huge distance.
    const json farHome = json::array({{{"type", "ZStackLoop"}, {"count", 11},
                                       {"parameters", {{"homeIndex", std::numeric_limits<std::int64_t>::min()},
                                                       {"stepUm", 0.0}}}}});
    EXPECT_EQ(JM::frameMetadata(global, meta, farHome, 0.0, {3}, "/channels/0/position").dump(),
              R"({"stagePositionUm":[0.0,0.0,0.0]})");
}
