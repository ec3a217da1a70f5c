#pragma once

// The frame devices of a JSON file set: Zov::JsonFileDevice::ImageData for a
// frame held in one TIFF file, Zov::JsonFileDevice::ImageDataN for a frame
// held as one TIFF file per component.

#include "io/ForwardingFrame_p.h"
#include "jsonset/JsonFileDevice.h"
#include "tif/TifFileDevice.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zov {

// One TIFF file holding a whole frame. Owns its TIFF device (so it may
// outlive the JSON device that made it) and, while open, that device's frame
// device of sequence 0, to which every geometry and pixel operation goes
// (ForwardingFrame). Opening for writing first hands the set's attributes
// and metadata to the TIFF device, which makes them the new file's fields.
class JsonFileDevice::ImageData : public ForwardingFrame
{
public:
    // Builds the TIFF device on the UTF-8 path; opens nothing.
    ImageData(const std::string& path, const nlohmann::json& attributes, const nlohmann::json& metadata);
    // Closes nothing itself: the TIFF device's destructor completes a file
    // still open for writing.
    ~ImageData() override;

    // --- IoImageDataDevice ------------------------------------------------------
    // Opens the TIFF file (Write truncates it); false when it cannot be
    // opened. Refused because another writer holds the file (and left as it
    // was), the not-available error of every later call says so. The
    // device's Strict and ThreadCount properties reach the TIFF frame device
    // at every read (ForwardingFrame).
    bool open(OpenMode mode) override;
    // Closes the TIFF frame device and the TIFF file, which completes a file
    // being written. The TIFF frame device is released with it: it refers to
    // the TIFF device's format object, which closing deletes.
    bool close() override;
    // Every other operation goes to the TIFF frame device and raises
    // std::logic_error "JsonFileDevice::ImageData::idd imageDataDevice not
    // available" unless the device is open; the rectangle operations are
    // not offered: always std::logic_error "...: not implemented".

private:
    IoImageDataDevice& target() const override;

    TifFileDevice m_tif;                        // the frame's TIFF file
    nlohmann::json m_attributes;                // attributes handed to a TIFF file being written; null: none
    nlohmann::json m_metadata;                  // metadata handed to a TIFF file being written; null: none
    std::unique_ptr<IoImageDataDevice> m_idd;   // the TIFF device's frame device while open
    std::string m_refusal;                      // why the last open was refused, when that is known; else empty
};

// A frame stored as one TIFF file per component: plane i is the single
// plane of component file i. Each geometry answer comes from the component at
// the current plane; the files are not compared with each other.
class JsonFileDevice::ImageDataN : public ForwardingFrame
{
public:
    explicit ImageDataN(std::vector<std::shared_ptr<ImageData>> components);
    ~ImageDataN() override;

    // --- IoImageDataDevice ------------------------------------------------------
    // Opens every component in order; false at the first that fails (those
    // before it stay open).
    bool open(OpenMode mode) override;
    // Closes every component in order; the first error stops.
    bool close() override;
    // The number of component files.
    long planes() const override;
    // The selection the frame-device base keeps: the component file, not
    // passed on to it.
    long currentPlane() const override { return FrameDevice::currentPlane(); }
    void setCurrentPlane(long plane) override { FrameDevice::setCurrentPlane(plane); }
    // Every other operation goes to the component at the current plane and
    // raises std::out_of_range when the current plane names none; the
    // rectangle operations are refused as the single-file device's are.

private:
    IoImageDataDevice& target() const override;

    std::vector<std::shared_ptr<ImageData>> m_components; // one frame device per component file, in list order
};

} // namespace Zov
