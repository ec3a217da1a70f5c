/*
 * Builds the channel metadata document from the raw sections and the global document. Each picture
 * plane becomes one channel that starts from copies of the global volume, loops and microscope,
 * which are then overlaid with the plane's own component count, ranges, optics and modality names.
 * Sample settings, looked up by an index the plane holds, supply the camera matrix and objective
 * data. Raw metadata without a Metadata_dic section gives a single channel built from the
 * attributes and the global document. A running component offset ties the planes to the flat range
 * vectors, so planes must be visited in order.
 */
#include "metadata/JsonMetadataDocuments.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "metadata/JsonBridge.h"
#include "metadata/JsonBridgeNumbers_p.h"

namespace Zov {
namespace JsonMetadata {

using json = nlohmann::json;

namespace {

using detail::integerAt;
using detail::integerMember;

// Filter for jcpy, so that a zero or negative optical value does not replace the one from the
// global document. A value that is not a number raises type error 302.
bool greaterThanZero(const json& v) { return v.get<double>() > 0.0; }

struct ModalityName
{
    std::uint64_t bit;
    const char* name;
};

// Emission order of the modality names; it is fixed and is not bit order.
constexpr ModalityName kModalities[] = {
    {0x1, "fluorescence"},
    {0x2, "brightfield"},
    {0x10, "phaseContrast"},
    {0x20, "diContrast"},
    {0x100, "camera"},
    {0x200, "laserScanConfocal"},
    {0x400, "spinningDiskConfocal"},
    {0x800, "sweptFieldConfocalSlit"},
    {0x1000, "sweptFieldConfocalPinhole"},
    {0x10000, "multiphoton"},
    {0x200000, "spectral"},
    {0x400000, "vaasIF"},
    {0x800000, "vaasNF"},
    {0x2000, "dsdConfocal"},
    {0x40, "RCM"},
    {0x80, "VCS"},
    {0x40000000, "sora"},
    {0x40000, "liveSR"},
    {0x4000, "SIM"},
    {0x20000000, "aux"},
    {0x20000, "TIRF"},
    {0x100000, "pmt"},
    {0x8000, "iSIM"},
    {0x1000000, "transmitDetector"},
    {0x2000000, "nonDescannedDetector"},
    {0x4000000, "virtualFilter"},
    {0x8000000, "gaasp"},
    {0x10000000, "remainder"},
};

// Masks of the older single-value modality enumeration, values 1 to 12.
constexpr std::uint64_t kLegacyModalityMasks[] = {
    0x102, 0x201, 0x401, 0x801, 0x10201, 0x11, 0x21, 0x200201, 0x800201, 0x400201, 0x800201, 0x2000,
};

// Turns the older enumeration value into a mask that translateModalityFlags can name. The table is
// indexed from value 1: value 5 reads entry 4, 0x10201, which yields fluorescence,
// laserScanConfocal and multiphoton.
std::uint64_t legacyModalityMask(std::uint64_t e)
{
    if (e >= 1 && e <= 12)
        return kLegacyModalityMasks[e - 1];
    // Zero and values above 12 are taken as fluorescence with camera.
    return 0x101;
}

// A mask may arrive as any JSON number; floating values from a file are
// pinned into range rather than converted with undefined behaviour.
std::uint64_t maskFromJson(const json& v)
{
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Written as a negation so that NaN, which fails every comparison, gives 0 along with zero
        // and negative values.
        if (!(d > 0.0))
            return 0;
        // As a double this literal rounds to 2^64, so a value that passes the test is below 2^64
        // and fits the cast that follows.
        if (d >= 18446744073709551615.0)
            return UINT64_MAX;
        return static_cast<std::uint64_t>(d);
    }
    return v.get<std::uint64_t>();
}

// Looks an entry up under two spellings of its key, since these lists are objects with index-based
// names rather than JSON arrays. For index 2 the second spelling is "a2_dic".
json planeByIndex(const json& list, std::int64_t index)
{
    return jgetnotnull(list, {makeJsonItemName(makeJsonArrayNameFromIndex(static_cast<int>(index)), "dic"),
                              "a" + std::to_string(index) + "_dic"});
}

// Replaces the camera matrix with the sample setting's own 2x2 matrix when it
// stores exactly four little-endian doubles.
void readCameraMatrix(json& volume, const json& sample)
{
    // Returning early leaves in place whatever matrix the volume copied from the global document.
    if (!sample.is_object() || !sample.contains("matCameraToStage_dic"))
        return;
    const json& mat = sample["matCameraToStage_dic"];
    const std::int64_t columns = integerMember<std::int32_t>(mat, "Columns_u32", 0);
    const std::int64_t rows = integerMember<std::int32_t>(mat, "Rows_u32", 0);
    // An absent or empty byte array (null) holds no matrix.
    const json data = mat.value("Data_bar", json());
    if (data.is_null() || columns != 2 || rows != 2)
        return;
    const auto bytes = decodeBase64(data);
    if (bytes.size() != 4 * sizeof(double))
        return;
    json m = json::array();
    for (int k = 0; k < 4; ++k) {
        double d;
        // The byte buffer carries no alignment guarantee for double, so each element is copied out
        // instead of being read through a cast pointer.
        std::memcpy(&d, bytes.data() + k * sizeof(double), sizeof d);
        m.push_back(d);
    }
    volume["cameraTransformationMatrix"] = m;
}

// Composes camera matrix, pixel calibration and stage orientation into a 2x3 affine matrix, stored
// row by row. The third column shifts the origin so that the image centre maps to (0, 0). With an
// identity camera matrix, calibration 0.5, orientation 1 and a 100 by 100 image the result is 0.5,
// 0, -25, 0, 0.5, -25, and pixel (50, 50) gives 0.5 * 50 - 25 = 0.
void addPixelToStageMatrix(json& volume, const json& sample)
{
    if (!volume.contains("cameraTransformationMatrix"))
        return;
    const json& cm = volume["cameraTransformationMatrix"];
    // at() raises out_of_range if a matrix inherited from the global document has fewer than four
    // elements.
    const double c0 = cm.at(0).get<double>(), c1 = cm.at(1).get<double>();
    const double c2 = cm.at(2).get<double>(), c3 = cm.at(3).get<double>();
    const double w = volume.value("/voxelCount/0"_json_pointer, 0.0);
    const double h = volume.value("/voxelCount/1"_json_pointer, 0.0);
    const double x = volume.value("/axesCalibration/0"_json_pointer, 0.0);
    const double y = volume.value("/axesCalibration/1"_json_pointer, 0.0);
    const bool xCal = volume.value("/axesCalibrated/0"_json_pointer, false);
    const bool yCal = volume.value("/axesCalibrated/1"_json_pointer, false);
    // Without stage use or calibration on both axes the product would not be in stage units, so no
    // matrix is written.
    if (!sample.is_object() || integerAt<int>(sample, "/pDeviceSetting_dic/m_iXYUse0_i32"_json_pointer, 0) == 0
        || !xCal || !yCal)
        return;
    const double ox = sample.value("/pDeviceSetting_dic/m_iXOrientation0_i32"_json_pointer, 0.0);
    const double oy = sample.value("/pDeviceSetting_dic/m_iYOrientation0_i32"_json_pointer, 0.0);
    volume["pixelToStageTransformationMatrix"] = {
        x * ox * c0, y * ox * c1, -0.5 * (x * ox * c0 * w + y * ox * c1 * h),
        x * oy * c2, y * oy * c3, -0.5 * (x * oy * c2 * w + y * oy * c3 * h),
    };
}

// Appends the names of a modality mask to `names` (an array): the one name
// the component count suggests when neither fluorescence nor brightfield is
// set, else every named bit in the fixed emission order.
void translateModalityFlags(json& names, std::uint64_t mask, int componentCount)
{
    if (!(mask & 0x3)) {
        names.push_back(componentCount == 3 ? "brightfield" : "fluorescence");
        return;
    }
    for (const auto& m : kModalities)
        if (mask & m.bit)
            names.push_back(m.name);
}

} // namespace

// Raises when neither Metadata_dic nor Attributes_dic is present, or when the fallback finds a
// component count below 1.
json metadata(const json& raw, const json& global, const std::vector<float>& componentMinima,
              const std::vector<float>& componentMaxima)
{
    json result;
    result["contents"] = global.is_object() ? global.value("contents", json()) : json();

    if (!raw.is_object() || !raw.contains("Metadata_dic")) {
        if (!raw.is_object() || !raw.contains("Attributes_dic"))
            throw std::runtime_error("Cannot parse image attributes");
        // Counts stored unsigned are read as signed 32-bit values, so a stored
        // 0xFFFFFFFF is -1 and refused rather than taken for four billion.
        const std::int64_t count = integerMember<std::int32_t>(raw["Attributes_dic"], "uiComp_u32", 0);
        if (count < 1)
            throw std::runtime_error("Wrong component count");
        json channel;
        // Each inner pair starts with a string, so the JSON library builds an object here, not an
        // array of arrays.
        channel["channel"] = {{"index", 0}, {"name", count == 3 ? "RGB" : "Mono"}, {"colorRGB", 16777215}};
        channel["loops"] = global.value("loops", json());
        channel["volume"] = global.value("volume", json());
        channel["volume"]["componentCount"] = count;
        result["contents"]["channelCount"] = 1;
        result["channels"] = json::array({channel});
        return result;
    }

    const json& m = raw["Metadata_dic"];
    // Without planes the result holds only the contents copied from the global document, with no
    // channels member.
    if (!m.is_object() || !m.contains("sPicturePlanes_dic"))
        return result;
    const json& planes = m["sPicturePlanes_dic"];
    const std::int64_t planeCount = integerMember<std::int32_t>(planes, "uiCount_u32", 0);
    (void)integerMember<std::uint32_t>(planes, "uiSampleCount_u32", 0u);
    const json planeList = jgetnotnull(planes, {"sPlaneNew_dic", "sPlane_dic"});
    const json sampleList = jgetnotnull(planes, {"sSampleSetting_dic"});

    json channels = json::array();
    // Index of the current plane's first component in the range vectors. Planes with 3 and 1
    // components start at 0 and 3.
    std::size_t offset = 0;
    for (std::int64_t i = 0; i < planeCount; ++i) {
        const json plane = planeByIndex(planeList, i);
        const std::int64_t sampleIndex = integerMember<std::int32_t>(plane, "uiSampleIndex_u32", 1);
        const json sample = planeByIndex(sampleList, sampleIndex);

        json ch;
        ch["index"] = i;
        jcpy(ch, "name", plane, "sDescription_str");
        jcpy(ch, "colorRGB", plane, "uiColor_u32");
        readWavelengths(ch, plane, static_cast<unsigned>(i));

        // A fresh copy for each plane, so matrices and ranges set for one channel cannot show up
        // in the next.
        json volume = global.value("volume", json());
        const std::int64_t components = integerMember<std::int32_t>(plane, "uiCompCount_u32", 1);
        volume["componentCount"] = components;

        if (components > 0) {
            const auto n = static_cast<std::size_t>(components);
            // Testing n against the size first keeps the subtraction from wrapping, and
            // subtracting avoids an overflow in offset + n. With 4 values, offset 3 and n 2, 3 <=
            // 2 fails and the plane gets no ranges.
            if (componentMinima.size() == componentMaxima.size() && n <= componentMinima.size()
                && offset <= componentMinima.size() - n) {
                json mins = json::array(), maxs = json::array();
                for (std::size_t j = 0; j < n; ++j) {
                    mins.push_back(static_cast<double>(componentMinima[offset + j]));
                    maxs.push_back(static_cast<double>(componentMaxima[offset + j]));
                }
                volume["componentMinima"] = mins;
                volume["componentMaxima"] = maxs;
            }
            // Skipping a plane still consumes its components, so later
            // planes never take values that belong to an earlier one.
            offset = n > SIZE_MAX - offset ? SIZE_MAX : offset + n;
        }

        // Must run before addPixelToStageMatrix, which reads the camera matrix back from the
        // volume.
        readCameraMatrix(volume, sample);
        addPixelToStageMatrix(volume, sample);

        json microscope = global.value("microscope", json());
        jcpy(microscope, "pinholeDiameterUm", plane, "dPinholeDiameter_dbl", greaterThanZero);
        if (sample.is_object() && sample.contains("pObjectiveSetting_dic")
            && !sample["pObjectiveSetting_dic"].is_null()) {
            const json& obj = sample["pObjectiveSetting_dic"];
            jcpy(microscope, "objectiveMagnification", obj, "dObjectiveMag_dbl", greaterThanZero);
            jcpy(microscope, "objectiveNumericalAperture", obj, "dObjectiveNA_dbl", greaterThanZero);
            jcpy(microscope, "immersionRefractiveIndex", obj, "dRefractIndex_dbl", greaterThanZero);
        }
        json flags = json::array();
        const int componentCountForNames = static_cast<int>(components);
        // A non-null mask takes precedence over the older enumeration, which counts only when
        // stored as an unsigned number. With neither, the flags stay an empty array.
        if (plane.contains("uiModalityMask_u64") && !plane["uiModalityMask_u64"].is_null())
            translateModalityFlags(flags, maskFromJson(plane["uiModalityMask_u64"]), componentCountForNames);
        else if (plane.contains("eModality_u32") && plane["eModality_u32"].is_number_unsigned())
            translateModalityFlags(flags, legacyModalityMask(plane["eModality_u32"].get<std::uint64_t>()),
                                   componentCountForNames);
        microscope["modalityFlags"] = flags;

        json channel;
        channel["channel"] = ch;
        channel["loops"] = global.value("loops", json());
        channel["volume"] = volume;
        channel["microscope"] = microscope;
        channels.push_back(std::move(channel));
    }

    if (!channels.empty()) {
        // The size has to be read before the next statement moves the array away. If contents was
        // null, this assignment turns it into an object.
        result["contents"]["channelCount"] = static_cast<std::int64_t>(channels.size());
        result["channels"] = std::move(channels);
    }
    return result;
}

} // namespace JsonMetadata
} // namespace Zov
