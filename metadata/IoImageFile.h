#pragma once

#include "io/IoDevice.h"
#include "io/IoImageDataDevice.h"
#include "io/IoImageFileDevice.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace Zov {

// The image-file facade: opens any supported file by its name through one
// object. The device is chosen from the name alone, in a fixed order (Qv5,
// then TIFF, then JSON file set); the facade holds it, forwards the device
// operations to it and translates metadata between the device's JSON
// documents and the typed records below. Every result, error and side effect
// is the device's. The static operations delete, copy and move files of a
// supported kind, a JSON file set as one unit.
//
// Threads: one facade serves one call at a time, as its device does (a call
// overlapping another from a second thread is refused with the device's
// std::logic_error). To read a file on several threads, construct and open
// an IoImageFile per thread on the same name; any number may read one file.
//
// The typed records and their enumerations are nested here as their scope;
// their JSON conversion lives in metadata/IoImageFile.cpp. The facade's own
// operations are defined in jsonset/IoImageFileFacade.cpp, beside the JSON
// file-set device, because they construct the devices of every format and
// the metadata layer builds on none of them.
//
// The records are plain aggregates viewing the metadata documents: the
// attributes, text-info, experiment, channel metadata and frame metadata
// documents. Their JSON conversion is the nlohmann::adl_serializer
// specialisations at the end of this header, so `nlohmann::json j = record;`
// and `j.get<IoImageFile::Attributes>()` work in every unit that includes it.
class IoImageFile
{
public:
    struct Attributes;
    struct TextInfo;
    struct ExperimentLoop;
    struct FrameMetadata;
    struct Metadata;

    // --- construction -------------------------------------------------------
    // Takes over the device, which may be null; the argument is left empty.
    explicit IoImageFile(std::unique_ptr<IoImageFileDevice>&& device);
    // The device createIoImageFileDevice gives for the name: constructed on
    // it, not opened; none when no kind takes the name.
    explicit IoImageFile(std::wstring name);
    // UTF-8 name.
    explicit IoImageFile(std::string name);
    IoImageFile(const IoImageFile&) = delete;
    IoImageFile& operator=(const IoImageFile&) = delete;
    // Destroys the device, which closes its file by its own rules.
    virtual ~IoImageFile();

    // The device of the first kind whose name test accepts the name, built
    // with the constructor of the same character width; null when none does.
    // Nothing is opened or read.
    static std::unique_ptr<IoImageFileDevice> createIoImageFileDevice(std::wstring name);
    static std::unique_ptr<IoImageFileDevice> createIoImageFileDevice(std::string name);

    bool isNull() const;  // no device held
    bool isValid() const; // a device held

    // --- forwarded to the device ---------------------------------------------
    // Without a device: open returns false (error UnknownFormat), openMode is 0,
    // close does nothing, and every other operation raises std::logic_error
    // "IoImageFile: no file device".
    bool open(IoDevice::OpenMode mode, IoImageFileDevice::OpenOptions options, int* error);
    void close();
    IoDevice::OpenMode openMode() const;
    bool isOpen() const;
    // The mode has Read.
    bool isOpenForRead() const;
    // The mode has Write, Append or Update.
    bool isOpenForWrite() const;
    std::string filename() const;
    unsigned int sequenceCount() const;
    bool sequenceIndex(const std::vector<unsigned int>& loopIndexes, unsigned int* seqIndex) const;
    std::vector<unsigned int> loopIndexes(unsigned int seqIndex) const;
    std::vector<std::vector<unsigned int>> allLoopIndexes() const;
    // A new, unopened frame device owned by the caller; destroy it before
    // this object.
    std::unique_ptr<IoImageDataDevice> imageData(unsigned int seqIndex) const;

    // --- typed metadata ------------------------------------------------------------
    // Each getter converts the device's document into a record made fresh
    // (attributes zero-filled, no channels, empty texts, no loops); each
    // setter converts the record and hands it to the device's setter, which
    // may refuse it (Qv5 refuses all five, TIFF the last three).
    Attributes attributes() const;
    void setAttributes(const Attributes& attributes);
    Metadata metadata() const;
    void setMetadata(const Metadata& metadata);
    TextInfo textInfo() const;
    void setTextInfo(const TextInfo& textInfo);
    // A file without loops gives an empty vector.
    std::vector<ExperimentLoop> experiment() const;
    void setExperiment(const std::vector<ExperimentLoop>& experiment);
    // The whole frame metadata document (empty JSON pointer).
    FrameMetadata frameMetadata(unsigned int seqIndex) const;
    void setFrameMetadata(unsigned int seqIndex, const FrameMetadata& frameMetadata);

