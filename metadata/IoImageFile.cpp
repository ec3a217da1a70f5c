#include "metadata/IoImageFile.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

// JSON conversion of the typed metadata records.

namespace {

using json = nlohmann::json;
using Zov::IoImageFile;

// ---------------------------------------------------------------------------
// Errors. The documented errors are nlohmann's own type errors; where this file locates
// members by hand instead of through value(), it raises the same ones, with the
// same texts, so callers cannot tell the difference.
// ---------------------------------------------------------------------------

[[noreturn]] void raiseNotAnObject(const json& j)
{
    throw json::type_error::create(306, std::string("cannot use value() with ") + j.type_name(), &j);
}

[[noreturn]] void raiseNotAnArray(const json& j)
{
    throw json::type_error::create(305, std::string("cannot use operator[] with a numeric argument with ")
                                            + j.type_name(), &j);
}

// ---------------------------------------------------------------------------
// Locating members.
// ---------------------------------------------------------------------------

// The member `key` of the object j, or null when it is missing. Like value(),
// a j that is not an object is type error 306.
const json* member(const json& j, const char* key)
{
    if (!j.is_object())
        raiseNotAnObject(j);
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

// The target of the JSON pointer made of `tokens` in the object j, or null when
// it does not resolve. This is value(json_pointer, default) without its traps:
// nlohmann resolves a non-numeric token against an array with a parse error
// (109) that value() does not catch, so {"contents": [1]} would escape as an
// error no caller expects; here every unresolvable pointer is simply missing.
const json* locate(const json& j, std::initializer_list<std::string_view> tokens)
{
    if (!j.is_object())
        raiseNotAnObject(j);
    const json* at = &j;
    for (std::string_view token : tokens) {
        if (at->is_object()) {
            auto it = at->find(token);
            if (it == at->end())
                return nullptr;
            at = &*it;
        } else if (at->is_array()) {
            // JSON pointer array indexes: decimal digits, no leading zero.
            std::size_t index = 0;
            auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
            if (ec != std::errc() || end != token.data() + token.size()
                || (token.size() > 1 && token[0] == '0') || index >= at->size())
                return nullptr;
            at = &(*at)[index];
        } else {
            return nullptr;
        }
    }
    return at;
}

// ---------------------------------------------------------------------------
// Numbers. An integer field takes a JSON integer as the JSON library converts
// it (a plain cast: 4294967297 gives 1 in a 32-bit field, -1 gives 0xFFFFFFFF
// in an unsigned one), as the raw-metadata write-back does. A floating-point
// value saturates instead, NaN giving 0: the library's plain cast of a double
// out of the field's range, infinite or NaN is undefined behaviour. Other
// kinds keep the library's acceptance table.
// ---------------------------------------------------------------------------

template <typename T>
T saturatingFromDouble(double d)
{
    if (std::isnan(d))
        return 0;
    // 2^digits is one past the maximum and exactly representable; for signed
    // T, -2^digits is the minimum itself.
    const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
    if (d >= limit)
        return std::numeric_limits<T>::max();
    if constexpr (std::is_signed_v<T>) {
        if (d <= -limit)
            return std::numeric_limits<T>::min();
    } else if (d <= -1.0) {
        return 0;
    }
    return static_cast<T>(d); // truncates toward zero, now always in range
}

// An integer field's value from a present member.
template <typename T>
T integerValue(const json& v)
{
    if (v.is_number_float())
        return saturatingFromDouble<T>(v.get<json::number_float_t>());
    // The library's table for the other kinds: integers cast, a boolean gives
    // 0 or 1 for a 32-bit field and type error 302 for a 64-bit one (the
    // library's own integer type); everything else is type error 302.
    return v.get<T>();
}

// Members read with the field's current value as default: a missing key keeps
// the field.
template <typename T>
void readInteger(const json& j, const char* key, T& field)
{
    if (const json* v = member(j, key))
        field = integerValue<T>(*v);
}

void readDouble(const json& j, const char* key, double& field)
{
    if (const json* v = member(j, key))
        field = v->get<double>();
}

void readString(const json& j, const char* key, std::string& field)
{
    if (const json* v = member(j, key))
        field = v->get<std::string>();
}

// ---------------------------------------------------------------------------
// Text forms of the enumerations. A value outside the table,
// which only a caller can store, is written as the text of the value 0, the
// value that every unlisted text reads as.
// ---------------------------------------------------------------------------

std::string convertPixelDataFormat(int value)
{
    return value == IoImageFile::Float ? "float" : "unsigned";
}

std::string convertAxisInterpretation(int value)
{
    return value == IoImageFile::Time ? "time" : "distance";
}

std::string convertCompressionType(int value)
{
    switch (value) {
    case IoImageFile::Lossless: return "lossless";
    case IoImageFile::Lossy: return "lossy";
    default: return "none";
    }
}

std::string convertExperimentLoopType(int value)
{
    switch (value) {
    case IoImageFile::XYPosLoop: return "XYPosLoop";
    case IoImageFile::TimeLoop: return "TimeLoop";
    case IoImageFile::NETimeLoop: return "NETimeLoop";
    case IoImageFile::ZStackLoop: return "ZStackLoop";
    default: return "unknown";
    }
}

// Text to value: exact, case-sensitive; every other text is the value 0.
IoImageFile::PixelDataFormat pixelDataFormatFromText(const std::string& text)
{
    return text == "float" ? IoImageFile::Float : IoImageFile::Unsigned;
}

IoImageFile::AxisInterpretation axisInterpretationFromText(const std::string& text)
{
    return text == "time" ? IoImageFile::Time : IoImageFile::Distance;
}

IoImageFile::CompressionType compressionTypeFromText(const std::string& text)
{
    if (text == "lossless")
        return IoImageFile::Lossless;
    if (text == "lossy")
        return IoImageFile::Lossy;
    return IoImageFile::None;
}

IoImageFile::ExperimentLoopType experimentLoopTypeFromText(const std::string& text)
{
    if (text == "XYPosLoop")
        return IoImageFile::XYPosLoop;
    if (text == "TimeLoop")
        return IoImageFile::TimeLoop;
    if (text == "NETimeLoop")
        return IoImageFile::NETimeLoop;
    if (text == "ZStackLoop")
        return IoImageFile::ZStackLoop;
    return IoImageFile::Unknown;
}

// Enumeration members: a missing key keeps the field (reading the text of the
// current value as the default would lose a value outside the table).
template <typename E>
void readEnumeration(const json& j, const char* key, E& field, E (*fromText)(const std::string&))
{
    if (const json* v = member(j, key))
        field = fromText(v->get<std::string>());
}

// ---------------------------------------------------------------------------
// Colour text: "#rrggbb", red in bits 0-7.
// ---------------------------------------------------------------------------

std::string convertColorRGB(unsigned int rgb)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(1, '#');
    for (int shift : {0, 8, 16}) {
        const unsigned byte = (rgb >> shift) & 0xFFu;
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xFu];
    }
    return text;
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One colour field of at most two characters, read as std::stoul(field,
// nullptr, 16) reads it in the C locale: leading white space, a sign, digits
// up to the first non-digit; false when there is no digit. strtoul's optional
// "0x" prefix needs a digit after it, which a two-character field cannot hold,
// so "0x" reads as the digit 0. Written by hand so the process locale cannot
// change it. A sign makes strtoul negate the value modulo 2^64 ("-1" sets every
// bit), so the result is masked to the field's 8 bits: bits 24-31 of a colour
// read from text are always 0.
bool readColorField(std::string_view field, std::uint32_t& value)
{
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    std::uint64_t number = 0;
    std::size_t digits = 0;
    for (; i < field.size() && hexDigitValue(field[i]) >= 0; ++i, ++digits)
        number = number * 16 + static_cast<std::uint64_t>(hexDigitValue(field[i]));
    if (digits == 0)
        return false;
    if (negative)
        number = 0 - number;
    value = static_cast<std::uint32_t>(number & 0xFFu);
    return true;
}

std::uint32_t colorRGBFromText(const std::string& text)
{
    std::size_t offset = 0;
    if (!text.empty() && text[0] == '#')
        offset = 1;
    else if (text.size() >= 2 && text[0] == '0' && text[1] == 'x')
        offset = 2;
    std::uint32_t rgb = 0;
    for (int k = 0; k < 3; ++k) {
        const std::size_t start = offset + 2 * static_cast<std::size_t>(k);
        std::uint32_t field = 0;
        // A field starting at or past the end is empty: the whole colour is 0.
        if (start >= text.size() || !readColorField(std::string_view(text).substr(start, 2), field))
            return 0;
        rgb |= field << (8 * k);
    }
    return rgb;
}

// ---------------------------------------------------------------------------
// Field tables: one row per member, in the record's field order.
// ---------------------------------------------------------------------------

struct AttributesInteger
{
    const char* key;
    std::int64_t IoImageFile::Attributes::*field;
};

constexpr AttributesInteger kAttributesIntegers[] = {
    {"bitsPerComponentInMemory", &IoImageFile::Attributes::bitsPerComponentInMemory},
    {"bitsPerComponentSignificant", &IoImageFile::Attributes::bitsPerComponentSignificant},
    {"componentCount", &IoImageFile::Attributes::componentCount},
    {"heightPx", &IoImageFile::Attributes::heightPx},
    {"sequenceCount", &IoImageFile::Attributes::sequenceCount},
    {"tileHeightPx", &IoImageFile::Attributes::tileHeightPx},
    {"tileWidthPx", &IoImageFile::Attributes::tileWidthPx},
    {"widthBytes", &IoImageFile::Attributes::widthBytes},
    {"widthPx", &IoImageFile::Attributes::widthPx},
};

struct TextInfoItem
{
    const char* key;
    std::string IoImageFile::TextInfo::*field;
};

constexpr TextInfoItem kTextInfoItems[] = {
    {"imageId", &IoImageFile::TextInfo::imageId},
    {"type", &IoImageFile::TextInfo::type},
    {"group", &IoImageFile::TextInfo::group},
    {"sampleId", &IoImageFile::TextInfo::sampleId},
    {"author", &IoImageFile::TextInfo::author},
    {"description", &IoImageFile::TextInfo::description},
    {"capturing", &IoImageFile::TextInfo::capturing},
    {"sampling", &IoImageFile::TextInfo::sampling},
    {"location", &IoImageFile::TextInfo::location},
    {"date", &IoImageFile::TextInfo::date},
    {"conclusion", &IoImageFile::TextInfo::conclusion},
    {"info1", &IoImageFile::TextInfo::info1},
    {"info2", &IoImageFile::TextInfo::info2},
    {"optics", &IoImageFile::TextInfo::optics},
    {"appVersion", &IoImageFile::TextInfo::appVersion},
};

struct MicroscopeNumber
{
    const char* key;
    double IoImageFile::MicroscopeInfo::*field;
};

constexpr MicroscopeNumber kMicroscopeNumbers[] = {
    {"objectiveMagnification", &IoImageFile::MicroscopeInfo::objectiveMagnification},
    {"objectiveNumericalAperture", &IoImageFile::MicroscopeInfo::objectiveNumericalAperture},
    {"projectiveMagnification", &IoImageFile::MicroscopeInfo::projectiveMagnification},
    {"zoomMagnification", &IoImageFile::MicroscopeInfo::zoomMagnification},
    {"immersionRefractiveIndex", &IoImageFile::MicroscopeInfo::immersionRefractiveIndex},
    {"pinholeDiameterUm", &IoImageFile::MicroscopeInfo::pinholeDiameterUm},
};

constexpr std::string_view kAxisTokens[3] = {"0", "1", "2"};

template <typename T, std::size_t N>
json arrayOf(const std::array<T, N>& values)
{
    json a = json::array();
    for (const T& v : values)
        a.push_back(v);
    return a;
}

// A matrix member is read only when it is an array of exactly N elements,
// each a number (else type error 302); any other shape keeps the matrix. The
// elements are read whole before any is stored.
template <std::size_t N>
void readMatrix(const json& j, const char* key, std::array<double, N>& matrix)
{
    const json* v = member(j, key);
    if (v == nullptr || !v->is_array() || v->size() != N)
        return;
    std::array<double, N> read{};
    for (std::size_t i = 0; i < N; ++i)
        read[i] = (*v)[i].get<double>();
    matrix = read;
}

} // namespace

namespace nlohmann {

// ---------------------------------------------------------------------------
// attributes, text info, experiment, frame metadata.
// ---------------------------------------------------------------------------

void adl_serializer<IoImageFile::Attributes>::to_json(json& j, const IoImageFile::Attributes& value)
{
    json o = json::object();
    for (const auto& row : kAttributesIntegers)
        o[row.key] = value.*row.field;
    o["compressionLevel"] = value.compressionLevel;
    o["compressionType"] = convertCompressionType(value.compressionType);
    o["pixelDataType"] = convertPixelDataFormat(value.pixelDataType);
    j = std::move(o);
}

void adl_serializer<IoImageFile::Attributes>::from_json(const json& j, IoImageFile::Attributes& value)
{
    for (const auto& row : kAttributesIntegers)
        readInteger(j, row.key, value.*row.field);
    readDouble(j, "compressionLevel", value.compressionLevel);
    readEnumeration(j, "compressionType", value.compressionType, compressionTypeFromText);
    readEnumeration(j, "pixelDataType", value.pixelDataType, pixelDataFormatFromText);
}

void adl_serializer<IoImageFile::TextInfo>::to_json(json& j, const IoImageFile::TextInfo& value)
{
    json o = json::object();
    for (const auto& row : kTextInfoItems)
        o[row.key] = value.*row.field;
    j = std::move(o);
}

void adl_serializer<IoImageFile::TextInfo>::from_json(const json& j, IoImageFile::TextInfo& value)
{
    // The document is null when every item is empty: not an object is no change.
    if (!j.is_object())
        return;
    // A missing item empties its field rather than keeping it.
    for (const auto& row : kTextInfoItems) {
        const json* v = member(j, row.key);
        value.*row.field = v ? v->get<std::string>() : std::string();
    }
}

void adl_serializer<IoImageFile::ExperimentLoop>::to_json(json& j, const IoImageFile::ExperimentLoop& value)
{
    json o = json::object();
    o["type"] = convertExperimentLoopType(value.type);
    o["count"] = value.count;
    o["nestingLevel"] = value.nestingLevel;
    o["parameters"] = value.parameters;
    j = std::move(o);
}

void adl_serializer<IoImageFile::ExperimentLoop>::from_json(const json& j, IoImageFile::ExperimentLoop& value)
{
    readEnumeration(j, "type", value.type, experimentLoopTypeFromText);
    readInteger(j, "count", value.count);
    readInteger(j, "nestingLevel", value.nestingLevel);
    const json* parameters = member(j, "parameters");
    value.parameters = parameters ? *parameters : json::object();
}

void adl_serializer<std::vector<IoImageFile::ExperimentLoop>>::to_json(
    json& j, const std::vector<IoImageFile::ExperimentLoop>& value)
{
    json a = json::array();
    for (const auto& loop : value)
        a.push_back(loop);
    j = std::move(a);
}

void adl_serializer<std::vector<IoImageFile::ExperimentLoop>>::from_json(
    const json& j, std::vector<IoImageFile::ExperimentLoop>& value)
{
    // The library's list reading indexes j by number for every item it has:
    // null and an empty object have none, every other non-array has some.
    if (j.is_null() || (j.is_object() && j.empty()))
        return;
    if (!j.is_array())
        raiseNotAnArray(j);
    for (const json& element : j) {
        IoImageFile::ExperimentLoop loop;
        adl_serializer<IoImageFile::ExperimentLoop>::from_json(element, loop);
        value.push_back(std::move(loop));
    }
}

void adl_serializer<IoImageFile::FrameTime>::to_json(json& j, const IoImageFile::FrameTime& value)
{
    json o = json::object();
    o["relativeTimeMs"] = value.relativeTimeMs;
    o["absoluteJulianDayNumber"] = value.absoluteJulianDayNumber;
    if (value.timerSourceHardware != 0)
        o["timerSourceHardware"] = "NIDAQ";
    j = std::move(o);
}

void adl_serializer<IoImageFile::FrameTime>::from_json(const json& j, IoImageFile::FrameTime& value)
{
    // Missing members set their defaults instead of keeping the fields.
    const json* relative = locate(j, {"relativeTimeMs"});
    value.relativeTimeMs = relative ? relative->get<double>() : 0.0;
    const json* absolute = locate(j, {"absoluteJulianDayNumber"});
    value.absoluteJulianDayNumber = absolute ? absolute->get<double>() : 0.0;
    const json* timer = locate(j, {"timerSourceHardware"});
    value.timerSourceHardware = (timer && !timer->get<std::string>().empty()) ? 1 : 0;
}

void adl_serializer<IoImageFile::FramePosition>::to_json(json& j, const IoImageFile::FramePosition& value)
{
    json o = json::object();
    o["stagePositionUm"] = arrayOf(value.stagePositionUm);
    j = std::move(o);
}

void adl_serializer<IoImageFile::FramePosition>::from_json(const json& j, IoImageFile::FramePosition& value)
{
    for (std::size_t i = 0; i < 3; ++i) {
        const json* v = locate(j, {"stagePositionUm", kAxisTokens[i]});
        value.stagePositionUm[i] = v ? v->get<double>() : 0.0;
    }
}

void adl_serializer<IoImageFile::ChannelFrameMetadata>::to_json(json& j,
                                                                const IoImageFile::ChannelFrameMetadata& value)
{
    json o = json::object();
    o["time"] = value.time;
    o["position"] = value.position;
    j = std::move(o);
}

void adl_serializer<IoImageFile::ChannelFrameMetadata>::from_json(const json& j,
                                                                  IoImageFile::ChannelFrameMetadata& value)
{
    if (!j.is_object())
        return;
    // A present part is read into a fresh record and replaces the old one.
    if (const json* v = member(j, "time")) {
        IoImageFile::FrameTime time;
        adl_serializer<IoImageFile::FrameTime>::from_json(*v, time);
        value.time = time;
    }
    if (const json* v = member(j, "position")) {
        IoImageFile::FramePosition position;
        adl_serializer<IoImageFile::FramePosition>::from_json(*v, position);
        value.position = position;
    }
}

void adl_serializer<IoImageFile::FrameMetadata>::to_json(json& j, const IoImageFile::FrameMetadata& value)
{
    json channels = json::array();
    for (const auto& channel : value.channels)
        channels.push_back(channel);
    json o = json::object();
    o["channels"] = std::move(channels);
    j = std::move(o);
}

void adl_serializer<IoImageFile::FrameMetadata>::from_json(const json& j, IoImageFile::FrameMetadata& value)
{
    if (!j.is_object())
        return;
    const json* channels = member(j, "channels");
    if (channels == nullptr || !channels->is_array())
        return;
    for (const json& element : *channels) {
        IoImageFile::ChannelFrameMetadata channel;
        adl_serializer<IoImageFile::ChannelFrameMetadata>::from_json(element, channel);
        value.channels.push_back(channel);
    }
}

// ---------------------------------------------------------------------------
// channel metadata.
// ---------------------------------------------------------------------------

// The loop positions a channel carries ("loops").
void adl_serializer<std::map<std::string, int>>::to_json(json& j, const std::map<std::string, int>& value)
{
    json o = json::object(); // an empty map is {}, not null
    for (const auto& [name, position] : value)
        o[name] = position;
    j = std::move(o);
}

void adl_serializer<std::map<std::string, int>>::from_json(const json& j, std::map<std::string, int>& value)
{
    // items() lists any value: object members by name, array elements by
    // decimal index, a single scalar under the empty name, null as nothing.
    for (const auto& item : j.items())
        value[item.key()] = integerValue<int>(item.value());
}

void adl_serializer<IoImageFile::ChannelInfo>::to_json(json& j, const IoImageFile::ChannelInfo& value)
{
    json o = json::object();
    o["name"] = value.name;
    o["index"] = value.index;
    o["colorRGB"] = convertColorRGB(value.colorRGB);
    o["excitationLambdaNm"] = value.excitationLambdaNm;
    o["emissionLambdaNm"] = value.emissionLambdaNm;
    j = std::move(o);
}

void adl_serializer<IoImageFile::ChannelInfo>::from_json(const json& j, IoImageFile::ChannelInfo& value)
{
    readString(j, "name", value.name);
    readInteger(j, "index", value.index);
    readDouble(j, "excitationLambdaNm", value.excitationLambdaNm);
    readDouble(j, "emissionLambdaNm", value.emissionLambdaNm);
    // The document writes the colour as a number, a record as text; null, a
    // boolean, an array or an object keep the colour.
    if (const json* v = member(j, "colorRGB")) {
        if (v->is_string())
            value.colorRGB = colorRGBFromText(v->get_ref<const std::string&>());
        else if (v->is_number())
            value.colorRGB = integerValue<std::uint32_t>(*v);
    }
}

void adl_serializer<IoImageFile::MicroscopeInfo>::to_json(json& j, const IoImageFile::MicroscopeInfo& value)
{
    json o = json::object();
    o["objectiveName"] = value.objectiveName;
    for (const auto& row : kMicroscopeNumbers)
        o[row.key] = value.*row.field;
    json flags = json::array();
    for (const auto& flag : value.modalityFlags)
        flags.push_back(flag);
    o["modalityFlags"] = std::move(flags);
    j = std::move(o);
}

void adl_serializer<IoImageFile::MicroscopeInfo>::from_json(const json& j, IoImageFile::MicroscopeInfo& value)
{
    readString(j, "objectiveName", value.objectiveName);
    for (const auto& row : kMicroscopeNumbers)
        readDouble(j, row.key, value.*row.field);
    // Flags are merged into the set, not replaced: array elements, object
    // member values or a single string, each a name.
    if (const json* flags = member(j, "modalityFlags")) {
        for (const auto& item : flags->items())
            value.modalityFlags.insert(item.value().get<std::string>());
    }
}

void adl_serializer<IoImageFile::VolumeInfo>::to_json(json& j, const IoImageFile::VolumeInfo& value)
{
    json interpretation = json::array();
    for (auto axis : value.axesInterpretation)
        interpretation.push_back(convertAxisInterpretation(axis));
    json o = json::object();
    o["axesCalibrated"] = arrayOf(value.axesCalibrated);
    o["axesCalibration"] = arrayOf(value.axesCalibration);
    o["axesInterpretation"] = std::move(interpretation);
    o["voxelCount"] = arrayOf(value.voxelCount);
    o["bitsPerComponentInMemory"] = value.bitsPerComponentInMemory;
    o["bitsPerComponentSignificant"] = value.bitsPerComponentSignificant;
    o["componentCount"] = value.componentCount;
    o["componentDataFormat"] = convertPixelDataFormat(value.componentDataFormat);
    o["cameraTransformationMatrix"] = arrayOf(value.cameraTransformationMatrix);
    o["pixelToStageTransformationMatrix"] = arrayOf(value.pixelToStageTransformationMatrix);
    j = std::move(o);
}

void adl_serializer<IoImageFile::VolumeInfo>::from_json(const json& j, IoImageFile::VolumeInfo& value)
{
    // Each axis element by JSON pointer; one that does not resolve keeps its
    // element.
    for (std::size_t i = 0; i < 3; ++i)
        if (const json* v = locate(j, {"axesCalibrated", kAxisTokens[i]}))
            value.axesCalibrated[i] = v->get<bool>();
    for (std::size_t i = 0; i < 3; ++i)
        if (const json* v = locate(j, {"axesCalibration", kAxisTokens[i]}))
            value.axesCalibration[i] = v->get<double>();
    for (std::size_t i = 0; i < 3; ++i)
        if (const json* v = locate(j, {"axesInterpretation", kAxisTokens[i]}))
            value.axesInterpretation[i] = axisInterpretationFromText(v->get<std::string>());
    for (std::size_t i = 0; i < 3; ++i)
        if (const json* v = locate(j, {"voxelCount", kAxisTokens[i]}))
            value.voxelCount[i] = integerValue<std::int64_t>(*v);
    readInteger(j, "bitsPerComponentInMemory", value.bitsPerComponentInMemory);
    readInteger(j, "bitsPerComponentSignificant", value.bitsPerComponentSignificant);
    readInteger(j, "componentCount", value.componentCount);
    // Only "componentDataFormat": the document's "componentDataType" is not read.
    readEnumeration(j, "componentDataFormat", value.componentDataFormat, pixelDataFormatFromText);
    readMatrix(j, "cameraTransformationMatrix", value.cameraTransformationMatrix);
    readMatrix(j, "pixelToStageTransformationMatrix", value.pixelToStageTransformationMatrix);
}

void adl_serializer<IoImageFile::ChannelMetadata>::to_json(json& j, const IoImageFile::ChannelMetadata& value)
{
    json o = json::object();
    o["channel"] = value.channel;
    o["loops"] = value.loops;
    o["microscope"] = value.microscope;
    o["volume"] = value.volume;
    j = std::move(o);
}

void adl_serializer<IoImageFile::ChannelMetadata>::from_json(const json& j, IoImageFile::ChannelMetadata& value)
{
    if (!j.is_object())
        return;
    // A present part is read into a fresh record, so its missing keys take the
    // record defaults, not the values the part held.
    if (const json* v = member(j, "channel")) {
        IoImageFile::ChannelInfo channel;
        adl_serializer<IoImageFile::ChannelInfo>::from_json(*v, channel);
        value.channel = std::move(channel);
    }
    if (const json* v = member(j, "loops")) {
        std::map<std::string, int> loops;
        adl_serializer<std::map<std::string, int>>::from_json(*v, loops);
        value.loops = std::move(loops);
    }
    if (const json* v = member(j, "microscope")) {
        IoImageFile::MicroscopeInfo microscope;
        adl_serializer<IoImageFile::MicroscopeInfo>::from_json(*v, microscope);
        value.microscope = std::move(microscope);
    }
    if (const json* v = member(j, "volume")) {
        IoImageFile::VolumeInfo volume;
        adl_serializer<IoImageFile::VolumeInfo>::from_json(*v, volume);
        value.volume = volume;
    }
}

void adl_serializer<IoImageFile::Metadata>::to_json(json& j, const IoImageFile::Metadata& value)
{
    json contents = json::object();
    contents["frameCount"] = value.frameCount;
    contents["channelCount"] = static_cast<json::number_unsigned_t>(value.channels.size());
    json channels = json::array();
    for (const auto& channel : value.channels)
        channels.push_back(channel);
    json o = json::object();
    o["contents"] = std::move(contents);
    o["channels"] = std::move(channels);
    j = std::move(o);
}

void adl_serializer<IoImageFile::Metadata>::from_json(const json& j, IoImageFile::Metadata& value)
{
    // A missing frame count is 1, whatever the field held; "channelCount" is
    // never read.
    const json* frameCount = locate(j, {"contents", "frameCount"});
    value.frameCount = frameCount ? integerValue<std::int64_t>(*frameCount) : 1;
    const json* channels = member(j, "channels");
    if (channels == nullptr || !channels->is_array())
        return;
    for (const json& element : *channels) {
        IoImageFile::ChannelMetadata channel;
        adl_serializer<IoImageFile::ChannelMetadata>::from_json(element, channel);
        value.channels.push_back(std::move(channel));
    }
}

} // namespace nlohmann
