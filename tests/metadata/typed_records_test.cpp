// The typed metadata records nested in Zov::IoImageFile, their defaults and
// text forms, and their JSON conversion.

#include "metadata/IoImageFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

using json = nlohmann::json;
using Zov::IoImageFile;

namespace {

using Attributes = IoImageFile::Attributes;
using TextInfo = IoImageFile::TextInfo;
using ExperimentLoop = IoImageFile::ExperimentLoop;
using Loops = std::vector<IoImageFile::ExperimentLoop>;
using FrameTime = IoImageFile::FrameTime;
using FramePosition = IoImageFile::FramePosition;
using ChannelFrameMetadata = IoImageFile::ChannelFrameMetadata;
using FrameMetadata = IoImageFile::FrameMetadata;
using ChannelInfo = IoImageFile::ChannelInfo;
using MicroscopeInfo = IoImageFile::MicroscopeInfo;
using VolumeInfo = IoImageFile::VolumeInfo;
using ChannelMetadata = IoImageFile::ChannelMetadata;
using Metadata = IoImageFile::Metadata;
using LoopPositions = std::map<std::string, int>;

// These limits are the expected results of the rows that saturate: a number beyond the range of
// the field must end exactly on the nearer limit.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
// JSON text has no form for NaN and the infinities, so the rows that use them build json values
// directly and do not parse them. The library dumps them as null, which is what a failure message
// for such a row will show.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Runs f and expects nlohmann's type error with this id and exactly this text.
void expectTypeError(const std::function<void()>& f, int id, const std::string& text)
{
    // Only type_error is caught here; another exception leaves the helper and fails the test that
    // called it. The text is compared whole, including the prefix the library puts in front, so a
    // library set up to add a path to its messages would fail these checks.
    try {
        f();
        ADD_FAILURE() << "no type error " << id << " (" << text << ")";
    } catch (const json::type_error& e) {
        // EXPECT is used rather than ASSERT, so a wrong id does not hide a wrong text.
        EXPECT_EQ(e.id, id);
        EXPECT_EQ(std::string(e.what()), "[json.exception.type_error." + std::to_string(id) + "] " + text);
    }
}

// The value is read into a fresh ChannelInfo whose colour starts as 0xFFFFFFFF. A result of
// 0xFFFFFFFF can therefore mean that the field was left alone, while 0 means that a colour was
// set.
std::uint32_t colorFrom(const json& value)
{
    return (json{{"colorRGB", value}}).get<ChannelInfo>().colorRGB;
}

// Goes through a whole ChannelInfo, since the colour text is only reachable as a member of the
// written channel.
std::string colorText(std::uint32_t rgb)
{
    ChannelInfo channel;
    channel.colorRGB = rgb;
    return json(channel)["colorRGB"].get<std::string>();
}

// ---------------------------------------------------------------------------
// declarations and defaults.
// ---------------------------------------------------------------------------

static_assert(std::is_same_v<std::underlying_type_t<IoImageFile::PixelDataFormat>, std::int32_t>);
// Tests further down store numbers outside the enumerators, such as CompressionType(7) and
// PixelDataFormat(-3), to see which text is written for them. The signed 32-bit type is what has
// room for both.
static_assert(std::is_same_v<std::underlying_type_t<IoImageFile::AxisInterpretation>, std::int32_t>);
static_assert(std::is_same_v<std::underlying_type_t<IoImageFile::CompressionType>, std::int32_t>);
static_assert(std::is_same_v<std::underlying_type_t<IoImageFile::ExperimentLoopType>, std::int32_t>);
// The numeric values are pinned as well as the names, so reordering the enumerators stops the
// build. The comparison with plain integers compiles only as long as the enumerations are
// unscoped.
static_assert(IoImageFile::Unsigned == 0 && IoImageFile::Float == 1);
static_assert(IoImageFile::Distance == 0 && IoImageFile::Time == 1);
static_assert(IoImageFile::None == 0 && IoImageFile::Lossless == 1 && IoImageFile::Lossy == 2);
static_assert(IoImageFile::Unknown == 0 && IoImageFile::XYPosLoop == 1 && IoImageFile::TimeLoop == 2
              && IoImageFile::NETimeLoop == 3 && IoImageFile::ZStackLoop == 4);
// The 64-bit fields are the JSON library's own integer type, which is what
// makes a boolean a type error for them (the library's acceptance table).
static_assert(std::is_same_v<decltype(Attributes::widthPx), json::number_integer_t>);
static_assert(std::is_same_v<decltype(ChannelInfo::index), std::int64_t>);
static_assert(std::is_same_v<decltype(Metadata::frameCount), std::int64_t>);
// The 32-bit width matters for reading too: a count accepts true as 1, where the 64-bit fields
// raise a type error for it.
static_assert(std::is_same_v<decltype(ExperimentLoop::count), std::int32_t>);
static_assert(std::is_same_v<decltype(ChannelInfo::colorRGB), std::uint32_t>);
// An aggregate has no constructor of its own, so defaults other than zero, such as the identity
// matrices of VolumeInfo, come from initialisers on the members. Giving one of these records a
// constructor stops the build here.
static_assert(std::is_aggregate_v<Attributes> && std::is_aggregate_v<VolumeInfo> && std::is_aggregate_v<Metadata>);

TEST(TypedRecordDefaults, AttributesAreAllZeroNoneAndUnsigned)
{
    // A const object without an initialiser compiles only if its number members have default
    // initialisers, so a new number member without one is caught by the compiler and not by the
    // checks below.
    const Attributes a;
    EXPECT_EQ(a.bitsPerComponentInMemory, 0);
    EXPECT_EQ(a.bitsPerComponentSignificant, 0);
    EXPECT_EQ(a.componentCount, 0);
    EXPECT_EQ(a.compressionLevel, 0.0);
    EXPECT_EQ(a.compressionType, IoImageFile::None);
    EXPECT_EQ(a.heightPx, 0);
    EXPECT_EQ(a.pixelDataType, IoImageFile::Unsigned);
    EXPECT_EQ(a.sequenceCount, 0);
    EXPECT_EQ(a.tileHeightPx, 0);
    EXPECT_EQ(a.tileWidthPx, 0);
    EXPECT_EQ(a.widthBytes, 0);
    EXPECT_EQ(a.widthPx, 0);
}

TEST(TypedRecordDefaults, TextInfoHoldsFifteenEmptyStrings)
{
    // The list names the fields by hand, so a sixteenth field would go unnoticed here; the member
    // count in the TextInfo JSON test is what would catch it.
    const TextInfo t;
    for (const std::string* s : {&t.imageId, &t.type, &t.group, &t.sampleId, &t.author, &t.description,
                                 &t.capturing, &t.sampling, &t.location, &t.date, &t.conclusion, &t.info1,
                                 &t.info2, &t.optics, &t.appVersion})
        EXPECT_TRUE(s->empty());
}

TEST(TypedRecordDefaults, ExperimentLoopIsUnknownWithNullParameters)
{
    // The default is null, not an empty object.
    const ExperimentLoop loop;
    EXPECT_EQ(loop.type, IoImageFile::Unknown);
    EXPECT_EQ(loop.count, 0);
    EXPECT_EQ(loop.nestingLevel, 0);
    // Reading a loop from JSON without this member gives an empty object instead, so a default
    // loop and a loop read from {} differ here.
    EXPECT_TRUE(loop.parameters.is_null());
}

TEST(TypedRecordDefaults, FrameRecordsAreAllZero)
{
    // The nested time and position are checked through the channel record, which shows that their
    // own defaults hold when they are members of another record.
    const ChannelFrameMetadata c;
    EXPECT_EQ(c.time.relativeTimeMs, 0.0);
    EXPECT_EQ(c.time.absoluteJulianDayNumber, 0.0);
    EXPECT_EQ(c.time.timerSourceHardware, 0);
    EXPECT_EQ(c.position.stagePositionUm, (std::array<double, 3>{0.0, 0.0, 0.0}));
    EXPECT_TRUE(FrameMetadata{}.channels.empty());
}

TEST(TypedRecordDefaults, ChannelMetadataHoldsTheDefaultsOfItsParts)
{
    const ChannelMetadata c;
    EXPECT_EQ(c.channel.name, "");
    EXPECT_EQ(c.channel.index, 0);
    EXPECT_EQ(c.channel.colorRGB, 0xFFFFFFFFu); // all 32 bits, not 0x00FFFFFF
    EXPECT_EQ(c.channel.excitationLambdaNm, 0.0);
    EXPECT_EQ(c.channel.emissionLambdaNm, 0.0);
    EXPECT_TRUE(c.loops.empty());
    // These six factors start at 1.0 and not at 0.0, so multiplying or dividing by one that was
    // not set changes nothing.
    EXPECT_EQ(c.microscope.objectiveName, "");
    for (double v : {c.microscope.objectiveMagnification, c.microscope.objectiveNumericalAperture,
                     c.microscope.projectiveMagnification, c.microscope.zoomMagnification,
                     c.microscope.immersionRefractiveIndex, c.microscope.pinholeDiameterUm})
        EXPECT_EQ(v, 1.0);
    EXPECT_TRUE(c.microscope.modalityFlags.empty());
    EXPECT_EQ(c.volume.axesCalibrated, (std::array<bool, 3>{false, false, false}));
    EXPECT_EQ(c.volume.axesCalibration, (std::array<double, 3>{0.0, 0.0, 0.0}));
    EXPECT_EQ(c.volume.axesInterpretation,
              (std::array<IoImageFile::AxisInterpretation, 3>{IoImageFile::Distance, IoImageFile::Distance,
                                                              IoImageFile::Distance}));
    EXPECT_EQ(c.volume.voxelCount, (std::array<std::int64_t, 3>{0, 0, 0}));
    EXPECT_EQ(c.volume.bitsPerComponentInMemory, 0);
    EXPECT_EQ(c.volume.bitsPerComponentSignificant, 0);
    EXPECT_EQ(c.volume.componentCount, 0);
    EXPECT_EQ(c.volume.componentDataFormat, IoImageFile::Unsigned);
    // Both matrices start as identities: the four numbers are two rows of two, and the six are two
    // rows of three, (1, 0, 0) and (0, 1, 0), whose last column is zero.
    EXPECT_EQ(c.volume.cameraTransformationMatrix, (std::array<double, 4>{1, 0, 0, 1}));
    EXPECT_EQ(c.volume.pixelToStageTransformationMatrix, (std::array<double, 6>{1, 0, 0, 0, 1, 0}));
}

TEST(TypedRecordDefaults, MetadataHasNoFramesAndNoChannels)
{
    // A default record has 0 frames, but a document that does not give a frame count is read as 1
    // frame. The two cases must not be confused when a default is changed.
    const Metadata m;
    EXPECT_EQ(m.frameCount, 0);
    EXPECT_TRUE(m.channels.empty());
}

TEST(TypedRecordDefaults, FreshRecordsWriteTheGoldenDocuments)
{
    // The library sorts object keys, so the text is stable and can be compared whole. It also pins
    // the kind of number: 0.0 is a floating-point member and 0 an integer one, a difference that
    // comparing values would miss.
    EXPECT_EQ(json(Attributes{}).dump(),
              R"({"bitsPerComponentInMemory":0,"bitsPerComponentSignificant":0,"componentCount":0,)"
              R"("compressionLevel":0.0,"compressionType":"none","heightPx":0,"pixelDataType":"unsigned",)"
              R"("sequenceCount":0,"tileHeightPx":0,"tileWidthPx":0,"widthBytes":0,"widthPx":0})");
    // The default colour has all 32 bits set but is written with 24, as "#ffffff". Empty loops
    // must come out as {} and empty flags as [], not as null.
    EXPECT_EQ(json(ChannelMetadata{}).dump(),
              R"({"channel":{"colorRGB":"#ffffff","emissionLambdaNm":0.0,"excitationLambdaNm":0.0,"index":0,)"
              R"("name":""},"loops":{},"microscope":{"immersionRefractiveIndex":1.0,"modalityFlags":[],)"
              R"("objectiveMagnification":1.0,"objectiveName":"","objectiveNumericalAperture":1.0,)"
              R"("pinholeDiameterUm":1.0,"projectiveMagnification":1.0,"zoomMagnification":1.0},)"
              R"("volume":{"axesCalibrated":[false,false,false],"axesCalibration":[0.0,0.0,0.0],)"
              R"("axesInterpretation":["distance","distance","distance"],"bitsPerComponentInMemory":0,)"
              R"("bitsPerComponentSignificant":0,"cameraTransformationMatrix":[1.0,0.0,0.0,1.0],)"
              R"("componentCount":0,"componentDataFormat":"unsigned",)"
              R"("pixelToStageTransformationMatrix":[1.0,0.0,0.0,0.0,1.0,0.0],"voxelCount":[0,0,0]}})");
    EXPECT_EQ(json(ExperimentLoop{}).dump(), R"({"count":0,"nestingLevel":0,"parameters":null,"type":"unknown"})");
    EXPECT_EQ(json(FrameMetadata{}).dump(), R"({"channels":[]})");
    // The channelCount is not a field of the record; it comes from the length of the channel list,
    // so it cannot disagree with it.
    EXPECT_EQ(json(Metadata{}).dump(), R"({"channels":[],"contents":{"channelCount":0,"frameCount":0}})");
    EXPECT_EQ(json(Loops{}).dump(), "[]");
}

// ---------------------------------------------------------------------------
// colour text, both ways.
// ---------------------------------------------------------------------------

TEST(ColorText, ColourToTextWritesRedGreenBlueAsLowerCaseHexAndDropsBits24To31)
{
    // Red sits in the lowest byte. For 0xAB123456 the bytes from low to high are 56, 34 and 12,
    // which gives "#563412", and the top byte AB is dropped.
    struct Row { std::uint32_t rgb; const char* text; };
    const Row rows[] = {
        {0xFFFFFFFFu, "#ffffff"}, {0x00FFFFFFu, "#ffffff"}, {0x000000FFu, "#ff0000"},
        {0x00FF0000u, "#0000ff"}, {0x0000FF00u, "#00ff00"}, {0x00000000u, "#000000"},
        {0x000A0B0Cu, "#0c0b0a"}, {0xAB123456u, "#563412"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(colorText(row.rgb), row.text) << std::hex << row.rgb;
}

TEST(ColorText, TextToColourReadsPrefixAndThreeFields)
{
    // After an optional "#" or "0x" the text is cut into three fields of two characters. For
    // "#ffff00" red is ff, green is ff and blue is 00, which gives 0xFF + (0xFF << 8) =
    // 0x0000FFFF. For "#f 00 0" the fields are "f ", "00" and " 0", so red is 15 and the others
    // are 0.
    struct Row { const char* text; std::uint32_t rgb; };
    const Row rows[] = {
        {"#ffff00", 0x0000FFFFu},
        {"0xffff00", 0x0000FFFFu},
        {"ffff00", 0x0000FFFFu},
        {"#FF0000", 0x000000FFu},
        {"#ff0000", 0x000000FFu},
        {"#0000ff", 0x00FF0000u},
        {"0x00ff00", 0x0000FF00u},
        {"0X00ff00", 0x00FF0000u}, // upper-case X is no prefix: red "0X" reads 0
        {"#ffff0", 0x0000FFFFu},   // blue from the single digit 0
        {"#abc", 0u},              // blue would start past the end
        {"#abcd", 0u},             // blue would start at the end
        {"#zz0000", 0u},           // a field without a digit
        {"#ff00zz", 0u},           // any failing field fails the whole colour
        {"", 0u},
        {"#", 0u},
        {"red", 0u},
        {"#f 00 0", 0x0000000Fu}, // a field stops at its first non-digit; leading space is skipped
        {"# f0000", 0x0000000Fu},
        {"#123456", 0x00563412u},
        {"#ffffffff", 0x00FFFFFFu}, // characters past blue are not read
    };
    for (const Row& row : rows)
        EXPECT_EQ(colorFrom(row.text), row.rgb) << '"' << row.text << '"';
}

// Mended: a sign is accepted (as strtoul accepts it) and "-1" negates to all
// bits set; each field is masked to 8 bits, so bits 24-31 stay 0.
TEST(ColorText, SignedFieldsAreMaskedToEightBitsSoTheHighByteStaysZero)
{
    // The sign takes up one of the two characters of its field. In "#-fffff" the fields are "-f",
    // "ff" and "ff": red becomes -15 and keeps only F1, and green and blue are FF, together
    // 0x00FFFFF1.
    struct Row { const char* text; std::uint32_t rgb; };
    const Row rows[] = {
        {"#0000-1", 0x00FF0000u}, // unmasked: 0xFFFF0000
        {"#-10000", 0x000000FFu}, // unmasked: 0xFFFFFFFF
        {"#ff-1ff", 0x00FFFFFFu},
        {"#-fffff", 0x00FFFFF1u}, // -15 modulo 2^64, low byte 0xF1
        {"#+fffff", 0x00FFFF0Fu},
        {"#-0000-", 0u},          // a sign without a digit fails
    };
    for (const Row& row : rows) {
        const std::uint32_t rgb = colorFrom(row.text);
        EXPECT_EQ(rgb, row.rgb) << row.text;
        // Checked on its own as well, so that a failure says directly that a field has spilled
        // into the top byte.
        EXPECT_EQ(rgb >> 24, 0u) << row.text;
    }
}

TEST(ColorText, ColourMemberOfEveryKind)
{
    // There are three outcomes: a number is converted, a string is parsed with 0 for text that is
    // no colour, and other kinds leave the field as it was. So "red" gives black while null keeps
    // white, and none of these rows raises a type error.
    struct Row { json value; std::uint32_t rgb; };
    const Row rows[] = {
        {16777215, 0x00FFFFFFu},
        {json(std::uint64_t{255}), 0x000000FFu},
        {255.9, 0x000000FFu},
        {true, 0xFFFFFFFFu},          // booleans keep the colour
        {nullptr, 0xFFFFFFFFu},
        {json::array({1, 2}), 0xFFFFFFFFu},
        {json::object(), 0xFFFFFFFFu},
        {"#ff0000", 0x000000FFu},
        {"red", 0u},
    };
    for (const Row& row : rows)
        EXPECT_EQ(colorFrom(row.value), row.rgb) << row.value.dump();
    EXPECT_EQ(json::object().get<ChannelInfo>().colorRGB, 0xFFFFFFFFu); // missing keeps it
}

// Mended: a floating-point number out of the colour's range, negative or NaN
// is converted by saturation, NaN giving 0; the plain cast was undefined (the
// sanitizer build stops on it). An integer converts as the JSON library
// converts it, so -1 is white; saturating it gave black.
TEST(ColorText, FloatsSaturateAndIntegersConvertAsTheJsonLibraryDoes)
{
    // The same amount gives different results by kind. As a floating-point number 4294967296 is
    // pinned to the maximum; as an integer it is taken modulo 2^32 and gives 0, and 4294967297
    // gives 1. A fraction is cut toward zero, so -0.5 gives 0.
    struct Row { json value; std::uint32_t rgb; };
    const Row rows[] = {
        {-1, 0xFFFFFFFFu},
        {-2, 0xFFFFFFFEu},
        {-1.5, 0u},
        {-0.5, 0u},
        {1e300, 0xFFFFFFFFu},
        {4294967296.0, 0xFFFFFFFFu},
        {json(std::uint64_t{4294967296}), 0u},
        {json(std::uint64_t{4294967297}), 1u},
        {json(std::int64_t{-4294967296}), 0u},
        {kNaN, 0u},
        {kInf, 0xFFFFFFFFu},
        {-kInf, 0u},
    };
    for (const Row& row : rows)
        EXPECT_EQ(colorFrom(row.value), row.rgb) << row.value.dump();
}

TEST(ColorText, AllBitsSetComesBackAsTwentyFourBits)
{
    // The default colour does not survive writing and reading: 0xFFFFFFFF becomes "#ffffff" and
    // comes back as 0x00FFFFFF. A channel must have its top byte clear to compare equal after a
    // round trip.
    ChannelInfo channel;
    EXPECT_EQ(json(channel).get<ChannelInfo>().colorRGB, 0x00FFFFFFu);
}

// ---------------------------------------------------------------------------
// enumeration texts, both ways.
// ---------------------------------------------------------------------------

TEST(EnumerationText, CompressionTypeAndPixelDataTypeTexts)
{
    struct Row { IoImageFile::CompressionType type; const char* text; };
    const Row rows[] = {
        {IoImageFile::None, "none"}, {IoImageFile::Lossless, "lossless"}, {IoImageFile::Lossy, "lossy"},
        {IoImageFile::CompressionType(7), "none"}, // outside the table: the text of 0
    };
    for (const Row& row : rows) {
        Attributes a;
        a.compressionType = row.type;
        EXPECT_EQ(json(a)["compressionType"], row.text);
    }
    Attributes a;
    a.pixelDataType = IoImageFile::Float;
    EXPECT_EQ(json(a)["pixelDataType"], "float");
    a.pixelDataType = IoImageFile::Unsigned;
    EXPECT_EQ(json(a)["pixelDataType"], "unsigned");
    // A number outside the enumeration must not break the writing; it falls back to the text of
    // the first value.
    a.pixelDataType = IoImageFile::PixelDataFormat(-3);
    EXPECT_EQ(json(a)["pixelDataType"], "unsigned");
}

TEST(EnumerationText, CompressionTypeFromTextIsExactAndCaseSensitive)
{
    struct Row { const char* text; IoImageFile::CompressionType type; };
    const Row rows[] = {
        {"none", IoImageFile::None}, {"lossless", IoImageFile::Lossless}, {"lossy", IoImageFile::Lossy},
        {"Lossless", IoImageFile::None}, {"NONE", IoImageFile::None}, {"LOSSY", IoImageFile::None},
        {"", IoImageFile::None}, {"lossy ", IoImageFile::None},
    };
    for (const Row& row : rows) {
        Attributes a;
        // Starting from Lossless shows that an unknown text sets None and does not keep the field.
        // Only a missing key keeps it.
        a.compressionType = IoImageFile::Lossless;
        (json{{"compressionType", row.text}}).get_to(a);
        EXPECT_EQ(a.compressionType, row.type) << row.text;
    }
}

TEST(EnumerationText, PixelDataFormatFromText)
{
    struct Row { const char* text; IoImageFile::PixelDataFormat format; };
    const Row rows[] = {
        {"float", IoImageFile::Float}, {"unsigned", IoImageFile::Unsigned}, {"Float", IoImageFile::Unsigned},
        {"signed", IoImageFile::Unsigned}, {"", IoImageFile::Unsigned},
    };
    for (const Row& row : rows) {
        // Both records must read the same texts the same way, under different keys. The extra
        // parentheses are needed because the preprocessor would otherwise split the macro's
        // arguments at the comma inside the braces.
        EXPECT_EQ((json{{"pixelDataType", row.text}}).get<Attributes>().pixelDataType, row.format) << row.text;
        EXPECT_EQ((json{{"componentDataFormat", row.text}}).get<VolumeInfo>().componentDataFormat, row.format)
            << row.text;
    }
}

TEST(EnumerationText, ExperimentLoopTypeBothWays)
{
    // Reading and writing are not inverse for unknown names: "XYDiscrLoop" is read as Unknown and
    // written as "unknown", so the original name is lost.
    struct Row { const char* text; IoImageFile::ExperimentLoopType type; const char* written; };
    const Row rows[] = {
        {"XYPosLoop", IoImageFile::XYPosLoop, "XYPosLoop"},
        {"TimeLoop", IoImageFile::TimeLoop, "TimeLoop"},
        {"NETimeLoop", IoImageFile::NETimeLoop, "NETimeLoop"},
        {"ZStackLoop", IoImageFile::ZStackLoop, "ZStackLoop"},
        {"unknown", IoImageFile::Unknown, "unknown"},
        {"timeloop", IoImageFile::Unknown, "unknown"},
        {"XYDiscrLoop", IoImageFile::Unknown, "unknown"},
        {"SpectLoop", IoImageFile::Unknown, "unknown"},
        {"", IoImageFile::Unknown, "unknown"},
    };
    for (const Row& row : rows) {
        const ExperimentLoop loop = (json{{"type", row.text}}).get<ExperimentLoop>();
        EXPECT_EQ(loop.type, row.type) << row.text;
        EXPECT_EQ(json(loop)["type"], row.written) << row.text;
    }
    ExperimentLoop outside;
    outside.type = IoImageFile::ExperimentLoopType(9);
    EXPECT_EQ(json(outside)["type"], "unknown");
}

TEST(EnumerationText, AxisInterpretationBothWays)
{
    struct Row { const char* text; IoImageFile::AxisInterpretation axis; const char* written; };
    const Row rows[] = {
        {"time", IoImageFile::Time, "time"},
        {"distance", IoImageFile::Distance, "distance"},
        {"Time", IoImageFile::Distance, "distance"},
        {"", IoImageFile::Distance, "distance"},
    };
    for (const Row& row : rows) {
        // The text is put into all three axes, then one element is checked after reading and
        // another after writing, so a conversion that handled only the first axis would fail.
        const VolumeInfo v = json{{"axesInterpretation", {row.text, row.text, row.text}}}.get<VolumeInfo>();
        EXPECT_EQ(v.axesInterpretation[1], row.axis) << row.text;
        EXPECT_EQ(json(v)["axesInterpretation"][2], row.written) << row.text;
    }
    VolumeInfo outside;
    outside.axesInterpretation[0] = IoImageFile::AxisInterpretation(5);
    EXPECT_EQ(json(outside)["axesInterpretation"][0], "distance");
}

// ---------------------------------------------------------------------------
// attributes and text info.
// ---------------------------------------------------------------------------

TEST(AttributesJson, WritesAllTwelveMembersWithTheirKinds)
{
    const json j = Attributes{};
    // The count catches a member that was added to the writer without being added here.
    ASSERT_EQ(j.size(), 12u);
    EXPECT_TRUE(j["compressionLevel"].is_number_float());
    // The library counts unsigned numbers as integers too, so the second condition is needed to
    // show that the value was stored as signed.
    EXPECT_TRUE(j["widthPx"].is_number_integer() && !j["widthPx"].is_number_unsigned());
    EXPECT_EQ(j["compressionType"], "none");
    EXPECT_EQ(j["pixelDataType"], "unsigned");
}

TEST(AttributesJson, ReadsPresentKeysAndKeepsTheRest)
{
    const Attributes a = json::parse(R"({"compressionType": "lossy", "widthPx": 512})").get<Attributes>();
    // Comparing with a whole expected record also proves that the ten members not named in the
    // document kept their defaults.
    Attributes expected;
    expected.compressionType = IoImageFile::Lossy;
    expected.widthPx = 512;
    EXPECT_EQ(a, expected);

    // Reading into a record that already holds values changes only the fields whose keys are
    // present. A caller who wants no leftovers must start from a fresh record. The integer 5 is
    // accepted for the floating-point level.
    Attributes kept;
    kept.heightPx = 7;
    kept.compressionType = IoImageFile::Lossless;
    kept.pixelDataType = IoImageFile::Float;
    json{{"widthPx", 3}, {"compressionLevel", 5}}.get_to(kept);
    EXPECT_EQ(kept.heightPx, 7);
    EXPECT_EQ(kept.widthPx, 3);
    EXPECT_EQ(kept.compressionLevel, 5.0);
    EXPECT_EQ(kept.compressionType, IoImageFile::Lossless);
    EXPECT_EQ(kept.pixelDataType, IoImageFile::Float);
}

TEST(AttributesJson, WrongKindsRaiseTheLibrarysTypeErrors)
{
    // Two errors are told apart: 302 is a member of the wrong kind, and 306 means the value as a
    // whole is not an object. A null document is an error here, while TextInfo ignores it.
    expectTypeError([] { (json{{"compressionType", 1}}).get<Attributes>(); }, 302, "type must be string, but is number");
    expectTypeError([] { (json{{"widthPx", "512"}}).get<Attributes>(); }, 302, "type must be number, but is string");
    // The library's table: a 64-bit field refuses a boolean.
    expectTypeError([] { (json{{"widthPx", true}}).get<Attributes>(); }, 302, "type must be number, but is boolean");
    expectTypeError([] { (json{{"compressionLevel", nullptr}}).get<Attributes>(); }, 302, "type must be number, but is null");
    expectTypeError([] { json(nullptr).get<Attributes>(); }, 306, "cannot use value() with null");
    expectTypeError([] { json::array().get<Attributes>(); }, 306, "cannot use value() with array");
}

// Mended: integer fields take any floating-point number through a saturating
// conversion, NaN giving 0, where the plain cast was undefined. Integers
// convert as the JSON library converts them.
TEST(AttributesJson, IntegerFieldsSaturateOutOfRangeFloats)
{
    // 9223372036854775808.0 is 2^63, one more than the field can hold, so it is pinned; -2^63 fits
    // exactly. The unsigned 2^64 - 1 is an integer and is cast, which gives -1. Fractions are cut
    // toward zero, so -3.7 gives -3.
    struct Row { json value; std::int64_t widthPx; };
    const Row rows[] = {
        {1e300, kInt64Max},
        {-1e300, kInt64Min},
        {9223372036854775808.0, kInt64Max},
        {-9223372036854775808.0, kInt64Min},
        {kNaN, 0},
        {kInf, kInt64Max},
        {-kInf, kInt64Min},
        {json(std::uint64_t{18446744073709551615u}), -1}, // the library's cast, not saturated
        {-3.7, -3},
        {42.9, 42},
        {json(kInt64Min), kInt64Min},
    };
    for (const Row& row : rows)
        EXPECT_EQ((json{{"widthPx", row.value}}).get<Attributes>().widthPx, row.widthPx) << row.value.dump();
}

TEST(TextInfoJson, WritesAllFifteenItemsEmptyOnesIncluded)
{
    TextInfo t;
    t.author = "Ann";
    const json j = t;
    // Empty items are written as well, so a reader finds the same fifteen keys whatever the record
    // holds.
    EXPECT_EQ(j.size(), 15u);
    EXPECT_EQ(j["author"], "Ann");
    EXPECT_EQ(j["appVersion"], "");
}

TEST(TextInfoJson, AMissingItemEmptiesItsFieldAndANonObjectChangesNothing)
{
    // Unlike Attributes, a TextInfo read from an object is replaced as a whole: the description is
    // emptied although the document says nothing about it.
    TextInfo t;
    t.description = "kept?";
    (json{{"author", "Ann"}}).get_to(t);
    EXPECT_EQ(t.author, "Ann");
    EXPECT_EQ(t.description, "");

    // The date is set beforehand to tell "ignored" from "read as empty", since both would leave a
    // fresh record with empty strings.
    for (const json& ignored : {json(nullptr), json(5), json("text"), json::array({"a"})}) {
        TextInfo u;
        u.date = "today";
        ignored.get_to(u);
        EXPECT_EQ(u.date, "today") << ignored.dump();
    }
    // The tolerance ends at the outer value: inside an object, an item that is not a string is
    // still an error.
    expectTypeError([] { (json{{"author", 5}}).get<TextInfo>(); }, 302, "type must be string, but is number");
}

// ---------------------------------------------------------------------------
// experiment loops.
// ---------------------------------------------------------------------------

TEST(ExperimentLoopJson, ReadsTypeCountsAndParameters)
{
    const ExperimentLoop z = json::parse(R"({"type": "ZStackLoop", "count": 5})").get<ExperimentLoop>();
    EXPECT_EQ(z.type, IoImageFile::ZStackLoop);
    EXPECT_EQ(z.count, 5);
    EXPECT_EQ(z.nestingLevel, 0);
    EXPECT_EQ(z.parameters, json::object()); // missing parameters: an empty object, not null
    EXPECT_TRUE(z.parameters.is_object());

    // An explicit null stays null and is not turned into an empty object. Without this a default
    // loop would not come back equal after being written and read.
    EXPECT_TRUE(json::parse(R"({"parameters": null})").get<ExperimentLoop>().parameters.is_null());
    EXPECT_EQ(json::parse(R"({"parameters": [1, "a"]})").get<ExperimentLoop>().parameters, json::parse(R"([1, "a"])"));

    // Within one record the members follow two rules: type and count keep their values when their
    // keys are missing, while parameters are replaced.
    ExperimentLoop held;
    held.type = IoImageFile::TimeLoop;
    held.count = 9;
    held.parameters = {{"periodMs", 100}};
    (json{{"nestingLevel", 2}}).get_to(held);
    EXPECT_EQ(held.type, IoImageFile::TimeLoop); // missing type keeps the field
    EXPECT_EQ(held.count, 9);
    EXPECT_EQ(held.nestingLevel, 2);
    EXPECT_EQ(held.parameters, json::object()); // missing parameters replace what it held
}

// Mended: out-of-range integers saturated (4294967297 gave 2147483647) where
// the JSON library's conversion, which the raw-metadata write-back uses,
// gives 1; floating-point numbers still saturate.
TEST(ExperimentLoopJson, ThirtyTwoBitFieldsFollowTheLibrarysTableAndSaturateFloats)
{
    // Integers wrap modulo 2^32: 5000000000 - 4294967296 = 705032704, and the unsigned 4294967295
    // becomes -1. The same kind of overflow in a floating-point number is pinned, so 3000000000.0
    // gives the 32-bit maximum.
    struct Row { json value; std::int32_t count; };
    const Row rows[] = {
        {true, 1}, // the library's table gives a 32-bit field 1 for true
        {false, 0},
        {3000000000.0, kInt32Max},
        {json(std::int64_t{4294967297}), 1},
        {json(std::int64_t{5000000000}), 705032704},
        {json(std::int64_t{-5000000000}), -705032704},
        {json(std::uint64_t{4294967295u}), -1},
        {-1e300, kInt32Min},
        {kNaN, 0},
        {2147483647.9, kInt32Max},
        {-2147483648.9, kInt32Min},
    };
    for (const Row& row : rows)
        EXPECT_EQ((json{{"count", row.value}}).get<ExperimentLoop>().count, row.count) << row.value.dump();
    expectTypeError([] { (json{{"count", "5"}}).get<ExperimentLoop>(); }, 302, "type must be number, but is string");
    expectTypeError([] { (json{{"type", 2}}).get<ExperimentLoop>(); }, 302, "type must be string, but is number");
    expectTypeError([] { json(1).get<ExperimentLoop>(); }, 306, "cannot use value() with number");
}

TEST(ExperimentLoopJson, WritesTheFourMembers)
{
    ExperimentLoop loop;
    loop.type = IoImageFile::NETimeLoop;
    loop.count = 3;
    loop.nestingLevel = 1;
    // The parameters may be any JSON value, here an array, and are written back as they are.
    loop.parameters = json::array({1, 2});
    EXPECT_EQ(json(loop).dump(), R"({"count":3,"nestingLevel":1,"parameters":[1,2],"type":"NETimeLoop"})");
}

TEST(ExperimentLoopListJson, EmptyShapesGiveNoLoops)
{
    // An empty object counts as an empty list too. It is the only object accepted; one with a
    // member raises an error in the next test.
    for (const char* text : {"null", "[]", "{}"}) {
        Loops loops = json::parse(text).get<Loops>();
        EXPECT_TRUE(loops.empty()) << text;
    }
}

TEST(ExperimentLoopListJson, OtherShapesRaiseTheLibrarysErrors)
{
    // The ids show how far reading got: 305 comes from indexing a value that is no array, 306 from
    // an array element that is no object. An element that is null is refused here, although a
    // whole document of null is accepted.
    expectTypeError([] { json("TimeLoop").get<Loops>(); }, 305,
                    "cannot use operator[] with a numeric argument with string");
    expectTypeError([] { json::parse(R"({"a": 1})").get<Loops>(); }, 305,
                    "cannot use operator[] with a numeric argument with object");
    expectTypeError([] { json(3).get<Loops>(); }, 305, "cannot use operator[] with a numeric argument with number");
    expectTypeError([] { json(true).get<Loops>(); }, 305, "cannot use operator[] with a numeric argument with boolean");
    expectTypeError([] { json::parse("[1]").get<Loops>(); }, 306, "cannot use value() with number");
    expectTypeError([] { json::parse(R"([{"type": "TimeLoop"}, null])").get<Loops>(); }, 306,
                    "cannot use value() with null");
}

TEST(ExperimentLoopListJson, ReadsEachElementIntoAFreshLoopAndAppends)
{
    // Reading into a list that is not empty adds to it, so a caller who wants only the loops of
    // the document must clear the list first.
    Loops loops(1);
    loops[0].count = 99;
    json::parse(R"([{"type": "TimeLoop", "count": 4}, {"type": "XYDiscrLoop", "nestingLevel": 1}])").get_to(loops);
    ASSERT_EQ(loops.size(), 3u);
    EXPECT_EQ(loops[0].count, 99);
    EXPECT_EQ(loops[1].type, IoImageFile::TimeLoop);
    EXPECT_EQ(loops[1].count, 4);
    EXPECT_EQ(loops[2].type, IoImageFile::Unknown);
    // The element before had a count of 4. The 0 here shows that elements do not inherit values
    // from one another.
    EXPECT_EQ(loops[2].count, 0);
    EXPECT_EQ(loops[2].nestingLevel, 1);
    EXPECT_EQ(json(loops)[2]["type"], "unknown");
    EXPECT_TRUE(json(loops).is_array());
}

// ---------------------------------------------------------------------------
// frame records.
// ---------------------------------------------------------------------------

TEST(FrameTimeJson, HardwareTimerIsWrittenAsNidaqOnlyWhenSet)
{
    // The number itself is not written. A value such as 7 or -1 becomes "NIDAQ" and would be read
    // back as 1, so only 0 and 1 survive a round trip.
    struct Row { std::int32_t timer; bool written; };
    for (const Row& row : {Row{0, false}, Row{1, true}, Row{7, true}, Row{-1, true}}) {
        FrameTime t;
        t.timerSourceHardware = row.timer;
        const json j = t;
        EXPECT_EQ(j.contains("timerSourceHardware"), row.written) << row.timer;
        if (row.written) {
            EXPECT_EQ(j["timerSourceHardware"], "NIDAQ");
        }
        EXPECT_TRUE(j["relativeTimeMs"].is_number_float());
    }
}

TEST(FrameTimeJson, ReadsByPointerWithZeroDefaults)
{
    // The text of the timer source is not compared with "NIDAQ": a string with content gives 1,
    // and an empty or missing one gives 0.
    struct Row { const char* text; double relative; double absolute; std::int32_t timer; };
    const Row rows[] = {
        {R"({})", 0.0, 0.0, 0},
        {R"({"relativeTimeMs": 2.5, "absoluteJulianDayNumber": 2459000.5})", 2.5, 2459000.5, 0},
        {R"({"timerSourceHardware": "NIDAQ"})", 0.0, 0.0, 1},
        {R"({"timerSourceHardware": "anything"})", 0.0, 0.0, 1},
        {R"({"timerSourceHardware": ""})", 0.0, 0.0, 0},
    };
    for (const Row& row : rows) {
        // The fields start with values that differ from the defaults, since a fresh record could
        // not show whether a missing member resets the field or leaves it alone.
        FrameTime t;
        t.relativeTimeMs = 5.0; // a missing member sets 0.0, not keeps
        t.absoluteJulianDayNumber = 6.0;
        t.timerSourceHardware = 1;
        json::parse(row.text).get_to(t);
        EXPECT_EQ(t.relativeTimeMs, row.relative) << row.text;
        EXPECT_EQ(t.absoluteJulianDayNumber, row.absolute) << row.text;
        EXPECT_EQ(t.timerSourceHardware, row.timer) << row.text;
    }
    expectTypeError([] { (json{{"timerSourceHardware", 1}}).get<FrameTime>(); }, 302, "type must be string, but is number");
    expectTypeError([] { json(nullptr).get<FrameTime>(); }, 306, "cannot use value() with null");
}

TEST(FramePositionJson, ReadsEachCoordinateByPointerWithZeroDefault)
{
    // Each of the three coordinates is looked up separately, so a short array fills the rest with
    // 0.0, a fourth element is ignored, and a number or string in place of the array gives three
    // zeros.
    struct Row { const char* text; std::array<double, 3> position; };
    const Row rows[] = {
        {R"({"stagePositionUm": [1.5]})", {1.5, 0.0, 0.0}},
        {R"({"stagePositionUm": 3})", {0.0, 0.0, 0.0}},
        {R"({"stagePositionUm": [1, 2, 3, 4]})", {1.0, 2.0, 3.0}},
        {R"({})", {0.0, 0.0, 0.0}},
        {R"({"stagePositionUm": "abc"})", {0.0, 0.0, 0.0}},
    };
    for (const Row& row : rows) {
        FramePosition p;
        p.stagePositionUm = {9.0, 9.0, 9.0};
        json::parse(row.text).get_to(p);
        EXPECT_EQ(p.stagePositionUm, row.position) << row.text;
    }
    FramePosition p;
    p.stagePositionUm = {1.0, -2.0, 3.5};
    EXPECT_EQ(json(p).dump(), R"({"stagePositionUm":[1.0,-2.0,3.5]})");
    // Only a coordinate that cannot be found falls back to 0.0; one that is present with the wrong
    // kind is an error.
    expectTypeError([] { json::parse(R"({"stagePositionUm": [true]})").get<FramePosition>(); }, 302,
                    "type must be number, but is boolean");
    expectTypeError([] { json(2).get<FramePosition>(); }, 306, "cannot use value() with number");
}

TEST(FrameMetadataJson, ReadsChannelsIntoFreshRecordsAndAppends)
{
    // A channel that is null still takes a place in the list, as a default record, so the position
    // of a channel in the document stays its index.
    const json j = json::parse(R"({"channels": [null, {"time": {"relativeTimeMs": 2.0}}]})");
    FrameMetadata f = j.get<FrameMetadata>();
    ASSERT_EQ(f.channels.size(), 2u);
    EXPECT_EQ(f.channels[0], ChannelFrameMetadata{});
    ChannelFrameMetadata second;
    second.time.relativeTimeMs = 2.0;
    EXPECT_EQ(f.channels[1], second);

    // As with loops, reading appends: one held channel and two read ones make three.
    FrameMetadata held;
    held.channels.resize(1);
    j.get_to(held);
    EXPECT_EQ(held.channels.size(), 3u);
}

TEST(FrameMetadataJson, UnexpectedShapesLeaveTheRecordUnchanged)
{
    // The two channels held beforehand would reveal both a cleared list and an added entry. No
    // shape in this list raises an error, in contrast to Attributes or FrameTime.
    for (const char* text : {"null", "5", R"("x")", "[]", "{}", R"({"channels": 5})", R"({"channels": {}})"}) {
        FrameMetadata f;
        f.channels.resize(2);
        json::parse(text).get_to(f);
        EXPECT_EQ(f.channels.size(), 2u) << text;
    }
}

TEST(FrameMetadataJson, ReadsOnlyTimeAndPositionOfADocument)
{
    // form: channels carry their whole channel metadata too.
    const json document = json::parse(R"({
        "contents": {"frameCount": 1},
        "channels": [{
            "channel": {"name": "DAPI"},
            "time": {"relativeTimeMs": 12.5, "absoluteJulianDayNumber": 2460000.25, "timerSourceHardware": "NIDAQ"},
            "position": {"stagePositionUm": [10.0, 20.0, 30.0]}
        }]
    })");
    // The channel name and the contents are passed over, so the same document can be read as frame
    // metadata and as channel metadata.
    const FrameMetadata f = document.get<FrameMetadata>();
    ASSERT_EQ(f.channels.size(), 1u);
    EXPECT_EQ(f.channels[0].time.relativeTimeMs, 12.5);
    EXPECT_EQ(f.channels[0].time.absoluteJulianDayNumber, 2460000.25);
    EXPECT_EQ(f.channels[0].time.timerSourceHardware, 1);
    EXPECT_EQ(f.channels[0].position.stagePositionUm, (std::array<double, 3>{10.0, 20.0, 30.0}));
}

TEST(ChannelFrameMetadataJson, PresentPartsReplaceMissingPartsKeep)
{
    ChannelFrameMetadata c;
    c.time.relativeTimeMs = 4.0;
    c.time.timerSourceHardware = 1;
    c.position.stagePositionUm = {1.0, 2.0, 3.0};
    // The time is present and is read into a fresh record, so its old 4.0 and timer source are
    // gone even though the document does not mention them. The position is missing and keeps its
    // values.
    json::parse(R"({"time": {"absoluteJulianDayNumber": 7.0}})").get_to(c);
    EXPECT_EQ(c.time.relativeTimeMs, 0.0);
    EXPECT_EQ(c.time.absoluteJulianDayNumber, 7.0);
    EXPECT_EQ(c.time.timerSourceHardware, 0);
    EXPECT_EQ(c.position.stagePositionUm, (std::array<double, 3>{1.0, 2.0, 3.0}));

    // A channel that is no object is ignored, but a time inside it that is no object is an error,
    // because the time's own reader then asks a number for members.
    ChannelFrameMetadata ignored = c;
    json(5).get_to(ignored);
    EXPECT_EQ(ignored, c);
    expectTypeError([] { json::parse(R"({"time": 5})").get<ChannelFrameMetadata>(); }, 306,
                    "cannot use value() with number");
}

// ---------------------------------------------------------------------------
// metadata records.
// ---------------------------------------------------------------------------

TEST(MetadataJson, FrameCountDefaultsToOneAndANonObjectChannelHoldsEveryDefault)
{
    // The field is set to 9 first to show that the 1 comes from the reader and not from the
    // record, whose own default is 0.
    Metadata empty;
    empty.frameCount = 9;
    json::object().get_to(empty);
    EXPECT_EQ(empty.frameCount, 1); // whatever the field held
    EXPECT_TRUE(empty.channels.empty());

    const Metadata m = json::parse(R"({"contents": {"frameCount": 3}, "channels": [5]})").get<Metadata>();
    EXPECT_EQ(m.frameCount, 3);
    ASSERT_EQ(m.channels.size(), 1u);
    // The number 5 is no channel, but it still adds an entry, and that entry holds the defaults of
    // a fresh record, including those that are not zero.
    EXPECT_EQ(m.channels[0], ChannelMetadata{});
    EXPECT_EQ(m.channels[0].channel.colorRGB, 0xFFFFFFFFu);
    EXPECT_EQ(m.channels[0].microscope.zoomMagnification, 1.0);
    EXPECT_EQ(m.channels[0].volume.cameraTransformationMatrix, (std::array<double, 4>{1, 0, 0, 1}));
}

TEST(MetadataJson, ToleratedShapes)
{
    // A frame count that cannot be found gives 1, and 2.9 is cut to 2. Channels are read only from
    // an array. The last row shows that a stored channelCount of 7 is not used: the three elements
    // decide.
    struct Row { const char* text; std::int64_t frameCount; std::size_t channels; };
    const Row rows[] = {
        {R"({"contents": [1]})", 1, 0},                 // pointer through an array: unresolved, no parse error
        {R"({"contents": 4})", 1, 0},
        {R"({"contents": {"frameCount": 2.9}})", 2, 0},
        {R"({"channels": {}})", 1, 0},
        {R"({"channels": "x"})", 1, 0},
        {R"({"channels": [null, [], {}], "contents": {"channelCount": 7}})", 1, 3},
    };
    for (const Row& row : rows) {
        const Metadata m = json::parse(row.text).get<Metadata>();
        EXPECT_EQ(m.frameCount, row.frameCount) << row.text;
        EXPECT_EQ(m.channels.size(), row.channels) << row.text;
    }
    // Only the inner shapes are tolerated. The document itself must be an object, and a frame
    // count that is present must be a number.
    expectTypeError([] { json("x").get<Metadata>(); }, 306, "cannot use value() with string");
    expectTypeError([] { json::parse(R"({"contents": {"frameCount": true}})").get<Metadata>(); }, 302,
                    "type must be number, but is boolean");
}

TEST(MetadataJson, WritesContentsWithAnUnsignedChannelCount)
{
    Metadata m;
    m.frameCount = 5;
    m.channels.resize(2);
    const json j = m;
    // The library compares integers by value across signed and unsigned, so this line alone would
    // pass for either kind; the checks below pin the kind itself.
    EXPECT_EQ(j["contents"]["channelCount"], 2);
    EXPECT_TRUE(j["contents"]["channelCount"].is_number_unsigned());
    EXPECT_TRUE(j["contents"]["frameCount"].is_number_integer());
    EXPECT_FALSE(j["contents"]["frameCount"].is_number_unsigned());
    EXPECT_EQ(j["channels"].size(), 2u);
}

TEST(ChannelMetadataJson, PresentPartsAreReadIntoFreshRecords)
{
    // Each part is given a value that is not its default, so that a leftover would show.
    // Afterwards the name is empty, the zoom is back at 1.0 and "camera" is gone from the flags.
    ChannelMetadata c;
    c.channel.colorRGB = 0x00123456u;
    c.channel.name = "old";
    c.loops = {{"TimeLoop", 0}};
    c.microscope.modalityFlags = {"camera"};
    c.microscope.zoomMagnification = 4.0;
    c.volume.componentCount = 3;
    json::parse(R"({"channel": {"index": 2}, "loops": null,
                    "microscope": {"modalityFlags": "fluorescence"}, "volume": {}})").get_to(c);
    EXPECT_EQ(c.channel.index, 2);
    EXPECT_EQ(c.channel.name, "");
    EXPECT_EQ(c.channel.colorRGB, 0xFFFFFFFFu);
    EXPECT_TRUE(c.loops.empty()); // null loops: an empty map replaces the old one
    EXPECT_EQ(c.microscope.modalityFlags, (std::set<std::string>{"fluorescence"}));
    EXPECT_EQ(c.microscope.zoomMagnification, 1.0);
    EXPECT_EQ(c.volume, VolumeInfo{});

    // A missing "loops" keeps the old map, while the null above emptied it: absent and null mean
    // different things here.
    ChannelMetadata kept = c;
    kept.loops = {{"ZStackLoop", 1}};
    json::parse(R"({"channel": {"name": "b"}})").get_to(kept);
    EXPECT_EQ(kept.loops, (LoopPositions{{"ZStackLoop", 1}})); // missing parts keep
    EXPECT_EQ(kept.channel.name, "b");

    ChannelMetadata ignored = kept;
    json::array({1}).get_to(ignored);
    EXPECT_EQ(ignored, kept);
    expectTypeError([] { json::parse(R"({"channel": 5})").get<ChannelMetadata>(); }, 306,
                    "cannot use value() with number");
}

TEST(ChannelMetadataJson, ReadsAMetadataDocumentsChannel)
{
    // form: a numeric colour, "componentDataType", optics left out.
    const json document = json::parse(R"({
        "channel": {"name": "FITC", "index": 1, "colorRGB": 65280, "emissionLambdaNm": 520.0},
        "loops": {"TimeLoop": 0, "ZStackLoop": 1},
        "microscope": {"objectiveMagnification": 20.0, "objectiveName": "Plan Apo 20x",
                       "modalityFlags": ["fluorescence", "camera", "fluorescence"]},
        "volume": {"axesCalibrated": [true, true, false], "axesCalibration": [0.5, 0.5, 1.0],
                   "axesInterpretation": ["distance", "distance", "distance"], "voxelCount": [512, 256, 3],
                   "bitsPerComponentInMemory": 32, "bitsPerComponentSignificant": 32, "componentCount": 1,
                   "componentDataType": "float", "componentMinima": [0.0]}
    })");
    const ChannelMetadata c = document.get<ChannelMetadata>();
    EXPECT_EQ(c.channel.name, "FITC");
    EXPECT_EQ(c.channel.index, 1);
    // 65280 is 0x0000FF00, so a numeric colour is taken in the record's own byte order: green. It
    // is written back as the text "#00ff00", not as a number.
    EXPECT_EQ(c.channel.colorRGB, 0x0000FF00u);
    EXPECT_EQ(c.channel.emissionLambdaNm, 520.0);
    EXPECT_EQ(c.loops, (LoopPositions{{"TimeLoop", 0}, {"ZStackLoop", 1}}));
    EXPECT_EQ(c.microscope.objectiveName, "Plan Apo 20x");
    EXPECT_EQ(c.microscope.objectiveMagnification, 20.0);
    EXPECT_EQ(c.microscope.pinholeDiameterUm, 1.0);
    EXPECT_EQ(c.microscope.modalityFlags, (std::set<std::string>{"camera", "fluorescence"}));
    EXPECT_EQ(c.volume.axesCalibrated, (std::array<bool, 3>{true, true, false}));
    EXPECT_EQ(c.volume.voxelCount, (std::array<std::int64_t, 3>{512, 256, 3}));
    EXPECT_EQ(c.volume.componentDataFormat, IoImageFile::Unsigned); // only "componentDataFormat" is read

