// The own TIFF flavour through the TIFF file device: detection, component
// planes, the directory of each plane, the records behind the documents,
// frame times, the loop-index table, refused writes and hostile blobs.

#include "io/IoMemoryBuffer.h"
#include "tif/TifFileDeviceImpl.h"
#include "tif/TifZovFormat.h"

#include "qv5/Qv5RawFixtures.h"
#include "tif/ZovFixtures.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ZovTest;
using Zov::IoDevice;
using Zov::IoImageDataDevice;
using Zov::TifFileDevice;

namespace {

const auto kOptions = Zov::IoImageFileDevice::OpenOptions(3);
const char kSequential[] = "TifFileDevice::setCurrentDirectory: must be set sequentially when writing";
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A device over a copy of the bytes, with its format in reach.
struct Opened
{
    TifFileDevice::Impl* impl = nullptr;
    std::unique_ptr<TifFileDevice> device;

    TifFileDevice::ZovFormat* own() const { return dynamic_cast<TifFileDevice::ZovFormat*>(impl->format.get()); }
};

Opened openBytes(const Bytes& bytes, IoDevice::OpenMode mode = IoDevice::Read)
{
    auto impl = std::make_unique<TifFileDevice::Impl>(
        std::make_unique<Zov::IoMemoryBuffer>(bytes.size(), bytes.data()));
    Opened o;
    o.impl = impl.get();
    o.device = std::make_unique<TifFileDevice>(std::move(impl));
    if (!o.device->open(mode, kOptions, nullptr))
        throw std::runtime_error("open failed");
    return o;
}

std::unique_ptr<IoImageDataDevice> frameOf(TifFileDevice& device, unsigned seq, IoImageDataDevice::OpenMode mode)
{
    auto frame = device.imageData(seq);
    frame->open(mode);
    return frame;
}

std::string errorOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// The samples of plane p of sequence s (8-bit grey pages).
Bytes planeOf(TifFileDevice& device, unsigned seq, unsigned plane)
{
    auto frame = frameOf(device, seq, IoImageDataDevice::Read);
    return readPlane(*frame, long(plane));
}

Bytes filled(uint8_t value, size_t n = 12)
{
    return Bytes(n, char(value));
}

ZovTags planesOnly(std::optional<double> compPlanes)
{
    ZovTags tags;
    tags.compPlanes = compPlanes;
    tags.variant = someVariantBlob();
    return tags;
}

std::string text(const Zov::ByteBuffer& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST(ZovFormat, ComponentPlanesAndDirectorySequenceCount)
{
    struct Row
    {
        size_t directories;
        std::optional<double> compPlanes;
        unsigned planes;   // 0: the file is refused
        unsigned sequences; // frames of the directories: the count served and the attributes' 
    };
    const Row rows[] = {
        {6, 2.0, 2, 3},  {7, 2.0, 2, 3},   {6, 2.9, 2, 3},  {6, std::nullopt, 1, 6}, {6, 0.0, 1, 6},
        {6, 0.7, 1, 6},  {6, -3.0, 1, 6},  {6, kNaN, 1, 6}, {6, kInf, 1, 6},         {6, -kInf, 1, 6},
        {6, 6.0, 6, 1},  {6, 7.0, 0, 0},   {6, 1e300, 0, 0}, {1, 65536.0, 0, 0},
    };
    for (const Row& row : rows) {
        const std::string what = std::to_string(row.directories) + " directories, ZOVCompPlanes "
            + (row.compPlanes ? std::to_string(*row.compPlanes) : "absent");
        // A time loop of six frames, served as far as the directories hold them.
        ZovTags tags = planesOnly(row.compPlanes);
        tags.data = namedBlob({{u"ExperimentTiffV1_0",
                                liteRecord("Experiment_dic", Qv5Test::experimentLevel(1, {{"uiCount_u32", 6u}}))}});
        const Bytes bytes = makeZovTiff(greyPages(row.directories), tags);
        if (row.planes == 0) {
            EXPECT_THROW(openBytes(bytes), std::runtime_error) << what;
            continue;
        }
        Opened o = openBytes(bytes);
        ASSERT_NE(o.own(), nullptr) << what;
        EXPECT_EQ(frameOf(*o.device, 0, IoImageDataDevice::Read)->planes(), long(row.planes)) << what;
        EXPECT_EQ(o.device->attributes()["sequenceCount"], row.sequences) << what;
        EXPECT_EQ(o.device->rawMetadata()["Attributes_dic"]["uiComp_u32"], row.planes) << what;
        EXPECT_EQ(o.device->sequenceCount(), row.sequences) << what;
    }
}

// Mended: a stack of three directories without an experiment said 3 in its
// attributes and served 1 frame (frames 1 and 2 gave -9 through the C
// interface); with loops of more frames than directories it listed frames
// that no read reached. The count served is the loops' frames as far as the
// directories hold them, and the attributes give that count.
TEST(ZovFormat, TheCountServedIsTheCountTheAttributesGive)
{
    const struct
    {
        const char* what;
        size_t directories;
        json loops; // null: no experiment
        unsigned served;
    } rows[] = {
        {"three directories, no experiment", 3, json(), 1},
        {"three directories, a time loop of 3", 3, Qv5Test::experimentLevel(1, {{"uiCount_u32", 3u}}), 3},
        {"three directories, a time loop of 6", 3, Qv5Test::experimentLevel(1, {{"uiCount_u32", 6u}}), 3},
        {"three directories, a time loop of 2", 3, Qv5Test::experimentLevel(1, {{"uiCount_u32", 2u}}), 2},
        {"six directories, 2 positions of 2 planes", 6, Qv5Test::xyOverZ({{0, 0}, {1, 1}}, 2), 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ZovTags tags = planesOnly(std::nullopt);
        if (!row.loops.is_null())
            tags.data = namedBlob({{u"ExperimentTiffV1_0", liteRecord("Experiment_dic", row.loops)}});
        Opened o = openBytes(makeZovTiff(greyPages(row.directories), tags));
        EXPECT_EQ(o.device->sequenceCount(), row.served);
        EXPECT_EQ(o.device->attributes()["sequenceCount"], row.served);
        EXPECT_EQ(o.device->rawMetadata()["Attributes_dic"]["uiSequenceCount_u32"], row.served);
        const auto tuples = o.device->allLoopIndexes();
        ASSERT_EQ(tuples.size(), row.served);
        for (unsigned seq = 0; seq < row.served; ++seq) {
            EXPECT_EQ(planeOf(*o.device, seq, 0), filled(uint8_t(10 + seq))) << seq;
            unsigned found = 99;
            EXPECT_TRUE(o.device->sequenceIndex(tuples[seq], &found));
            EXPECT_EQ(found, seq);
        }
        EXPECT_THROW(o.device->frameMetadata(row.served, ""), std::out_of_range);
        if (row.loops.is_null())
            continue;
        // The tuple after the last served names no frame (with a loop of 6,
        // one the loops make but no directory holds).
        std::vector<unsigned> past = tuples.back();
        ++past.back();
        EXPECT_FALSE(o.device->sequenceIndex(past, nullptr));
    }
}

TEST(ZovFormat, PlaneOfSequenceLivesInItsDirectory)
{
    // Six directories, two per frame: plane p of sequence s is directory 2s + p.
    Opened o = openBytes(makeZovTiff(greyPages(6), planesOnly(2.0)));
    for (unsigned seq : {2u, 0u, 1u, 2u})
        for (unsigned plane : {1u, 0u})
            EXPECT_EQ(planeOf(*o.device, seq, plane), filled(uint8_t(10 + 2 * seq + plane))) << seq << plane;

    auto frame = frameOf(*o.device, 2, IoImageDataDevice::Read);
    frame->setCurrentPlane(1);
    frame->setCurrentStrip(0);
    Bytes strip(12, 0);
    frame->readCurrentStrip(strip.data(), 4);
    EXPECT_EQ(strip, filled(15));

    EXPECT_EQ(errorOf([&] { planeOf(*o.device, 3, 0); }), kSequential); // directory 6 of six
    EXPECT_THROW(planeOf(*o.device, 0, 2), std::out_of_range);
}

TEST(ZovFormat, SeparateSamplePlanesFollowOneAnotherInAComponentPlane)
{
    // Two directories of planar-separate RGB, two directories a frame: plane
    // p is sample plane p % 3 of directory p / 3.
    std::vector<Image> pages;
    for (uint8_t page = 0; page < 2; ++page) {
        Image im = greyPage(0);
        im.samplesPerPixel = 3;
        im.photometric = PHOTOMETRIC_RGB;
        im.planarConfig = PLANARCONFIG_SEPARATE;
        im.data.clear();
        for (uint8_t sample = 0; sample < 3; ++sample) {
            const Bytes plane = filled(uint8_t(20 + 3 * page + sample));
            im.data.insert(im.data.end(), plane.begin(), plane.end());
        }
        pages.push_back(im);
    }
    Opened o = openBytes(makeZovTiff(pages, planesOnly(2.0)));
    auto frame = frameOf(*o.device, 0, IoImageDataDevice::Read);
    EXPECT_EQ(frame->planes(), 6);
    EXPECT_EQ(frame->interpretation(), IoImageDataDevice::Default);
    for (unsigned plane : {5u, 0u, 3u, 1u, 4u, 2u})
        EXPECT_EQ(planeOf(*o.device, 0, plane), filled(uint8_t(20 + plane))) << plane;
}

TEST(ZovFormat, SmallerDirectoryLeavesOnlyTheFirst)
{
    // The third directory is smaller: the tags and fields come from directory 0.
    std::vector<Image> pages = greyPages(2);
    pages.push_back(greyPage(12, 2, 2));
    Opened o = openBytes(makeZovTiff(pages, planesOnly(std::nullopt), 0));
    ASSERT_NE(o.own(), nullptr);
    EXPECT_EQ(o.device->attributes()["sequenceCount"], 1);
    EXPECT_EQ(o.device->attributes()["widthPx"], 4);
    EXPECT_EQ(planeOf(*o.device, 0, 0), filled(10));
    EXPECT_EQ(errorOf([&] { planeOf(*o.device, 1, 0); }), kSequential);
}

namespace {

// Points the link of the last directory of a classic little-endian TIFF at
// offset (0: the chain ends there).
Bytes withLastLink(Bytes bytes, uint32_t offset)
{
    uint32_t ifd = 0;
    std::memcpy(&ifd, bytes.data() + 4, 4);
    for (;;) {
        uint16_t entries = 0;
        std::memcpy(&entries, bytes.data() + ifd, 2);
        const size_t link = ifd + 2 + 12 * size_t(entries);
        uint32_t next = 0;
        std::memcpy(&next, bytes.data() + link, 4);
        if (next == 0) {
            std::memcpy(bytes.data() + link, &offset, 4);
            return bytes;
        }
        ifd = next;
    }
}

uint32_t firstDirectory(const Bytes& bytes)
{
    uint32_t ifd = 0;
    std::memcpy(&ifd, bytes.data() + 4, 4);
    return ifd;
}

// The code an open that returned false stored; 0 when it opened.
int openCode(const Bytes& bytes)
{
    TifFileDevice device(bytes.size(), bytes.data());
    int code = 0;
    return device.open(IoDevice::Read, kOptions, &code) ? 0 : code;
}

} // namespace

// Mended: a directory the chain points to that libtiff cannot read ended
// the walk over the directories as if the chain ended there, and the file
// opened as the directories before it. The open now refuses the file as
// damaged, for the own flavour and a plain TIFF alike. A chain that loops
// back to a directory already read is no damage: libtiff ends it with a
// warning, every directory having been read.
TEST(ZovFormat, UnreadableNextDirectoryFailsTheOpen)
{
    const Bytes own = makeZovTiff(greyPages(2), planesOnly(std::nullopt));
    const Bytes plain = makeTiff(greyPages(2));
    const uint32_t beyond = 0x7FFFFFF0u;
    struct Row
    {
        const char* what;
        Bytes bytes;
        bool opens;
    };
    const Row rows[] = {
        {"own flavour, last link past the end", withLastLink(own, beyond), false},
        {"plain, last link past the end", withLastLink(plain, beyond), false},
        {"own flavour, chain looping back", withLastLink(own, firstDirectory(own)), true},
        {"plain, chain looping back", withLastLink(plain, firstDirectory(plain)), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.opens) {
            EXPECT_EQ(openCode(row.bytes), 0);
            Opened o = openBytes(row.bytes);
            EXPECT_EQ(planeOf(*o.device, 0, 0), filled(10));
        } else {
            EXPECT_EQ(openCode(row.bytes), Zov::IoImageFileDevice::Damaged);
        }
    }
}

// Mended: a six-frame stack cut short opened as a one-frame file without
// metadata, its first frame read with success: at most cuts libtiff could
// not read a directory the chain pointed to (above), and at a cut inside
// the last directory's tag values it only warned and dropped the private
// tags. Cut at every byte, the stack now fails to open, or opens whole.
TEST(ZovFormat, CutStackNeverOpensAsASmallerHealthyFile)
{
    ZovTags tags;
    tags.data = namedBlob(
        {{u"ExperimentTiffV1_0", liteRecord("Experiment_dic", Qv5Test::experimentLevel(1, {{"uiCount_u32", 6u}}))}});
    tags.dataSeq = sequenceBlob(
        {{u"MetadataTiffV1_0", {{0, liteRecord("Metadata_dic", Qv5Test::pictureMetadata({"a"}))}}}});
    const Bytes whole = makeZovTiff(greyPages(6), tags);
    auto servesTheWholeStack = [](TifFileDevice& device) {
        if (device.sequenceCount() != 6 || device.metadata()["contents"]["channelCount"] != 1)
            return false;
        for (unsigned seq = 0; seq < 6; ++seq) {
            auto frame = frameOf(device, seq, IoImageDataDevice::Read);
            frame->setPropertyInt(IoImageDataDevice::Strict, 1);
            if (readPlane(*frame) != filled(uint8_t(10 + seq)))
                return false;
        }
        return true;
    };
    {
        TifFileDevice device(whole.size(), whole.data());
        ASSERT_TRUE(device.open(IoDevice::Read, kOptions, nullptr));
        ASSERT_TRUE(servesTheWholeStack(device));
    }
    for (size_t cut = 1; cut < whole.size(); ++cut) {
        const Bytes bytes(whole.begin(), whole.begin() + long(cut));
        TifFileDevice device(bytes.size(), bytes.data());
        int code = 0;
        try {
            if (!device.open(IoDevice::Read, kOptions, &code)) {
                EXPECT_TRUE(code == Zov::IoImageFileDevice::Damaged || code == Zov::IoImageFileDevice::UnknownFormat)
                    << "cut at " << cut << ": " << code;
                continue;
            }
        } catch (const std::runtime_error& e) {
            // A cut inside the first directory leaves a field the format
            // requires unreadable, which raises as a missing tag does.
            const std::string message = e.what();
            EXPECT_NE(message.find("missing"), std::string::npos) << "cut at " << cut << ": " << message;
            continue;
        }
        try {
            EXPECT_TRUE(servesTheWholeStack(device)) << "cut at " << cut;
        } catch (const std::exception&) {
            // A read may refuse what is missing; it never serves it.
        }
    }
}

// The hop over the chain of directories reads the entries of either byte
// order and of BigTIFF: a stack of each opens as the own flavour with every
// frame, the same pages without the private tags as a plain TIFF, a stack
// with a smaller page as its first directory only, and each cut inside its
// last directory is refused as damaged.
TEST(ZovFormat, ChainsOfEitherByteOrderAndOfBigTiff)
{
    std::vector<Image> smaller = greyPages(2);
    smaller.push_back(greyPage(12, 2, 2));
    for (const char* mode : {"w", "wb", "w8", "w8b"}) {
        SCOPED_TRACE(mode);
        ZovTags threeFrames = planesOnly(std::nullopt); // a time loop makes the three frames
        threeFrames.data = namedBlob({{u"ExperimentTiffV1_0",
                                       liteRecord("Experiment_dic", Qv5Test::experimentLevel(1, {{"uiCount_u32", 3u}}))}});
        const Bytes own = makeZovTiff(greyPages(3), threeFrames, kLastPage, mode);
        const Bytes plain = makeZovTiff(greyPages(3), ZovTags(), kLastPage, mode);
        const Bytes firstOnly = makeZovTiff(smaller, planesOnly(std::nullopt), 0, mode);
        Opened o = openBytes(own);
        ASSERT_NE(o.own(), nullptr);
        EXPECT_EQ(o.device->attributes()["sequenceCount"], 3);
        for (unsigned seq = 0; seq < 3; ++seq)
            EXPECT_EQ(planeOf(*o.device, seq, 0), filled(uint8_t(10 + seq)));
        Opened p = openBytes(plain);
        EXPECT_EQ(p.own(), nullptr);
        EXPECT_EQ(planeOf(*p.device, 0, 0), filled(10));
        Opened f = openBytes(firstOnly);
        ASSERT_NE(f.own(), nullptr);
        EXPECT_EQ(f.device->attributes()["sequenceCount"], 1);
        EXPECT_EQ(planeOf(*f.device, 0, 0), filled(10));
        for (const Bytes* whole : {&own, &plain, &firstOnly})
            EXPECT_EQ(openCode(Bytes(whole->begin(), whole->end() - 3)), Zov::IoImageFileDevice::Damaged);
    }
}

TEST(ZovFormat, OwnFlavourNeedsANonEmptyBlob)
{
    struct Row
    {
        const char* what;
        ZovTags tags;
        bool own;
    };
    ZovTags none;
    none.compPlanes = 2.0;
    ZovTags data = none, dataSeq = none, variant = none, variantSeq = none;
    data.data = namedBlob({{u"x", bytesOf("1")}});
    dataSeq.dataSeq = sequenceBlob({{u"x", {{0, bytesOf("1")}}}});
    variant.variant = someVariantBlob();
    variantSeq.variantSeq = sequenceBlob({{u"x", {}}});
    const Row rows[] = {
        {"ZOVCompPlanes without blobs", none, false}, {"ZOVData", data, true},
        {"ZOVDataSeq", dataSeq, true},               {"ZOVVariant", variant, true},
        {"ZOVVariantSeq", variantSeq, true},
    };
    for (const Row& row : rows) {
        Opened o = openBytes(makeZovTiff(greyPages(2), row.tags));
        EXPECT_EQ(o.own() != nullptr, row.own) << row.what;
        EXPECT_EQ(frameOf(*o.device, 0, IoImageDataDevice::Read)->planes(), row.own ? 2 : 1) << row.what;
        // A plain TIFF reads its first directory.
        EXPECT_EQ(planeOf(*o.device, 0, 0), filled(10)) << row.what;
    }

    // The four blob tags present with count 0: a plain TIFF.
    const Bytes pixels = filled(7);
    const Bytes empty = handMadeTiff({{256, 3, 1, 4},     {257, 3, 1, 3},     {258, 3, 1, 8},     {259, 3, 1, 1},
                                      {262, 3, 1, 1},     {273, 4, 1, 8},     {277, 3, 1, 1},     {278, 3, 1, 3},
                                      {279, 4, 1, 12},    {65330, 1, 0, 0},   {65331, 1, 0, 0},   {65332, 1, 0, 0},
                                      {65333, 1, 0, 0}},
                                     pixels);
    Opened o = openBytes(empty);
    EXPECT_EQ(o.own(), nullptr);
    EXPECT_EQ(planeOf(*o.device, 0, 0), pixels);
}

TEST(ZovFormat, NeverChosenForAWritableByteDevice)
{
    // The same bytes behind a handle libtiff reads: only a read-only byte
    // device makes them the own flavour.
    const Bytes bytes = makeZovTiff(greyPages(2), planesOnly(2.0));
    const IoDevice::OpenMode readUpdate = IoDevice::OpenMode(IoDevice::Read | IoDevice::Update);
    for (const auto mode : {IoDevice::OpenMode(IoDevice::Read), readUpdate}) {
        Zov::IoMemoryBuffer buffer(bytes.size(), bytes.data());
        ASSERT_TRUE(buffer.open(mode));
        Zov::TiffClient client(&buffer);
        TIFF* tiff = client.open("rm");
        ASSERT_NE(tiff, nullptr);
        EXPECT_EQ(TifFileDevice::ZovFormat::create(tiff) != nullptr, mode == IoDevice::Read) << mode;
        TIFFClose(tiff);
    }
    // Opened for writing, the device makes a plain writer.
    Opened o = openBytes(bytes, IoDevice::Write);
    EXPECT_EQ(o.own(), nullptr);
    EXPECT_TRUE(o.impl->format->isWriter());
}

TEST(ZovFormat, RecordsBehindTheDocuments)
{
    const json xyz = Qv5Test::xyOverZ({{0, 0}, {1, 1}}, 3); // 2 x 3 frames
    const json timeLoop = Qv5Test::experimentLevel(1, {{"uiCount_u32", 4u}});
    const json texts = {{"TextInfoItem_5_str", "from XML"}};
    ZovTags tags;
    tags.compPlanes = 2.0;
    // The experiment in both named blobs: the lite-variant record wins.
    tags.data = namedBlob({{u"ExperimentTiffV1_0", liteRecord("Experiment_dic", xyz)}});
    tags.variant = namedBlob({{u"ExperimentTiffV1_0", xmlRecord(L"SLxExperiment", timeLoop)},
                              {u"TextInfoTiffV1_0", xmlRecord(L"SLxImageTextInfo", texts)}});
    // Picture metadata in the lite-variant map without a sequence-0 item: the
    // XML item of sequence 0 is not consulted.
    tags.dataSeq = sequenceBlob({{u"MetadataTiffV1_0",
                                  {{1, liteRecord("Metadata_dic", Qv5Test::pictureMetadata({"a"}))},
                                   {2, liteRecord("Metadata_dic", Qv5Test::pictureMetadata({"b"}))}}}});
    tags.variantSeq = sequenceBlob(
        {{u"MetadataTiffV1_0", {{0, xmlRecord(L"SLxPictureMetadata", Qv5Test::pictureMetadata({"c"}))}}}});

    const std::vector<std::vector<unsigned>> table = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}};
    const Bytes bytes = makeZovTiff(greyPages(12), tags);
    {
        Opened o = openBytes(bytes);
        EXPECT_EQ(o.device->allLoopIndexes(), table); // before the experiment
        const json experiment = o.device->experiment();
        ASSERT_EQ(experiment.size(), 2u);
        EXPECT_EQ(experiment[0]["type"], "XYPosLoop");
        EXPECT_EQ(experiment[1]["type"], "ZStackLoop");
        EXPECT_EQ(o.device->sequenceCount(), 6u);
        EXPECT_EQ(o.device->attributes()["sequenceCount"], 6); // twelve directories, two per frame
        EXPECT_EQ(o.device->textInfo(), json({{"description", "from XML"}}));
        const json raw = o.device->rawMetadata();
        EXPECT_FALSE(raw.contains("Metadata_dic"));
        EXPECT_TRUE(raw.contains("Experiment_dic"));
        EXPECT_TRUE(raw.contains("TextInfo_dic"));
    }
    {
        Opened o = openBytes(bytes);
        o.device->experiment();
        EXPECT_EQ(o.device->allLoopIndexes(), table); // after it
        unsigned seq = 99;
        EXPECT_TRUE(o.device->sequenceIndex({1, 1}, &seq));
        EXPECT_EQ(seq, 4u);
    }

    // Without the lite-variant name, the XML item of sequence 0 is the picture metadata.
    tags.dataSeq.clear();
    Opened o = openBytes(makeZovTiff(greyPages(6), tags));
    EXPECT_EQ(o.device->rawMetadata()["Metadata_dic"], Qv5Test::pictureMetadata({"c"}));
    EXPECT_EQ(o.device->metadata()["contents"]["channelCount"], 1);
}

TEST(ZovFormat, FrameTimesFromTheAcquisitionTimeCache)
{
    ZovTags tags;
    // A one-byte record first puts the times at an odd offset of the blob.
    const json loops = Qv5Test::xyOverZ({{0, 0}, {1, 1}}, 3); // six frames
    tags.data = namedBlob({{u"pad", bytesOf("x")},
                           {u"AcqTimesCache", doublesLE({5.0, 10.5, 20.0, 40.25})},
                           {u"ExperimentTiffV1_0", liteRecord("Experiment_dic", loops)}});
    Opened o = openBytes(makeZovTiff(greyPages(6), tags));
    // Frames without a stored time keep the global time section (relative time 0).
    const double expected[] = {5.0, 10.5, 20.0, 40.25, 0.0, 0.0};
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(o.device->frameMetadata(i, "/channels/0/time/relativeTimeMs"), expected[i]) << i;
    EXPECT_THROW(o.device->frameMetadata(6, ""), std::out_of_range);

    // No cache: every frame keeps the global time.
    tags.data = namedBlob({{u"ExperimentTiffV1_0", liteRecord("Experiment_dic", Qv5Test::xyOverZ({{0, 0}}, 2))}});
    Opened without = openBytes(makeZovTiff(greyPages(2), tags));
    for (unsigned i = 0; i < 2; ++i)
        EXPECT_EQ(without.device->frameMetadata(i, "/channels/0/time/relativeTimeMs"), 0.0) << i;
}

TEST(ZovFormat, CustomRecords)
{
    const json note = {{"n_i32", 7}};
    ZovTags tags;
    tags.data = namedBlob({{u"raw", bytesOf("abc")}});
    tags.variant = namedBlob({{u"note", xmlRecord(L"note", note)}, {u"broken", bytesOf("<nope")}});
    tags.dataSeq = sequenceBlob({{u"seqnote", {{1, bytesOf("lite")}}}, {u"empty", {}}});
    tags.variantSeq = sequenceBlob({{u"seqnote", {{2, xmlRecord(L"seqnote", note)}}}});
    Opened o = openBytes(makeZovTiff(greyPages(1), tags));
    TifFileDevice::ZovFormat& format = *o.own();

    EXPECT_EQ(text(format.customData("raw")), "abc");
    EXPECT_TRUE(format.customData("absent").empty());
    EXPECT_EQ(text(format.customData("seqnote", 1)), "lite");
    EXPECT_TRUE(format.customData("seqnote", 2).empty()); // only the exact index
    EXPECT_TRUE(format.customData("empty", 0).empty());

    EXPECT_EQ(o.device->customMetadata("note"), json({{"note_dic", note}}));
    EXPECT_TRUE(o.device->customMetadata("broken").is_null());
    EXPECT_TRUE(o.device->customMetadata("raw").is_null()); // Data records are not XML records
    EXPECT_EQ(o.device->customMetadata("seqnote", 2), json({{"seqnote_dic", note}}));
    EXPECT_TRUE(o.device->customMetadata("seqnote", 1).is_null()); // the DataSeq record is not decoded
}

TEST(ZovFormat, DirectoryOfAnotherLayoutIsRefused)
{
    // The fields come from the last directory; a first directory of another
    // depth or sample count would be decoded past the strip buffer.
    struct Row
    {
        const char* what;
        Image first;
    };
    Image deeper = greyPage(0);
    deeper.bitsPerSample = 16;
    deeper.data.assign(24, 0);
    Image rgb = greyPage(0);
    rgb.samplesPerPixel = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    rgb.data.assign(36, 0);
    Image moreRows = greyPage(0);
    moreRows.rowsPerStrip = 1;
    const Row rows[] = {{"16-bit directory", deeper}, {"RGB directory", rgb}, {"other strips", moreRows}};
    for (const Row& row : rows) {
        Opened o = openBytes(makeZovTiff({row.first, greyPage(11)}, planesOnly(std::nullopt)));
        EXPECT_EQ(errorOf([&] { planeOf(*o.device, 0, 0); }),
                  "TifFileDevice::ZovFormat: directory does not match the image format")
            << row.what;
        EXPECT_EQ(planeOf(*o.device, 1, 0), filled(11)) << row.what;
        EXPECT_THROW(planeOf(*o.device, 0, 0), std::runtime_error) << row.what; // still refused
    }
}

namespace {

// A stack of two directories of one layout whose first directory is
// coded by `first` (a Deflate first directory's one strip coded with 16
// rows for its 10: a long run that starts inside the image and goes on
// past it) and whose second, with the private tags, by `second`.
Bytes mixedStack(const Image& first, const Image& second)
{
    const ZovTags tags = planesOnly(std::nullopt);
    return writeWithLibtiff([&](TIFF* tiff) {
        setImageFields(tiff, first);
        if (first.compression == COMPRESSION_ADOBE_DEFLATE) {
            Bytes coded(first.rowBytes() * 16, first.data.back());
            std::copy(first.data.begin(), first.data.end(), coded.begin());
            uLongf size = compressBound(uLong(coded.size()));
            Bytes stream(size);
            compress2(reinterpret_cast<Bytef*>(stream.data()), &size, reinterpret_cast<const Bytef*>(coded.data()),
                      uLong(coded.size()), 6);
            TIFFWriteRawStrip(tiff, 0, stream.data(), tmsize_t(size));
        } else {
            writeImageData(tiff, first);
        }
        TIFFWriteDirectory(tiff);
        setImageFields(tiff, second);
        registerZovTags(tiff);
        TIFFSetField(tiff, 65332, uint32_t(tags.variant.size()), tags.variant.data());
        writeImageData(tiff, second);
        TIFFWriteDirectory(tiff);
    });
}

} // namespace

// Mended: every directory of a stack was decoded with the compression of
// the directory that carried the private tags. A Deflate first directory
// behind an uncompressed last one went to libtiff's decode, which counts
// a strip coded past the image whole with its last bytes never written:
// rc 0 with what the caller's buffer held before. An uncompressed, LZW or
// PackBits first directory behind a Deflate one was inflated as if it
// were Deflate and refused. Each directory's own compression decides.
TEST(ZovFormat, EachDirectoryIsDecodedWithItsOwnCompression)
{
    struct Row
    {
        const char* what;
        uint16_t bits, first, second;
    };
    const Row rows[] = {
        {"Deflate coded past the image, then uncompressed", 8, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_NONE},
        {"uncompressed, then Deflate", 16, COMPRESSION_NONE, COMPRESSION_ADOBE_DEFLATE},
        {"LZW, then Deflate", 16, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE},
        {"PackBits, then Deflate", 16, COMPRESSION_PACKBITS, COMPRESSION_ADOBE_DEFLATE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Image pages[2];
        for (int p = 0; p < 2; ++p) {
            Image& im = pages[p];
            im.width = row.bits == 8 ? 8 : 17;
            im.height = 10;
            im.rowsPerStrip = row.bits == 8 ? 16 : 3;
            im.bitsPerSample = row.bits;
            im.compression = p == 0 ? row.first : row.second;
            // Two samples, then one value to the end: a stream of two
            // literals and long matches.
            im.data.assign(im.rowBytes() * im.height, char(0x30 + p));
            im.data[0] = char(0x71);
            im.data[1] = char(0x72);
        }
        const Bytes file = mixedStack(pages[0], pages[1]);
        for (const bool strict : {true, false}) {
            Opened o = openBytes(file);
            ASSERT_NE(o.own(), nullptr);
            for (unsigned seq : {0u, 1u, 0u}) {
                auto frame = frameOf(*o.device, seq, IoImageDataDevice::Read);
                frame->setPropertyInt(IoImageDataDevice::Strict, strict ? 1 : 0);
                Bytes plane;
                EXPECT_EQ(errorOf([&] { plane = readPlane(*frame); }), "no error")
                    << "frame " << seq << (strict ? ", strict" : ", lenient");
                EXPECT_EQ(plane, pages[seq].data) << "frame " << seq << (strict ? ", strict" : ", lenient");
            }
        }
    }
}

TEST(ZovFormat, RgbOnlyForOneFrameOfThreeComponents)
{
    Image rgb = greyPage(0);
    rgb.samplesPerPixel = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    rgb.data.assign(36, 0);
    struct Row
    {
        double compPlanes;
        long planes;
        IoImageDataDevice::Interpretation interpretation;
    };
    const Row rows[] = {{1.0, 1, IoImageDataDevice::Rgb}, {2.0, 2, IoImageDataDevice::Default}};
    for (const Row& row : rows) {
        Opened o = openBytes(makeZovTiff({rgb, rgb}, planesOnly(row.compPlanes)));
        auto frame = frameOf(*o.device, 0, IoImageDataDevice::Read);
        EXPECT_EQ(frame->planes(), row.planes);
        EXPECT_EQ(frame->componentsPerPixel(), 3);
        EXPECT_EQ(frame->interpretation(), row.interpretation) << row.compPlanes;
    }
}

TEST(ZovFormat, WritesAreRefused)
{
    Image tiled = greyPage(0, 16, 16);
    tiled.tileWidth = 16;
    tiled.tileLength = 16;
    Opened striped = openBytes(makeZovTiff(greyPages(1), planesOnly(std::nullopt)));
    Opened tiles = openBytes(makeZovTiff({tiled}, planesOnly(std::nullopt)));
    auto stripFrame = frameOf(*striped.device, 0, IoImageDataDevice::Write);
    auto tileFrame = frameOf(*tiles.device, 0, IoImageDataDevice::Write);
    const Bytes src(256, 0);
    EXPECT_EQ(errorOf([&] { stripFrame->writeCurrentPlane(src.data(), 4); }), "ZovFormat::writePlane not implemented");
    EXPECT_EQ(errorOf([&] { stripFrame->writeCurrentStrip(src.data(), 4); }), "ZovFormat::writeStrip not implemented");
    EXPECT_EQ(errorOf([&] { tileFrame->writeCurrentTile(src.data(), 16); }), "ZovFormat::writeTile not implemented");
}

TEST(ZovFormat, HostileBlobsKeepWhatPrecedesTheDamage)
{
    // The experiment record comes first; a name claiming four billion
    // characters follows it, then an entry that would be valid.
    Bytes data;
    put32(data, 3);
    putUnits(data, u"ExperimentTiffV1_0");
    const Bytes experiment = liteRecord("Experiment_dic", Qv5Test::xyOverZ({{0, 0}, {1, 1}}, 3));
    put32(data, uint32_t(experiment.size()));
    const size_t offsetAt = data.size();
    put32(data, 0);
    put32(data, 0xFFFFFFFFu);
    putUnits(data, u"TextInfoTiffV1_0");
    put32(data, 0);
    put32(data, 0);
    const uint32_t offset = uint32_t(data.size());
    std::memcpy(data.data() + offsetAt, &offset, 4);
    data.insert(data.end(), experiment.begin(), experiment.end());

    ZovTags tags;
    tags.data = data;
    Bytes lying;
    put32(lying, 0xFFFFFFFFu);
    put32(lying, 0x80000000u); // a name whose byte count wraps to 0 in 32 bits
    tags.variant = lying;
    tags.dataSeq = lying;
    Bytes items;
    put32(items, 1);
    putUnits(items, u"MetadataTiffV1_0");
    put32(items, 0x15555556u); // 12 x items wraps to 8 in 32 bits
    put32(items, 0);
    put32(items, 4);
    tags.variantSeq = items;

    Opened o = openBytes(makeZovTiff(greyPages(6), tags));
    EXPECT_EQ(o.device->sequenceCount(), 6u);
    EXPECT_TRUE(o.device->textInfo().is_null());
    EXPECT_FALSE(o.device->rawMetadata().contains("Metadata_dic"));
    EXPECT_NO_THROW(o.device->metadata());
    EXPECT_NO_THROW(o.device->frameMetadata(5, ""));
    EXPECT_EQ(planeOf(*o.device, 0, 0), filled(10));
}

TEST(ZovFormat, UndecodableRecordsLeaveTheirSectionOut)
{
    ZovTags tags;
    tags.data = namedBlob({{u"ExperimentTiffV1_0", bytesOf("not a record")}});
    tags.variant = namedBlob({{u"TextInfoTiffV1_0", bytesOf("<broken")}});
    Opened o = openBytes(makeZovTiff(greyPages(2), tags));
    const json raw = o.device->rawMetadata();
    EXPECT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw["Attributes_dic"]["uiSequenceCount_u32"], 1); // the one frame served, of two directories
    EXPECT_TRUE(o.device->experiment().is_null());
    EXPECT_EQ(o.device->sequenceCount(), 1u);
    EXPECT_TRUE(o.device->textInfo().is_null());
}

// The "LV0Z" form of a record padded with zeros (the end of its data) to
// `size` bytes.
Bytes compressedPadded(Bytes record, size_t size)
{
    record.resize(size, 0);
    uLongf room = compressBound(uLong(record.size()));
    Bytes out(12 + room);
    std::memcpy(out.data(), "LV0Z", 4);
    for (int i = 0; i < 8; ++i)
        out[4 + i] = char(uint64_t(size) >> (8 * i));
    compress2(reinterpret_cast<Bytef*>(out.data() + 12), &room, reinterpret_cast<const Bytef*>(record.data()),
              uLong(record.size()), 6);
    out.resize(12 + room);
    return out;
}

// Image sizes stored as any integer type libtiff reads them from (here
// SSHORT, as some writers store them) make a stack like any other: every
// frame is served, not only the first.
TEST(ZovFormat, SizesOfAnyIntegerTypeLibtiffReadsMakeAStack)
{
    ZovTags tags;
    tags.data = namedBlob({{u"ExperimentTiffV1_0", liteRecord("Experiment_dic", Qv5Test::xyOverZ({{0, 0}}, 3))}});
    Bytes file = makeZovTiff(greyPages(3), tags);
    // Classic little-endian TIFF: the type of every ImageWidth and
    // ImageLength entry turned from SHORT into SSHORT.
    const auto u16 = [&](size_t at) { return uint16_t(uint8_t(file[at]) | uint8_t(file[at + 1]) << 8); };
    const auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    ASSERT_TRUE(file[0] == 'I' && file[1] == 'I');
    int changed = 0;
    for (size_t dir = u32(4); dir != 0; dir = u32(dir + 2 + 12 * size_t(u16(dir)))) {
        for (size_t e = 0; e < u16(dir); ++e) {
            const size_t entry = dir + 2 + 12 * e;
            if ((u16(entry) == 256 || u16(entry) == 257) && u16(entry + 2) == 3) {
                file[entry + 2] = char(8);
                ++changed;
            }
        }
    }
    ASSERT_EQ(changed, 6);
    Opened o = openBytes(file);
    ASSERT_EQ(o.device->sequenceCount(), 3u);
    for (unsigned seq = 0; seq < 3; ++seq)
        EXPECT_EQ(planeOf(*o.device, seq, 0), filled(uint8_t(10 + seq))) << "frame " << seq;
}

// The records of the blobs share one expansion cap of 64 MiB, as a Qv5
// file's do. Mended: small compressed records claiming more were left out as
// undecodable ones are, and the file opened as another, smaller one (one
// frame, no loops); it is now refused at open, as a Qv5 file is.
TEST(ZovFormat, RecordsPastTheExpansionCapRefuseTheOpen)
{
    const size_t cap = size_t(64) << 20;
    const Bytes experiment = liteRecord("Experiment_dic", Qv5Test::xyOverZ({{0, 0}}, 2));
    const Bytes texts = liteRecord("TextInfo_dic", {{"TextInfoItem_5_str", "note"}});
    const struct
    {
        const char* what;
        Bytes experiment, textInfo;
        bool opens;
    } rows[] = {
        {"both within the cap", compressedPadded(experiment, cap / 2), compressedPadded(texts, cap / 2), true},
        {"text info past what the experiment left", compressedPadded(experiment, cap / 2),
         compressedPadded(texts, cap / 2 + 1), false},
        {"experiment over the cap alone", compressedPadded(experiment, cap + 1), texts, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ZovTags tags;
        tags.data = namedBlob({{u"ExperimentTiffV1_0", row.experiment}, {u"TextInfoTiffV1_0", row.textInfo}});
        const Bytes file = makeZovTiff(greyPages(2), tags);
        if (!row.opens) {
            EXPECT_EQ(openCode(file), Zov::IoImageFileDevice::RecordsTooLarge);
            continue;
        }
        Opened o = openBytes(file);
        const json raw = o.device->rawMetadata();
        EXPECT_TRUE(raw.contains("Experiment_dic"));
        EXPECT_TRUE(raw.contains("TextInfo_dic"));
        EXPECT_EQ(o.device->sequenceCount(), 2u);
    }
}

TEST(ZovFormat, ExperimentOfTooManyFramesIsRefused)
{
    // 2^25 frames would make a tuple table of gigabytes.
    ZovTags tags;
    tags.data = namedBlob({{u"ExperimentTiffV1_0",
                            liteRecord("Experiment_dic", Qv5Test::experimentLevel(1, {{"uiCount_u32", 1u << 25}}))}});
    Opened o = openBytes(makeZovTiff(greyPages(1), tags));
    for (int attempt = 0; attempt < 2; ++attempt) // nothing half-built is kept
        EXPECT_THROW(o.device->sequenceCount(), std::runtime_error);
    EXPECT_THROW(o.device->frameMetadata(0, ""), std::runtime_error);
    EXPECT_EQ(o.device->attributes()["sequenceCount"], 1);
}

TEST(ZovFormat, EachPaletteFrameComesThroughItsOwnColourMap)
{
    // Mended: the colour map was taken from the first directory read and
    // kept for every later one of the same depth, so later frames came out
    // in the first frame's colours.
    const uint8_t reds[] = {0x11, 0x22, 0x33};
    std::vector<Image> pages;
    for (uint8_t red : reds) {
        Image im = greyPage(5); // every pixel is index 5
        im.photometric = PHOTOMETRIC_PALETTE;
        im.colormap.assign(3 * 256, 0);
        im.colormap[5] = uint16_t(red << 8);         // red
        im.colormap[256 + 5] = 0x8000;               // green
        im.colormap[512 + 5] = uint16_t(red << 8 | 1); // blue
        pages.push_back(im);
    }
    Opened o = openBytes(makeZovTiff(pages, planesOnly(std::nullopt)));
    for (unsigned seq : {0u, 2u, 1u, 0u}) {
        Bytes expected;
        for (int pixel = 0; pixel < 12; ++pixel)
            expected.insert(expected.end(), {char(reds[seq]), char(0x80), char(reds[seq])}); // B, G, R
        EXPECT_EQ(planeOf(*o.device, seq, 0), expected) << "frame " << seq;
    }
}
