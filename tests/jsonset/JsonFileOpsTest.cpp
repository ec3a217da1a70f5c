// Copying, moving and deleting whole file sets, and frame names that try to
// reach outside the set's folder.

#include "jsonset/JsonSetFixtures.h"

#include <gmock/gmock.h>

using namespace ZovTest;
using Zov::JsonFileDevice;

namespace {

// root/a holds the set, root/b is a second folder, root/outside a file the
// set must never reach.
struct Folders
{
    TempDir root;
    Folders()
    {
        fs::create_directory(root.path() / "a");
        fs::create_directory(root.path() / "b");
        fs::create_directory(root.path() / "outside");
        writeText(victim(), "victim");
    }
    std::string a(const std::string& name) const { return (root.path() / "a" / name).string(); }
    std::string b(const std::string& name) const { return (root.path() / "b" / name).string(); }
    std::string victim() const { return (root.path() / "outside" / "victim.tif").string(); }

    // The set a/set.json listing `names` as one frame each, every name that
    // stays inside a/ written with its own text.
    std::string makeSet(const std::vector<std::string>& names, bool writeFrames = true) const
    {
        json frames = json::array();
        for (const std::string& name : names) {
            frames.push_back({{"files", {name}}});
            if (writeFrames && name.find("..") == std::string::npos && name.find('/') == std::string::npos)
                writeText(a(name), "frame " + name);
        }
        const std::string description = json({{"frames", frames}}).dump();
        writeText(a("set.json"), description);
        return description;
    }
};

const JsonFileDevice& ops()
{
    static const JsonFileDevice* device = new JsonFileDevice();
    return *device;
}

} // namespace

TEST(JsonFileOps, CopyPutsFramesBesideTheTarget)
{
    Folders f;
    const std::string description = f.makeSet({"seq001_c1.tif", "seq002_c1.tif"});
    const Zov::IoFile& file = ops();
    EXPECT_TRUE(file.copyFile(f.a("set.json"), f.b("set.json"), false));
    EXPECT_EQ(readText(f.b("seq001_c1.tif")), "frame seq001_c1.tif");
    EXPECT_EQ(readText(f.b("seq002_c1.tif")), "frame seq002_c1.tif");
    EXPECT_EQ(readText(f.b("set.json")), description);
    EXPECT_TRUE(fs::exists(f.a("seq001_c1.tif")));
    // Again without overwrite: the first frame exists already.
    EXPECT_FALSE(ops().copyFile(f.a("set.json"), f.b("set.json"), false));
    EXPECT_TRUE(ops().copyFile(f.a("set.json"), f.b("set.json"), true));
}

TEST(JsonFileOps, CopyStopsAtAnExistingFrame)
{
    Folders f;
    f.makeSet({"one.tif", "two.tif", "three.tif"});
    writeText(f.b("two.tif"), "already here");
    EXPECT_FALSE(ops().copyFile(f.a("set.json"), f.b("copy.json"), false));
    EXPECT_TRUE(fs::exists(f.b("one.tif")));
    EXPECT_EQ(readText(f.b("two.tif")), "already here");
    EXPECT_FALSE(fs::exists(f.b("three.tif")));
    EXPECT_FALSE(fs::exists(f.b("copy.json")));
}

TEST(JsonFileOps, SameFolderUnderAnotherName)
{
    Folders f;
    f.makeSet({"seq001_c1.tif"});
    // Each frame would be its own target.
    EXPECT_FALSE(ops().copyFile(f.a("set.json"), f.a("other.json"), true));
    EXPECT_FALSE(fs::exists(f.a("other.json")));
    EXPECT_TRUE(ops().moveFile(f.a("set.json"), f.a("other.json")));
    EXPECT_FALSE(fs::exists(f.a("set.json")));
    EXPECT_TRUE(fs::exists(f.a("other.json")));
    EXPECT_TRUE(fs::exists(f.a("seq001_c1.tif")));
}