    // Writing produces only the members the record knows. The extra volume members of the document
    // are dropped, so reading and writing a document through this record does not preserve it
    // whole.
    const json back = c;
    EXPECT_EQ(back["channel"]["colorRGB"], "#00ff00");
    EXPECT_FALSE(back["volume"].contains("componentDataType"));
    EXPECT_FALSE(back["volume"].contains("componentMinima"));
    EXPECT_EQ(back["microscope"].size(), 8u);
    EXPECT_EQ(back["volume"].size(), 10u);
    EXPECT_EQ(back["channel"].size(), 5u);
}

TEST(ChannelInfoJson, ReadsWithCurrentValuesAsDefaults)
{
    // Read on its own, a ChannelInfo keeps the fields whose keys are missing. Read as part of a
    // ChannelMetadata it starts fresh, so the same document would then lose the name.
    ChannelInfo c;
    c.name = "keep";
    c.excitationLambdaNm = 488.0;
    (json{{"index", 4}}).get_to(c);
    EXPECT_EQ(c.name, "keep");
    EXPECT_EQ(c.index, 4);
    EXPECT_EQ(c.excitationLambdaNm, 488.0);
    EXPECT_EQ(c.colorRGB, 0xFFFFFFFFu);
    EXPECT_EQ((json{{"index", 1e300}}).get<ChannelInfo>().index, kInt64Max); // mended: saturates
    expectTypeError([] { json(nullptr).get<ChannelInfo>(); }, 306, "cannot use value() with null");
    expectTypeError([] { (json{{"name", 1}}).get<ChannelInfo>(); }, 302, "type must be string, but is number");
}

