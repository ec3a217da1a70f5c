#pragma once

// Zov::DocumentCache: the metadata documents a file device derives from its
// raw metadata, built on first request and kept. Private to the library.

#include "metadata/LoopIndexTable.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

namespace Zov {

// Every file device that reads the legacy records (a Qv5 file, the own TIFF
// flavour) derives the same documents from its raw metadata, each from the
// ones it needs: attributes and text info from the raw metadata, the
// experiment and the loop-index table from the raw metadata and the
// attributes, the global metadata from those and the file's creation day,
// the metadata document from the raw and global metadata and the component
// ranges. What differs between the formats comes in as Sources.
//
// A document is kept only when its builder returned, so an exception leaves
// it to be tried again; a kept document is never rebuilt (the records cannot
// change while a file is read). One call at a time.
class DocumentCache
{
public:
    // What the owning device supplies; each is asked when the document that
    // needs it is first built.
    struct Sources
    {
        std::function<nlohmann::json()> raw;   // the raw metadata (its records as JSON)
        std::function<double()> creationDay;   // the file's creation day (Julian), 0 when unknown
        // Amends the attributes document; may be empty.
        std::function<void(nlohmann::json&)> finishAttributes;
        // Fills the overall minimum and maximum of each component; empty
        // for a format that keeps no ranges (the metadata then has none).
        std::function<void(std::vector<float>& minima, std::vector<float>& maxima)> componentRanges;
    };

    explicit DocumentCache(Sources sources);
    DocumentCache(const DocumentCache&) = delete;
    DocumentCache& operator=(const DocumentCache&) = delete;

    const nlohmann::json& rawMetadata();
    // A writer that has just stored its records keeps them as the raw
    // metadata (what reading them back would give) instead of reading them
    // back; documents built before the write keep serving, as they always
    // have, so a raw metadata once asked for is left as it is. Until it is
    // asked for, each write replaces the one before: reading the chunks
    // back would have found the last.
    void rememberRawMetadata(nlohmann::json raw);
    const nlohmann::json& attributes();
    const nlohmann::json& textInfo();
    // The experiment document (the loops, or null); built together with the
    // table. Both are asked for per frame read (the frame count): a built
    // pair is answered without a call.
    const nlohmann::json& experiment() { return m_experiment ? *m_experiment : buildExperiment(); }
    // One tuple per frame, last loop fastest; one empty tuple without an experiment.
    const LoopIndexTable& loopIndexes()
    {
        experiment();
        return m_loopIndexes;
    }
    const nlohmann::json& globalMetadata();
    const nlohmann::json& metadata();

private:
    // Builds the experiment document and the loop-index table.
    const nlohmann::json& buildExperiment();

    Sources m_sources;
    std::optional<nlohmann::json> m_raw;            // the raw metadata (null included)
    bool m_rawAskedFor = false;                     // m_raw was handed out (documents may rest on it)
    std::optional<nlohmann::json> m_attributes;     // attributes document
    std::optional<nlohmann::json> m_textInfo;       // text-info document
    std::optional<nlohmann::json> m_experiment;     // experiment document; set with m_loopIndexes
    LoopIndexTable m_loopIndexes;                   // valid once m_experiment is set
    std::optional<nlohmann::json> m_globalMetadata; // what metadata and frame metadata are built from
    std::optional<nlohmann::json> m_metadata;       // metadata document
};

} // namespace Zov
