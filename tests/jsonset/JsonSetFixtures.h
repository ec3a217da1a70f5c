#pragma once

// Shared helpers of the JSON file-set tests: a temporary folder, files in it
// and devices opened on description texts.

#include "io/TempDir.h"
#include "jsonset/JsonFileDevice.h"
#include "jsonset/JsonFileDeviceImpl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

namespace ZovTest {

using json = nlohmann::json;
namespace fs = std::filesystem;

inline void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A set folder holding a description "set.json".
struct SetFolder
{
    TempDir dir;
    std::string description() const { return dir.file("set.json"); }
    std::string file(const std::string& name) const { return dir.file(name); }
    bool exists(const std::string& name) const { return fs::exists(dir.path() / name); }

    // A device on the description, written with `text` first, opened with `mode`.
    std::unique_ptr<Zov::JsonFileDevice> open(const std::string& text,
                                              Zov::IoDevice::OpenMode mode = Zov::IoDevice::Read) const
    {
        writeText(description(), text);
        return openExisting(mode);
    }
    std::unique_ptr<Zov::JsonFileDevice> openExisting(Zov::IoDevice::OpenMode mode = Zov::IoDevice::Read) const
    {
        auto device = std::make_unique<Zov::JsonFileDevice>(description());
        EXPECT_TRUE(device->open(mode, Zov::IoImageFileDevice::OpenOptions(3), nullptr));
        return device;
    }
};

// An Impl on a document held only in memory: a device without a name opened
// with Write, then its document replaced. The access mode is then set as a
// test needs it.
inline std::unique_ptr<Zov::JsonFileDevice::Impl> implOn(const json& document,
                                                         Zov::IoDevice::OpenMode mode = Zov::IoDevice::Read)
{
    auto impl = std::make_unique<Zov::JsonFileDevice::Impl>();
    EXPECT_TRUE(impl->open(Zov::IoDevice::Write, Zov::IoImageFileDevice::OpenOptions(3), nullptr));
    impl->cachedJson() = document;
    impl->mode = mode;
    return impl;
}

// The message of the exception `f` raises, or "" when it raises none.
template <typename F>
std::string messageOf(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}

} // namespace ZovTest
