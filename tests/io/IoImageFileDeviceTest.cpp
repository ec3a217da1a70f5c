/*
 * Pins down the abstract image file interface at compile time and then exercises it through one
 * stub. The static checks hold the class to being abstract, to having a virtual destructor and to
 * fixed values for two option bits. The stub keeps the mode and options it is opened with and
 * reports its destruction through a flag that the test owns. The test holds the stub in a
 * base-class unique_ptr, opens it, looks at what arrived and expects the flag to be true once the
 * scope has ended.
 */
#include "io/IoImageFileDevice.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

using Zov::IoImageFileDevice;

static_assert(std::is_abstract<IoImageFileDevice>::value, "an interface only");
static_assert(std::has_virtual_destructor<IoImageFileDevice>::value, "owned through the base");
static_assert(IoImageFileDevice::LoadChunkMap == 0x1 && IoImageFileDevice::StoreChunkMap == 0x2,
              "option bits are stored by callers");

// The smallest device: enough to show that a format can implement the
// interface and be owned and destroyed through it.
class NullFile : public IoImageFileDevice
{
public:
    explicit NullFile(bool* destroyed) : m_destroyed(destroyed) {}
    // Writes through the pointer given at construction, so the flag must outlive the object; the
    // test declares it outside the block that owns the device.
    ~NullFile() override { *m_destroyed = true; }
    bool open(Zov::IoDevice::OpenMode mode, OpenOptions options, int* error) override
    {
        m_mode = mode;
        m_options = options;
        // The error pointer may be null. A caller that passes one gets 0, which overwrites the -1
        // the test starts with.
        if (error)
            *error = 0;
        return true;
    }
    void close() override { m_mode = Zov::IoDevice::OpenMode(0); }
    Zov::IoDevice::OpenMode openMode() override { return m_mode; }
    std::string filename() override { return {}; }
    unsigned int sequenceCount() override { return 0; }
    bool sequenceIndex(const std::vector<unsigned int>&, unsigned int*) override { return false; }
    std::vector<unsigned int> loopIndexes(unsigned int) override { return {}; }
    std::vector<std::vector<unsigned int>> allLoopIndexes() override { return {}; }
    nlohmann::json rawMetadata() override { return nullptr; }
    nlohmann::json attributes() override { return nullptr; }
    // Throws where the other setters ignore their argument, which gives the test an exception that
    // has to come out through the base pointer.
    void setAttributes(const nlohmann::json&) override { throw std::logic_error("read only"); }
    nlohmann::json metadata() override { return nullptr; }
    void setMetadata(const nlohmann::json&) override {}
    nlohmann::json frameMetadata(unsigned int, const std::string&) override { return nullptr; }
    void setFrameMetadata(unsigned int, const nlohmann::json&) override {}
    nlohmann::json experiment() override { return nullptr; }
    void setExperiment(const nlohmann::json&) override {}
    nlohmann::json textInfo() override { return nullptr; }
    void setTextInfo(const nlohmann::json&) override {}
    std::unique_ptr<Zov::IoImageDataDevice> imageData(unsigned int) override { return nullptr; }
    nlohmann::json customMetadata(const std::string&) override { return nullptr; }
    nlohmann::json customMetadata(const std::string&, unsigned int) override { return nullptr; }

    IoImageFileDevice::OpenOptions m_options = IoImageFileDevice::OpenOptions(0);

private:
    bool* m_destroyed;
    Zov::IoDevice::OpenMode m_mode = Zov::IoDevice::OpenMode(0);
};

TEST(IoImageFileDevice, IsOwnedAndDestroyedThroughTheInterface)
{
    bool destroyed = false;
    {
        std::unique_ptr<IoImageFileDevice> file = std::make_unique<NullFile>(&destroyed);
        int error = -1;
        EXPECT_TRUE(file->open(Zov::IoDevice::Write | Zov::IoDevice::Update,
                               IoImageFileDevice::LoadChunkMap | IoImageFileDevice::StoreChunkMap, &error));
        EXPECT_EQ(error, 0);
        // Write and Update together must come to 0x102, so this fixes the numeric values of the
        // mode flags too.
        EXPECT_EQ(int(file->openMode()), 0x102);
        // The two option bits give 0x1 | 0x2 = 3. m_options belongs to the stub, hence the cast.
        EXPECT_EQ(int(static_cast<NullFile&>(*file).m_options), 3);
        EXPECT_THROW(file->setAttributes(nlohmann::json::object()), std::logic_error);
    }
    EXPECT_TRUE(destroyed);
}

} // namespace