TEST(JsonFileOps, MoveRenamesFramesThenTheDescription)
{
    Folders f;
    const std::string description = f.makeSet({"x.tif", "y.tif"});
    EXPECT_TRUE(ops().moveFile(f.a("set.json"), f.b("moved.json")));
    EXPECT_EQ(readText(f.b("x.tif")), "frame x.tif");
    EXPECT_EQ(readText(f.b("y.tif")), "frame y.tif");
    EXPECT_EQ(readText(f.b("moved.json")), description);
    EXPECT_FALSE(fs::exists(f.a("x.tif")));
    EXPECT_FALSE(fs::exists(f.a("set.json")));
}

TEST(JsonFileOps, DeleteRemovesFramesAndDescription)
{
    Folders f;
    f.makeSet({"x.tif", "y.tif"});
    EXPECT_TRUE(ops().deleteFile(f.a("set.json")));
    EXPECT_TRUE(fs::is_empty(f.root.path() / "a"));
    // Nothing left to delete is no failure.
    EXPECT_TRUE(ops().deleteFile(f.a("set.json")));
}

TEST(JsonFileOps, MissingAndRepeatedFrames)
{
    const struct
    {
        std::vector<std::string> names;
        bool copied, moved, deleted;
    } cases[] = {
        {{"x.tif", "gone.tif"}, false, false, true},
        {{"x.tif", "x.tif"}, false, false, true},
        {{}, true, true, true},
    };
    for (const auto& c : cases) {
        const std::string label = testing::PrintToString(c.names);
        {
            Folders f;
            f.makeSet(c.names);
            fs::remove(f.a("gone.tif"));
            EXPECT_EQ(ops().copyFile(f.a("set.json"), f.b("set.json"), false), c.copied) << label;
            EXPECT_EQ(fs::exists(f.b("set.json")), c.copied) << label;
        }
        {
            Folders f;
            f.makeSet(c.names);
            fs::remove(f.a("gone.tif"));
            EXPECT_EQ(ops().moveFile(f.a("set.json"), f.b("set.json")), c.moved) << label;
            EXPECT_EQ(fs::exists(f.a("set.json")), !c.moved) << label;
        }
        {
            Folders f;
            f.makeSet(c.names);
            fs::remove(f.a("gone.tif"));
            EXPECT_EQ(ops().deleteFile(f.a("set.json")), c.deleted) << label;
            EXPECT_TRUE(fs::is_empty(f.root.path() / "a")) << label;
        }
    }
}

TEST(JsonFileOps, AFailedCopyOrMoveLeavesBothSetsAsTheyWere)
{
    // a/ holds a set whose second frame is missing; b/ a set of its own
    // under the same names. Failing at the missing frame must cost neither
    // set a file: not b/'s first frame overwritten by a/'s, not a/'s first
    // frame moved away from its description.
    const auto prepare = [](Folders& f) {
        f.makeSet({"seq001_c1.tif", "seq002_c1.tif"});
        fs::remove(f.a("seq002_c1.tif"));
        writeText(f.b("seq001_c1.tif"), "b's own frame");
        writeText(f.b("set.json"), "b's own description");
    };
    const auto expectUntouched = [](const Folders& f, const char* what) {
        EXPECT_EQ(readText(f.a("seq001_c1.tif")), "frame seq001_c1.tif") << what;
        EXPECT_TRUE(fs::exists(f.a("set.json"))) << what;
        EXPECT_EQ(readText(f.b("seq001_c1.tif")), "b's own frame") << what;
        EXPECT_EQ(readText(f.b("set.json")), "b's own description") << what;
    };
    {
        Folders f;
        prepare(f);
        EXPECT_FALSE(ops().copyFile(f.a("set.json"), f.b("set.json"), true));
        expectUntouched(f, "copy");
    }
    {
        Folders f;
        prepare(f);
        EXPECT_FALSE(ops().moveFile(f.a("set.json"), f.b("set.json")));
        expectUntouched(f, "move");
    }
    {
        // A move that fails on a frame that is there (its target folder is
        // missing) puts back the frames it had already moved.
        Folders f;
        f.makeSet({"seq001_c1.tif", "tif/seq002_c1.tif"}, false);
        writeText(f.a("seq001_c1.tif"), "frame seq001_c1.tif");
        fs::create_directory(f.root.path() / "a" / "tif");
        writeText(f.a("tif/seq002_c1.tif"), "frame 2");
        EXPECT_FALSE(ops().moveFile(f.a("set.json"), f.b("set.json")));
        EXPECT_EQ(readText(f.a("seq001_c1.tif")), "frame seq001_c1.tif");
        EXPECT_EQ(readText(f.a("tif/seq002_c1.tif")), "frame 2");
        EXPECT_FALSE(fs::exists(f.b("seq001_c1.tif")));
    }
}