TEST(MicroscopeInfoJson, ModalityFlagsAreMergedNotReplaced)
{
    // The strings are collected from whatever holds them: the elements of an array, a single
    // string, or the values of an object, whose keys are ignored. Being a set, the result has no
    // duplicates and is sorted.
    struct Row { json flags; std::set<std::string> result; };
    const Row rows[] = {
        {json::array({"b", "a", "b"}), {"a", "b", "held"}},
        {"fluorescence", {"fluorescence", "held"}},
        {json{{"x", "c"}, {"y", "d"}}, {"c", "d", "held"}},
        {nullptr, {"held"}},
        {json::array(), {"held"}},
    };
    for (const Row& row : rows) {
        // The flag "held" is in each expected set, which shows that reading adds to the flags and
        // does not clear them, even for null or an empty array.
        MicroscopeInfo m;
        m.modalityFlags = {"held"};
        (json{{"modalityFlags", row.flags}}).get_to(m);
        EXPECT_EQ(m.modalityFlags, row.result) << row.flags.dump();
    }
    MicroscopeInfo missing;
    missing.modalityFlags = {"held"};
    json::object().get_to(missing);
    EXPECT_EQ(missing.modalityFlags, (std::set<std::string>{"held"}));

    MicroscopeInfo written;
    written.modalityFlags = {"z", "a"};
    EXPECT_EQ(json(written)["modalityFlags"], json::array({"a", "z"}));
    EXPECT_EQ(json(MicroscopeInfo{})["modalityFlags"], json::array());

    expectTypeError([] { json::parse(R"({"modalityFlags": [1]})").get<MicroscopeInfo>(); }, 302,
                    "type must be string, but is number");
    // A number outside an array is treated like a single item, so it fails for not being a string,
    // with the same error as a number inside the array.
    expectTypeError([] { json::parse(R"({"modalityFlags": 3})").get<MicroscopeInfo>(); }, 302,
                    "type must be string, but is number");
    expectTypeError([] { json(1).get<MicroscopeInfo>(); }, 306, "cannot use value() with number");
}