    // --- files -------------------------------------------------------------------------
    // UTF-8 paths; file-system failures give false. The kind is chosen by the
    // same name tests: std::runtime_error "Unsupported format!" when no kind
    // takes the path; copy and move raise "Unsupported format or from/to
    // differ!" unless one kind takes both names. A JSON file set is handled
    // whole (description and frame files); other kinds are one file.
    static bool deleteFile(const std::string& path);
    // An existing target makes the result false unless overwrite is set.
    static bool copyFile(const std::string& from, const std::string& to, bool overwrite);
    // Replaces an existing target; does not cross file systems.
    static bool moveFile(const std::string& from, const std::string& to);

    // Enumerations are held as 32-bit signed integers; the values and their
    // order are fixed (the JSON file set indexes its loop names by
    // ExperimentLoopType). The texts beside the enumerators stand for them in
    // every JSON form; reading maps every unlisted text to the value 0.
    enum PixelDataFormat : std::int32_t {
        Unsigned = 0, // "unsigned"
        Float = 1     // "float"
    };
    enum AxisInterpretation : std::int32_t {
        Distance = 0, // "distance"
        Time = 1      // "time"
    };
    enum CompressionType : std::int32_t {
        None = 0,     // "none"
        Lossless = 1, // "lossless"
        Lossy = 2     // "lossy"
    };
    enum ExperimentLoopType : std::int32_t {
        Unknown = 0,    // "unknown": every loop name not listed below
        XYPosLoop = 1,  // "XYPosLoop"
        TimeLoop = 2,   // "TimeLoop"
        NETimeLoop = 3, // "NETimeLoop"
        ZStackLoop = 4  // "ZStackLoop"
    };

    // View of the attributes document; JSON keys are the field names.
    struct Attributes
    {
        std::int64_t bitsPerComponentInMemory = 0;    // bits one component occupies in memory
        std::int64_t bitsPerComponentSignificant = 0; // bits of a component that carry data
        std::int64_t componentCount = 0;              // components per pixel
        double compressionLevel = 0.0;                // compression parameter
        CompressionType compressionType = None;       // how frames are compressed
        std::int64_t heightPx = 0;                    // image height in pixels
        PixelDataFormat pixelDataType = Unsigned;     // unsigned integer or floating-point samples
        std::int64_t sequenceCount = 0;               // number of frames
        std::int64_t tileHeightPx = 0;                // tile height in pixels (0: not tiled)
        std::int64_t tileWidthPx = 0;                 // tile width in pixels (0: not tiled)
        std::int64_t widthBytes = 0;                  // bytes of one image line
        std::int64_t widthPx = 0;                     // image width in pixels

        friend bool operator==(const Attributes& a, const Attributes& b)
        {
            return std::tie(a.bitsPerComponentInMemory, a.bitsPerComponentSignificant, a.componentCount,
                            a.compressionLevel, a.compressionType, a.heightPx, a.pixelDataType,
                            a.sequenceCount, a.tileHeightPx, a.tileWidthPx, a.widthBytes, a.widthPx)
                == std::tie(b.bitsPerComponentInMemory, b.bitsPerComponentSignificant, b.componentCount,
                            b.compressionLevel, b.compressionType, b.heightPx, b.pixelDataType,
                            b.sequenceCount, b.tileHeightPx, b.tileWidthPx, b.widthBytes, b.widthPx);
        }
        friend bool operator!=(const Attributes& a, const Attributes& b) { return !(a == b); }
    };

