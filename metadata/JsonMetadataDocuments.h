#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "metadata/OpticalFilterSpectrum.h"

namespace Zov {
namespace JsonMetadata {

// The global metadata document (contents, loops, microscope, position, time,
// volume) shared by every channel and frame of a file.
nlohmann::json globalMetadata(const nlohmann::json& raw, const nlohmann::json& experiment,
                              const nlohmann::json& textInfo, double fileCreationJulianDay);

// The channel metadata document. The range vectors hold one value per
// component of all planes, plane 0 first; empty vectors give no ranges.
nlohmann::json metadata(const nlohmann::json& raw, const nlohmann::json& global,
                        const std::vector<float>& componentMinima,
                        const std::vector<float>& componentMaxima);

// The frame metadata document of one frame; with a non-empty pointer only the
// value it designates (null when it designates nothing).
nlohmann::json frameMetadata(const nlohmann::json& global, const nlohmann::json& metadata,
                             const nlohmann::json& experiment, double frameTimeMs,
                             const std::vector<unsigned>& loopIndexes,
                             const std::string& jsonPointer);

// Reads the leftmost magnification "<digits>[.<digits>]x" (x in either case)
// out of free optics text; false when there is none.
bool findObjectiveMagnification(const std::string& text, double& magnification);

} // namespace JsonMetadata
} // namespace Zov