TEST(VolumeInfoJson, MatricesAreReadOnlyWithTheExactElementCount)
{
    struct Row { const char* text; std::array<double, 4> camera; std::array<double, 6> stage; };
    // The held values are neither zeros nor the identity, so a matrix that was reset could not
    // pass for one that was kept.
    const std::array<double, 4> heldCamera{2, 2, 2, 2};
    const std::array<double, 6> heldStage{3, 3, 3, 3, 3, 3};
    // Three or five numbers leave all four elements alone, so a matrix is never half replaced by
    // one of the wrong length. An object with four members does not count as an array of four.
    const Row rows[] = {
        {R"({"cameraTransformationMatrix": [0, 1, -1, 0]})", {0, 1, -1, 0}, heldStage},
        {R"({"cameraTransformationMatrix": [1, 0, 0]})", heldCamera, heldStage},
        {R"({"cameraTransformationMatrix": [1, 0, 0, 1, 0]})", heldCamera, heldStage},
        {R"({"cameraTransformationMatrix": []})", heldCamera, heldStage},
        {R"({"cameraTransformationMatrix": "1,0,0,1"})", heldCamera, heldStage},
        {R"({"cameraTransformationMatrix": {"a": 1, "b": 2, "c": 3, "d": 4}})", heldCamera, heldStage},
        {R"({"pixelToStageTransformationMatrix": [1, 2, 3, 4, 5, 6]})", heldCamera, {1, 2, 3, 4, 5, 6}},
        {R"({"pixelToStageTransformationMatrix": [1, 2, 3, 4]})", heldCamera, heldStage},
        {R"({"pixelToStageTransformationMatrix": [1, 2, 3, 4, 5, 6, 7]})", heldCamera, heldStage},
    };
    for (const Row& row : rows) {
        VolumeInfo v;
        v.cameraTransformationMatrix = heldCamera;
        v.pixelToStageTransformationMatrix = heldStage;
        json::parse(row.text).get_to(v);
        EXPECT_EQ(v.cameraTransformationMatrix, row.camera) << row.text;
        EXPECT_EQ(v.pixelToStageTransformationMatrix, row.stage) << row.text;
    }
    // For a fresh record, keeping means that the identity stays in place.
    EXPECT_EQ(json::parse(R"({"cameraTransformationMatrix": [1, 0, 0]})").get<VolumeInfo>().cameraTransformationMatrix,
              (std::array<double, 4>{1, 0, 0, 1}));
    // The length is right here, so the elements are read, and one of the wrong kind is an error
    // and no longer ignored.
    expectTypeError([] { json::parse(R"({"cameraTransformationMatrix": [1, "0", 0, 1]})").get<VolumeInfo>(); }, 302,
                    "type must be number, but is string");
}

