/*
 * Checks how excitation and emission wavelengths are derived from filter spectra, from one
 * spectrum up to a whole colour plane. The helpers turn a short list of points into the JSON
 * record that loadFromJson reads, and wrap such records as filters with a placement; the tests
 * gather the filters under m_pFilter_dic to form a path. The first tests cover singleWavelength,
 * the point order and combine, the later ones meanEmissionWavelength, closestExcitationWavelength
 * and readWavelengths on such paths. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "metadata/OpticalFilterSpectrum.h"

using nlohmann::json;
using Zov::JsonMetadata::OpticalFilterSpectrum;

namespace {

// In the cases here type 2 opens a band, 3 closes it and 4 is a single line. Measured curves use
// type 0 and depend on t, which is 1.0 unless a case sets it.
struct Pt
{
    double wl;
    unsigned type;
    double t = 1.0;
};

// A spectrum in the raw JSON form of a stored spectrum record.
json spectrumJson(const std::vector<Pt>& pts, bool measured = false)
{
    // The count is written from the same list as the points, so the two cannot disagree. The
    // points start as an explicit empty object, because a record without points would otherwise
    // hold null.
    json s = {{"bPoints_bol", measured}, {"uiCount_u32", pts.size()}};
    json points = json::object();
    for (std::size_t i = 0; i < pts.size(); ++i)
        points["Point" + std::to_string(i) + "_dic"] = {
            {"dWavelength_dbl", pts[i].wl}, {"eType_u32", pts[i].type}, {"dTValue_dbl", pts[i].t}};
    s["pPoint_dic"] = points;
    return s;
}

OpticalFilterSpectrum spectrum(const std::vector<Pt>& pts, bool measured = false)
{
    OpticalFilterSpectrum s;
    s.loadFromJson(spectrumJson(pts, measured));
    return s;
}

// Transmission is left out on purpose of comparison: the combine tests check only wavelength and
// type, so a changed dTValue would not make them fail.
std::vector<std::pair<double, unsigned>> pointsOf(const OpticalFilterSpectrum& s)
{
    std::vector<std::pair<double, unsigned>> out;
    for (const auto& p : s.points())
        out.emplace_back(p.dWavelength, p.eType);
    return out;
}

// Passing nullptr gives a null json, and the key is then left out altogether. That is how the
// tests describe a filter with only an excitation or only an emission spectrum.
json filter(unsigned placement, const json& excitation, const json& emission)
{
    json f = {{"m_ePlacement_u32", placement}};
    if (!excitation.is_null())
        f["m_ExcitationSpectrum_dic"] = excitation;
    if (!emission.is_null())
        f["m_EmissionSpectrum_dic"] = emission;
    return f;
}

} // namespace

TEST(OpticalFilterSpectrum, SingleWavelengthCases)
{
    struct Case
    {
        const char* what;
        std::vector<Pt> pts;
        bool measured;
        double expected;
    };
    // The unmatched start falls back to the mean of the points: (500 + 600 + 650) / 3 = 583.33,
    // rounded to 583. The plateau lies between 510 and 520, so its middle is 515. With 0.6 on the
    // left the weighted mean is used instead: 1333 / 2.6 = 512.69, rounded to 513.
    const Case cases[] = {
        {"band", {{500, 2}, {550, 3}}, false, 525},
        {"line", {{488, 4}}, false, 488},
        {"line after unmatched start is skipped", {{500, 2, 1}, {600, 4, 1}, {650, 3, 1}}, false, 583},
        {"plateau", {{500, 0, 0.1}, {510, 0, 0.9}, {520, 0, 0.9}, {530, 0, 0.2}}, true, 515},
        {"no drop on the left gives weighted mean", {{500, 0, 0.6}, {510, 0, 0.9}, {520, 0, 0.9}, {530, 0, 0.2}},
         true, 513},
        {"one point is not rounded", {{405.7, 0, 0.5}}, true, 405.7},
        {"zero transmission", {{500, 0, 0}, {510, 0, 0}}, true, 0},
        {"empty", {}, true, 0},
        {"negative mean gives 0", {{-500, 0, 1}, {-400, 0, 1}}, true, 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(spectrum(c.pts, c.measured).singleWavelength(), c.expected) << c.what;
}

TEST(OpticalFilterSpectrum, PointsAreVisitedInKeyOrder)
{
    // Twelve points are needed to get two-digit keys; with ten or fewer, key order and numeric
    // order would agree and the test would prove nothing.
    std::vector<Pt> pts;
    for (int i = 0; i < 12; ++i)
        pts.push_back({400.0 + i, 4});
    const auto s = spectrum(pts);
    ASSERT_EQ(s.points().size(), 12u);
    // Keys compare byte by byte: "Point10_dic" sorts before "Point1_dic".
    EXPECT_EQ(s.points()[1].dWavelength, 410.0);
    // The sorted keys run 0, 10, 11, 1, 2, so index 3 holds point 1 (401 nm) and index 4 holds
    // point 2 (402 nm).
    EXPECT_EQ(s.points()[3].dWavelength, 401.0);
    EXPECT_EQ(s.points()[4].dWavelength, 402.0);
}

TEST(OpticalFilterSpectrum, CombineOverlapGapAndEmpty)
{
    auto a = spectrum({{500, 2}, {550, 3}});
    a.combine(spectrum({{520, 2}, {600, 3}}));
    EXPECT_EQ(pointsOf(a), (std::vector<std::pair<double, unsigned>>{{520, 2}, {550, 3}}));

    auto b = spectrum({{500, 2}, {550, 3}});
    // The start value of -1.0 cannot be mistaken for a reported gap. The probe is a copy because
    // combine changes the spectrum it is called on, and b is needed unchanged for the next call.
    // The gap is 560 - 550 = 10.
    double gap = -1.0;
    auto probe = b;
    probe.combine(spectrum({{560, 2}, {600, 3}}), 0.0, &gap);
    EXPECT_DOUBLE_EQ(gap, 10.0);
    b.combine(spectrum({{560, 2}, {600, 3}}));
    // Bands that do not meet still leave a band: it is 1 nm wide and ends where the upper band
    // starts, from 559 to 560.
    EXPECT_EQ(pointsOf(b), (std::vector<std::pair<double, unsigned>>{{559, 2}, {560, 3}}));

    // An empty spectrum puts no limit on the other one, on whichever side it stands: c keeps its
    // band, and the empty one takes over the line at 488.
    auto c = spectrum({{500, 2}, {550, 3}});
    c.combine(OpticalFilterSpectrum());
    EXPECT_EQ(pointsOf(c), (std::vector<std::pair<double, unsigned>>{{500, 2}, {550, 3}}));
    OpticalFilterSpectrum empty;
    empty.combine(spectrum({{488, 4}}));
    EXPECT_EQ(pointsOf(empty), (std::vector<std::pair<double, unsigned>>{{488, 4}}));
}

TEST(OpticalFilterSpectrum, MeanEmissionAndClosestExcitation)
{
    json path = {{"m_pFilter_dic",
                  {{"a", filter(6, nullptr, spectrumJson({{525, 4}}))},
                   {"b", filter(2, nullptr, spectrumJson({{600, 4}}))}}}};
    // The placement 6 filter with one point wins over the placement 2 filter at 600. A path
    // without filters gives 0, not an error.
    EXPECT_DOUBLE_EQ(Zov::JsonMetadata::meanEmissionWavelength(path), 525);
    EXPECT_DOUBLE_EQ(Zov::JsonMetadata::meanEmissionWavelength(json::object()), 0);

    json lines = {{"m_pFilter_dic", {{"f", filter(3, spectrumJson({{488, 4}, {561, 4}}), nullptr)}}}};
    // 488 lies 32 below the emission and 561 lies 41 above it. The second path shows that a line
    // above the emission is still the answer when there is no other.
    EXPECT_DOUBLE_EQ(Zov::JsonMetadata::closestExcitationWavelength(520, lines), 488);
    json one = {{"m_pFilter_dic", {{"f", filter(3, spectrumJson({{561, 4}}), nullptr)}}}};
    EXPECT_DOUBLE_EQ(Zov::JsonMetadata::closestExcitationWavelength(520, one), 561);

    // More emission filters than excitation spectra: the missing pairs are skipped.
    json uneven = {{"m_pFilter_dic",
                    {{"a", filter(1, spectrumJson({{480, 2}, {500, 3}}), spectrumJson({{510, 2}, {540, 3}}))},
                     {"b", filter(1, nullptr, spectrumJson({{505, 2}, {560, 3}}))}}}};
    EXPECT_DOUBLE_EQ(Zov::JsonMetadata::meanEmissionWavelength(uneven), 525);
}

TEST(OpticalFilterSpectrum, ColourPlaneWavelengths)
{
    const json plane = {{"uiCompCount_u32", 3}};
    json ch = json::object();
    // Plane 1 of three gets a fixed value for both wavelengths. An index past the last plane, or a
    // plane with one component and no spectra, adds no key at all.
    Zov::JsonMetadata::readWavelengths(ch, plane, 1);
    EXPECT_EQ(ch.dump(), R"({"emissionLambdaNm":515.0,"excitationLambdaNm":515.0})");
    json none = json::object();
    Zov::JsonMetadata::readWavelengths(none, plane, 3);
    EXPECT_EQ(none.dump(), "{}");
    json mono = json::object();
    Zov::JsonMetadata::readWavelengths(mono, json{{"uiCompCount_u32", 1}}, 0);
    EXPECT_EQ(mono.dump(), "{}");
}

TEST(OpticalFilterSpectrum, WeightedMeanOutsideTheWavelengthRange)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { const char* what; std::vector<Pt> pts; double expected; };
    // The pinned value is 2^32 - 1. In the last case the sum of the two infinities is NaN, which
    // must come out as 0 like the infinite mean before it.
    const Case cases[] = {
        {"a mean above 32 bits is pinned", {{1e300, 0, 1}, {1e300, 0, 1}}, 4294967295.0},
        {"an infinite mean gives 0", {{inf, 0, 1}, {1, 0, 1}}, 0},
        {"a mean of opposite infinities gives 0", {{inf, 0, 1}, {-inf, 0, 1}}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spectrum(c.pts, true).singleWavelength(), c.expected) << c.what;
}

TEST(OpticalFilterSpectrum, MeanEmissionRulesInOrder)
{
    // The filters end up in a JSON object, so they are visited by name and not in the order
    // written. In the first case "a" comes before "b", yet "b" wins, which shows that the
    // placement decides.
    auto path = [](std::initializer_list<std::pair<const char*, json>> filters) {
        json f = json::object();
        for (const auto& [name, value] : filters)
            f[name] = value;
        return json{{"m_pFilter_dic", f}};
    };
    struct Case { const char* what; json path; double expected; };
    const Case cases[] = {
        {"placement 2 with one point comes before placement 3",
         path({{"a", filter(3, nullptr, spectrumJson({{700, 4}}))}, {"b", filter(2, nullptr, spectrumJson({{600, 4}}))}}),
         600},
        {"placement 2, band start and end: their mean",
         path({{"a", filter(2, nullptr, spectrumJson({{500, 2}, {540, 3}}))}}), 520},
        {"placement 2, types 4 then 5: the first",
         path({{"a", filter(2, nullptr, spectrumJson({{510, 4}, {600, 5}}))}}), 510},
        {"placement 3 with one point above 0", path({{"a", filter(3, nullptr, spectrumJson({{0.5, 0}}))}}), 0.5},
        {"placement 3 with one point below 0 is no emission",
         path({{"a", filter(3, nullptr, spectrumJson({{-5, 0}}))}}), 0},
        {"placement 3, band start and end: their mean",
         path({{"a", filter(3, nullptr, spectrumJson({{600, 2}, {640, 3}}))}}), 620},
        {"no excitation edge: the mean of the first two emission points",
         path({{"a", filter(1, nullptr, spectrumJson({{500, 2}, {550, 3}}))}}), 525},
        {"no excitation edge: a first line is the result",
         path({{"a", filter(1, nullptr, spectrumJson({{530, 4}, {560, 4}}))}}), 530},
        {"an excitation edge without emission points gives 0",
         path({{"a", filter(1, spectrumJson({{488, 4}}), spectrumJson({{-5, 0}}))}}), 0},
        {"nothing above the excitation edge: from the emission alone",
         path({{"a", filter(1, spectrumJson({{550, 2}, {600, 3}}), spectrumJson({{500, 4}}))}}), 500},
        {"the first emission line above the excitation edge",
         path({{"a", filter(1, spectrumJson({{488, 4}}), spectrumJson({{450, 4}, {520, 4}, {600, 4}}))}}), 520},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(Zov::JsonMetadata::meanEmissionWavelength(c.path), c.expected) << c.what;
}

TEST(OpticalFilterSpectrum, ClosestExcitationPasses)
{
    struct Case { const char* what; json filters; double expected; };
    // The emission is 520 in each case. A line at 405 with placement 6 beats an exact match at 520
    // with placement 3, and a line at 100 beats one at 521, although the latter is only 1 nm away.
    const Case cases[] = {
        {"a one-point placement 6 excitation answers first",
         {{"a", filter(3, spectrumJson({{520, 4}}), nullptr)}, {"b", filter(6, spectrumJson({{405, 4}}), nullptr)}}, 405},
        {"a band of two edges is scored by its middle", {{"a", filter(1, spectrumJson({{470, 2}, {490, 3}}), nullptr)}}, 480},
        {"a band of three points gives no candidate",
         {{"a", filter(1, spectrumJson({{470, 2}, {490, 3}, {495, 4}}), nullptr)}}, 0},
        {"placement 2 is not an excitation filter", {{"a", filter(2, spectrumJson({{500, 4}}), nullptr)}}, 0},
        {"a candidate above the emission scores worse than any below",
         {{"a", filter(4, spectrumJson({{521, 4}}), nullptr)}, {"b", filter(4, spectrumJson({{100, 4}}), nullptr)}}, 100},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(Zov::JsonMetadata::closestExcitationWavelength(520, {{"m_pFilter_dic", c.filters}}), c.expected)
            << c.what;
}

TEST(OpticalFilterSpectrum, PlaneWavelengthSources)
{
    const json probe = {{"m_ExcitationSpectrum_dic", spectrumJson({{488, 4}})},
                        {"m_EmissionSpectrum_dic", spectrumJson({{500, 2}, {550, 3}})}};
    const json path = {{"m_pFilter_dic", {{"a", filter(6, nullptr, spectrumJson({{525, 4}}))},
                                          {"b", filter(3, spectrumJson({{488, 4}, {561, 4}}), nullptr)}}}};
    const json redPath = {{"m_pFilter_dic", {{"a", filter(3, spectrumJson({{561, 4}}), nullptr)}}}};
    struct Case { const char* what; json plane; unsigned index; const char* expected; };
    // The probe's emission is the middle of 500 and 550. For a three-component plane the fixed
    // emission stays, while the excitation may come from the probe or the filter path, as with 590
    // and 561 in the last case.
    const Case cases[] = {
        {"probe spectra", {{"uiCompCount_u32", 1u}, {"pFluorescentProbe_dic", probe}}, 0,
         R"({"emissionLambdaNm":525.0,"excitationLambdaNm":488.0})"},
        {"filter path", {{"pFilterPath_dic", path}}, 0, R"({"emissionLambdaNm":525.0,"excitationLambdaNm":488.0})"},
        {"colour plane 0", {{"uiCompCount_u32", 3u}}, 0, R"({"emissionLambdaNm":420.0,"excitationLambdaNm":420.0})"},
        {"colour plane 2", {{"uiCompCount_u32", 3u}}, 2, R"({"emissionLambdaNm":590.0,"excitationLambdaNm":590.0})"},
        {"colour plane: the probe never sets the emission",
         {{"uiCompCount_u32", 3u}, {"pFluorescentProbe_dic", probe}}, 0,
         R"({"emissionLambdaNm":420.0,"excitationLambdaNm":488.0})"},
        {"colour plane: excitation from the filter path",
         {{"uiCompCount_u32", 3u}, {"pFilterPath_dic", redPath}}, 2,
         R"({"emissionLambdaNm":590.0,"excitationLambdaNm":561.0})"},
    };
    for (const auto& c : cases) {
        // The channel starts empty, so the dump shows exactly the keys that readWavelengths added,
        // in sorted order.
        json channel = json::object();
        Zov::JsonMetadata::readWavelengths(channel, c.plane, c.index);
        EXPECT_EQ(channel.dump(), c.expected) << c.what;
    }
}
