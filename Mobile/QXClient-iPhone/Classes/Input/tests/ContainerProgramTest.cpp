// The container field's actions in the real program: the panel of buttons takes the
// keyboard's place, its buttons placed by what the window allows; a photo chosen in the
// file chooser (xdotool: the button, the path typed into the location entry, Enter) is
// stored as its name, size and JPEG, read back from the file afterwards by a session of
// the test's own and decoded by PIL; a cancelled chooser and a hostile file store nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ProgramFiles.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Platform/Settings/UserDefaults.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/ByteBuffer.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn::ClientTest {
namespace {

using UserModelTest::kPictureField;
using UserModelTest::kTable;

using Streams = std::map<std::string, std::string>;

struct ContainerFiles : ProgramFiles {
    // One record; the layout shows the container field as its only object. With readOnly
    // the file logs in with an account of the read-only set.
    void Prepare(const std::string& name, bool readOnly = false) {
        using namespace UserModelTest;
        FileSpec spec;
        spec.autoLogin = true;
        spec.readOnlyLogin = readOnly;
        spec.records = {1};
        spec.containerField = true;
        const MadeFile made = Make(name, spec);
        TestSession writer(Login());
        RefCountedObjPtr<DBFileUser> out;
        ASSERT_EQ(int(writer.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0)), 0);
        auto* file = dynamic_cast<QXFileUser*>(out.Get());
        ASSERT_NE(file, nullptr);
        QXLayout layout(file->GetLayoutCatalog(), made.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(400))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        LayoutObject object(LayoutObject::kField);
        object.mBoundsRect = CoordRect(Coord(10), Coord(20), Coord(210), Coord(180));
        object.SetFieldSpec(DBFieldSpec(made.occurrences[0], kPictureField, 1));
        object.SetNumOfReps(1);
        ASSERT_EQ(list.GetList()->Add(object, nullptr), 0);
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
    }

    // What record 1's container value is, for a failure's message.
    std::string Describe(const std::string& name) {
        using namespace UserModelTest;
        TestSession reader(Login());
        RefCountedObjPtr<DBFileUser> out;
        if (reader.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0) != 0 || !out) return "not opened";
        DBTableProxy* proxy = out->GetTableProxy(kTable);
        RefCountedObjPtr<DBRowSet> all;
        if (!proxy || proxy->GetMasterRecordSet(all) != 0 || !all) return "no records";
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(all.Get()));
        cursor.Set(HBSerialKey<9>(1));
        RefCountedObjPtr<DBFieldCatalog> fields = out->GetFieldCatalog(kTable);
        DBField field(*fields, kPictureField);
        DBData value;
        const int error = int(cursor.GetData(value, DBFieldSpec(kTable, kPictureField, 1), field, 0xffff, 0xffff));
        return "error=" + std::to_string(error) + " type=" + std::to_string(int(value.GetDataType())) +
               " empty=" + std::to_string(value.IsEmpty()) + " rows=" + std::to_string(all->GetRowCount()) +
               " bound=" + std::to_string(value.GetBinaryData(false)->IsBound());
    }
    // Record 1's container as its streams, read by a session of the test's own. The record
    // holds only the key of a member of the table's container library, which this process
    // reaches once the library is installed, as the program installs it at start.
    Streams Read(const std::string& name) {
        using namespace UserModelTest;
        DBLibrary::InstallContainerLibrary();
        TestSession reader(Login());
        RefCountedObjPtr<DBFileUser> out;
        if (reader.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0) != 0 || !out)
            return {{"<error>", "not opened"}};
        DBTableProxy* proxy = out->GetTableProxy(kTable);
        RefCountedObjPtr<DBRowSet> all;
        if (!proxy || proxy->GetMasterRecordSet(all) != 0 || !all) return {{"<error>", "no records"}};
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(all.Get()));
        cursor.Set(HBSerialKey<9>(1));
        RefCountedObjPtr<DBFieldCatalog> fields = out->GetFieldCatalog(kTable);
        DBField field(*fields, kPictureField);
        DBData value;
        if (cursor.GetData(value, DBFieldSpec(kTable, kPictureField, 1), field, 0xffff, 0xffff) != 0)
            return {{"<error>", "read"}};
        Streams streams;
        DBBinaryData* container = value.GetBinaryData(false);
        if (!container) return streams;
        for (unsigned long i = 0; i < container->CountStreams(); ++i) {
            const QuadChar type = container->GetType(int(i));
            std::string bytes(container->GetSize(int(i)), '\0');
            if (!bytes.empty() && container->GetData(int(i), 0, bytes.size(), bytes.data()) != 0) bytes = "<unread>";
            streams[type.AsString()] = bytes;
        }
        return streams;
    }
};

// A picture file written by PIL: w × h, white with a red block at the top left, in the
// format. (The commands run through a shell in single quotes: the scripts use none.)
void WritePicture(const std::string& path, int w, int h, const std::string& format) {
    const std::string script =
        "import sys\nfrom PIL import Image\nw, h = int(sys.argv[2]), int(sys.argv[3])\n"
        "im = Image.new(\"RGB\", (w, h), (255, 255, 255))\n"
        "for x in range(w // 2):\n    for y in range(h // 3):\n        im.putpixel((x, y), (200, 0, 0))\n"
        "im.save(sys.argv[1], sys.argv[4])\n";
    RunCommand({"/usr/bin/python3", "-c", script, path, std::to_string(w), std::to_string(h), format});
}

// The width and height PIL reads from the bytes (as a JPEG), or "error".
std::string PilSize(const std::string& folder, const std::string& bytes) {
    const std::string path = folder + "/pil-check.bin";
    std::ofstream(path, std::ios::binary) << bytes;
    return RunCommand({"/usr/bin/python3", "-c",
                       "import sys\nfrom PIL import Image\ntry:\n    im = Image.open(sys.argv[1]); im.load()\n"
                       "    print(im.format, im.size[0], im.size[1], end=\"\")\nexcept Exception:\n    print(\"error\", end=\"\")\n",
                       path});
}

std::string BigEndianSize(int w, int h) { return {char(w >> 8), char(w & 0xFF), char(h >> 8), char(h & 0xFF)}; }

class ContainerProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        // GTK's own chooser, which xdotool can drive.
        setenv("GTK_USE_PORTAL", "0", 1);
        mFiles.Start();
        mRoot = mFiles.mFolder + "/program";
    }
    void TearDown() override {
        if (!mRoot.empty()) mFiles.Stop();
    }
    // The n words after the key ("frame=1 2 3 4").
    static std::string Spaced(const std::string& answer, const std::string& key, int n) {
        const size_t at = answer.find(" " + key);
        if (at == std::string::npos) return "";
        std::istringstream in(answer.substr(at + key.size() + 1));
        std::string out, word;
        for (int i = 0; i < n && in >> word; ++i) out += word + " ";
        return out;
    }
    void Open(ClientProgram& program, const std::string& name) {
        StartOnFile(program, mFiles.FullName(name));
        Settle(program);
    }
    void EnterContainer(ClientProgram& program) {
        ASSERT_EQ(program.Ask("enter-object 0"), "ok");
        ASSERT_TRUE(program.WaitForLog("entered 0")) << program.Ask("log");
        Settle(program);
        ASSERT_EQ(WaitFor(program, "panel", "view", "ContainerActions"), "ContainerActions") << program.Ask("panel");
        ASSERT_EQ(WaitFor(program, "panel", "panel", "up"), "up") << program.Ask("panel");
    }
    static void ClickAt(const ClientProgram& program, const std::string& frame) {
        std::istringstream in(frame);
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE(bool(in >> x >> y >> w >> h)) << frame;
        RunCommand({"xdotool", "mousemove", "--window", program.Window(), std::to_string(x + w / 2),
                    std::to_string(y + h / 2), "click", "1"});
        RunCommand({"xdotool", "mousemove", "1010", "760"});
    }
    // The chooser's window, once it shows.
    static std::string Chooser(const ClientProgram& program, int tries = 100) {
        for (int i = 0; i < tries; ++i) {
            std::istringstream in(RunCommand(
                {"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(program.Pid()), "--name", "^Photo$"}));
            std::string id;
            if (in >> id) return id;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "";
    }
    // The chooser opened by the choose button, the path typed into its location entry.
    static void ChooseFile(const ClientProgram& program, const std::string& path) {
        // A click that comes while the window manager still hands the focus back from a
        // closed chooser can be lost: pressed again, but only when the program did not take
        // it (a second press once the chooser is up would land in the chooser).
        const auto shown = [&program] {
            const std::string log = "\n" + program.Ask("log");
            size_t n = 0;
            for (size_t at = log.find("\nphoto chooser shown\n"); at != std::string::npos;
                 at = log.find("\nphoto chooser shown\n", at + 1))
                ++n;
            return n;
        };
        std::string chooser;
        for (int attempt = 0; attempt < 3 && chooser.empty(); ++attempt) {
            const size_t before = shown();
            ClickAt(program, program.Ask("container-button 0"));
            bool taken = false;
            for (int i = 0; i < 30 && !(taken = shown() > before); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (taken) {
                chooser = Chooser(program, 150);
                break;
            }
        }
        ASSERT_FALSE(chooser.empty()) << "no file chooser\n" << program.Ask("panel") << "\n" << program.Ask("log");
        // Keys that come before a busy program has laid the chooser out can be lost: the
        // path is typed again (over what the entry holds) while the chooser stays open.
        for (int attempt = 1; attempt <= 3 && !Chooser(program, 1).empty(); ++attempt) {
            Settle(program);
            RunCommand({"xdotool", "windowfocus", "--sync", chooser});
            std::this_thread::sleep_for(std::chrono::milliseconds(300 * attempt));
            ClientProgram::KeysOn(chooser, "ctrl+l");
            std::this_thread::sleep_for(std::chrono::milliseconds(300 * attempt));
            ClientProgram::KeysOn(chooser, "ctrl+a");
            RunCommand({"xdotool", "type", "--delay", "5", path});
            std::this_thread::sleep_for(std::chrono::milliseconds(300 * attempt));
            RunCommand({"xdotool", "key", "Return"});
            for (int i = 0; i < 50 && !Chooser(program, 1).empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    void Leave(ClientProgram& program) {
        ASSERT_EQ(program.Ask("exit-field"), "ok");
        ASSERT_TRUE(program.WaitForLog("exited 0")) << program.Ask("log");
    }
    ContainerFiles mFiles;
    std::string mRoot;
};

// Buttons by the window's commands and the camera: one centred column from y 6 in the
// order choose, signature, camera, open, e-mail, the camera only when one is there.
TEST_F(ContainerProgramTest, TheActionsPanelOffersWhatTheWindowAllows) {
    mFiles.Prepare("Offer.qx7");
    ClientProgram program(mRoot);
    Open(program, "Offer.qx7");
    EnterContainer(program);
    std::vector<std::string> buttons;
    for (int i = 0; i < 5; ++i) buttons.push_back(program.Ask("container-button " + std::to_string(i)));
    EXPECT_EQ(Field(buttons[0], "shown"), "1") << buttons[0];
    EXPECT_EQ(Field(buttons[1], "shown"), "1") << buttons[1];
    EXPECT_EQ(Field(buttons[2], "shown"), "0") << buttons[2];  // no camera
    EXPECT_EQ(Field(buttons[0], "enabled"), "1");
    // Stacked: each shown button 46 points below the one before.
    int y0 = 0, y1 = 0, x0 = 0, x1 = 0, dummy = 0;
    std::istringstream(buttons[0]) >> x0 >> y0 >> dummy;
    std::istringstream(buttons[1]) >> x1 >> y1 >> dummy;
    EXPECT_EQ(x0, x1);
    EXPECT_EQ(y1 - y0, 46);
    // A camera appears in its place between signature and open at the next layout.
    ASSERT_EQ(program.Ask("fake-camera 1"), "ok");
    Leave(program);
    EnterContainer(program);
    const std::string camera = program.Ask("container-button 2");
    EXPECT_EQ(Field(camera, "shown"), "1") << camera;
    int yc = 0;
    std::istringstream(camera) >> dummy >> yc;
    std::istringstream(program.Ask("container-button 1")) >> dummy >> y1;
    EXPECT_EQ(yc - y1, 46);
    ASSERT_EQ(program.Ask("snapshot " + mFiles.mFolder + "/actions.png"), "ok");
    if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
        std::filesystem::copy_file(mFiles.mFolder + "/actions.png", std::string(keep) + "/container-actions.png",
                                   std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(program.Stop(), 0);
}

// A photo from a file: stored as the photo's name, its size and a JPEG of that size, no PNG;
// the record is in the file after the program quits.
TEST_F(ContainerProgramTest, APhotoChosenFromAFileIsStoredAsNameSizeAndJpeg) {
    mFiles.Prepare("Photo.qx7");
    const std::string photo = mFiles.mFolder + "/holiday.png";
    WritePicture(photo, 300, 200, "PNG");
    ClientProgram program(mRoot);
    Open(program, "Photo.qx7");
    EnterContainer(program);
    ChooseFile(program, photo);
    ASSERT_TRUE(program.WaitForLog("container stored 0")) << program.Ask("log");
    Settle(program);
    // In the field: the name, the size (four bytes) and the JPEG, in the container's own
    // order, and nothing else.
    const std::string held = program.Ask("records container");
    EXPECT_EQ(held.rfind("streams=", 0), 0u) << held;
    EXPECT_NE(held.find("FNAM:"), std::string::npos) << held;
    EXPECT_NE(held.find("SIZE:4"), std::string::npos) << held;
    EXPECT_NE(held.find("JPEG:"), std::string::npos) << held;
    EXPECT_EQ(std::count(held.begin(), held.end(), ','), 2) << held;
    ASSERT_EQ(program.Ask("snapshot " + mFiles.mFolder + "/photo.png"), "ok");
    if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
        std::filesystem::copy_file(mFiles.mFolder + "/photo.png", std::string(keep) + "/container-photo.png",
                                   std::filesystem::copy_options::overwrite_existing);
    Leave(program);
    EXPECT_EQ(program.Stop(), 0);
    // The photo library is not the camera: none of the camera's settings is written.
    {
        Platform::Settings::UserDefaults stored(program.DataRoot() + "/Support/Preferences");
        for (const char* key : {"CameraImageQuality", "CameraQualityButtonOriginX", "CameraQualityButtonOriginY",
                                "CameraQualityButtonWidth", "CameraQualityButtonHeight", "CameraQualityButtonPortrait"})
            EXPECT_FALSE(stored.ObjectForKey(key).has_value()) << key;
    }
    // The file afterwards, read by a session of the test's own: sound, and record 1 holds
    // the same three streams, the size that of the JPEG PIL decodes.
    const std::string file = mFiles.FullName("Photo.qx7");
    EXPECT_EQ(std::system(("'" QX_CHECK_PROGRAM "' '" + file + "' > /dev/null").c_str()), 0);
    const Streams streams = mFiles.Read("Photo.qx7");
    ASSERT_EQ(streams.size(), 3u) << mFiles.Describe("Photo.qx7");
    ASSERT_TRUE(streams.count("FNAM") && streams.count("SIZE") && streams.count("JPEG"));
    EXPECT_EQ(streams.at("SIZE"), BigEndianSize(300, 200));
    EXPECT_EQ(PilSize(mFiles.mFolder, streams.at("JPEG")), "JPEG 300 200");
    ByteBuffer buffer;
    UniversalPathList names;
    {
        const std::string& bytes = streams.at("FNAM");
        buffer.Set(bytes.data(), uint32_t(bytes.size()));
        ByteBufferToUniversalPathList(buffer, names);
    }
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(StringWithUnistring(names.front().GetBasename() + names.front().GetExtension()), "Photo");
}


// A cancelled chooser, a file that is no picture and one whose header claims a picture too
// large to decode: nothing stored, the program still answers.
TEST_F(ContainerProgramTest, ACancelledChooserOrAHostileFileStoresNothing) {
    mFiles.Prepare("Hostile.qx7");
    const std::string text = mFiles.mFolder + "/notes.png";
    std::ofstream(text) << "not a picture at all";
    // A PNG header of 100000 x 100000 pixels followed by nothing.
    const std::string huge = mFiles.mFolder + "/huge.png";
    {
        const unsigned char header[] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                        0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 6, 0, 0, 0, 0, 0, 0, 0};
        std::ofstream(huge, std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header);
    }
    ClientProgram program(mRoot);
    Open(program, "Hostile.qx7");
    EnterContainer(program);
    // Cancelled with Escape.
    ClickAt(program, program.Ask("container-button 0"));
    const std::string chooser = Chooser(program);
    ASSERT_FALSE(chooser.empty());
    ClientProgram::KeysOn(chooser, "Escape");
    for (int i = 0; i < 100 && !Chooser(program).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(Chooser(program).empty());
    Settle(program);
    for (const std::string& file : {text, huge}) {
        ChooseFile(program, file);
        // The alert says the file is no picture; its button dismisses it.
        double frame[4] = {};
        bool shown = false;
        for (int i = 0; i < 100 && !shown; ++i) {
            shown = program.FrameOf("Label \"The file is not a picture that can be inserted.\"", frame);
            if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(shown) << file << "\n" << program.Ask("dump-tree");
        ASSERT_TRUE(program.ClickOn("Button \"OK\""));
        Settle(program);
        EXPECT_EQ(program.Value("alerts"), "0");
    }
    EXPECT_EQ(program.Ask("ping"), "ok");
    EXPECT_FALSE(program.HasLog("container stored 0"));
    EXPECT_EQ(program.Ask("records container"), "streams=");
    Leave(program);
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_TRUE(mFiles.Read("Hostile.qx7").empty());
}

// A file past 256 MiB is refused as too large before it is read; one of exactly 256 MiB is
// read and, being no picture, refused as that. (Sparse files: they take no disk.)
TEST_F(ContainerProgramTest, APhotoFileOverTheLimitIsRefusedAsTooLarge) {
    mFiles.Prepare("Large.qx7");
    constexpr uintmax_t kLimit = uintmax_t(256) << 20;
    const struct {
        uintmax_t size;
        const char* alert;
    } cases[] = {{kLimit + 1, "The file is too large to be inserted as a photo."},
                 {kLimit, "The file is not a picture that can be inserted."}};
    ClientProgram program(mRoot);
    Open(program, "Large.qx7");
    EnterContainer(program);
    for (const auto& c : cases) {
        const std::string path = mFiles.mFolder + "/large-" + std::to_string(c.size) + ".png";
        std::ofstream(path, std::ios::binary) << "\x89PNG";
        std::filesystem::resize_file(path, c.size);
        ASSERT_EQ(program.Ask("container-insert " + path), "ok");
        double frame[4] = {};
        bool shown = false;
        for (int i = 0; i < 150 && !shown; ++i) {
            shown = program.FrameOf("Label \"" + std::string(c.alert) + "\"", frame);
            if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(shown) << c.size << "\n" << program.Ask("dump-tree");
        ASSERT_TRUE(program.ClickOn("Button \"OK\""));
        Settle(program);
        EXPECT_EQ(program.Value("alerts"), "0");
        std::filesystem::remove(path);
    }
    EXPECT_FALSE(program.HasLog("container stored 0"));
    EXPECT_EQ(program.Ask("records container"), "streams=");
    Leave(program);
    EXPECT_EQ(program.Stop(), 0);
}

// A field the account may not change: the actions offer nothing to put into it, and a
// picture that reaches it anyway (the chooser's answer) is refused with the error shown;
// the field keeps what it held and the file stays as it was.
TEST_F(ContainerProgramTest, AFieldWithoutWriteAccessShowsTheErrorAndStays) {
    mFiles.Prepare("Locked.qx7", true);
    const std::string photo = mFiles.mFolder + "/holiday.png";
    WritePicture(photo, 300, 200, "PNG");
    ClientProgram program(mRoot);
    Open(program, "Locked.qx7");
    ASSERT_EQ(program.Ask("enter-object 0"), "ok");
    ASSERT_TRUE(program.WaitForLog("entered 0")) << program.Ask("log");
    Settle(program);
    const std::string panel = program.Ask("panel");
    EXPECT_EQ(Field(panel, "panel"), "down") << "nothing to offer: " << panel;
    ASSERT_EQ(program.Ask("container-insert " + photo), "ok");
    ASSERT_TRUE(program.WaitForLog("photo chosen")) << program.Ask("log");
    std::string refused;
    for (int i = 0; i < 100 && refused.empty(); ++i) {
        const std::string log = program.Ask("log");
        const size_t at = log.find("container stored ");
        if (at != std::string::npos) refused = log.substr(at + 17, log.find('\n', at) - at - 17);
        else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(refused.empty()) << program.Ask("log");
    EXPECT_NE(refused, "0") << "the change is refused";
    // The session's error handler shows the error; its button dismisses it.
    bool shown = false;
    for (int i = 0; i < 100 && !shown; ++i) {
        shown = program.Value("alerts") == "1";
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(shown) << program.Ask("dump-tree");
    EXPECT_TRUE(program.ClickOn("Button \"OK\"")) << program.Ask("dump-tree");
    Settle(program);
    EXPECT_EQ(program.Value("alerts"), "0");
    EXPECT_EQ(program.Ask("records container"), "streams=");
    Leave(program);
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_TRUE(mFiles.Read("Locked.qx7").empty());
}

// Open and e-mail, offered once the field holds something, perform the export step of the
// field's contents without its dialog, to open the file or to attach it to a new message.
// With the camera too, five buttons: in landscape they stand in two columns from y 20.
TEST_F(ContainerProgramTest, OpenAndEmailPerformTheExportStep) {
    mFiles.Prepare("Export.qx7");
    const std::string photo = mFiles.mFolder + "/holiday.png";
    WritePicture(photo, 300, 200, "PNG");
    ClientProgram program(mRoot);
    Open(program, "Export.qx7");
    EnterContainer(program);
    EXPECT_EQ(Field(program.Ask("container-button 3"), "shown"), "0") << "nothing to export yet";
    EXPECT_EQ(Field(program.Ask("container-button 4"), "shown"), "0");
    ASSERT_EQ(program.Ask("container-insert " + photo), "ok");
    ASSERT_TRUE(program.WaitForLog("container stored 0")) << program.Ask("log");
    Settle(program);
    ASSERT_EQ(program.Ask("fake-camera 1"), "ok");
    Leave(program);
    EnterContainer(program);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Field(program.Ask("container-button " + std::to_string(i)), "shown"), "1") << i;

    // Open shows the exported photo in the document viewer until Done; e-mail attaches it
    // to a new message in the composer, here cancelled.
    ClickAt(program, program.Ask("container-button 3"));
    ASSERT_TRUE(program.WaitForLog("step 132 flags 0x20000020")) << program.Ask("log");
    ASSERT_TRUE(program.PressButton("Done"));
    Settle(program);
    ClickAt(program, program.Ask("container-button 4"));
    ASSERT_TRUE(program.WaitForLog("step 132 flags 0x40000020")) << program.Ask("log");
    ASSERT_TRUE(program.PressButton("Cancel"));
    Settle(program);
    EXPECT_EQ(program.Value("alerts"), "0");

    // Landscape: choose, signature and camera down the left column from y 20, open and
    // e-mail down the right one, each 46 below the one above.
    ASSERT_EQ(program.Ask("orientation 3"), "ok");
    Settle(program);
    Leave(program);
    EnterContainer(program);
    int x[5] = {}, y[5] = {}, w = 0, h = 0;
    for (int i = 0; i < 5; ++i) {
        const std::string frame = program.Ask("container-button " + std::to_string(i));
        std::istringstream(frame) >> x[i] >> y[i] >> w >> h;
        EXPECT_EQ(Field(frame, "shown"), "1") << frame;
    }
    const std::string panel = program.Ask("panel");
    int px = 0, py = 0;
    std::istringstream(Spaced(panel, "frame=", 2)) >> px >> py;
    EXPECT_EQ(y[0] - py, 20) << panel;
    EXPECT_EQ(x[1], x[0]);
    EXPECT_EQ(x[2], x[0]);
    EXPECT_EQ(x[4], x[3]);
    EXPECT_EQ(x[3] - x[0], w + 6);
    EXPECT_EQ(y[1] - y[0], 46);
    EXPECT_EQ(y[2] - y[1], 46);
    EXPECT_EQ(y[3], y[0]);
    EXPECT_EQ(y[4], y[1]);
    ASSERT_EQ(program.Ask("snapshot " + mFiles.mFolder + "/landscape.png"), "ok");
    if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
        std::filesystem::copy_file(mFiles.mFolder + "/landscape.png", std::string(keep) + "/container-landscape.png",
                                   std::filesystem::copy_options::overwrite_existing);
    Leave(program);
    EXPECT_EQ(program.Stop(), 0);
}

// ---- the signature pad ----

// Ink measures by PIL from the pad's ink written as a PNG (the script goes through a shell
// in single quotes: it uses none): "count minx miny maxx maxy" of
// the pixels with any ink, then the largest distance of an inked pixel's centre from the
// shape: "seg X0 Y0 X1 Y1" (a segment) or "circle CX CY R".
std::string InkMeasure(const std::string& png, const std::string& shape) {
    const std::string script =
        "import sys, math\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert(\"RGBA\")\n"
        "w, h = im.size\npx = im.load()\nshape = sys.argv[2].split()\nink = []\n"
        "for y in range(h):\n    for x in range(w):\n        if px[x, y][3] > 0: ink.append((x + 0.5, y + 0.5))\n"
        "def far(p):\n"
        "    if shape[0] == \"seg\":\n"
        "        x0, y0, x1, y1 = map(float, shape[1:])\n"
        "        dx, dy = x1 - x0, y1 - y0\n"
        "        t = max(0.0, min(1.0, ((p[0] - x0) * dx + (p[1] - y0) * dy) / (dx * dx + dy * dy)))\n"
        "        return math.hypot(p[0] - x0 - t * dx, p[1] - y0 - t * dy)\n"
        "    if shape[0] == \"circle\":\n"
        "        cx, cy, r = map(float, shape[1:])\n"
        "        return abs(math.hypot(p[0] - cx, p[1] - cy) - r)\n"
        "    return 0.0\n"
        "if not ink:\n    print(\"0 0 0 0 0 0\", end=\"\")\nelse:\n"
        "    xs = [p[0] for p in ink]; ys = [p[1] for p in ink]\n"
        "    print(len(ink), int(min(xs)), int(min(ys)), int(max(xs)), int(max(ys)), \"%.2f\" % max(far(p) for p in ink), end=\"\")\n";
    return RunCommand({"/usr/bin/python3", "-c", script, png, shape});
}

class SignatureProgramTest : public ContainerProgramTest {
protected:
    struct Pad {
        int x = 0, y = 0, w = 0, h = 0;        // the surface in the window
        int padX = 0, padW = 0, padH = 0;      // the whole pad
    };
    // Opens the pad from the container's actions.
    Pad OpenPad(ClientProgram& program, const std::string& shape = "landscape") {
        ClickAt(program, program.Ask("container-button 1"));
        EXPECT_TRUE(program.WaitForLog("signature pad " + shape)) << program.Ask("log");
        Settle(program);
        return Current(program);
    }
    static Pad Current(const ClientProgram& program) {
        Pad pad;
        const std::string answer = program.Ask("signature");
        std::istringstream(Spaced(answer, "frame=", 4)) >> pad.x >> pad.y >> pad.w >> pad.h;
        int padY = 0;
        std::istringstream(Spaced(answer, "pad-frame=", 4)) >> pad.padX >> padY >> pad.padW >> pad.padH;
        return pad;
    }
    // A stroke through the points (in the surface's coordinates): pressed at the first,
    // moved through the rest, released unless held.
    static void Stroke(const ClientProgram& program, const Pad& pad, const std::vector<std::pair<int, int>>& points,
                       bool press = true, bool release = true) {
        std::vector<std::string> args{"xdotool"};
        const std::string window = program.Window();
        for (size_t i = 0; i < points.size(); ++i) {
            args.insert(args.end(), {"mousemove", "--window", window, std::to_string(pad.x + points[i].first),
                                     std::to_string(pad.y + points[i].second)});
            if (i == 0 && press) args.insert(args.end(), {"mousedown", "1"});
            args.insert(args.end(), {"sleep", "0.04"});
        }
        if (release) args.insert(args.end(), {"mouseup", "1"});
        RunCommand(args);
    }
    std::string Ink(const ClientProgram& program, const std::string& shape) {
        const std::string path = mFiles.mFolder + "/ink.png";
        std::filesystem::remove(path);
        EXPECT_EQ(program.Ask("signature " + path), "ok");
        return InkMeasure(path, shape);
    }
    // The strokes' box, to a hundredth of a pixel (pointer positions are single precision).
    static std::vector<int> Box(const ClientProgram& program) {
        std::string text = Field(program.Ask("signature"), "box");
        std::replace(text.begin(), text.end(), ',', ' ');
        std::vector<int> out;
        for (double v : Numbers(text)) out.push_back(int(std::lround(v * 100)) / 100);
        return out;
    }
    static std::vector<double> Numbers(const std::string& text) {
        std::istringstream in(text);
        std::vector<double> out;
        for (double v; in >> v;) out.push_back(v);
        return out;
    }
};

// A tap draws nothing but enables accept; two moves draw one straight segment, which the
// release carries on to the last point; points along a circle stay on it within the pen.
TEST_F(SignatureProgramTest, StrokesDrawWhatThePointsSay) {
    mFiles.Prepare("Strokes.qx7");
    ClientProgram program(mRoot);
    Open(program, "Strokes.qx7");
    EnterContainer(program);
    const Pad pad = OpenPad(program);
    // A landscape pad of the window's shape, 4:3, with its surface below the bar.
    ASSERT_GE(pad.w, 300) << program.Ask("signature");
    ASSERT_GE(pad.h, 150) << program.Ask("signature");
    EXPECT_NEAR(pad.padW * 3, pad.padH * 4, 4) << program.Ask("signature");
    EXPECT_GE(pad.padX, 0) << "the pad fits the window: " << program.Ask("signature");
    EXPECT_EQ(Field(program.Ask("signature"), "accept"), "0");
    ASSERT_EQ(program.Ask("snapshot " + mFiles.mFolder + "/pad.png"), "ok");
    if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
        std::filesystem::copy_file(mFiles.mFolder + "/pad.png", std::string(keep) + "/signature-pad.png",
                                   std::filesystem::copy_options::overwrite_existing);

    // The tap.
    Stroke(program, pad, {{150, 100}});
    Settle(program);
    std::string state = program.Ask("signature");
    EXPECT_EQ(Field(state, "accept"), "1") << state;
    EXPECT_EQ(Box(program), (std::vector<int>{150, 100, 0, 0})) << state;
    EXPECT_EQ(Numbers(Ink(program, "none"))[0], 0) << "a tap leaves no ink";

    // Two moves: while held, one straight segment from the first point to the second.
    ASSERT_TRUE(program.ClickOn("Button \"Clear\""));
    Settle(program);
    EXPECT_EQ(Field(program.Ask("signature"), "accept"), "0");
    Stroke(program, pad, {{40, 60}, {100, 60}, {160, 60}}, true, false);
    Settle(program);
    std::vector<double> held = Numbers(Ink(program, "seg 40 60 100 60"));
    ASSERT_EQ(held.size(), 6u);
    EXPECT_GT(held[0], 0);
    EXPECT_LE(held[5], 1.5 + 1.5) << "ink off the segment";
    EXPECT_GE(held[1], 37);
    EXPECT_LE(held[3], 103) << "the segment goes no further than the second point while held";
    RunCommand({"xdotool", "mouseup", "1"});
    Settle(program);
    std::vector<double> done = Numbers(Ink(program, "seg 40 60 160 60"));
    ASSERT_EQ(done.size(), 6u);
    EXPECT_GE(done[3], 159) << "the stroke ends at the last point";
    EXPECT_LE(done[3], 163);
    EXPECT_LE(done[5], 1.5 + 1.5);

    // A circle of radius 100 in 36 points, the pen 3 wide, on the portrait pad, which has
    // room for it.
    ASSERT_TRUE(program.ClickOn("Button \"Rotate\""));
    ASSERT_TRUE(program.WaitForLog("signature pad portrait")) << program.Ask("log");
    Settle(program);
    const Pad tall = Current(program);
    ASSERT_GE(tall.w, 250) << program.Ask("signature");
    ASSERT_GE(tall.h, 250) << program.Ask("signature");
    std::vector<std::pair<int, int>> circle;
    const int cx = tall.w / 2, cy = tall.h / 2;
    for (int i = 0; i <= 36; ++i)
        circle.emplace_back(int(std::lround(cx + 100 * std::cos(i * M_PI / 18))),
                            int(std::lround(cy + 100 * std::sin(i * M_PI / 18))));
    Stroke(program, tall, circle);
    Settle(program);
    std::vector<double> round =
        Numbers(Ink(program, "circle " + std::to_string(cx) + " " + std::to_string(cy) + " 100"));
    ASSERT_EQ(round.size(), 6u);
    EXPECT_LE(round[5], 1.5 + 1.5) << "ink off the circle";
    EXPECT_LE(round[1], cx - 100 - 1) << "the circle's left";
    EXPECT_GE(round[3], cx + 100) << "the circle's right";
    EXPECT_LE(round[2], cy - 100 - 1);
    EXPECT_GE(round[4], cy + 100);
    ASSERT_EQ(program.Ask("snapshot " + mFiles.mFolder + "/circle.png"), "ok");
    if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
        std::filesystem::copy_file(mFiles.mFolder + "/circle.png", std::string(keep) + "/signature-circle.png",
                                   std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(program.ClickOn("Button \"Cancel\""));
    Settle(program);
    EXPECT_EQ(program.Ask("signature"), "pad=none");
    EXPECT_EQ(program.Ask("records container"), "streams=") << "a cancelled pad stores nothing";
    Leave(program);
    EXPECT_EQ(program.Stop(), 0);
}

// The pen stays within 1 and 20; rotate gives an empty pad of the other shape.
TEST_F(SignatureProgramTest, ThePenAndTheRotatedPad) {
    mFiles.Prepare("Pen.qx7");
    ClientProgram program(mRoot);
    Open(program, "Pen.qx7");
    EnterContainer(program);
    const Pad pad = OpenPad(program);
    EXPECT_EQ(Field(program.Ask("signature"), "line"), "3");
    const auto press = [&](const std::string& name, int times) {
        double f[4];
        ASSERT_TRUE(program.FrameOf("Button \"" + name + "\"", f)) << program.Ask("dump-tree");
        RunCommand({"xdotool", "mousemove", "--window", program.Window(), std::to_string(int(f[0] + f[2] / 2)),
                    std::to_string(int(f[1] + f[3] / 2)), "click", "--repeat", std::to_string(times), "--delay", "60",
                    "1"});
        Settle(program);
    };
    press("−", 5);
    EXPECT_EQ(Field(program.Ask("signature"), "line"), "1");
    press("+", 25);
    EXPECT_EQ(Field(program.Ask("signature"), "line"), "20");
    press("−", 1);
    EXPECT_EQ(Field(program.Ask("signature"), "line"), "19");

    Stroke(program, pad, {{50, 50}, {120, 80}, {200, 60}});
    Settle(program);
    EXPECT_EQ(Field(program.Ask("signature"), "accept"), "1");
    ASSERT_TRUE(program.ClickOn("Button \"Rotate\""));
    ASSERT_TRUE(program.WaitForLog("signature pad portrait")) << program.Ask("log");
    Settle(program);
    const std::string state = program.Ask("signature");
    const Pad turned = Current(program);
    EXPECT_EQ(Field(state, "pad"), "portrait") << state;
    EXPECT_NEAR(turned.padW * 4, turned.padH * 3, 4) << state;
    EXPECT_EQ(Field(state, "accept"), "0") << state;
    EXPECT_EQ(Field(state, "points"), "0") << state;
    EXPECT_EQ(Field(state, "line"), "3") << "a new pad, a new pen";
    EXPECT_EQ(Numbers(Ink(program, "none"))[0], 0) << "the ink is not carried over";
    ASSERT_EQ(program.Ask("snapshot " + mFiles.mFolder + "/portrait.png"), "ok");
    if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
        std::filesystem::copy_file(mFiles.mFolder + "/portrait.png", std::string(keep) + "/signature-portrait.png",
                                   std::filesystem::copy_options::overwrite_existing);
    // Rotated back: landscape again.
    ASSERT_TRUE(program.ClickOn("Button \"Rotate\""));
    ASSERT_TRUE(program.WaitForLog("signature pad landscape")) << program.Ask("log");
    Settle(program);
    EXPECT_EQ(Field(program.Ask("signature"), "pad"), "landscape");
    ASSERT_TRUE(program.ClickOn("Button \"Cancel\""));
    Settle(program);
    EXPECT_EQ(program.Ask("signature"), "pad=none");
    Leave(program);
    EXPECT_EQ(program.Stop(), 0);
}

// Accepted near the pad's corner: the signature is the strokes' box grown by 10 and cut to
// the pad, stored as its name, size, PNG and JPEG, and read back so from the file.
TEST_F(SignatureProgramTest, AnAcceptedSignatureIsStoredCutToItsStrokes) {
    mFiles.Prepare("Signed.qx7");
    ClientProgram program(mRoot);
    Open(program, "Signed.qx7");
    EnterContainer(program);
    const Pad pad = OpenPad(program);
    Stroke(program, pad, {{4, 6}, {60, 30}, {150, 20}, {240, 44}});
    Settle(program);
    ASSERT_EQ(Box(program), (std::vector<int>{4, 6, 236, 38})) << program.Ask("signature");
    ASSERT_TRUE(program.ClickOn("Button \"Accept\""));
    // Left 0 and top 0 (cut to the pad), right 250 and bottom 54.
    ASSERT_TRUE(program.WaitForLog("signature accepted 250x54")) << program.Ask("log");
    ASSERT_TRUE(program.WaitForLog("container stored 0")) << program.Ask("log");
    Settle(program);
    EXPECT_EQ(program.Ask("signature"), "pad=none");
    const std::string held = program.Ask("records container");
    EXPECT_NE(held.find("PNG :"), std::string::npos) << held;
    EXPECT_NE(held.find("JPEG:"), std::string::npos) << held;
    Leave(program);
    EXPECT_EQ(program.Stop(), 0);
    const Streams streams = mFiles.Read("Signed.qx7");
    ASSERT_EQ(streams.size(), 4u) << mFiles.Describe("Signed.qx7");
    ASSERT_TRUE(streams.count("FNAM") && streams.count("SIZE") && streams.count("PNG ") && streams.count("JPEG"));
    EXPECT_EQ(streams.at("SIZE"), BigEndianSize(250, 54));
    EXPECT_EQ(PilSize(mFiles.mFolder, streams.at("PNG ")), "PNG 250 54");
    EXPECT_EQ(PilSize(mFiles.mFolder, streams.at("JPEG")), "JPEG 250 54");
    ByteBuffer buffer;
    UniversalPathList names;
    buffer.Set(streams.at("FNAM").data(), uint32_t(streams.at("FNAM").size()));
    ByteBufferToUniversalPathList(buffer, names);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(StringWithUnistring(names.front().GetBasename() + names.front().GetExtension()), "Signature");
}

// ---- the camera ----

class CameraProgramTest : public ContainerProgramTest {
protected:
    // The program's stored defaults, read from its file.
    static std::optional<Platform::Settings::DefaultsValue> Setting(const ClientProgram& program, const std::string& key) {
        Platform::Settings::UserDefaults stored(program.DataRoot() + "/Support/Preferences");
        return stored.ObjectForKey(key);
    }
    static int64_t StoredQuality(const ClientProgram& program) {
        const auto value = Setting(program, "CameraImageQuality");
        const int64_t* q = value ? value->Get<int64_t>() : nullptr;
        return q ? *q : -1;
    }
    // The camera's view from the actions, its size button shown.
    std::string OpenCamera(ClientProgram& program) {
        ClickAt(program, program.Ask("container-button 2"));
        EXPECT_TRUE(program.WaitForLog("camera presented")) << program.Ask("log");
        return WaitFor(program, "camera", "shown", "1") == "1" ? program.Ask("camera") : "";
    }
    static void ClickBox(const ClientProgram& program, const std::vector<int>& b) {
        ASSERT_EQ(b.size(), 4u);
        ClickAt(program, std::to_string(b[0]) + " " + std::to_string(b[1]) + " " + std::to_string(b[2]) + " " +
                             std::to_string(b[3]));
    }
    static std::vector<int> Ints(const std::string& text) {
        std::string t = text;
        std::replace(t.begin(), t.end(), ',', ' ');
        std::istringstream in(t);
        std::vector<int> out;
        for (double v; in >> v;) out.push_back(int(std::lround(v)));
        return out;
    }
    static std::vector<int> Words(const std::string& answer, const std::string& key) {
        const size_t at = answer.find(" " + key + "=");
        if (at == std::string::npos) return {};
        std::istringstream in(answer.substr(at + key.size() + 2));
        std::string out, word;
        for (int i = 0; i < 4 && in >> word; ++i) out += word + " ";
        return Ints(out);
    }
};

// The size button: first placed at (10, 10) without a flash; four taps go round the sizes
// and save each; a drag to the bottom stops 50 points above it and changes no size; the
// photo taken of a 2448 × 3264 frame at the medium size is stored at 480 × 640.
TEST_F(CameraProgramTest, TheSizeButtonAndAPhotoTaken) {
    mFiles.Prepare("Camera.qx7");
    const std::string frame = mFiles.mFolder + "/frame.png";
    WritePicture(frame, 2448, 3264, "PNG");
    ClientProgram program(mRoot);
    Open(program, "Camera.qx7");
    ASSERT_EQ(program.Ask("camera-picture " + frame + " 0 0"), "ok");
    EnterContainer(program);
    ASSERT_EQ(Field(program.Ask("container-button 2"), "shown"), "1") << program.Ask("container-button 2");
    const std::string shown = OpenCamera(program);
    ASSERT_FALSE(shown.empty()) << program.Ask("camera");
    const std::vector<int> view = Words(shown, "view");
    ASSERT_EQ(view.size(), 4u) << shown;
    EXPECT_EQ(Field(shown, "saved"), "10,10,112,32") << shown;
    EXPECT_EQ(Field(shown, "portrait"), "1");
    EXPECT_EQ(Words(shown, "button"), (std::vector<int>{view[0] + 10, view[1] + 10, 112, 32})) << shown;
    EXPECT_EQ(Field(shown, "quality"), "0");
    const auto saved = Setting(program, "CameraQualityButtonOriginX");
    ASSERT_TRUE(saved.has_value()) << "the first frame is saved";
    ASSERT_EQ(program.Ask("snapshot " + mFiles.mFolder + "/camera.png"), "ok");
    if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
        std::filesystem::copy_file(mFiles.mFolder + "/camera.png", std::string(keep) + "/camera-view.png",
                                   std::filesystem::copy_options::overwrite_existing);

    // Four taps: 1, 2, 3 and back to 0, each saved.
    for (int expected : {1, 2, 3, 0}) {
        ClickBox(program, Words(program.Ask("camera"), "button"));
        EXPECT_EQ(WaitFor(program, "camera", "quality", std::to_string(expected)), std::to_string(expected));
        EXPECT_EQ(StoredQuality(program), expected);
    }

    // A drag far down: held 50 points above the bottom, the size unchanged.
    const std::vector<int> b = Words(program.Ask("camera"), "button");
    ASSERT_EQ(b.size(), 4u);
    const std::string window = program.Window();
    const int x = b[0] + b[2] / 2, y = b[1] + b[3] / 2;
    std::vector<std::string> drag{"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
                                  "mousedown", "1"};
    for (int step = 1; step <= 12; ++step)
        drag.insert(drag.end(), {"sleep", "0.03", "mousemove", "--window", window, std::to_string(x + step * 4),
                                 std::to_string(y + step * 50)});
    drag.insert(drag.end(), {"sleep", "0.05", "mouseup", "1"});
    RunCommand(drag);
    Settle(program);
    const std::string dragged = program.Ask("camera");
    const std::vector<int> moved = Words(dragged, "button");
    ASSERT_EQ(moved.size(), 4u) << dragged;
    EXPECT_EQ(moved[1] + moved[3], view[1] + view[3] - 50) << dragged;
    EXPECT_EQ(moved[0], b[0] + 48) << dragged;
    EXPECT_EQ(Field(dragged, "quality"), "0") << "a drag is no tap";
    EXPECT_EQ(StoredQuality(program), 0);
    const auto y0 = Setting(program, "CameraQualityButtonOriginY");
    ASSERT_TRUE(y0 && y0->Get<double>());
    EXPECT_EQ(int(*y0->Get<double>()), view[3] - 50 - 32);

    // Two taps: medium; the photo taken.
    for (int expected : {1, 2}) {
        ClickBox(program, Words(program.Ask("camera"), "button"));
        EXPECT_EQ(WaitFor(program, "camera", "quality", std::to_string(expected)), std::to_string(expected));
    }
    const std::vector<int> take = Words(program.Ask("camera"), "take");
    ASSERT_EQ(take.size(), 4u) << program.Ask("camera");
    ClickBox(program, take);
    ASSERT_TRUE(program.WaitForLog("camera photo taken 2")) << program.Ask("log");
    ASSERT_TRUE(program.WaitForLog("container stored 0")) << program.Ask("log");
    Settle(program);
    EXPECT_EQ(program.Ask("camera"), "camera=none");
    Leave(program);
    EXPECT_EQ(program.Stop(), 0);
    const Streams streams = mFiles.Read("Camera.qx7");
    ASSERT_EQ(streams.size(), 3u) << mFiles.Describe("Camera.qx7");
    EXPECT_EQ(streams.at("SIZE"), BigEndianSize(480, 640));
    EXPECT_EQ(PilSize(mFiles.mFolder, streams.at("JPEG")), "JPEG 480 640");
}

// With a flash the button starts at (120, 45); turned to landscape it keeps its centre and
// takes the other shape, and so again when turned back after a drag in landscape; a frame
// lying on its side is stored upright at full size.
TEST_F(CameraProgramTest, AFlashTurningAndAPhotoOnItsSide) {
    mFiles.Prepare("Flash.qx7");
    const std::string frame = mFiles.mFolder + "/side.png";
    WritePicture(frame, 300, 200, "PNG");
    ClientProgram program(mRoot);
    Open(program, "Flash.qx7");
    ASSERT_EQ(program.Ask("camera-picture " + frame + " 2 1"), "ok");
    EnterContainer(program);
    const std::string shown = OpenCamera(program);
    ASSERT_FALSE(shown.empty()) << program.Ask("camera");
    EXPECT_EQ(Field(shown, "saved"), "120,45,112,32") << shown;
    EXPECT_EQ(Field(shown, "at"), "120,45,112,32") << shown;
    const std::vector<int> before = Ints(Field(shown, "at"));

    ASSERT_EQ(program.Ask("orientation 3"), "ok");
    EXPECT_EQ(WaitFor(program, "camera", "orientation", "3"), "3") << program.Ask("camera");
    Settle(program);
    const std::string turned = program.Ask("camera");
    const std::vector<int> after = Ints(Field(turned, "at"));
    ASSERT_EQ(after.size(), 4u) << turned;
    EXPECT_EQ(after[2], 32) << turned;
    EXPECT_EQ(after[3], 112) << turned;
    EXPECT_EQ(after[0] + after[2] / 2, before[0] + before[2] / 2) << turned;
    EXPECT_EQ(after[1] + after[3] / 2, before[1] + before[3] / 2) << turned;
    EXPECT_EQ(Field(turned, "saved"), "120,45,112,32") << "turning saves nothing";
    ASSERT_EQ(program.Ask("snapshot " + mFiles.mFolder + "/turned.png"), "ok");
    if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
        std::filesystem::copy_file(mFiles.mFolder + "/turned.png", std::string(keep) + "/camera-landscape.png",
                                   std::filesystem::copy_options::overwrite_existing);

    // Dragged in landscape, the frame saved is a landscape one; turned back to portrait the
    // button keeps its centre instead of going back to the portrait place saved before.
    const std::vector<int> b = Words(turned, "button");
    ASSERT_EQ(b.size(), 4u) << turned;
    const std::string window = program.Window();
    const int x = b[0] + b[2] / 2, y = b[1] + b[3] / 2;
    std::vector<std::string> drag{"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
                                  "mousedown", "1"};
    for (int step = 1; step <= 6; ++step)
        drag.insert(drag.end(), {"sleep", "0.03", "mousemove", "--window", window, std::to_string(x + step * 5),
                                 std::to_string(y + step * 4)});
    drag.insert(drag.end(), {"sleep", "0.05", "mouseup", "1"});
    RunCommand(drag);
    Settle(program);
    const std::string dragged = program.Ask("camera");
    const std::vector<int> moved = Ints(Field(dragged, "at"));
    ASSERT_EQ(moved.size(), 4u) << dragged;
    EXPECT_EQ(moved[0], after[0] + 30) << dragged;
    EXPECT_EQ(moved[1], after[1] + 24) << dragged;
    EXPECT_EQ(Field(dragged, "saved"), Field(dragged, "at")) << dragged;
    EXPECT_EQ(Field(dragged, "portrait"), "0") << dragged;
    EXPECT_EQ(Field(dragged, "quality"), "0") << "a drag is no tap";
    ASSERT_EQ(program.Ask("orientation 1"), "ok");
    EXPECT_EQ(WaitFor(program, "camera", "orientation", "1"), "1") << program.Ask("camera");
    Settle(program);
    const std::string back = program.Ask("camera");
    const std::vector<int> upright = Ints(Field(back, "at"));
    ASSERT_EQ(upright.size(), 4u) << back;
    EXPECT_EQ(upright[2], 112) << back;
    EXPECT_EQ(upright[3], 32) << back;
    EXPECT_EQ(upright[0] + upright[2] / 2, moved[0] + moved[2] / 2) << back;
    EXPECT_EQ(upright[1] + upright[3] / 2, moved[1] + moved[3] / 2) << back;
    EXPECT_EQ(Field(back, "saved"), Field(dragged, "saved")) << "turning saves nothing";

    const std::vector<int> take = Words(back, "take");
    ASSERT_EQ(take.size(), 4u) << back;
    ClickBox(program, take);
    ASSERT_TRUE(program.WaitForLog("container stored 0")) << program.Ask("log");
    Settle(program);
    Leave(program);
    EXPECT_EQ(program.Stop(), 0);
    // On its side: stored upright, 200 × 300, at full size.
    const Streams streams = mFiles.Read("Flash.qx7");
    ASSERT_EQ(streams.size(), 3u) << mFiles.Describe("Flash.qx7");
    EXPECT_EQ(streams.at("SIZE"), BigEndianSize(200, 300));
    EXPECT_EQ(PilSize(mFiles.mFolder, streams.at("JPEG")), "JPEG 200 300");
}

// A real capture device, where the machine has one.
TEST_F(CameraProgramTest, ARealCameraWhereThereIsOne) {
    bool device = false;
    for (int i = 0; i < 64 && !device; ++i) device = std::filesystem::exists("/dev/video" + std::to_string(i));
    if (!device) GTEST_SKIP() << "no /dev/video* device on this machine: the real camera is not tried";
    mFiles.Prepare("Real.qx7");
    ClientProgram program(mRoot);
    Open(program, "Real.qx7");
    EnterContainer(program);
    if (Field(program.Ask("container-button 2"), "shown") != "1") {
        EXPECT_EQ(program.Stop(), 0);
        GTEST_SKIP() << "no /dev/video* device reports video capture";
    }
    const std::string shown = OpenCamera(program);
    ASSERT_FALSE(shown.empty()) << program.Ask("camera") << "\n" << program.Ask("log");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::vector<int> take = Words(shown, "take");
    ASSERT_EQ(take.size(), 4u) << shown;
    ClickBox(program, take);
    ASSERT_TRUE(program.WaitForLog("container stored 0")) << program.Ask("log");
    Leave(program);
    EXPECT_EQ(program.Stop(), 0);
    const Streams streams = mFiles.Read("Real.qx7");
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(PilSize(mFiles.mFolder, streams.at("JPEG")).rfind("JPEG ", 0), 0u);
}

}  // namespace
}  // namespace Quarn::ClientTest
