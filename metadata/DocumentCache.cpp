/*
 * Builds metadata documents on demand, each getter first calling the getters it depends on. A
 * request for the metadata document thus pulls in the global metadata, which pulls in the text
 * info and the experiment, which needs the attributes; all of them rest on the raw metadata.
 * Results stay in optional members, and the references handed out point into those.
 */
#include "metadata/DocumentCache_p.h"

#include "metadata/JsonBridge.h"
#include "metadata/JsonMetadataDocuments.h"

#include <utility>

namespace Zov {

using json = nlohmann::json;

DocumentCache::DocumentCache(Sources sources) : m_sources(std::move(sources)) {}

void DocumentCache::rememberRawMetadata(nlohmann::json raw)
{
    // Records remembered but not yet asked for stand for chunks nobody has
    // read: a later write replaces them, as it replaces the chunks.
    if (!m_raw || !m_rawAskedFor)
        m_raw = std::move(raw);
}

const json& DocumentCache::rawMetadata()
{
    if (!m_raw)
        m_raw = m_sources.raw();
    // Set only once m_raw holds a value. From here on rememberRawMetadata leaves m_raw alone, so
    // references to it and documents built from it stay consistent.
    m_rawAskedFor = true;
    return *m_raw;
}

const json& DocumentCache::attributes()
{
    if (!m_attributes) {
        json doc = JsonMetadata::attributes(rawMetadata());
        // Amended while still local: if the callback throws, m_attributes stays empty and the next
        // call starts afresh.
        if (m_sources.finishAttributes)
            m_sources.finishAttributes(doc);
        m_attributes = std::move(doc);
    }
    return *m_attributes;
}

const json& DocumentCache::textInfo()
{
    if (!m_textInfo)
        m_textInfo = JsonMetadata::textInfo(rawMetadata());
    return *m_textInfo;
}

const json& DocumentCache::buildExperiment()
{
    const json& attributesDoc = attributes();
    const json& raw = rawMetadata();
    // Built aside, so a failure leaves neither half of the pair changed.
    LoopIndexTable table;
    json doc = JsonMetadata::experiment(raw, attributesDoc, table);
    // The table goes in before m_experiment, whose presence tells loopIndexes that both are ready.
    m_loopIndexes = std::move(table);
    m_experiment = std::move(doc);
    return *m_experiment;
}

const json& DocumentCache::globalMetadata()
{
    if (!m_globalMetadata) {
        const double day = m_sources.creationDay ? m_sources.creationDay() : 0.0;
        const json& text = textInfo();
        const json& loops = experiment();
        m_globalMetadata = JsonMetadata::globalMetadata(rawMetadata(), loops, text, day);
    }
    return *m_globalMetadata;
}

const json& DocumentCache::metadata()
{
    if (!m_metadata) {
        std::vector<float> minima, maxima;
        // Without this callback both vectors reach the builder empty.
        if (m_sources.componentRanges)
            m_sources.componentRanges(minima, maxima);
        const json& global = globalMetadata();
        m_metadata = JsonMetadata::metadata(rawMetadata(), global, minima, maxima);
    }
    return *m_metadata;
}

} // namespace Zov