TEST(VolumeInfoJson, AxesAreReadElementByElementAndUnresolvedOnesKeep)
{
    // The axis arrays follow another rule than the matrices: an array of one element replaces that
    // element only, so voxelCount goes from {1, 2, 3} to {9, 2, 3}. The stage position differs
    // again, as it sets missing elements to 0.0.
    VolumeInfo v;
    v.voxelCount = {1, 2, 3};
    v.axesCalibrated = {true, true, true};
    json::parse(R"({"axesInterpretation": ["time"], "voxelCount": [9], "axesCalibrated": 5,
                    "axesCalibration": [0.25, 0.5, 0.75, 1.0]})").get_to(v);
    EXPECT_EQ(v.axesInterpretation,
              (std::array<IoImageFile::AxisInterpretation, 3>{IoImageFile::Time, IoImageFile::Distance,
                                                              IoImageFile::Distance}));
    EXPECT_EQ(v.voxelCount, (std::array<std::int64_t, 3>{9, 2, 3}));
    EXPECT_EQ(v.axesCalibrated, (std::array<bool, 3>{true, true, true}));
    // The fourth number of the document has no axis and is not read.
    EXPECT_EQ(v.axesCalibration, (std::array<double, 3>{0.25, 0.5, 0.75}));

    // Mended: out-of-range numbers saturate, NaN gives 0.
    EXPECT_EQ(json({{"voxelCount", json::array({1e300, -1e300, kNaN})}}).get<VolumeInfo>().voxelCount,
              (std::array<std::int64_t, 3>{kInt64Max, kInt64Min, 0}));
    // There is no conversion from number to boolean, although the 32-bit integer fields accept a
    // boolean.
    expectTypeError([] { json::parse(R"({"axesCalibrated": [1]})").get<VolumeInfo>(); }, 302,
                    "type must be boolean, but is number");
    expectTypeError([] { json::parse(R"({"axesInterpretation": [1]})").get<VolumeInfo>(); }, 302,
                    "type must be string, but is number");
    expectTypeError([] { json::array().get<VolumeInfo>(); }, 306, "cannot use value() with array");
}

