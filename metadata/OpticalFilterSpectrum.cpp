/*
 * Estimates a channel's emission and excitation wavelengths from stored probe and filter spectra.
 * readWavelengths is the entry point: it asks the probe's own spectra first and turns to the
 * filter path only when they give nothing. For emission, the filter path is tried with quick rules
 * on single filters, and then by intersecting the spectra of all its filters with combine.
 * Excitation is looked up after emission, because candidates are ranked by their distance from it.
 * Throughout, a wavelength of 0 means that none was found.
 */
#include "metadata/OpticalFilterSpectrum.h"

#include <cmath>
#include <limits>
#include <utility>

#include "metadata/JsonBridgeNumbers_p.h"

namespace Zov {
namespace JsonMetadata {

using json = nlohmann::json;

namespace {

using detail::integerAt;
using detail::integerMember;

// Types 1 and 5 get special handling. In combine, type 1 keeps its spectrum open until that
// spectrum's last point, while type 5 adds nothing; type 5 matters only as the second point after
// a line in meanEmissionWavelength.
enum PointType : std::uint32_t { kType1 = 1, kBandStart = 2, kBandEnd = 3, kLine = 4, kType5 = 5 };

// A line counts both as an end and as a start, like a band of no width, so it passes this test and
// the next.
bool isEndOrLine(std::uint32_t t) { return t == kBandEnd || t == kLine; }
bool isStartOrLine(std::uint32_t t) { return t == kBandStart || t == kLine; }

// Rounds a weighted mean to the nearest whole nanometre; negative transmissions
// in a file can push the mean anywhere, so out-of-range values are pinned.
double roundedWavelength(double mean)
{
    if (!std::isfinite(mean) || mean < 0.0)
        return 0.0;
    const double r = mean + 0.5;
    // Pinned before the cast, since converting a double outside the range of the integer type is
    // undefined. In range, adding a half and cutting off the fraction rounds: 519.6 becomes 520.1,
    // then 520.
    if (r >= 4294967295.0)
        return 4294967295.0;
    return static_cast<double>(static_cast<std::uint32_t>(r));
}

// The midpoint of a spectrum with its outer edges widened by one step.
double widenedMidpoint(const OpticalFilterSpectrum& s)
{
    // The callers only test whether the result is above 0, so an empty spectrum counts as
    // unusable. A lone line at 561 spans 560 to 562 and gives 561; a measured curve is not
    // widened.
    const auto& p = s.points();
    if (p.empty())
        return 0.0;
    double lo = p.front().dWavelength;
    double hi = p.back().dWavelength;
    if (!s.bPoints) {
        if (isStartOrLine(p.front().eType))
            lo -= OpticalFilterSpectrum::dWlEps;
        if (isEndOrLine(p.back().eType))
            hi += OpticalFilterSpectrum::dWlEps;
    }
    return (lo + hi) / 2.0;
}

OpticalFilterSpectrum loadSpectrum(const json& spectrum)
{
    OpticalFilterSpectrum s;
    s.loadFromJson(spectrum);
    return s;
}

std::uint32_t placementOf(const json& filter)
{
    return integerMember<std::uint32_t>(filter, "m_ePlacement_u32", 0u);
}

} // namespace

void OpticalFilterSpectrum::loadFromJson(const json& spectrum)
{
    bPoints = spectrum.value("/bPoints_bol"_json_pointer, false);
    // Cleared before the early return, so reloading from a record without points leaves an empty
    // spectrum, not the old one.
    m_points.clear();
    (void)integerAt<std::uint32_t>(spectrum, "/uiCount_u32"_json_pointer, 0u);
    if (!spectrum.is_object() || !spectrum.contains("pPoint_dic"))
        return;
    for (const auto& item : spectrum["pPoint_dic"].items()) {
        const json& p = item.value();
        SpectrumPoint pt;
        pt.dTValue = p.value("/dTValue_dbl"_json_pointer, 0.0);
        pt.eType = integerAt<std::uint32_t>(p, "/eType_u32"_json_pointer, 0u);
        pt.dWavelength = p.value("/dWavelength_dbl"_json_pointer, 0.0);
        m_points.push_back(pt);
    }
}

// Works in stages: a list of edges gives its first line or complete band, and a measured curve
// gives the centre of its peak. Whatever those cannot settle falls through to the single point or
// the transmission-weighted mean below.
double OpticalFilterSpectrum::singleWavelength() const
{
    const std::size_t n = m_points.size();
    if (!bPoints) {
        std::size_t i = 0;
        while (i < n) {
            const auto& p = m_points[i];
            if (p.eType == kLine)
                return p.dWavelength;
            if (p.eType == kBandStart) {
                // A band counts only when its end directly follows its start; 500 and 550 give
                // 525.
                if (i + 1 < n && m_points[i + 1].eType == kBandEnd)
                    return (p.dWavelength + m_points[i + 1].dWavelength) / 2.0;
                i += 2;
                continue;
            }
            ++i;
        }
    } else if (n > 0) {
        // The strict comparison keeps the first of several equal peaks, and the plateau then grows
        // to the right over neighbours of exactly the same height.
        std::size_t peak = 0;
        for (std::size_t i = 1; i < n; ++i)
            if (m_points[i].dTValue > m_points[peak].dTValue)
                peak = i;
        const double top = m_points[peak].dTValue;
        std::size_t plateauEnd = peak;
        while (plateauEnd + 1 < n && m_points[plateauEnd + 1].dTValue == top)
            ++plateauEnd;
        // The peak is used only if the curve falls below half its height on both sides; otherwise
        // the curve may be cut off before its real centre. Transmissions 0.1, 0.9, 0.9, 0.2 at
        // 500, 510, 520, 530 pass the test and give 515.
        bool lowBefore = false, lowAfter = false;
        for (std::size_t i = 0; i < peak; ++i)
            lowBefore = lowBefore || m_points[i].dTValue < top / 2.0;
        for (std::size_t i = plateauEnd + 1; i < n; ++i)
            lowAfter = lowAfter || m_points[i].dTValue < top / 2.0;
        if (lowBefore && lowAfter)
            return (m_points[peak].dWavelength + m_points[plateauEnd].dWavelength) / 2.0;
    }

    if (n == 0)
        return 0.0;
    if (n == 1)
        return m_points[0].dWavelength;
    // With transmissions 1 at 500 and 2 at 530 the mean is 1560 / 3 = 520. A total that is zero,
    // negative or NaN cannot serve as a divisor and gives 0.
    double weighted = 0.0, total = 0.0;
    for (const auto& p : m_points) {
        weighted += p.dWavelength * p.dTValue;
        total += p.dTValue;
    }
    if (!(total > 0.0))
        return 0.0;
    return roundedWavelength(weighted / total);
}

// Intersects two spectra by walking both lists in step, so each must be in ascending wavelength.
// With gap the call is a probe: it reports 0 for an overlap, or else the smallest distance between
// an end in one list and a start in the other, and the object changes only on 0. The caller must
// set gap to a negative value first. other is taken by value because its points are moved or
// edited.
OpticalFilterSpectrum& OpticalFilterSpectrum::combine(OpticalFilterSpectrum other, double tolerance, double* gap)
{
    // An empty spectrum means no filter so far, so the first one is adopted whole, with its curve
    // flag. An empty other likewise restricts nothing.
    if (m_points.empty()) {
        bPoints = other.bPoints;
        m_points = std::move(other.m_points);
        if (gap)
            *gap = 0.0;
        return *this;
    }
    if (other.m_points.empty())
        return *this;

    std::vector<SpectrumPoint> a = m_points;
    std::vector<SpectrumPoint>& b = other.m_points;
    std::vector<SpectrumPoint> result;
    std::size_t i = 0, j = 0;
    // A list that begins with a band end describes a band already open before its first point.
    bool insideA = a.front().eType == kBandEnd;
    bool insideB = b.front().eType == kBandEnd;

    while (i < a.size() && j < b.size()) {
        SpectrumPoint& pa = a[i];
        SpectrumPoint& pb = b[j];
        if (gap) {
            // A negative gap means none has been measured yet. Once a kept point sets it to 0, no
            // positive distance can replace it.
            if (pa.dWavelength < pb.dWavelength && isEndOrLine(pa.eType) && isStartOrLine(pb.eType)) {
                const double d = pb.dWavelength - pa.dWavelength;
                if (*gap < 0.0 || d < *gap)
                    *gap = d;
            }
            if (pb.dWavelength < pa.dWavelength && isEndOrLine(pb.eType) && isStartOrLine(pa.eType)) {
                const double d = pa.dWavelength - pb.dWavelength;
                if (*gap < 0.0 || d < *gap)
                    *gap = d;
            }
        }
        // Moves a start that lies within tolerance above the other list's end to one step below
        // that end. The start is then visited first, while the other band is still open, and the
        // two count as overlapping.
        if (tolerance > 0.0) {
            if (pa.dWavelength < pb.dWavelength && isEndOrLine(pa.eType) && isStartOrLine(pb.eType)
                && pb.dWavelength - pa.dWavelength <= tolerance)
                pb.dWavelength = pa.dWavelength - dWlEps;
            if (pb.dWavelength < pa.dWavelength && isEndOrLine(pb.eType) && isStartOrLine(pa.eType)
                && pa.dWavelength - pb.dWavelength <= tolerance)
                pa.dWavelength = pb.dWavelength - dWlEps;
        }

        // On equal wavelengths a band end in b waits for the point in a; otherwise b goes first. A
        // band that starts exactly where the other ends is therefore still met while the other is
        // open.
        const bool takeA = pa.dWavelength < pb.dWavelength
                           || (pa.dWavelength == pb.dWavelength && pb.eType == kBandEnd);
        SpectrumPoint c = takeA ? pa : pb;
        bool& ownInside = takeA ? insideA : insideB;
        const bool otherInside = takeA ? insideB : insideA;
        std::size_t& ownIndex = takeA ? i : j;
        const std::size_t ownSize = takeA ? a.size() : b.size();

        // Shifts the copy only, so the ordering of the lists is unaffected. Bands 450-500 and
        // 510-540 with tolerance 10 have the second start moved to 499; it is stored as 509, and
        // the end at 500 is stored as 510.
        if (otherInside && tolerance > 0.0)
            c.dWavelength += tolerance;
        bool append = false;
        // An edge or line is kept only while the other spectrum is open, which leaves the overlap:
        // 400-500 and 450-550 give 450-500.
        switch (c.eType) {
        case kBandStart: append = otherInside; ownInside = true; break;
        case kBandEnd: append = otherInside; ownInside = false; break;
        case kLine: append = otherInside; break;
        case kType1: append = otherInside; ownInside = ownIndex + 1 < ownSize; break;
        default: break;
        }
        if (append) {
            result.push_back(c);
            if (gap)
                *gap = 0.0;
        }
        ++ownIndex;
    }

    // A probe that found no overlap leaves the object as it was, so the caller can still use the
    // measured gap. Without gap the result is stored even when it is empty.
    if (!gap || *gap == 0.0) {
        bPoints = false;
        m_points = std::move(result);
    }
    return *this;
}

OpticalFilterSpectrum& OpticalFilterSpectrum::combine(const OpticalFilterSpectrum& other)
{
    // Probes a copy first. A gap of 0 means an overlap and a negative one means nothing was
    // measured; both accept the copy. A positive gap is the smallest tolerance that makes the
    // nearest bands meet, so the untouched original is combined again with it.
    double gap = -1.0;
    OpticalFilterSpectrum t = *this;
    t.combine(other, 0.0, &gap);
    if (gap <= 0.0)
        *this = std::move(t);
    else
        combine(other, gap, nullptr);
    return *this;
}

double meanEmissionWavelength(const json& filterPath)
{
    if (!filterPath.is_object() || !filterPath.contains("m_pFilter_dic"))
        return 0.0;
    const json& filters = filterPath["m_pFilter_dic"];

    // Each spectrum keeps its filter's placement, because the rules below are tried strictly in
    // order of placement and shape, and the first that applies decides.
    std::vector<std::pair<OpticalFilterSpectrum, std::uint32_t>> emission;
    std::vector<OpticalFilterSpectrum> excitation;
    for (const auto& item : filters.items()) {
        const json& f = item.value();
        if (f.is_object() && f.contains("m_EmissionSpectrum_dic"))
            emission.emplace_back(loadSpectrum(f["m_EmissionSpectrum_dic"]), placementOf(f));
    }
    if (emission.empty())
        return 0.0;

    for (const auto& [s, placement] : emission)
        if (placement == 6 && s.points().size() == 1)
            return s.points()[0].dWavelength;
    for (const auto& [s, placement] : emission)
        if (placement == 2 && s.points().size() == 1)
            return s.points()[0].dWavelength;
    // Accepts two shapes: a start with its end gives the midpoint, and a line followed by type 5
    // gives the line. out is written only on success.
    auto twoPointRule = [](const OpticalFilterSpectrum& s, double& out) {
        const auto& p = s.points();
        if (p.size() != 2)
            return false;
        if (p[0].eType == kBandStart && p[1].eType == kBandEnd) {
            out = (p[0].dWavelength + p[1].dWavelength) / 2.0;
            return true;
        }
        if (p[0].eType == kLine && p[1].eType == kType5) {
            out = p[0].dWavelength;
            return true;
        }
        return false;
    };
    double quick = 0.0;
    for (const auto& [s, placement] : emission)
        if (placement == 2 && twoPointRule(s, quick))
            return quick;
    // Unlike placements 6 and 2, a single point at placement 3 must also have a positive midpoint.
    for (const auto& [s, placement] : emission)
        if (placement == 3 && s.points().size() == 1 && widenedMidpoint(s) > 0.0)
            return s.points()[0].dWavelength;
    for (const auto& [s, placement] : emission)
        if (placement == 3 && twoPointRule(s, quick))
            return quick;

    for (const auto& item : filters.items()) {
        const json& f = item.value();
        if (f.is_object() && f.contains("m_ExcitationSpectrum_dic"))
            excitation.push_back(loadSpectrum(f["m_ExcitationSpectrum_dic"]));
    }
    // No single filter decided, so the spectra are folded into one excitation and one emission
    // passband. Empty spectra are left out, as are emission spectra without a positive midpoint.
    OpticalFilterSpectrum ex, em;
    for (std::size_t k = 0; k < emission.size(); ++k) {
        // The two lists are collected independently; an emission filter
        // without a k-th excitation spectrum simply contributes none.
        if (k < excitation.size() && !excitation[k].points().empty())
            ex.combine(excitation[k]);
        const OpticalFilterSpectrum& s = emission[k].first;
        if (!s.points().empty() && widenedMidpoint(s) > 0.0)
            em.combine(s);
    }

    const auto& exPts = ex.points();
    const auto& emPts = em.points();
    // Only the first end or line of the excitation is used, and the first emission band or line
    // above it wins. With an excitation end at 500 and emission bands 450-480 and 510-550, the
    // result is 530.
    for (const auto& e : exPts) {
        if (!isEndOrLine(e.eType))
            continue;
        if (emPts.empty())
            return 0.0;
        for (std::size_t m = 0; m < emPts.size(); ++m) {
            const auto& p = emPts[m];
            if (isStartOrLine(p.eType) && p.dWavelength > e.dWavelength) {
                if (p.eType == kBandStart && m + 1 < emPts.size())
                    return (p.dWavelength + emPts[m + 1].dWavelength) / 2.0;
                return p.dWavelength;
            }
        }
        break;
    }

    // Reached when the excitation has no end or line, or no emission starts above it; the first
    // emission feature is then used. A lone band edge has no midpoint and gives 0.
    if (emPts.empty())
        return 0.0;
    if (emPts[0].eType == kType1 || emPts[0].eType == kLine)
        return emPts[0].dWavelength;
    if (emPts.size() == 1)
        return 0.0;
    return (emPts[0].dWavelength + emPts[1].dWavelength) / 2.0;
}

double closestExcitationWavelength(double emissionNm, const json& filterPath)
{
    if (!filterPath.is_object() || !filterPath.contains("m_pFilter_dic"))
        return 0.0;
    const json& filters = filterPath["m_pFilter_dic"];

    // A placement 6 filter whose stored count is 1 settles the answer before any ranking.
    for (const auto& item : filters.items()) {
        const json& f = item.value();
        if (placementOf(f) == 6 && f.contains("m_ExcitationSpectrum_dic")) {
            const json& s = f["m_ExcitationSpectrum_dic"];
            if (integerAt<std::uint32_t>(s, "/uiCount_u32"_json_pointer, 0u) == 1)
                return s.value("/pPoint_dic/Point0_dic/dWavelength_dbl"_json_pointer, 0.0);
        }
    }

    double best = 0.0;
    double bestScore = 1e300;
    // The penalty makes a candidate above the emission lose to one below it at ordinary
    // wavelengths. For an emission of 520, 488 scores 32 and 525 scores 10005, so 488 is chosen.
    // On equal scores the earlier candidate stays.
    auto consider = [&](double c) {
        double score = std::fabs(c - emissionNm);
        if (c > emissionNm)
            score += 1e4;
        if (score < bestScore) {
            bestScore = score;
            best = c;
        }
    };
    for (const auto& item : filters.items()) {
        const json& f = item.value();
        const std::uint32_t placement = placementOf(f);
        if (placement != 1 && placement != 3 && placement != 4)
            continue;
        if (!f.contains("m_ExcitationSpectrum_dic"))
            continue;
        const OpticalFilterSpectrum s = loadSpectrum(f["m_ExcitationSpectrum_dic"]);
        const auto& p = s.points();
        if (p.empty())
            continue;
        // A band counts only when it is the whole spectrum, while a spectrum that opens with a
        // line offers each of its points.
        if (p[0].eType == kBandStart && p.size() == 2)
            consider((p[0].dWavelength + p[1].dWavelength) / 2.0);
        else if (p[0].eType == kLine)
            for (const auto& pt : p)
                consider(pt.dWavelength);
    }
    return best;
}

void readWavelengths(json& channel, const json& plane, unsigned planeIndex)
{
    const unsigned components = integerAt<unsigned>(plane, "/uiCompCount_u32"_json_pointer, 1u);
    const json probe = plane.value("pFluorescentProbe_dic", json());
    auto probeWavelength = [&](const char* key) {
        if (!probe.is_object() || !probe.contains(key))
            return 0.0;
        return loadSpectrum(probe[key]).singleWavelength();
    };
    const bool hasPath = plane.contains("pFilterPath_dic");

    double ex = 0.0, em = 0.0;
    // Emission has to be settled first, as it is the reference for the excitation search. If it is
    // still 0, every positive candidate carries the same penalty and the shortest wavelength wins.
    if (components != 3) {
        ex = probeWavelength("m_ExcitationSpectrum_dic");
        em = probeWavelength("m_EmissionSpectrum_dic");
        if (em == 0.0 && hasPath)
            em = meanEmissionWavelength(plane["pFilterPath_dic"]);
        if (ex == 0.0 && hasPath)
            ex = closestExcitationWavelength(em, plane["pFilterPath_dic"]);
    } else {
        // Planes of three components take a fixed emission by plane index: 420, 515 or 590, and
        // none from index 3 on. Excitation falls back to that same value when neither probe nor
        // filter path gives one.
        static const double colourEmission[3] = {420.0, 515.0, 590.0};
        em = planeIndex < 3 ? colourEmission[planeIndex] : 0.0;
        ex = probeWavelength("m_ExcitationSpectrum_dic");
        if (ex == 0.0 && hasPath)
            ex = closestExcitationWavelength(em, plane["pFilterPath_dic"]);
        if (ex == 0.0)
            ex = em;
    }
    // An unknown wavelength is left out instead of being written as 0, and whatever channel
    // already holds under that key stays.
    if (em > 0.0)
        channel["emissionLambdaNm"] = em;
    if (ex > 0.0)
        channel["excitationLambdaNm"] = ex;
}

} // namespace JsonMetadata
} // namespace Zov