    // View of the text-info document: its fifteen items, empty when absent.
    struct TextInfo
    {
        std::string imageId;     // "imageId"
        std::string type;        // "type"
        std::string group;       // "group"
        std::string sampleId;    // "sampleId"
        std::string author;      // "author"
        std::string description; // "description"
        std::string capturing;   // "capturing"
        std::string sampling;    // "sampling"
        std::string location;    // "location"
        std::string date;        // "date"
        std::string conclusion;  // "conclusion"
        std::string info1;       // "info1"
        std::string info2;       // "info2"
        std::string optics;      // "optics"
        std::string appVersion;  // "appVersion"

        friend bool operator==(const TextInfo& a, const TextInfo& b)
        {
            return std::tie(a.imageId, a.type, a.group, a.sampleId, a.author, a.description, a.capturing,
                            a.sampling, a.location, a.date, a.conclusion, a.info1, a.info2, a.optics,
                            a.appVersion)
                == std::tie(b.imageId, b.type, b.group, b.sampleId, b.author, b.description, b.capturing,
                            b.sampling, b.location, b.date, b.conclusion, b.info1, b.info2, b.optics,
                            b.appVersion);
        }
        friend bool operator!=(const TextInfo& a, const TextInfo& b) { return !(a == b); }
    };

    // One loop of the experiment document; the experiment as a whole is a
    // std::vector of these, outermost loop first.
    struct ExperimentLoop
    {
        ExperimentLoopType type = Unknown; // kind of loop
        std::int32_t count = 0;            // number of steps of the loop
        std::int32_t nestingLevel = 0;     // nesting level in the experiment
        // The loop's parameters exactly as read. Null in a fresh record;
        // reading a loop without "parameters" sets an empty object.
        nlohmann::json parameters;

        friend bool operator==(const ExperimentLoop& a, const ExperimentLoop& b)
        {
            return std::tie(a.type, a.count, a.nestingLevel, a.parameters)
                == std::tie(b.type, b.count, b.nestingLevel, b.parameters);
        }
        friend bool operator!=(const ExperimentLoop& a, const ExperimentLoop& b) { return !(a == b); }
    };

    // Acquisition time of one frame, one channel.
    struct FrameTime
    {
        double relativeTimeMs = 0.0;          // since the start of the acquisition, milliseconds
        double absoluteJulianDayNumber = 0.0; // Julian day number with fraction
        // 1 when the time comes from the hardware timer (written "NIDAQ"), 0
        // otherwise; any value other than 0 counts as 1.
        std::int32_t timerSourceHardware = 0;

        friend bool operator==(const FrameTime& a, const FrameTime& b)
        {
            return std::tie(a.relativeTimeMs, a.absoluteJulianDayNumber, a.timerSourceHardware)
                == std::tie(b.relativeTimeMs, b.absoluteJulianDayNumber, b.timerSourceHardware);
        }
        friend bool operator!=(const FrameTime& a, const FrameTime& b) { return !(a == b); }
    };

    // Stage position of one frame, one channel.
    struct FramePosition
    {
        std::array<double, 3> stagePositionUm{0.0, 0.0, 0.0}; // x, y, z in micrometres

        friend bool operator==(const FramePosition& a, const FramePosition& b)
        {
            return a.stagePositionUm == b.stagePositionUm;
        }
        friend bool operator!=(const FramePosition& a, const FramePosition& b) { return !(a == b); }
    };

    // Time and position of one channel of one frame.
    struct ChannelFrameMetadata
    {
        FrameTime time;         // "time"
        FramePosition position; // "position"

        friend bool operator==(const ChannelFrameMetadata& a, const ChannelFrameMetadata& b)
        {
            return a.time == b.time && a.position == b.position;
        }
        friend bool operator!=(const ChannelFrameMetadata& a, const ChannelFrameMetadata& b) { return !(a == b); }
    };

    // View of the frame metadata document of one frame.
    struct FrameMetadata
    {
        std::vector<ChannelFrameMetadata> channels; // one per channel, in channel order

        friend bool operator==(const FrameMetadata& a, const FrameMetadata& b) { return a.channels == b.channels; }
        friend bool operator!=(const FrameMetadata& a, const FrameMetadata& b) { return !(a == b); }
    };

