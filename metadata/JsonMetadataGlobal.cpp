/*
 * Builds the file-wide metadata object from the raw attribute and metadata records, the experiment
 * loops and the text descriptions. The main function fills six separate sections and joins them at
 * the end; the small predicates and converters are handed to the copy helpers to judge or
 * transform single raw values. Loop positions are recorded before the volume is worked out,
 * because the Z loop found there later supplies the third axis. The file's creation day stands in
 * for an absolute time that is absent or not positive.
 */
#include "metadata/JsonMetadataDocuments.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "metadata/JsonBridge.h"
#include "metadata/JsonBridgeNumbers_p.h"

namespace Zov {
namespace JsonMetadata {

using json = nlohmann::json;

namespace {

using detail::integerMember;
using detail::toInteger;

// Integer reads go through toInteger: a floating-point value in a document
// (the JSON file set's raw metadata is written by hand) may be NaN or out of
// range, and the library's plain cast would then be undefined.
bool greaterThanZero(const json& v) { return v.get<double>() > 0.0; }
bool nonEmptyString(const json& v) { return !v.get<std::string>().empty(); }
bool positiveInteger(const json& v) { return toInteger<int>(v) > 0; }
// Axis code 2 gives "time"; any other code gives "distance".
json axisName(const json& v) { return toInteger<int>(v) == 2 ? "time" : "distance"; }
json nidaq(const json&) { return "NIDAQ"; }
json twice(const json& v) { return 2.0 * v.get<double>(); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number of a match, parsed without the process locale. A value too large
// for a double becomes +infinity and one too small 0, as strtod gives them.
double parseMagnification(const char* first, const char* last)
{
    // The matched text starts with a digit, so a range error is the only failure from_chars can
    // report here, and it leaves value unwritten.
    double value = 0.0;
    const auto res = std::from_chars(first, last, value, std::chars_format::fixed);
    if (res.ec == std::errc::result_out_of_range) {
        // The error code does not tell too large from too small. A nonzero digit before the point
        // means the value was too large; with only zeros there, it was too small.
        for (const char* p = first; p != last && *p != '.'; ++p)
            if (*p != '0')
                return std::numeric_limits<double>::infinity();
        return 0.0;
    }
    return value;
}

} // namespace

// Takes the first match from the left, so "20x 40x" gives 20. Without a match, magnification keeps
// the caller's value.
bool findObjectiveMagnification(const std::string& text, double& magnification)
{
    // Equivalent of searching for /\d+(\.\d+)?x/i, written as a linear scan:
    // a start inside a digit run ends where the run's start ends, so only run
    // starts need testing (the fraction's digits start a run of their own).
    const std::size_t n = text.size();
    auto isX = [&](std::size_t i) { return i < n && (text[i] == 'x' || text[i] == 'X'); };
    std::size_t i = 0;
    while (i < n) {
        if (!isDigit(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::size_t q = i;
        while (q < n && isDigit(text[q]))
            ++q;
        std::size_t end = std::string::npos;
        // The point belongs to the number only when a digit follows it, so "5.x" does not match.
        if (q < n && text[q] == '.' && q + 1 < n && isDigit(text[q + 1])) {
            std::size_t f = q + 1;
            while (f < n && isDigit(text[f]))
                ++f;
            if (isX(f))
                end = f;
        }
        if (end == std::string::npos && isX(q))
            end = q;
        if (end != std::string::npos) {
            magnification = parseMagnification(text.data() + start, text.data() + end);
            return true;
        }
        // Resuming at the end of the whole-number run lets the fraction's digits be tried next. In
        // "1.2.3x" the start at 1 fails because 1.2 is followed by a point, and the start at 2
        // then gives 2.3.
        i = q;
    }
    return false;
}

json globalMetadata(const json& raw, const json& experiment, const json& textInfo, double fileCreationJulianDay)
{
    if (!raw.is_object() || !raw.contains("Attributes_dic"))
        throw std::runtime_error("Cannot parse image attributes");
    const json& a = raw["Attributes_dic"];

    // These start as JSON null, not as empty objects. A section that nothing is written to is
    // still null in the result, and reading a member of it with value() would throw, hence the
    // is_object tests below.
    json contents, loops, microscope, position, time, volume;

    jcpy(contents, "frameCount", a, "uiSequenceCount_u32");

    if (experiment.is_array()) {
        // The index advances for loops without a type too, so a stored number is the loop's real
        // position in experiment. If two loops share a type, the later position replaces the
        // earlier one.
        std::int64_t i = 0;
        for (const auto& loop : experiment) {
            const std::string type = loop.value("type", std::string());
            if (!type.empty())
                loops[type] = i;
            ++i;
        }
    }

    jcpyarray(volume, "voxelCount", a, {"uiWidth_u32", "uiHeight_u32", ""}, json(1));
    jcpy(volume, "bitsPerComponentInMemory", a, "uiBpcInMemory_i32");
    jcpy(volume, "bitsPerComponentInMemory", a, "uiBpcInMemory_u32");
    jcpy(volume, "bitsPerComponentSignificant", a, "uiBpcSignificant_i32");
    jcpy(volume, "bitsPerComponentSignificant", a, "uiBpcSignificant_u32");
    // Only a significant depth of exactly 32 bits is reported as float, so this has to follow the
    // copies that fill in that depth.
    volume["componentDataType"] = integerMember<std::uint32_t>(volume, "bitsPerComponentSignificant", 0u) == 32u ? "float" : "unsigned";

    // With no metadata record the three axes get a uniform, uncalibrated scale of 1.0, and the
    // microscope section stays null.
    if (!raw.contains("Metadata_dic")) {
        volume["axesInterpretation"] = {"distance", "distance", "distance"};
        volume["axesCalibrated"] = {false, false, false};
        volume["axesCalibration"] = {1.0, 1.0, 1.0};
        position["stagePositionUm"] = {0.0, 0.0, 0.0};
        time["relativeTimeMs"] = 0.0;
        time["absoluteJulianDayNumber"] = fileCreationJulianDay;
    } else {
        const json& m = raw["Metadata_dic"];
        jcpyarray(volume, "axesInterpretation", m, {"ePictureXAxis_i32", "ePictureYAxis_i32", ""}, json(0),
                  jalways, axisName);
        jcpyarray(volume, "axesCalibrated", m, {"bCalibrated_bol", "bCalibrated_bol", ""}, json(false));
        jcpyarray(volume, "axesCalibration", m, {"dCalibration_dbl", "dCalibration_dbl", ""}, json(0.0),
                  greaterThanZero);

        if (loops.is_object()) {
            // -1 marks an experiment without a Z stack. Any other value was recorded from this
            // same array above, so at() finds the loop.
            const std::int64_t z = loops.value("ZStackLoop", std::int64_t(-1));
            if (z >= 0) {
                const json& loop = experiment.at(static_cast<std::size_t>(z));
                // The sign of the step gives only the direction of the stack: a step of -0.5 is
                // stored as a spacing of 0.5.
                volume["axesCalibration"][2] = std::fabs(loop.value("/parameters/stepUm"_json_pointer, 0.0));
                volume["voxelCount"][2] = integerMember<unsigned>(loop, "count", 1u);
            }
            // Must run before the loop below, which turns a missing spacing into 1.0; after it,
            // the Z axis would always look calibrated. A step of 0 gives calibrated false here and
            // a spacing of 1.0 there.
            volume["axesCalibrated"][2] = volume["axesCalibration"][2].get<double>() > 0.0;
        }
        // The negated comparison also catches NaN, which a plain "<= 0.0" would let through.
        for (auto& c : volume["axesCalibration"])
            if (!(c.get<double>() > 0.0))
                c = 1.0;

        jcpyarray(volume, "cameraTransformationMatrix", m,
                  {"dStgLgCT11_dbl", "dStgLgCT12_dbl", "dStgLgCT21_dbl", "dStgLgCT22_dbl"}, json(0.0));

        jcpy(microscope, "objectiveName", m, "wsObjectiveName_str", nonEmptyString);
        // The optics text is searched only when the raw magnification was not taken.
        if (!jcpy(microscope, "objectiveMagnification", m, "dObjectiveMag_dbl", greaterThanZero)
            && textInfo.is_object()) {
            double mag = 0.0;
            if (findObjectiveMagnification(textInfo.value("optics", std::string()), mag))
                microscope["objectiveMagnification"] = mag;
        }
        jcpy(microscope, "objectiveNumericalAperture", m, "dObjectiveNA_dbl", greaterThanZero);
        jcpy(microscope, "projectiveMagnification", m, "dProjectiveMag_dbl", greaterThanZero);
        jcpy(microscope, "zoomMagnification", m, "dZoom_dbl", greaterThanZero);
        if (jcpy(microscope, "immersionRefractiveIndex", m, "dRefractIndex1_dbl", greaterThanZero))
            jcpy(microscope, "immersionRefractiveIndex", m, "dRefractIndex2_dbl", greaterThanZero);
        // The raw record holds a radius and the output a diameter, so 12.5 becomes 25.
        jcpy(microscope, "pinholeDiameterUm", m, "dPinholeRadius_dbl", greaterThanZero, twice);

        jcpy(time, "relativeTimeMs", m, "dTimeMSec_dbl");
        jcpy(time, "timerSourceHardware", m, "eTimeSource_i32", positiveInteger, nidaq);
        jcpy(time, "absoluteJulianDayNumber", m, "dTimeAbsolute_dbl");
        // time can still be null here, and value() throws on anything but an object. The test
        // below replaces a zero, negative or NaN day with the creation day.
        const double day = time.is_object() ? time.value("absoluteJulianDayNumber", 0.0) : 0.0;
        if (!(day > 0.0))
            time["absoluteJulianDayNumber"] = fileCreationJulianDay;

        jcpyarray(position, "stagePositionUm", m, {"dXPos_dbl", "dYPos_dbl", "dZPos_dbl"}, json(0.0));
    }

    json result = json::object();
    result["contents"] = contents;
    result["loops"] = loops;
    result["microscope"] = microscope;
    result["position"] = position;
    result["time"] = time;
    result["volume"] = volume;
    return result;
}

} // namespace JsonMetadata
} // namespace Zov
