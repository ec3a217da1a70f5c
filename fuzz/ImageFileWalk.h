#pragma once

// The walk the whole-file fuzz targets (qv5file, tiff) make over an opened
// image-file device: every document, the loop-index table, a few frames'
// metadata and pixels, custom records. Each step that may raise is tried on
// its own, so that a refused document does not hide the steps after it.
//
// The work per input is bounded here, not by the device: an experiment may
// legitimately list millions of frames and a frame may be 65535 pixels wide,
// and a run that spends seconds on such an input finds nothing.

#include "io/CheckedArithmetic.h"
#include "io/IoImageDataDevice.h"
#include "io/IoImageFileDevice.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace ZovFuzz {

using json = nlohmann::json;

// Tuples of the loop-index table a walk lets the device build.
constexpr std::uint64_t kMaxLoopTuples = std::uint64_t(1) << 16;
// Bytes of one packed frame a walk reads.
constexpr std::uint64_t kMaxFrameBytes = std::uint64_t(4) << 20;
constexpr unsigned kMaxFrames = 3;

template <typename F>
void attempt(F&& step)
{
    try {
        step();
    } catch (const std::exception&) {
        // Every refusal a device documents is an exception of this family.
    }
}

// An upper bound of the frames the experiment section lists: every loop
// count is a "uiCount..." member (a non-equidistant loop sums them, which
// the product of count + 1 exceeds), and a stage-position loop counts its
// points, of which there are fewer than the nodes of the section.
std::uint64_t loopTupleBound(const json& node, std::uint64_t& nodes, int depth = 0)
{
    std::uint64_t product = 1;
    if (!node.is_structured() || depth > 300)
        return product;
    for (auto it = node.begin(); it != node.end(); ++it) {
        ++nodes;
        std::uint64_t factor = 1;
        if (node.is_object() && it.key().rfind("uiCount", 0) == 0 && it->is_number()) {
            const double v = it->get<double>();
            factor = v > 0 && v < 4294967296.0 ? std::uint64_t(v) + 1 : 1;
        } else {
            factor = loopTupleBound(*it, nodes, depth + 1);
        }
        if (Zov::mulOverflows(product, factor, &product))
            return UINT64_MAX;
    }
    return product;
}

bool loopTableIsSmall(Zov::IoImageFileDevice& device)
{
    json raw;
    try {
        raw = device.rawMetadata();
    } catch (const std::exception&) {
        return true; // the table is then not built from it either
    }
    if (!raw.is_object() || !raw.contains("Experiment_dic"))
        return true;
    std::uint64_t nodes = 1;
    std::uint64_t bound = loopTupleBound(raw["Experiment_dic"], nodes);
    return !Zov::mulOverflows(bound, nodes, &bound) && bound <= kMaxLoopTuples;
}

// openFirst: the frame's geometry is only known once it is open (a JSON set's
// frame opens its TIFF file then); otherwise it is checked before opening, so
// that a hostile frame is not inflated or loaded at all.
void readFrame(Zov::IoImageFileDevice& device, unsigned seq, bool openFirst)
{
    auto frame = device.imageData(seq);
    if (!frame)
        return;
    if (openFirst && !frame->open(Zov::IoImageDataDevice::Read))
        return;
    const long width = frame->width(), height = frame->height();
    const long channels = frame->channels(), bytes = frame->bytesPerComponent();
    if (width <= 0 || height <= 0 || channels <= 0 || bytes <= 0)
        return;
    const std::uint64_t size = std::uint64_t(width) * std::uint64_t(height) * std::uint64_t(channels) * bytes;
    if (size > kMaxFrameBytes || width > 1 << 20 || height > 1 << 20)
        return;
    if (!openFirst && !frame->open(Zov::IoImageDataDevice::Read))
        return;
    const long line = frame->packedLineSize(4);
    std::vector<char> plane(std::size_t(line) * std::size_t(height));
    attempt([&] { frame->packedImage(plane.data(), line); });
    // A rectangle inside the frame, off its origin.
    const Zov::Rectangle rect{width / 3, height / 4, std::max(1L, width / 2), std::max(1L, height / 2)};
    attempt([&] { frame->packedImageRect(plane.data(), line, rect); });
    attempt([&] { frame->readCurrentPlaneRect(plane.data(), line, rect); });
    frame->close();
}

// The walk. customNames are the custom records asked for, whole-file and
// for frame 0; openFirst as readFrame takes it.
void walkImageFile(Zov::IoImageFileDevice& device, const std::vector<std::string>& customNames,
                   bool openFirst = false)
{
    attempt([&] { (void)device.attributes(); });
    attempt([&] { (void)device.textInfo(); });
    attempt([&] { (void)device.filename(); });
    for (const std::string& name : customNames) {
        attempt([&] { (void)device.customMetadata(name); });
        attempt([&] { (void)device.customMetadata(name, 0); });
    }
    // The channel metadata document is built with the experiment, and the
    // Qv5 device counts frames by the table.
    if (!loopTableIsSmall(device))
        return;
    attempt([&] { (void)device.metadata(); });
    attempt([&] { (void)device.experiment(); });
    unsigned count = 0;
    attempt([&] { count = device.sequenceCount(); });
    attempt([&] { (void)device.allLoopIndexes(); });
    std::vector<unsigned> sequences;
    for (unsigned s = 0; s < kMaxFrames; ++s)
        sequences.push_back(s);
    if (count > 0)
        sequences.push_back(count - 1);
    sequences.push_back(count); // one past the end: refused, never read
    for (unsigned s : sequences) {
        attempt([&] {
            const std::vector<unsigned> tuple = device.loopIndexes(s);
            unsigned back = 0;
            (void)device.sequenceIndex(tuple, &back);
        });
        attempt([&] { (void)device.frameMetadata(s, ""); });
        attempt([&] { (void)device.frameMetadata(s, "/channels/0/time"); });
    }
    for (unsigned s = 0; s < kMaxFrames; ++s)
        attempt([&] { readFrame(device, s, openFirst); });
}

} // namespace ZovFuzz