    // Identity of one channel.
    struct ChannelInfo
    {
        std::string name;        // channel name
        std::int64_t index = 0;  // channel index
        // Display colour: red in bits 0-7, green 8-15, blue 16-23. Bits 24-31
        // are set by default (0xFFFFFFFF, not 0x00FFFFFF) but no text form
        // keeps them, so they come back 0 from JSON.
        std::uint32_t colorRGB = 0xFFFFFFFFu;
        double excitationLambdaNm = 0.0; // excitation wavelength, nanometres
        double emissionLambdaNm = 0.0;   // emission wavelength, nanometres

        friend bool operator==(const ChannelInfo& a, const ChannelInfo& b)
        {
            return std::tie(a.name, a.index, a.colorRGB, a.excitationLambdaNm, a.emissionLambdaNm)
                == std::tie(b.name, b.index, b.colorRGB, b.excitationLambdaNm, b.emissionLambdaNm);
        }
        friend bool operator!=(const ChannelInfo& a, const ChannelInfo& b) { return !(a == b); }
    };

    // Optics of one channel.
    struct MicroscopeInfo
    {
        std::string objectiveName;               // objective name
        double objectiveMagnification = 1.0;     // objective magnification
        double objectiveNumericalAperture = 1.0; // objective numerical aperture
        double projectiveMagnification = 1.0;    // projective magnification
        double zoomMagnification = 1.0;          // zoom magnification
        double immersionRefractiveIndex = 1.0;   // refractive index of the immersion medium
        double pinholeDiameterUm = 1.0;          // pinhole diameter, micrometres
        std::set<std::string> modalityFlags;     // names of the modality flags, sorted, each once

        friend bool operator==(const MicroscopeInfo& a, const MicroscopeInfo& b)
        {
            return std::tie(a.objectiveName, a.objectiveMagnification, a.objectiveNumericalAperture,
                            a.projectiveMagnification, a.zoomMagnification, a.immersionRefractiveIndex,
                            a.pinholeDiameterUm, a.modalityFlags)
                == std::tie(b.objectiveName, b.objectiveMagnification, b.objectiveNumericalAperture,
                            b.projectiveMagnification, b.zoomMagnification, b.immersionRefractiveIndex,
                            b.pinholeDiameterUm, b.modalityFlags);
        }
        friend bool operator!=(const MicroscopeInfo& a, const MicroscopeInfo& b) { return !(a == b); }
    };

    // Geometry and calibration of one channel's volume; the three-element
    // arrays are indexed x, y, z.
    struct VolumeInfo
    {
        std::array<bool, 3> axesCalibrated{false, false, false};              // whether each axis is calibrated
        std::array<double, 3> axesCalibration{0.0, 0.0, 0.0};                 // calibration of each axis
        std::array<AxisInterpretation, 3> axesInterpretation{Distance, Distance, Distance}; // what each axis measures
        std::array<std::int64_t, 3> voxelCount{0, 0, 0};                      // voxels along each axis
        std::int64_t bitsPerComponentInMemory = 0;                            // as in Attributes
        std::int64_t bitsPerComponentSignificant = 0;                         // as in Attributes
        std::int64_t componentCount = 0;                                      // components of the channel
        PixelDataFormat componentDataFormat = Unsigned;                       // sample format
        // 2 by 2, row by row: r1c1, r1c2, r2c1, r2c2.
        std::array<double, 4> cameraTransformationMatrix{1.0, 0.0, 0.0, 1.0};
        // 2 by 3 affine map from pixel to stage coordinates, row by row.
        std::array<double, 6> pixelToStageTransformationMatrix{1.0, 0.0, 0.0, 0.0, 1.0, 0.0};

        friend bool operator==(const VolumeInfo& a, const VolumeInfo& b)
        {
            return std::tie(a.axesCalibrated, a.axesCalibration, a.axesInterpretation, a.voxelCount,
                            a.bitsPerComponentInMemory, a.bitsPerComponentSignificant, a.componentCount,
                            a.componentDataFormat, a.cameraTransformationMatrix, a.pixelToStageTransformationMatrix)
                == std::tie(b.axesCalibrated, b.axesCalibration, b.axesInterpretation, b.voxelCount,
                            b.bitsPerComponentInMemory, b.bitsPerComponentSignificant, b.componentCount,
                            b.componentDataFormat, b.cameraTransformationMatrix, b.pixelToStageTransformationMatrix);
        }
        friend bool operator!=(const VolumeInfo& a, const VolumeInfo& b) { return !(a == b); }
    };