// A channel's "loops" member, read through the channel record.
LoopPositions loopsOf(const char* loopsText)
{
    // The text is parsed first and placed under the key as a value, so shapes other than an object
    // reach the reader unchanged.
    const json j = {{"loops", json::parse(loopsText)}};
    return j.get<ChannelMetadata>().loops;
}

TEST(LoopPositionsJson, ReadsEveryItemOfAnyValue)
{
    // The key is whatever the library reports for an item: the member name for an object, the
    // index as text for an array, and an empty string for a single value. Null has no items and
    // gives an empty map.
    struct Row { const char* text; LoopPositions loops; };
    const Row rows[] = {
        {R"({"TimeLoop": 0, "ZStackLoop": 1})", {{"TimeLoop", 0}, {"ZStackLoop", 1}}},
        {R"([4, 7])", {{"0", 4}, {"1", 7}}},
        {R"(5)", {{"", 5}}},
        {R"(null)", {}},
        {R"({})", {}},
        {R"({"a": true})", {{"a", 1}}},           // the library's table for a 32-bit integer
        {R"({"a": 1e12, "b": -1e12})", {{"a", kInt32Max}, {"b", kInt32Min}}}, // mended: saturates
        {R"({"a": 4294967297, "b": -4294967297})", {{"a", 1}, {"b", -1}}},  // the library's cast
    };
    for (const Row& row : rows)
        EXPECT_EQ(loopsOf(row.text), row.loops) << row.text;

    // A single string is also an item, with an empty key, so it fails on its value and not on its
    // shape.
    expectTypeError([] { loopsOf(R"("x")"); }, 302, "type must be number, but is string");
    expectTypeError([] { loopsOf(R"({"a": null})"); }, 302, "type must be number, but is null");

    // The map converts the same way on its own, not by the library's generic
    // map conversion (which refuses everything but an object).
    EXPECT_EQ(json::parse("[4, 7]").get<LoopPositions>(), (LoopPositions{{"0", 4}, {"1", 7}}));
    EXPECT_EQ(json(5).get<LoopPositions>(), (LoopPositions{{"", 5}}));
    EXPECT_EQ(json(LoopPositions{}).dump(), "{}");
}