TEST(JsonFileOps, SubFoldersMustExistAtTheTarget)
{
    Folders f;
    fs::create_directory(f.root.path() / "a" / "tif");
    writeText(f.a("tif/seq001_c1.tif"), "frame");
    f.makeSet({"tif/seq001_c1.tif"}, false);
    EXPECT_FALSE(ops().copyFile(f.a("set.json"), f.b("set.json"), false));
    fs::create_directory(f.root.path() / "b" / "tif");
    EXPECT_TRUE(ops().copyFile(f.a("set.json"), f.b("set.json"), false));
    EXPECT_EQ(readText(f.b("tif/seq001_c1.tif")), "frame");
    EXPECT_TRUE(ops().deleteFile(f.b("set.json")));
    EXPECT_FALSE(fs::exists(f.b("tif/seq001_c1.tif")));
    EXPECT_TRUE(fs::exists(f.root.path() / "b" / "tif"));
}

TEST(JsonFileOps, DescriptionErrorsTouchNothing)
{
    Folders f;
    writeText(f.a("x.tif"), "frame");
    for (const char* text : {"", "{\"frames\": [{\"files\": [\"x.tif\"]}", "{\"frames\": [{\"files\": [1]}]}"}) {
        writeText(f.a("set.json"), text);
        EXPECT_ANY_THROW(ops().deleteFile(f.a("set.json"))) << text;
        EXPECT_ANY_THROW(ops().moveFile(f.a("set.json"), f.b("set.json"))) << text;
        EXPECT_ANY_THROW(ops().copyFile(f.a("set.json"), f.b("set.json"), true)) << text;
        EXPECT_TRUE(fs::exists(f.a("x.tif"))) << text;
        EXPECT_TRUE(fs::exists(f.a("set.json"))) << text;
        EXPECT_FALSE(fs::exists(f.b("set.json"))) << text;
    }
    EXPECT_THROW(ops().deleteFile("bad\xff.json"), std::range_error);
    // A description that does not exist: copy and move fail, delete succeeds.
    EXPECT_FALSE(ops().copyFile(f.a("none.json"), f.b("none.json"), true));
    EXPECT_FALSE(ops().moveFile(f.a("none.json"), f.b("none.json")));
    EXPECT_TRUE(ops().deleteFile(f.a("none.json")));
}