    // One channel of the channel metadata document.
    struct ChannelMetadata
    {
        ChannelInfo channel;              // "channel"
        std::map<std::string, int> loops; // "loops": loop type name -> position in the experiment list
        MicroscopeInfo microscope;        // "microscope"
        VolumeInfo volume;                // "volume"

        friend bool operator==(const ChannelMetadata& a, const ChannelMetadata& b)
        {
            return std::tie(a.channel, a.loops, a.microscope, a.volume)
                == std::tie(b.channel, b.loops, b.microscope, b.volume);
        }
        friend bool operator!=(const ChannelMetadata& a, const ChannelMetadata& b) { return !(a == b); }
    };

    // View of the channel metadata document.
    struct Metadata
    {
        std::int64_t frameCount = 0;           // number of frames ("/contents/frameCount"; reading defaults it to 1)
        std::vector<ChannelMetadata> channels; // one per channel, in channel order

        friend bool operator==(const Metadata& a, const Metadata& b)
        {
            return a.frameCount == b.frameCount && a.channels == b.channels;
        }
        friend bool operator!=(const Metadata& a, const Metadata& b) { return !(a == b); }
    };

private:
    IoImageFileDevice& device() const;

    std::unique_ptr<IoImageFileDevice> m_device; // the file's device; null when no kind took the name
};

} // namespace Zov

// JSON conversion of the records. `j = record` calls
// to_json, which replaces whatever j held; `j.get<T>()` default-constructs a
// record and calls from_json, which never clears the record it is given (lists
// are appended to, most missing keys keep the field), so `j.get_to(record)`
// merges. Errors are nlohmann's type errors 302, 305 and 306, uncaught.
//
// Integer fields take any JSON number through a saturating conversion (NaN
// gives 0) instead of the library's plain cast, which is undefined for a
// double out of range; other kinds follow the library's table (a boolean is
// accepted by 32-bit fields, refused with 302 by 64-bit ones).
//
// The specialisations for std::vector<ExperimentLoop> and for the loop
// positions std::map<std::string, int> replace the library's generic list and
// map conversions (a map reads the items of any value, not only an object);
// units converting either type include this header.
namespace nlohmann {

// Variadic so that a type with a comma (the map) passes as one argument.
#define ZOV_TYPED_RECORD_SERIALIZER(...)                                \
    template <>                                                         \
    struct adl_serializer<__VA_ARGS__>                                  \
    {                                                                   \
        static void to_json(json& j, const __VA_ARGS__& value);         \
        static void from_json(const json& j, __VA_ARGS__& value);       \
    }

ZOV_TYPED_RECORD_SERIALIZER(Zov::IoImageFile::Attributes);
ZOV_TYPED_RECORD_SERIALIZER(Zov::IoImageFile::TextInfo);
ZOV_TYPED_RECORD_SERIALIZER(Zov::IoImageFile::ExperimentLoop);
ZOV_TYPED_RECORD_SERIALIZER(std::vector<Zov::IoImageFile::ExperimentLoop>);
ZOV_TYPED_RECORD_SERIALIZER(Zov::IoImageFile::FrameTime);
ZOV_TYPED_RECORD_SERIALIZER(Zov::IoImageFile::FramePosition);
ZOV_TYPED_RECORD_SERIALIZER(Zov::IoImageFile::ChannelFrameMetadata);
ZOV_TYPED_RECORD_SERIALIZER(Zov::IoImageFile::FrameMetadata);
ZOV_TYPED_RECORD_SERIALIZER(Zov::IoImageFile::ChannelInfo);
ZOV_TYPED_RECORD_SERIALIZER(Zov::IoImageFile::MicroscopeInfo);
ZOV_TYPED_RECORD_SERIALIZER(Zov::IoImageFile::VolumeInfo);
ZOV_TYPED_RECORD_SERIALIZER(std::map<std::string, int>);
ZOV_TYPED_RECORD_SERIALIZER(Zov::IoImageFile::ChannelMetadata);
ZOV_TYPED_RECORD_SERIALIZER(Zov::IoImageFile::Metadata);

#undef ZOV_TYPED_RECORD_SERIALIZER

} // namespace nlohmann