TEST(LoopPositionsJson, WritesSignedIntegersAndAnEmptyMapAsAnEmptyObject)
{
    // The level of -1 forces a signed value; the 0 beside it is where a writer that chose the kind
    // by sign would go wrong, which the check on "TimeLoop" looks for.
    ChannelMetadata c;
    c.loops = {{"TimeLoop", 0}, {"ZStackLoop", -1}};
    const json j = json(c)["loops"];
    EXPECT_EQ(j.dump(), R"({"TimeLoop":0,"ZStackLoop":-1})");
    EXPECT_TRUE(j["TimeLoop"].is_number_integer() && !j["TimeLoop"].is_number_unsigned());
    EXPECT_TRUE(json(ChannelMetadata{})["loops"].is_object());
}

// ---------------------------------------------------------------------------
// Round trips: record -> JSON -> fresh record gives the record back.
// ---------------------------------------------------------------------------

Attributes sampleAttributes()
{
    // The twelve members are all set to something other than their defaults, so one that is not
    // written or not read shows up in the comparison. The largest 64-bit number would not survive
    // a detour through double.
    Attributes a;
    a.bitsPerComponentInMemory = 16;
    a.bitsPerComponentSignificant = 12;
    a.componentCount = 3;
    a.compressionLevel = 0.75;
    a.compressionType = IoImageFile::Lossy;
    a.heightPx = 1080;
    a.pixelDataType = IoImageFile::Float;
    a.sequenceCount = kInt64Max;
    a.tileHeightPx = 256;
    a.tileWidthPx = 512;
    a.widthBytes = -1;
    a.widthPx = 1920;
    return a;
}

