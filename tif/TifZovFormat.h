#pragma once

// Zov::TifFileDevice::ZovFormat: the format of the own TIFF flavour, read only.

#include "io/ByteBuffer.h"
#include "tif/TifBaseFormat.h"
#include "tif/TifZovBlobs.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zov {
class DocumentCache;
namespace JsonMetadata {
class RecordBudget;
} // namespace JsonMetadata
} // namespace Zov

namespace Zov {

// A TIFF of several directories of one image size whose frames follow one
// another as groups of ZOVCompPlanes directories, one directory per component
// plane, and whose private tags carry the acquisition metadata: named records
// (lite-variant records, or XML text for the "Variant" blobs), per-sequence
// records and the frame times. Plane p of sequence s lives in directory
// s * componentPlanes + p.
//
// The fields are those of the directory that carried the private tags; every
// other directory is compared with them before its pixels are read, since the
// strip buffers and conversions are sized from them. Documents are built on
// first request and kept: the file cannot change while it is open for reading.
class TifFileDevice::ZovFormat : public TifFileDevice::BaseFormat
{
public:
    // A format when the handle (freshly opened, at directory 0) reads a file
    // of the own flavour; null for a writable byte device or a file without a
    // non-empty blob tag (libtiff is then left at directory 0, or at the tag
    // directory when libtiff found its blobs empty). std::runtime_error for a
    // missing required tag (the plain format's messages), for a
    // component-plane count above the number of directories, and TiffDamaged
    // for a file cut short or damaged: "TIFFReadDirectory failed" (the
    // reason nested) when a directory the chain points to, or its link, lies
    // past the end of the file (TifDirectoryChain), when libtiff cannot read
    // a directory the format serves, or when the private tags' values lie
    // past the end of the file. The hop over the chain runs for every file
    // opened for reading, plain or not; libtiff reads whole only the
    // directories the own flavour serves.
    static std::unique_ptr<ZovFormat> create(TIFF* tiff);

    // directoryCount directories of the fields' size (0: the sizes differ
    // and only directory 0 can be read); componentPlanes in [1, max(1,
    // directoryCount)]. The blobs are parsed at once.
    ZovFormat(TIFF* tiff, uint32_t directoryCount, uint32_t componentPlanes, const Fields& fields, ByteBuffer data,
              ByteBuffer variant, ByteBuffer dataSeq, ByteBuffer variantSeq);
    ~ZovFormat() override;

    // --- virtual operations, in slot order -------------------------------
    // Rgb only for a frame of one plane of three components or of three
    // one-component planes: packing lays colour out as three components a
    // pixel, and any other shape would be addressed as if it were one.
    IoImageDataDevice::Interpretation interpretation() const override;
    // componentPlanes times the planes of one directory.
    unsigned planes() const override;
    void readPlane(unsigned seq, unsigned plane, void* dst, size_t dstLineSize) override;
    void readTile(unsigned seq, unsigned plane, unsigned x, unsigned y, void* dst, size_t dstLineSize) override;
    void readStrip(unsigned seq, unsigned plane, unsigned row, void* dst, size_t dstLineSize) override;
    // The flavour is never written: std::logic_error "ZovFormat::write... not implemented".
    void writePlane(unsigned seq, unsigned plane, const void* src, size_t srcLineSize) override;
    void writeTile(unsigned seq, unsigned plane, unsigned x, unsigned y, const void* src,
                   size_t srcLineSize) override;
    void writeStrip(unsigned seq, unsigned plane, unsigned row, const void* src, size_t srcLineSize) override;
    // The experiment's tuples (last loop fastest), one empty tuple without
    // an experiment, as far as the directories hold frames: the frames
    // served, every one of which reads, and the attributes' sequenceCount.
    // std::runtime_error when the loops give too many frames.
    const LoopIndexTable& loopIndexTable() override;
    nlohmann::json attributes() override;
    // The Data record of the name; empty when absent.
    ByteBuffer customData(const std::string& name) override;
    // The DataSeq record of the name and exactly that sequence index.
    ByteBuffer customData(const std::string& name, unsigned seq) override;
    // The Variant (VariantSeq) record decoded from its XML text form; null
    // when absent or undecodable.
    nlohmann::json customMetadata(const std::string& name) override;
    nlohmann::json customMetadata(const std::string& name, unsigned seq) override;
    nlohmann::json experiment() override;
    // std::out_of_range for an index at or beyond the number of tuples.
    nlohmann::json frameMetadata(unsigned seq, const std::string& jsonPointer) override;
    nlohmann::json metadata() override;
    nlohmann::json rawMetadata() override;
    nlohmann::json textInfo() override;
    // The frame's first directory, with its own compression.
    void requireFrameInFile(unsigned seq) override;

