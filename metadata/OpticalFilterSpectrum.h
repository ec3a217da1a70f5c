#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace Zov {
namespace JsonMetadata {

// Place of an optical filter in the light path, as stored in "m_ePlacement_u32".
enum OpticalFilterPlacement : std::uint32_t {};

// An optical filter's or a probe's spectrum: either a list of band edges and
// lines, or a measured transmission curve. Loaded from the raw JSON form of a
// stored spectrum record.
class OpticalFilterSpectrum
{
public:
    struct SpectrumPoint
    {
        double dTValue = 0.0;      // transmission
        double dWavelength = 0.0;  // nanometres
        std::uint32_t eType = 0;   // 1, 2 band start, 3 band end, 4 single line, 5
    };

    // Wavelength step used to widen an edge or to move one edge below another.
    static constexpr double dWlEps = 1.0;

    bool bPoints = false; // true for a measured curve, false for edges and lines

    void loadFromJson(const nlohmann::json& spectrum);
    double singleWavelength() const;
    OpticalFilterSpectrum& combine(OpticalFilterSpectrum other, double tolerance, double* gap);
    OpticalFilterSpectrum& combine(const OpticalFilterSpectrum& other);

    const std::vector<SpectrumPoint>& points() const { return m_points; }
    std::vector<SpectrumPoint>& points() { return m_points; }

private:
    std::vector<SpectrumPoint> m_points; // in load order
};

// Emission wavelength of a filter path; 0 when none is found.
double meanEmissionWavelength(const nlohmann::json& filterPath);
// Excitation wavelength of a filter path for an emission wavelength; 0 when none is found.
double closestExcitationWavelength(double emissionNm, const nlohmann::json& filterPath);
// Adds "emissionLambdaNm" and/or "excitationLambdaNm" estimated from a plane record.
void readWavelengths(nlohmann::json& channel, const nlohmann::json& plane, unsigned planeIndex);

} // namespace JsonMetadata
} // namespace Zov