// Names from a hostile document: the set is refused whole, before any file
// is touched, and nothing outside its folder is reached.
TEST(JsonFileOps, NamesReachingOutsideTheFolderAreRefused)
{
    const std::vector<std::string> hostile = {
        "../outside/victim.tif",
        "sub/../../outside/victim.tif",
        "VICTIM", // replaced by the absolute path of the victim
        "..",
        ".",
        "",
        "tif/",
        std::string("..\0/x.tif", 9),
        "link/victim.tif", // through a link to the outside folder
    };
    for (const std::string& bad : hostile) {
        const std::string label = testing::PrintToString(bad);
        auto setUp = [&](const Folders& f) {
            fs::create_directory_symlink(f.root.path() / "outside", f.root.path() / "a" / "link");
            f.makeSet({"first.tif", bad == "VICTIM" ? f.victim() : bad});
        };
        {
            Folders f;
            setUp(f);
            EXPECT_FALSE(ops().deleteFile(f.a("set.json"))) << label;
            EXPECT_TRUE(fs::exists(f.a("first.tif"))) << label;
            EXPECT_TRUE(fs::exists(f.a("set.json"))) << label;
            EXPECT_EQ(readText(f.victim()), "victim") << label;
        }
        {
            Folders f;
            setUp(f);
            EXPECT_FALSE(ops().moveFile(f.a("set.json"), f.b("set.json"))) << label;
            EXPECT_TRUE(fs::exists(f.a("first.tif"))) << label;
            EXPECT_EQ(readText(f.victim()), "victim") << label;
        }
        {
            Folders f;
            setUp(f);
            EXPECT_FALSE(ops().copyFile(f.a("set.json"), f.b("set.json"), true)) << label;
            EXPECT_FALSE(fs::exists(f.b("first.tif"))) << label;
            EXPECT_TRUE(fs::is_empty(f.root.path() / "b")) << label;
        }
    }
}

TEST(JsonFileOps, TargetsReachingOutsideTheTargetFolderAreRefused)
{
    Folders f;
    f.makeSet({"x.tif"});
    // A link planted at the target would make the copy write the outside file.
    fs::create_symlink(f.victim(), f.b("x.tif"));
    EXPECT_FALSE(ops().copyFile(f.a("set.json"), f.b("set.json"), true));
    EXPECT_EQ(readText(f.victim()), "victim");
}

TEST(JsonFileOps, LinkedFramesAreHandledAsLinks)
{
    Folders f;
    f.makeSet({"x.tif"}, false);
    fs::create_symlink(f.victim(), f.a("x.tif"));
    // A copy would read the outside file through the link.
    EXPECT_FALSE(ops().copyFile(f.a("set.json"), f.b("set.json"), true));
    // Delete removes the link, never what it points to.
    EXPECT_TRUE(ops().deleteFile(f.a("set.json")));
    EXPECT_FALSE(fs::is_symlink(f.a("x.tif")));
    EXPECT_EQ(readText(f.victim()), "victim");
}

TEST(JsonFileOps, NamesThatStayInsideAreAccepted)
{
    Folders f;
    fs::create_directory(f.root.path() / "a" / "sub");
    fs::create_directory(f.root.path() / "b" / "sub");
    writeText(f.a("x.tif"), "frame");
    f.makeSet({"sub/../x.tif", "./x.tif"}, false);
    EXPECT_TRUE(ops().copyFile(f.a("set.json"), f.b("set.json"), true));
    EXPECT_EQ(readText(f.b("x.tif")), "frame");
}

// A frame name that denotes a folder is no frame file: deleting the set is
// refused before anything is removed (it used to remove the frames before
// the folder and then fail on a folder with content, leaving the set
// without them, or to remove an empty folder as if it were a frame).
TEST(JsonFileOps, AFrameThatIsAFolderRefusesTheDeleteWhole)
{
    const struct
    {
        const char* what;
        bool withContent;
    } rows[] = {{"an empty folder", false}, {"a folder with a file", true}};
    for (const auto& row : rows) {
        Folders f;
        f.makeSet({"x.tif", "d.tif"}, false);
        writeText(f.a("x.tif"), "frame x.tif");
        fs::create_directory(f.a("d.tif"));
        if (row.withContent)
            writeText(f.a("d.tif/inner"), "inner");
        EXPECT_FALSE(ops().deleteFile(f.a("set.json"))) << row.what;
        EXPECT_FALSE(ops().copyFile(f.a("set.json"), f.b("set.json"), true)) << row.what;
        EXPECT_EQ(readText(f.a("x.tif")), "frame x.tif") << row.what;
        EXPECT_TRUE(fs::is_directory(f.a("d.tif"))) << row.what;
        EXPECT_TRUE(fs::exists(f.a("set.json"))) << row.what;
        EXPECT_FALSE(fs::exists(f.b("set.json"))) << row.what;
    }
}