TextInfo sampleTextInfo()
{
    TextInfo t;
    // The running number makes the texts different, so two fields that were swapped would be
    // noticed. The two escaped bytes are one UTF-8 character, and the space behind them also ends
    // the second escape.
    std::string* fields[] = {&t.imageId, &t.type, &t.group, &t.sampleId, &t.author, &t.description,
                             &t.capturing, &t.sampling, &t.location, &t.date, &t.conclusion, &t.info1,
                             &t.info2, &t.optics, &t.appVersion};
    int k = 0;
    for (std::string* f : fields)
        *f = "item \xC3\xA9 " + std::to_string(k++);
    // One field is left empty among filled ones, to cover an empty text coming back as empty.
    t.info2.clear();
    return t;
}

Loops sampleLoops()
{
    Loops loops(5);
    const IoImageFile::ExperimentLoopType types[] = {IoImageFile::Unknown, IoImageFile::XYPosLoop,
                                                     IoImageFile::TimeLoop, IoImageFile::NETimeLoop,
                                                     IoImageFile::ZStackLoop};
    const json parameters[] = {json(nullptr), json::parse(R"({"points": [{"name": "#1"}]})"), json(3.5),
                               json::array(), json::object()};
    // The types and the parameters are matched by index, and the counts run -7, 3, 13, 23, 33, so
    // the first loop has a negative count together with null parameters.
    for (int i = 0; i < 5; ++i) {
        loops[i].type = types[i];
        loops[i].count = 10 * i - 7;
        loops[i].nestingLevel = i;
        loops[i].parameters = parameters[i];
    }
    return loops;
}

FrameMetadata sampleFrameMetadata()
{
    FrameMetadata f;
    f.channels.resize(3);
    // The timer source must be 0 or 1 in this sample, because other values come back as 1.
    f.channels[0].time = {12.5, 2460000.25, 1};
    f.channels[1].position.stagePositionUm = {-1.0, 2.5, 1e-3};
    f.channels[2].time.relativeTimeMs = 1e9;
    return f;
}

Metadata sampleMetadata()
{
    Metadata m;
    m.frameCount = 42;
    ChannelMetadata a;
    // The colours here keep their top byte clear, since it is lost in the text form and the round
    // trip would otherwise not compare equal. The braces fill the members in order: name, index,
    // colour, excitation, emission.
    a.channel = {"DAPI", 0, 0x00FF0000u, 358.0, 461.0};
    a.loops = {{"TimeLoop", 0}, {"ZStackLoop", 2}, {"unknown", 1}};
    a.microscope.objectiveName = "Plan Apo 60x Oil";
    a.microscope.objectiveMagnification = 60.0;
    a.microscope.objectiveNumericalAperture = 1.4;
    a.microscope.immersionRefractiveIndex = 1.515;
    a.microscope.modalityFlags = {"fluorescence", "camera", "spinningDiskConfocal"};
    a.volume.axesCalibrated = {true, true, false};
    a.volume.axesCalibration = {0.108, 0.108, 0.2};
    a.volume.axesInterpretation = {IoImageFile::Distance, IoImageFile::Time, IoImageFile::Distance};
    a.volume.voxelCount = {2048, 2044, 25};
    a.volume.bitsPerComponentInMemory = 16;
    a.volume.bitsPerComponentSignificant = 14;
    a.volume.componentCount = 1;
    a.volume.componentDataFormat = IoImageFile::Float;
    a.volume.cameraTransformationMatrix = {0.0, -1.0, 1.0, 0.0};
    a.volume.pixelToStageTransformationMatrix = {0.1, 0.0, 5.0, 0.0, -0.1, 7.0};
    // The second channel sets only its channel part, so the pair covers a filled record and one
    // made mostly of defaults.
    ChannelMetadata b;
    b.channel = {"TRITC", 1, 0x000000FFu, 0.0, 0.0};
    m.channels = {a, b};
    return m;
}

TEST(TypedRecordRoundTrip, EveryRecordComesBackEqual)
{
    // Reading goes into a fresh record, so a member that the writer leaves out would appear with
    // its default and break the comparison.
    EXPECT_EQ(json(sampleAttributes()).get<Attributes>(), sampleAttributes());
    EXPECT_EQ(json(Attributes{}).get<Attributes>(), Attributes{});
    EXPECT_EQ(json(sampleTextInfo()).get<TextInfo>(), sampleTextInfo());
    EXPECT_EQ(json(TextInfo{}).get<TextInfo>(), TextInfo{});
    for (const ExperimentLoop& loop : sampleLoops())
        EXPECT_EQ(json(loop).get<ExperimentLoop>(), loop) << json(loop).dump();
    EXPECT_EQ(json(sampleLoops()).get<Loops>(), sampleLoops());
    EXPECT_EQ(json(Loops{}).get<Loops>(), Loops{});
    EXPECT_EQ(json(sampleFrameMetadata()).get<FrameMetadata>(), sampleFrameMetadata());
    EXPECT_EQ(json(FrameMetadata{}).get<FrameMetadata>(), FrameMetadata{});
    EXPECT_EQ(json(sampleMetadata()).get<Metadata>(), sampleMetadata());
    EXPECT_EQ(json(sampleMetadata().channels[0]).get<ChannelMetadata>(), sampleMetadata().channels[0]);
    EXPECT_EQ(json(sampleMetadata().channels[0].loops).get<LoopPositions>(), sampleMetadata().channels[0].loops);
}

TEST(TypedRecordRoundTrip, SurvivesTextSerialisation)
{
    // Through the text form as well, the way documents are stored.
    EXPECT_EQ(json::parse(json(sampleMetadata()).dump()).get<Metadata>(), sampleMetadata());
    // The indented form must read the same as the compact one. Parsing yields unsigned numbers
    // where the record wrote signed ones of zero or more, and the fields must take both.
    EXPECT_EQ(json::parse(json(sampleLoops()).dump(2)).get<Loops>(), sampleLoops());
    EXPECT_EQ(json::parse(json(sampleAttributes()).dump()).get<Attributes>(), sampleAttributes());
}

TEST(TypedRecordRoundTrip, OnlyTheColoursHighByteIsLost)
{
    // 0xFF00FF00 is written as "#00ff00" and read as 0x0000FF00. Clearing the top byte in the
    // original and comparing the whole record then proves that nothing else changed.
    Metadata m = sampleMetadata();
    m.channels[0].channel.colorRGB = 0xFF00FF00u;
    m.channels[1].channel.colorRGB = 0xFFFFFFFFu;
    Metadata back = json(m).get<Metadata>();
    EXPECT_EQ(back.channels[0].channel.colorRGB, 0x0000FF00u);
    EXPECT_EQ(back.channels[1].channel.colorRGB, 0x00FFFFFFu);
    m.channels[0].channel.colorRGB &= 0x00FFFFFFu;
    m.channels[1].channel.colorRGB &= 0x00FFFFFFu;
    EXPECT_EQ(back, m);
}

TEST(TypedRecordRoundTrip, ConversionReplacesWhatTheJsonValueHeld)
{
    json j = json::array({1, 2, 3});
    j = Attributes{};
    EXPECT_TRUE(j.is_object());
    // An empty list must become an array and not null, or a later reader could not tell it from a
    // missing value.
    j = Loops{};
    EXPECT_TRUE(j.is_array() && j.empty());
    j = json::object({{"stale", 1}});
    // The value is an object both before and after, the case in which a writer that only added its
    // members would leave the old key behind.
    j = FramePosition{};
    EXPECT_FALSE(j.contains("stale"));
}

} // namespace
