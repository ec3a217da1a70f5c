// The description document of a JSON file set: loading it, the section
// documents served from it with their fill-ins and defaults, and the setters
// that replace a section.

#include "io/CheckedArithmetic.h"
#include "jsonset/JsonFileDeviceImpl.h"

#include "io/Limits.h"
#include "metadata/IoImageFile.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace Zov {

namespace {

using json = nlohmann::json;

// ---------------------------------------------------------------------------
// Loading. The library's own DOM parser has no depth limit, and copying or
// serialising a value recurses once per level: a description nested a
// hundred thousand levels deep would parse and then overflow the stack at the
// first copy. This builder is the DOM parser with the system's depth limit.
// It is used through sax_parse without strict mode, which reads one JSON text
// from the file's bytes and ignores what follows, as stream extraction does.
// ---------------------------------------------------------------------------

class DocumentBuilder
{
public:
    explicit DocumentBuilder(json& root) : m_root(root) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(json::number_integer_t value) { return add(value); }
    bool number_unsigned(json::number_unsigned_t value) { return add(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return add(value); }
    bool string(json::string_t& value) { return add(std::move(value)); }
    bool binary(json::binary_t& value) { return add(json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool key(json::string_t& key)
    {
        // std::map nodes stay where they are while the object grows.
        m_member = &(*m_open.back())[key];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_array() { return close(); }
    // The parser hands over its exception as its own type: raise that type,
    // as the library's DOM parser does.
    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error)
    {
        throw error;
    }

private:
    template <typename Value>
    bool add(Value&& value)
    {
        place(std::forward<Value>(value));
        return true;
    }

    // Only the innermost open container receives values, and a container
    // stops growing while a child of it is open, so the pointers on the
    // stack stay valid.
    template <typename Value>
    json* place(Value&& value)
    {
        if (m_open.empty()) {
            m_root = json(std::forward<Value>(value));
            return &m_root;
        }
        json& container = *m_open.back();
        if (container.is_array()) {
            container.emplace_back(std::forward<Value>(value));
            return &container.back();
        }
        *m_member = json(std::forward<Value>(value));
        return m_member;
    }

    bool open(json::value_t type)
    {
        if (m_open.size() >= static_cast<std::size_t>(kMaxNestingDepth))
            throw std::runtime_error("JsonFileDevice: description nested too deeply");
        m_open.push_back(place(type));
        return true;
    }

    bool close()
    {
        m_open.pop_back();
        return true;
    }

    json& m_root;                // the document being built
    std::vector<json*> m_open;   // the open containers, outermost first
    json* m_member = nullptr;    // the member named by the last key
};

// ---------------------------------------------------------------------------
// Numbers read where the document must hold a 32-bit integer. The library's
// own conversion casts a double out of range, which is undefined; these
// saturate (NaN gives 0) and otherwise keep the library's acceptance: a
// boolean reads as 0 or 1, every other kind is type error 302.
// ---------------------------------------------------------------------------

std::int32_t saturatingInt32(const json& value)
{
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    switch (value.type()) {
    case json::value_t::number_integer: {
        const auto v = value.get<json::number_integer_t>();
        return v < lo ? lo : v > hi ? hi : static_cast<std::int32_t>(v);
    }
    case json::value_t::number_unsigned: {
        const auto v = value.get<json::number_unsigned_t>();
        return v > static_cast<json::number_unsigned_t>(hi) ? hi : static_cast<std::int32_t>(v);
    }
    case json::value_t::number_float: {
        const double v = value.get<json::number_float_t>();
        if (std::isnan(v))
            return 0;
        if (v <= double(lo))
            return lo;
        if (v >= double(hi))
            return hi;
        return static_cast<std::int32_t>(v);
    }
    case json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    default:
        throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                       &value);
    }
}

// The member `key` of an object as a 32-bit integer; a missing member reads
// as null, which is no number.
std::int32_t int32Member(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return saturatingInt32(json());
    return saturatingInt32(*it);
}

// Loop type names by IoImageFile::ExperimentLoopType. Plain pointers: nothing
// to destroy at exit.
constexpr const char* kLoopName[] = {"unknown", "XYPosLoop", "TimeLoop", "NETimeLoop", "ZStackLoop"};

// Every byte of the file, to its end as it is while it is read.
std::string wholeFile(IoDevice& file)
{
    std::string text(std::size_t(std::max(file.size(), 0L)), '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == text.size())
            text.resize(text.size() + 4096 + text.size() / 2);
        const std::size_t n = file.readAt(long(got), text.data() + got, text.size() - got);
        if (n == 0)
            break;
        got += n;
    }
    text.resize(got);
    return text;
}

// Default channel colours, red in the lowest byte: blue, green, red, yellow,
// magenta, cyan.
constexpr std::uint32_t kRgbColor[] = {0xFF0000u, 0x00FF00u, 0x0000FFu, 0x00FFFFu, 0xFF00FFu, 0xFFFF00u};

IoImageFile::Attributes attributesRecord(const json& attributes)
{
    IoImageFile::Attributes record{};
    nlohmann::adl_serializer<IoImageFile::Attributes>::from_json(attributes, record);
    return record;
}

} // namespace

// ---------------------------------------------------------------------------
// The document.
// ---------------------------------------------------------------------------

nlohmann::json& JsonFileDevice::Impl::cachedJson()
{
    if (!jsonCache.valid) {
        json document = json::object();
        // A new or emptied file is never parsed.
        if (file.isOpen() && !(mode & IoDevice::Write)) {
            const std::string text = wholeFile(file);
            DocumentBuilder builder(document);
            json::sax_parse(text, &builder, json::input_format_t::json, false);
        }
        jsonCache.value = std::move(document);
        jsonCache.valid = true;
    }
    return jsonCache.value;
}

nlohmann::json JsonFileDevice::Impl::contents()
{
    checkReadAccess();
    return cachedJson();
}

nlohmann::json JsonFileDevice::Impl::rawMetadata()
{
    checkReadAccess();
    const json& document = cachedJson();
    if (document.is_object()) {
        const auto raw = document.find("rawMetadata");
        if (raw != document.end())
            return *raw;
    }
    return json();
}

nlohmann::json JsonFileDevice::Impl::attributes()
{
    checkReadAccess();
    return cachedAttributes();
}

nlohmann::json JsonFileDevice::Impl::metadata()
{
    checkReadAccess();
    return cachedGlobalMetadata();
}

nlohmann::json JsonFileDevice::Impl::experiment()
{
    checkReadAccess();
    return cachedExperiment();
}

nlohmann::json JsonFileDevice::Impl::textInfo()
{
    checkReadAccess();
    return cachedTextInfo();
}

// ---------------------------------------------------------------------------
// Setters: replace one member; only that section's cache is dropped.
// ---------------------------------------------------------------------------

namespace {

template <typename T>
void replaceSection(JsonFileDevice::Impl& impl, const char* key, const json& value,
                    JsonFileDevice::Impl::Cache<T>& cache)
{
    impl.checkWriteAccess();
    json& document = impl.cachedJson();
    document[key] = value; // null becomes an object; another non-object is type error 305
    cache = JsonFileDevice::Impl::Cache<T>();
    impl.changed = true;
}

} // namespace

void JsonFileDevice::Impl::setAttributes(const json& attributes)
{
    replaceSection(*this, "attributes", attributes, attributesCache);
}

void JsonFileDevice::Impl::setMetadata(const json& metadata)
{
    replaceSection(*this, "metadata", metadata, globalMetadataCache);
}

void JsonFileDevice::Impl::setExperiment(const json& experiment)
{
    replaceSection(*this, "experiment", experiment, experimentCache);
}

void JsonFileDevice::Impl::setTextInfo(const json& textInfo)
{
    replaceSection(*this, "textInfo", textInfo, textInfoCache);
}

// ---------------------------------------------------------------------------
// Attributes.
// ---------------------------------------------------------------------------

const nlohmann::json& JsonFileDevice::Impl::cachedAttributes()
{
    if (!attributesCache.valid) {
        const json& document = cachedJson();
        const auto stored = document.is_object() ? document.find("attributes") : document.end();
        if (!document.is_object() || stored == document.end() || !stored->is_object())
            throw std::runtime_error("JsonFileDevice: object attributes missing");
        json attributes = *stored;
        fixMissingAttributes(attributes);
        attributesCache.value = std::move(attributes);
        attributesCache.valid = true;
    }
    return attributesCache.value;
}

void JsonFileDevice::Impl::fixMissingAttributes(json& attributes)
{
    if (!attributes.contains("compressionType"))
        attributes["compressionType"] = "none";
    if (!attributes.contains("compressionLevel"))
        attributes["compressionLevel"] = 0.0;
    if (!attributes.contains("pixelDataType"))
        attributes["pixelDataType"] = "unsigned";
    if (!attributes.contains("tileWidthPx"))
        attributes["tileWidthPx"] = 0;
    if (!attributes.contains("tileHeightPx"))
        attributes["tileHeightPx"] = 0;
    if (!attributes.contains("widthBytes")) {
        // The three factors are 32-bit values from the document; their
        // product is checked instead of left to wrap.
        const std::int64_t bytes = (std::int64_t(int32Member(attributes, "bitsPerComponentInMemory")) + 7) / 8;
        const std::int64_t components = int32Member(attributes, "componentCount");
        const std::int64_t width = int32Member(attributes, "widthPx");
        std::int64_t widthBytes = 0;
        if (mulOverflows(bytes, components, &widthBytes)
            || mulOverflows(widthBytes, width, &widthBytes))
            throw std::runtime_error("JsonFileDevice: widthBytes out of range");
        attributes["widthBytes"] = widthBytes;
    }
}

// ---------------------------------------------------------------------------
// Experiment.
// ---------------------------------------------------------------------------

const nlohmann::json& JsonFileDevice::Impl::cachedExperiment()
{
    if (!experimentCache.valid) {
        const json& document = cachedJson();
        const auto stored = document.is_object() ? document.find("experiment") : document.end();
        json experiment;
        if (document.is_object() && stored != document.end() && stored->is_array() && !stored->empty()) {
            experiment = *stored;
            fixMissingExperiment(experiment);
        } else {
            experiment = defaultExperiment(cachedAttributes());
        }
        experimentCache.value = std::move(experiment);
        experimentCache.valid = true;
    }
    return experimentCache.value;
}

void JsonFileDevice::Impl::fixMissingExperiment(json& experiment)
{
    // Points are invented for every multi-point loop without parameters:
    // many loops of a large count must not add up to millions of them. The
    // total is checked before any point is built.
    std::int64_t points = 0;
    for (const json& loop : experiment) {
        if (!loop.is_object() || loop.contains("jsonParameters"))
            continue;
        const auto type = loop.find("type");
        if (type != loop.end() && *type == "XYPosLoop") {
            const std::int32_t count = int32Member(loop, "count");
            points += count > 0 ? count : 0;
            if (points > kMaxJsonSetDefaultPoints)
                throw std::runtime_error("JsonFileDevice: loop count out of range");
        }
    }

    int level = 0;
    for (json& loop : experiment) {
        // A null loop becomes an object here; any other non-object is
        // type error 305.
        if (!loop.contains("nestingLevel"))
            loop["nestingLevel"] = level++;
        if (loop.contains("jsonParameters"))
            continue;
        const auto type = loop.find("type");
        if (type == loop.end() || !type->is_string())
            continue;
        const std::string& name = type->get_ref<const std::string&>();
        if (name == "TimeLoop")
            loop["jsonParameters"] = defaultTimeLapseLoopParameters(int32Member(loop, "count"), 1.0);
        else if (name == "NETimeLoop")
            loop["jsonParameters"] = defaultNETimeLapseLoopParameters(int32Member(loop, "count"), 1.0);
        else if (name == "ZStackLoop")
            loop["jsonParameters"] = defaultZStackLoopParameters(int32Member(loop, "count") / 2, 1.0);
        else if (name == "XYPosLoop")
            loop["jsonParameters"] = defaultMPointLoopParameters(int32Member(loop, "count"));
    }
}

nlohmann::json JsonFileDevice::Impl::defaultExperiment(const json& attributes)
{
    const IoImageFile::Attributes a = attributesRecord(attributes);
    IoImageFile::ExperimentLoop loop;
    loop.type = IoImageFile::TimeLoop;
    loop.count = static_cast<std::int32_t>(a.sequenceCount);
    loop.nestingLevel = 0;
    loop.parameters = defaultTimeLapseLoopParameters(loop.count, 1000.0);
    json experiment;
    nlohmann::adl_serializer<std::vector<IoImageFile::ExperimentLoop>>::to_json(experiment, {loop});
    return experiment;
}

nlohmann::json JsonFileDevice::Impl::defaultTimeLapseLoopParameters(int count, double periodMs)
{
    return json{{"startMs", 0},
                {"periodMs", periodMs},
                {"durationMs", double(count) * periodMs},
                {"periodDiff", json::array({periodMs, periodMs, periodMs})}};
}

nlohmann::json JsonFileDevice::Impl::defaultNETimeLapseLoopParameters(int count, double periodMs)
{
    json periods = defaultTimeLapseLoopParameters(count, periodMs);
    periods["count"] = count;
    return json{{"periods", std::move(periods)}};
}

nlohmann::json JsonFileDevice::Impl::defaultZStackLoopParameters(int homeIndex, double stepUm)
{
    return json{{"bottomToTop", true}, {"deviceName", "ZDrive"}, {"homeIndex", homeIndex}, {"stepUm", stepUm}};
}

nlohmann::json JsonFileDevice::Impl::defaultMPointLoopParameters(int count)
{
    // One object per point: a count the document states is no reason to
    // build millions of them.
    if (count > kMaxJsonSetDefaultPoints)
        throw std::runtime_error("JsonFileDevice: loop count out of range");
    json points = json::array();
    for (int k = 0; k < count; ++k) {
        points.push_back(json{{"name", "#" + std::to_string(k + 1)},
                              {"qrnOffset", 0},
                              {"stagePositionUm", json::array({10.0 * k, 10.0 * k, 0.0})}});
    }
    return json{{"isSettingZ", false}, {"points", std::move(points)}};
}

// ---------------------------------------------------------------------------
// Global metadata.
// ---------------------------------------------------------------------------

const nlohmann::json& JsonFileDevice::Impl::cachedGlobalMetadata()
{
    if (!globalMetadataCache.valid) {
        const json& document = cachedJson();
        const auto stored = document.is_object() ? document.find("metadata") : document.end();
        json metadata;
        if (document.is_object() && stored != document.end() && stored->is_object()) {
            metadata = *stored;
        } else {
            const json& experiment = cachedExperiment();
            metadata = defaultGlobalMetadata(cachedAttributes(), experiment);
        }
        globalMetadataCache.value = std::move(metadata);
        globalMetadataCache.valid = true;
    }
    return globalMetadataCache.value;
}

nlohmann::json JsonFileDevice::Impl::defaultGlobalMetadata(const json& attributes, const json& experiment)
{
    const IoImageFile::Attributes a = attributesRecord(attributes);
    std::vector<IoImageFile::ExperimentLoop> loops;
    nlohmann::adl_serializer<std::vector<IoImageFile::ExperimentLoop>>::from_json(experiment, loops);

    std::map<std::string, int> loopMap;
    std::int64_t frames = 1;
    bool overflow = false;
    for (std::size_t k = 0; k < loops.size(); ++k) {
        const auto type = static_cast<std::size_t>(loops[k].type);
        loopMap[kLoopName[type < std::size(kLoopName) ? type : 0]] = static_cast<int>(k);
        overflow = overflow || mulOverflows(frames, std::int64_t(loops[k].count), &frames);
    }
    if (overflow || frames != a.sequenceCount)
        throw std::runtime_error("JsonFileDevice: seqCount differs from count derived from experiment loops");
    if (a.componentCount > kMaxJsonSetComponents)
        throw std::runtime_error("JsonFileDevice: componentCount out of range");

    IoImageFile::Metadata record;
    record.frameCount = a.sequenceCount;
    auto channel = [&](std::string name, std::uint32_t color, std::int64_t components) {
        IoImageFile::ChannelMetadata c;
        c.channel.name = std::move(name);
        c.channel.colorRGB = color;
        c.loops = loopMap;
        c.volume.voxelCount = {a.widthPx, a.heightPx, 1};
        c.volume.bitsPerComponentInMemory = a.bitsPerComponentInMemory;
        c.volume.bitsPerComponentSignificant = a.bitsPerComponentSignificant;
        c.volume.componentCount = components;
        record.channels.push_back(std::move(c));
    };
    // A frame without components (0, negative or missing) has no channel.
    if (a.componentCount == 3) {
        channel("rgb", 0xFFFFFFu, 3);
    } else {
        for (std::int64_t k = 0; k < a.componentCount; ++k)
            channel("ch" + std::to_string(k), kRgbColor[k % 6], 1);
    }
    json metadata;
    nlohmann::adl_serializer<IoImageFile::Metadata>::to_json(metadata, record);
    return metadata;
}

// ---------------------------------------------------------------------------
// Text info.
// ---------------------------------------------------------------------------

const nlohmann::json& JsonFileDevice::Impl::cachedTextInfo()
{
    if (!textInfoCache.valid) {
        const json& document = cachedJson();
        json textInfo;
        if (document.is_object()) {
            const auto stored = document.find("textInfo");
            if (stored != document.end() && stored->is_object())
                textInfo = *stored;
        }
        textInfoCache.value = std::move(textInfo);
        textInfoCache.valid = true;
    }
    return textInfoCache.value;
}

} // namespace Zov