    // Directories per frame.
    unsigned componentPlanes() const { return m_componentPlanes; }
    // Frames the directories hold: directory count / component planes, at least 1.
    unsigned directorySequenceCount() const { return m_sequenceCount; }

    // --- caches, each built on first use ----------------------------------
    const nlohmann::json& cachedRawMetadata();
    const nlohmann::json& cachedAttributes();
    const nlohmann::json& cachedExperiment();
    const nlohmann::json& cachedTextInfo();
    const nlohmann::json& cachedGlobalMetadata();
    const nlohmann::json& cachedMetadata();
    const LoopIndexTable& cachedLoopIndexes();
    // The stored frame times in milliseconds; empty while the file has none.
    const std::vector<double>& cachedFrameTimes();

private:
    // The directory of (seq, plane); refuses planes beyond planes()
    // (std::out_of_range) and directories beyond the count (std::logic_error,
    // the directory rule's message).
    uint32_t directoryOf(unsigned seq, unsigned plane) const;
    // Selects the directory of (seq, plane) and returns the sample plane to
    // read from it; refuses planes beyond planes() (std::out_of_range),
    // directories beyond the count (std::logic_error, the directory rule's
    // message) and directories whose fields differ from the format's
    // (std::runtime_error).
    unsigned short selectPlane(unsigned seq, unsigned plane);
    // The lite-variant (Data) record of the name; none when the blob names
    // no such record.
    std::optional<ByteBuffer> liteRecord(const std::string& name) const;
    // Whether the DataSeq blob names the picture metadata record: it then
    // decides alone, even without the item of sequence 0, and the XML one
    // is not read.
    bool liteMetadataNamed() const;
    // The lite-variant record of sequence 0's picture metadata; none when
    // the DataSeq blob has no such item.
    std::optional<ByteBuffer> liteMetadataRecord() const;
    // Whether the lite-variant records the raw metadata reads fit, together,
    // in the budget a reader gives one file's records.
    bool recordsWithinBudget() const;
    // A record of a named blob looked up by name: the lite-variant (Data) or
    // XML (Variant) JSON, or null; a lite-variant record is read only when it
    // fits in what is left of the budget.
    nlohmann::json recordJson(const std::string& name, JsonMetadata::RecordBudget& budget);
    // The raw metadata: the attributes of the directories' fields and the
    // records of the blobs, the attributes giving the frames served.
    nlohmann::json buildRawMetadata();
    // The frames served of the raw metadata: those its loops make (one
    // without loops) as far as the directories hold them; the directories'
    // frames when the experiment cannot be read.
    uint32_t framesServed(const nlohmann::json& raw) const;

    TIFF* m_handle;                          // the TIFF device's handle; not owned
    uint32_t m_componentPlanes;              // directories per frame, >= 1
    uint32_t m_sequenceCount;                // frames the directories hold, >= 1
    uint32_t m_checkedDirectory;             // last directory whose fields matched; kNoDirectory when none
    ByteBuffer m_dataBlob;                   // ZOVData
    ByteBuffer m_variantBlob;                // ZOVVariant
    ByteBuffer m_dataSeqBlob;                // ZOVDataSeq
    ByteBuffer m_variantSeqBlob;             // ZOVVariantSeq
    TifZovBlobs::NamedRecords m_data;        // name -> lite-variant record or raw data
    TifZovBlobs::NamedRecords m_variant;     // name -> XML record
    TifZovBlobs::SequenceRecords m_dataSeq;  // name -> sequence -> lite-variant record
    TifZovBlobs::SequenceRecords m_variantSeq; // name -> sequence -> XML record

    // The raw metadata (buildRawMetadata) and the documents built from it.
    std::unique_ptr<DocumentCache> m_documents;
    std::vector<double> m_frameTimes; // "AcqTimesCache", decoded on first need
    std::optional<LoopIndexTable> m_servedLoopIndexes; // the frames served (loopIndexTable), on first need
};

} // namespace Zov
