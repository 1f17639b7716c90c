// The Sort Records dialog in the real program under Xvfb: asked for by the menu command,
// its rows clicked by xdotool, the order it applies read back from the window's records.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/SortOrderEditor.h"
#include "Platform/UI/Snapshot.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::ClientTest {
namespace {

constexpr int kSortRecordsCommand = 50196;

struct SortFiles : UserModelTest::UserModelFiles {
    void TestBody() override {}
    void Start() { SetUp(); }
    void Stop() { TearDown(); }
    using UserModelFiles::FullName;
    using UserModelFiles::Login;
    using UserModelFiles::mFolder;
    using UserModelFiles::PathOf;

    // A list of n records reading "Name n" down to "Name 1" (two digits) in the text field
    // "Name", which its one layout shows beside the container field "Picture". With cities,
    // the table has the text field "City" too (record i in kCities[i % 4]) and the summary
    // "Count" (of Name), the layout shows both and the name field again (a repeat the
    // dialog lists once), and the file has the value list "Cities" (Rome, Oslo, Lima).
    void MakeList(const std::string& name, int n, bool cities = false) {
        using namespace UserModelTest;
        mLayoutKey = HBSerialKey<7>();
        FileSpec spec;
        spec.autoLogin = true;
        spec.containerField = true;
        spec.layoutFlags = {uint32_t(QXLayout::kListIsDefault)};
        for (uint64_t id = 1; id <= uint64_t(n); ++id) spec.records.push_back(id);
        const MadeFile made = Make(name, spec);
        mLayoutKey = made.layouts[0];
        mOccurrence = made.occurrences[0];
        TestSession writer(Login());
        RefCountedObjPtr<DBFileUser> out;
        ASSERT_EQ(int(writer.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0)), 0);
        auto* file = dynamic_cast<QXFileUser*>(out.Get());
        ASSERT_NE(file, nullptr);
        {
            DBTransaction transaction;
            DBField field(*file, kTable, kTextField);
            for (int i = 0; i < n; ++i) {
                DBRecordCursor cursor(*file, kTable, HBSerialKey<9>(uint64_t(i + 1)));
                DBData value;
                char text[32];
                std::snprintf(text, sizeof text, "Name %02d", n - i);
                EXPECT_EQ(int(value.SetAsText(std::string(text), file->GetLocale(), kDBText)), 0);
                EXPECT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(kTable, kTextField, 1), field, nullptr, true)), 0);
            }
            EXPECT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
        }
        {
            DBSchema schema(*file);
            DBFieldCatalog* catalog = schema.GetFieldCatalog(kTable, false);
            ASSERT_NE(catalog, nullptr);
            ASSERT_EQ(int(catalog->Open()), 0);
            for (const auto& [key, fieldName] : {std::pair{&kTextField, "Name"}, std::pair{&kPictureField, "Picture"}}) {
                DBField field(*catalog, *key);
                ASSERT_EQ(int(field.Open()), 0);
                EXPECT_EQ(int(field.SetName(GetUnistringValue(fieldName))), 0);
                EXPECT_EQ(int(field.Commit(true, nullptr)), 0);
            }
            if (cities) {
                // Keys of their own: the made file's catalog counts no serials for the two
                // fields written into it.
                const HBSerialKey<5> cityKey(3), countKey(4);
                DBField city(*catalog, KNull);
                ASSERT_EQ(int(city.Create(&cityKey)), 0);
                EXPECT_EQ(int(city.SetName(GetUnistringValue("City"))), 0);
                city.SetFieldType(DBField::kNormal);
                city.SetDataType(kDBText);
                ASSERT_EQ(int(city.Commit(true, nullptr)), 0);
                mCityField = city.GetKey();
                DBField count(*catalog, KNull);
                ASSERT_EQ(int(count.Create(&countKey)), 0);
                EXPECT_EQ(int(count.SetName(GetUnistringValue("Count"))), 0);
                count.SetFieldType(DBField::kSummary);
                count.SetDataType(kDBNumber);
                DBField::SummaryDef def;
                def.mKind = DBField::SummaryDef::kSummaryCount;
                HBSerialKey<5> unknown;
                unknown = KUnknown;
                def.mSummarized = DBFieldSpec(unknown, kTextField, 1);
                def.mAuxiliary = DBFieldSpec(unknown, unknown, 1);
                count.SetMemberData(KSummary, &def, sizeof def);
                ASSERT_EQ(int(count.Commit(true, nullptr)), 0);
                mCountField = count.GetKey();
            }
            const DBError committed = schema.Commit(nullptr);
            EXPECT_TRUE(committed == 0 || committed == 3) << int(committed);
        }
        if (cities) {
            DBTransaction transaction;
            DBField field(*file, kTable, mCityField);
            for (int i = 0; i < n; ++i) {
                DBRecordCursor cursor(*file, kTable, HBSerialKey<9>(uint64_t(i + 1)));
                DBData value;
                EXPECT_EQ(int(value.SetAsText(std::string(kCities[(i + 1) % 4]), file->GetLocale(), kDBText)), 0);
                EXPECT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(kTable, mCityField, 1), field, nullptr, true)), 0);
            }
            EXPECT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
            DBValueList list(*file, KUnknown);
            ASSERT_EQ(int(list.Create(nullptr)), 0);
            ASSERT_EQ(int(list.SetName(GetUnistringValue("Cities"))), 0);
            Text values;
            const unistring units = GetUnistringValue("Rome\rOslo\rLima");
            ASSERT_EQ(int(values.Set(units.data(), units.size())), 0);
            list.SetCustomListData(values);
            ASSERT_EQ(int(list.Commit(true, nullptr)), 0);
            mCitiesList = list.GetKey();
            // After it, a separator and one more list.
            for (const char* name : {"-", "Towns"}) {
                DBValueList more(*file, KUnknown);
                ASSERT_EQ(int(more.Create(nullptr)), 0);
                ASSERT_EQ(int(more.SetName(GetUnistringValue(name))), 0);
                more.SetCustomListData(values);
                ASSERT_EQ(int(more.Commit(true, nullptr)), 0);
            }
        }
        QXLayout layout(file->GetLayoutCatalog(), made.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        EXPECT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(30))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        // The text field, and the container field, which cannot be sorted on.
        std::vector<const HBSerialKey<5>*> keys = {&kTextField, &kPictureField};
        if (cities) keys = {&kTextField, &mCityField, &kPictureField, &mCountField, &kTextField};
        const int width = cities ? 80 : 200;
        for (size_t k = 0; k < keys.size(); ++k) {
            LayoutObject object(LayoutObject::kField);
            const int left = 10 + (width + 10) * int(k);
            object.mBoundsRect = CoordRect(Coord(left), Coord(5), Coord(left + width), Coord(25));
            object.SetFieldSpec(DBFieldSpec(made.occurrences[0], *keys[k], 1));
            object.SetNumOfReps(1);
            EXPECT_GE(list.GetList()->Add(object, nullptr), 0);
        }
        EXPECT_EQ(int(layout.Commit(true, nullptr)), 0);
    }
    static constexpr const char* kCities[4] = {"Oslo", "Lima", "Kyiv", "Rome"};
    HBSerialKey<7> mLayoutKey;
    HBSerialKey<5> mOccurrence;
    HBSerialKey<5> mCityField, mCountField;
    HBSerialKey<7> mCitiesList;
};

// What the dialog lists, gathered from a real file: the layout's fields once each, the
// container field marked so that it cannot be sorted on.
TEST(GatherSortFieldsTest, TheLayoutsFieldsWithTheirKinds) {
    using namespace UserModelTest;
    SortFiles files;
    files.Start();
    files.MakeList("Fields.qx7", 2);
    ASSERT_FALSE(::testing::Test::HasFailure());
    {
        TestSession reader(files.Login());
        RefCountedObjPtr<DBFileUser> out;
        ASSERT_EQ(int(reader.OpenFileUser(out, files.PathOf("Fields.qx7"), nullptr, DBAuthenticationInfo(), 0)), 0);
        auto* file = dynamic_cast<QXFileUser*>(out.Get());
        ASSERT_NE(file, nullptr);
        std::vector<SortField> fields;
        {
            QXLayout layout(file->GetLayoutCatalog(), files.mLayoutKey);
            fields = GatherSortFields(layout);
        }
        ASSERT_EQ(fields.size(), 2u);
        EXPECT_EQ(fields[0].spec, DBFieldSpec(files.mOccurrence, kTextField, 1));
        EXPECT_FALSE(fields[0].container);
        EXPECT_FALSE(fields[0].summary);
        EXPECT_EQ(fields[1].spec, DBFieldSpec(files.mOccurrence, kPictureField, 1));
        EXPECT_TRUE(fields[1].container);
        SortOrderEditor editor;
        editor.setSortSpec(DBSortSpec(), fields);
        EXPECT_TRUE(editor.allowSelectionForField(fields[0].spec));
        EXPECT_FALSE(editor.allowSelectionForField(fields[1].spec));
        out = nullptr;
        (void)reader.CloseAllFileUsers();
    }
    files.Stop();
}

class SortRecordsProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mFiles.Start();
        mRoot = mFiles.mFolder + "/program";
    }
    void TearDown() override {
        if (!mRoot.empty()) mFiles.Stop();
    }
    void Open(ClientProgram& program, int records) {
        mFiles.MakeList("List.qx7", records);
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForLog("home presented"));
        ASSERT_EQ(program.Ask("open " + mFiles.FullName("List.qx7")), "ok");
        ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
        Settle(program);
    }
    static void Settle(const ClientProgram& program) {
        for (int i = 0; i < 3; ++i) ASSERT_EQ(program.Ask("wait-idle"), "idle");
    }
    static bool AwaitView(const ClientProgram& program, const std::string& text, bool present = true) {
        for (int i = 0; i < 200; ++i) {
            if ((program.Ask("dump-tree").find(text) != std::string::npos) == present) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    static std::string WaitFor(const ClientProgram& program, const std::string& question, const std::string& expected) {
        std::string now;
        for (int i = 0; i < 100; ++i) {
            now = program.Ask(question);
            if (now == expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return now;
    }
    // A click once the view has stopped moving (its frame the same twice running).
    static bool Click(const ClientProgram& program, const std::string& text) {
        double f[4] = {0, 0, 0, 0}, last[4] = {-1, -1, -1, -1};
        for (int i = 0; i < 100; ++i) {
            if (program.FrameOf(text, f) && f[2] > 0 && std::equal(f, f + 4, last)) break;
            std::copy(f, f + 4, last);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        return f[2] > 0 && program.ClickOn(text);
    }
    // The dialog's row of the text field: the first row below the fields' header.
    bool ClickFirstField(const ClientProgram& program) {
        double header[4];
        if (!program.FrameOf("Label \"Fields\"", header)) return false;
        const std::string window = program.Window();
        RunCommand({"xdotool", "mousemove", "--window", window, std::to_string(int(header[0] + 40)),
                    std::to_string(int(header[1] + header[3] + 22)), "click", "1"});
        RunCommand({"xdotool", "mousemove", "1010", "760"});
        return true;
    }
    // The dialog's part of the view tree: the screen whose bar (the last bar of the tree)
    // is its first child, and the lines indented below it.
    static std::string DialogDump(const std::string& dump) {
        std::vector<std::string> lines;
        std::istringstream in(dump);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        size_t bar = lines.size();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find("CenterBox") != std::string::npos) bar = i;
        if (bar == lines.size()) return "";
        const size_t barIndent = lines[bar].find_first_not_of(' ');
        size_t root = bar;
        while (root > 0 && lines[root].find_first_not_of(' ') + 4 > barIndent) --root;
        const size_t depth = lines[root].find_first_not_of(' ');
        std::string out = lines[root] + "\n";
        for (size_t i = root + 1; i < lines.size() && lines[i].find_first_not_of(' ') > depth; ++i) out += lines[i] + "\n";
        return out;
    }
    static std::string GoldenFolder() {
        const char* source = std::getenv("QX_SOURCE_DIR");
        return std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Dialogs/tests/golden/";
    }
    // The text against the kept file; QX_UPDATE_GOLDEN=1 rewrites it.
    static std::string CompareText(const std::string& text, const std::string& path) {
        const char* update = std::getenv("QX_UPDATE_GOLDEN");
        if (update && std::string(update) == "1") {
            std::ofstream(path) << text;
            return "";
        }
        std::ifstream in(path);
        if (!in) return "missing " + path;
        std::string kept((std::istreambuf_iterator<char>(in)), {});
        return kept == text ? "" : "differs from " + path + ":\n" + text;
    }
    // The window's picture and the dialog's view tree against the kept ones.
    void ExpectPictureAndTree(const ClientProgram& program, const std::string& name) {
        const std::string picture = mRoot + "/" + name + ".png";
        ASSERT_EQ(program.Ask("snapshot " + picture), "ok");
        cairo_surface_t* image = cairo_image_surface_create_from_png(picture.c_str());
        EXPECT_EQ(Platform::UI::CompareWithGolden(image, GoldenFolder() + name + ".png"), "");
        cairo_surface_destroy(image);
        EXPECT_EQ(CompareText(DialogDump(program.Ask("dump-tree")), GoldenFolder() + name + ".txt"), "");
    }
    void OpenDialog(ClientProgram& program) {
        ASSERT_EQ(program.Ask("command " + std::to_string(kSortRecordsCommand)), "ok");
        ASSERT_TRUE(AwaitView(program, "Label \"Fields\"")) << program.Ask("dump-tree");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // The frames of the dump's lines that have the text, in the dump's order (a screen pushed
    // later comes later).
    static std::vector<std::array<double, 4>> Frames(const ClientProgram& program, const std::string& text) {
        std::vector<std::array<double, 4>> out;
        std::istringstream in(program.Ask("dump-tree"));
        for (std::string line; std::getline(in, line);) {
            if (line.find(text) == std::string::npos) continue;
            const size_t open = line.rfind('(');
            std::array<double, 4> f{};
            if (open != std::string::npos &&
                std::sscanf(line.c_str() + open, "(%lf,%lf,%lf,%lf)", &f[0], &f[1], &f[2], &f[3]) == 4)
                out.push_back(f);
        }
        return out;
    }
    // The order screen's entries as it shows them, "FIELD DIRECTION" each, top down: the
    // label pairs of the rows above the fields' header.
    static std::string Entries(const ClientProgram& program) {
        std::istringstream in(program.Ask("dump-tree"));
        std::vector<std::string> labels;
        bool inList = false;
        for (std::string line; std::getline(in, line);) {
            if (line.find("Label \"Fields\"") != std::string::npos) break;
            if (line.find("ListBox (") != std::string::npos) inList = true;
            const size_t at = line.find("Label \"");
            if (!inList || at == std::string::npos) continue;
            const size_t end = line.find('"', at + 7);
            const std::string text = line.substr(at + 7, end - at - 7);
            if (text != "›") labels.push_back(text);
        }
        std::string out;
        for (size_t i = 0; i + 1 < labels.size(); i += 2) out += (out.empty() ? "" : ", ") + labels[i] + " " + labels[i + 1];
        return out;
    }
    // The entries once they read as expected (a reload follows each change).
    static std::string AwaitEntries(const ClientProgram& program, const std::string& expected) {
        std::string now;
        for (int i = 0; i < 60; ++i) {
            now = Entries(program);
            if (now == expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return now;
    }
    // The order screen's row of a field (below the header) or of an entry (above it).
    static bool RowFrame(const ClientProgram& program, const std::string& name, bool entry, double f[4]) {
        const auto header = Frames(program, "Label \"Fields\"");
        if (header.empty()) return false;
        for (const auto& frame : Frames(program, "Label \"" + name + "\"")) {
            if ((frame[1] < header[0][1]) != entry) continue;
            std::copy(frame.begin(), frame.end(), f);
            return true;
        }
        return false;
    }
    // A click, a little more than the double-click time after the one before: two quick taps
    // on rows that a reload moved under the pointer would count as one double click.
    static void ClickAt(const ClientProgram& program, double x, double y) {
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        RunCommand({"xdotool", "mousemove", "--window", program.Window(), std::to_string(int(x)), std::to_string(int(y)),
                    "click", "1"});
        RunCommand({"xdotool", "mousemove", "1010", "760"});
    }
    // Clicked once the row has stopped moving (its frame the same twice running): a reload
    // after each change lays the rows out again.
    bool ClickRow(const ClientProgram& program, const std::string& name, bool entry) {
        double f[4];
        if (!StableRowFrame(program, name, entry, f)) return false;
        ClickAt(program, f[0] + 40, f[1] + f[3] / 2);
        return true;
    }
    bool StableRowFrame(const ClientProgram& program, const std::string& name, bool entry, double f[4]) {
        double last[4] = {-1, -1, -1, -1};
        for (int i = 0; i < 100; ++i) {
            if (RowFrame(program, name, entry, f) && f[2] > 0 && std::equal(f, f + 4, last)) return true;
            std::copy(f, f + 4, last);
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
        }
        return false;
    }
    // The last view of the text (on the screen pushed last), clicked at its middle.
    static bool ClickLast(const ClientProgram& program, const std::string& text) {
        for (int i = 0; i < 40; ++i) {
            const auto frames = Frames(program, text);
            if (!frames.empty() && frames.back()[2] > 0 && frames.back()[0] >= 0) {
                const auto& f = frames.back();
                ClickAt(program, f[0] + f[2] / 2, f[1] + f[3] / 2);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // A drag from one point of the window to another, in small steps as a hand moves, the
    // button held a moment at each end.
    static void Drag(const ClientProgram& program, double x0, double y0, double x1, double y1) {
        const std::string window = program.Window();
        RunCommand({"xdotool", "mousemove", "--window", window, std::to_string(int(x0)), std::to_string(int(y0)),
                    "mousedown", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Relative moves, as a mouse reports them (a warp of the pointer is no motion of the
        // device, which a drag under way follows).
        constexpr int kSteps = 25;
        int atX = int(x0), atY = int(y0);
        for (int step = 1; step <= kSteps; ++step) {
            const double t = double(step) / kSteps;
            const int x = int(x0 + (x1 - x0) * t), y = int(y0 + (y1 - y0) * t);
            RunCommand({"xdotool", "mousemove_relative", "--", std::to_string(x - atX), std::to_string(y - atY)});
            atX = x;
            atY = y;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        RunCommand({"xdotool", "mouseup", "1"});
        RunCommand({"xdotool", "mousemove", "1010", "760"});
    }
    // Drags the entry onto the row of a field (entry false) or of another entry.
    bool DragEntry(const ClientProgram& program, const std::string& name, const std::string& onto, bool ontoEntry) {
        double from[4], to[4];
        if (!StableRowFrame(program, name, true, from) || !StableRowFrame(program, onto, ontoEntry, to)) return false;
        Drag(program, from[0] + 60, from[1] + from[3] / 2, to[0] + 60, to[1] + to[3] / 2);
        return true;
    }
    // The line of the row around the last view of the dump that has the text (a row is
    // dimmed as a whole); empty when there is none.
    static std::string RowLine(const std::string& dump, const std::string& text) {
        const size_t at = dump.rfind(text);
        const size_t row = at == std::string::npos ? std::string::npos : dump.rfind("ListBoxRow", at);
        if (row == std::string::npos) return "";
        return dump.substr(row, dump.find('\n', row) - row);
    }
    // Where the list (the section) around the last view of the dump that has the text
    // starts; npos when there is none.
    static size_t ListOf(const std::string& dump, const std::string& text) {
        const size_t at = dump.rfind(text);
        if (at == std::string::npos) return std::string::npos;
        for (size_t line = dump.rfind('\n', at); line != std::string::npos && line > 0; line = dump.rfind('\n', line - 1)) {
            const size_t start = dump.find_first_not_of(' ', line + 1);
            if (dump.compare(start, 8, "ListBox ") == 0) return start;
        }
        return std::string::npos;
    }
    // The lines of the row around the last view of the dump that has the text.
    static std::string RowBlock(const std::string& dump, const std::string& text) {
        const size_t at = dump.rfind(text);
        const size_t row = at == std::string::npos ? std::string::npos : dump.rfind("ListBoxRow", at);
        if (row == std::string::npos) return "";
        const size_t next = dump.find("ListBoxRow", at);
        return dump.substr(row, next == std::string::npos ? std::string::npos : next - row);
    }
    // Waits until the dump has the text on n lines.
    static bool AwaitCount(const ClientProgram& program, const std::string& text, size_t n) {
        for (int i = 0; i < 60; ++i) {
            if (Frames(program, text).size() == n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The start (up to the frame) of the line after the last one with the text, once it has
    // the expected start: a row's detail below its text.
    static std::string AwaitLineAfter(const ClientProgram& program, const std::string& text, const std::string& expected) {
        std::string now;
        for (int i = 0; i < 60; ++i) {
            const std::string dump = program.Ask("dump-tree");
            const size_t at = dump.rfind(text);
            const size_t next = at == std::string::npos ? std::string::npos : dump.find('\n', at);
            now = next == std::string::npos ? "" : dump.substr(next + 1, dump.find('\n', next + 1) - next - 1);
            now = now.substr(std::min(now.size(), now.find_first_not_of(' ')));
            now = now.substr(0, now.find(" ("));
            if (now == expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return now;
    }
    SortFiles mFiles;
    std::string mRoot;
};

TEST_F(SortRecordsProgramTest, AFieldChosenInTheDialogSortsTheRecordsAndCancelChangesNothing) {
    ClientProgram program(mRoot);
    Open(program, 12);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(program.Ask("records top-key"), "top record 1");

    // Cancel after choosing the field: the records keep their order, the dialog is gone.
    OpenDialog(program);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(ClickFirstField(program));
    ASSERT_TRUE(AwaitView(program, "Label \"Ascending\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(Click(program, "\"Cancel\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Fields\"", false)) << program.Ask("dump-tree");
    Settle(program);
    EXPECT_EQ(program.Ask("records top-key"), "top record 1");

    // Escape is Cancel too.
    OpenDialog(program);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(ClickFirstField(program));
    ASSERT_TRUE(AwaitView(program, "Label \"Ascending\"")) << program.Ask("dump-tree");
    program.PressKey("Escape");
    ASSERT_TRUE(AwaitView(program, "Label \"Fields\"", false)) << program.Ask("dump-tree");
    Settle(program);
    EXPECT_EQ(program.Ask("records top-key"), "top record 1");

    // The field chosen, then Sort: "Name 01" (the 12th record) comes first.
    OpenDialog(program);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(program.Ask("dump-tree").find("Label \"Ascending\"") != std::string::npos)
        << "the cancelled choice came back";
    ASSERT_TRUE(ClickFirstField(program));
    ASSERT_TRUE(AwaitView(program, "Label \"Ascending\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(Click(program, "\"Sort\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Fields\"", false)) << program.Ask("dump-tree");
    EXPECT_EQ(WaitFor(program, "records top-key", "top record 12"), "top record 12") << program.Ask("log");
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(SortRecordsProgramTest, UnsortAndTheEntryEditorsDirectionReachTheWindow) {
    ClientProgram program(mRoot);
    Open(program, 12);
    ASSERT_FALSE(HasFatalFailure());
    auto sortAscending = [&] {
        OpenDialog(program);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(ClickFirstField(program));
        ASSERT_TRUE(AwaitView(program, "Label \"Ascending\"")) << program.Ask("dump-tree");
        ASSERT_TRUE(Click(program, "\"Sort\""));
        ASSERT_TRUE(AwaitView(program, "Label \"Fields\"", false));
        ASSERT_EQ(WaitFor(program, "records top-key", "top record 12"), "top record 12") << program.Ask("log");
    };
    sortAscending();
    ASSERT_FALSE(HasFatalFailure());

    // The dialog opens on the window's order; Unsort gives the records back in creation order.
    OpenDialog(program);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(AwaitView(program, "Label \"Ascending\"")) << "the window's order is not shown";
    ASSERT_TRUE(Click(program, "\"Unsort\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Fields\"", false));
    EXPECT_EQ(WaitFor(program, "records top-key", "top record 1"), "top record 1") << program.Ask("log");

    // The unsorted window keeps the order it was given, which Sort applies again.
    OpenDialog(program);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(AwaitView(program, "Label \"Ascending\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(Click(program, "\"Sort\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Fields\"", false));
    ASSERT_EQ(WaitFor(program, "records top-key", "top record 12"), "top record 12") << program.Ask("log");

    // Descending chosen in the entry's editor: "Name 12" (the first record) on top.
    OpenDialog(program);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Click(program, "Label \"Ascending\""));  // the entry's row
    ASSERT_TRUE(AwaitView(program, "Label \"Remove from Order\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(Click(program, "Label \"Descending\""));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ExpectPictureAndTree(program, "sort_entry");
    ASSERT_TRUE(Click(program, "\"Sort Records\"")) << program.Ask("dump-tree");  // the back button
    ASSERT_TRUE(AwaitView(program, "Label \"Remove from Order\"", false));
    ASSERT_TRUE(AwaitView(program, "Label \"Descending\"")) << program.Ask("dump-tree");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ExpectPictureAndTree(program, "sort_order");
    ASSERT_TRUE(Click(program, "\"Sort\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Fields\"", false));
    EXPECT_EQ(WaitFor(program, "records top-key", "top record 1"), "top record 1") << program.Ask("log");
    EXPECT_EQ(program.Stop(), 0);
}

// The order editor as a hand uses it, on a layout with a repeated, a container and a
// summary field: a field tapped twice leaves the order and comes back last, ascending; an
// entry dragged onto the field list goes last, onto another entry takes its place; in an
// entry's editor the value list and the summary field exclude each other and the switch
// clears the summary field. Sort applies the order as shown, in the order a sort of the
// same records in Python gives; an emptied order applied sorts by nothing.
TEST_F(SortRecordsProgramTest, DraggingValueListsAndSummaryFieldsReachTheWindow) {
    ClientProgram program(mRoot);
    mFiles.MakeList("List.qx7", 12, true);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLog("home presented"));
    ASSERT_EQ(program.Ask("open " + mFiles.FullName("List.qx7")), "ok");
    ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
    Settle(program);
    OpenDialog(program);
    ASSERT_FALSE(HasFatalFailure());

    // The layout's fields once each; the container and the summary cannot be chosen.
    const std::string dump = program.Ask("dump-tree");
    EXPECT_EQ(Frames(program, "Label \"Name\"").size(), 1u) << dump;
    EXPECT_NE(dump.find("Label \"Picture\" (12,"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Label \"Count\""), std::string::npos) << dump;
    for (const char* dimmed : {"Picture", "Count"}) {
        const size_t at = dump.find(std::string("Label \"") + dimmed + "\"");
        ASSERT_NE(at, std::string::npos) << dimmed;
        EXPECT_NE(dump.substr(at, dump.find('\n', at) - at).find("disabled"), std::string::npos) << dimmed;
    }
    ASSERT_TRUE(ClickRow(program, "Count", false));
    ASSERT_TRUE(ClickRow(program, "Picture", false));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Entries(program), "");

    // Tapped in turn, then Name again: it leaves the order, and comes back last, ascending.
    ASSERT_TRUE(ClickRow(program, "Name", false));
    ASSERT_EQ(AwaitEntries(program, "Name Ascending"), "Name Ascending");
    ASSERT_TRUE(ClickRow(program, "City", false));
    ASSERT_EQ(AwaitEntries(program, "Name Ascending, City Ascending"), "Name Ascending, City Ascending");
    ASSERT_TRUE(ClickRow(program, "Name", false));
    ASSERT_EQ(AwaitEntries(program, "City Ascending"), "City Ascending");
    ASSERT_TRUE(ClickRow(program, "Name", false));
    ASSERT_EQ(AwaitEntries(program, "City Ascending, Name Ascending"), "City Ascending, Name Ascending");

    // The first entry dragged onto the field list goes last; dragged onto the entry above
    // it, it takes that entry's place.
    ASSERT_TRUE(DragEntry(program, "City", "Picture", false));
    EXPECT_EQ(AwaitEntries(program, "Name Ascending, City Ascending"), "Name Ascending, City Ascending")
        << program.Ask("log");
    ASSERT_TRUE(DragEntry(program, "City", "Name", true));
    EXPECT_EQ(AwaitEntries(program, "City Ascending, Name Ascending"), "City Ascending, Name Ascending");
    ASSERT_FALSE(HasFailure()) << program.Ask("dump-tree");

    // City's editor: by the value list "Cities", which its row then names. The file's lists
    // are offered as the catalog browser lists them: the separator "-" is not listed and
    // splits them into two sections; there is no Done button. The entry editor, the
    // browser's delegate, answers NO to a choice and goes back itself: the dialog stays.
    ASSERT_TRUE(ClickRow(program, "City", true));
    ASSERT_TRUE(AwaitView(program, "Label \"Remove from Order\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(ClickLast(program, "Label \"By Value List\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Towns\"")) << program.Ask("dump-tree");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    {
        const std::string browser = program.Ask("dump-tree");
        EXPECT_EQ(browser.find("Label \"-\""), std::string::npos) << browser;
        EXPECT_EQ(browser.find("\"Done\""), std::string::npos) << browser;
        EXPECT_NE(ListOf(browser, "Label \"Cities\""), ListOf(browser, "Label \"Towns\"")) << browser;
        EXPECT_EQ(RowBlock(browser, "Label \"Cities\"").find("object-select-symbolic"), std::string::npos);
    }
    ExpectPictureAndTree(program, "sort_value_list_browser");
    ASSERT_TRUE(ClickLast(program, "Label \"Cities\""));
    EXPECT_EQ(AwaitLineAfter(program, "Label \"By Value List\"", "Label \"Cities\""), "Label \"Cities\"");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ExpectPictureAndTree(program, "sort_value_list");
    // Asked again, the browser marks the entry's list; chosen again, back to the entry.
    ASSERT_TRUE(ClickLast(program, "Label \"By Value List\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Towns\"")) << program.Ask("dump-tree");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_NE(RowBlock(program.Ask("dump-tree"), "Label \"Cities\"").find("object-select-symbolic"), std::string::npos)
        << program.Ask("dump-tree");
    ASSERT_TRUE(ClickLast(program, "Label \"Cities\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Towns\"", false)) << program.Ask("dump-tree");
    EXPECT_EQ(AwaitLineAfter(program, "Label \"By Value List\"", "Label \"Cities\""), "Label \"Cities\"");
    EXPECT_NE(program.Ask("dump-tree").find("Label \"Remove from Order\""), std::string::npos) << "the dialog stays";

    // The switch on: only the summary field Count can be chosen, and it takes the value
    // list's place, whose row is dimmed while the switch is on.
    ASSERT_TRUE(ClickLast(program, "Switch ("));
    ASSERT_TRUE(AwaitCount(program, "Label \"Count\"", 2)) << program.Ask("dump-tree");
    {
        const std::string picker = program.Ask("dump-tree");
        EXPECT_NE(RowLine(picker, "Label \"Name\"").find("disabled"), std::string::npos) << picker;
        EXPECT_EQ(RowLine(picker, "Label \"Count\"").find("disabled"), std::string::npos) << picker;
    }
    ASSERT_TRUE(ClickLast(program, "Label \"Count\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Ascending\" (12,")) << program.Ask("dump-tree");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    {
        const std::string entry = program.Ask("dump-tree");
        EXPECT_NE(RowLine(entry, "Label \"By Value List\"").find("disabled"), std::string::npos) << entry;
        EXPECT_EQ(entry.find("Label \"Cities\""), std::string::npos) << entry;
    }
    ExpectPictureAndTree(program, "sort_summary");

    // The switch off clears the summary field; the value list may be chosen again.
    ASSERT_TRUE(ClickLast(program, "Switch ("));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    {
        const std::string entry = program.Ask("dump-tree");
        EXPECT_EQ(RowLine(entry, "Label \"By Value List\"").find("disabled"), std::string::npos) << entry;
        EXPECT_EQ(AwaitCount(program, "Label \"Count\"", 1), true) << entry;
    }
    ASSERT_TRUE(ClickLast(program, "Label \"By Value List\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Cities\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(ClickLast(program, "Label \"Cities\""));
    EXPECT_EQ(AwaitLineAfter(program, "Label \"By Value List\"", "Label \"Cities\""), "Label \"Cities\"");
    ASSERT_TRUE(Click(program, "\"Sort Records\""));  // back to the order
    ASSERT_TRUE(AwaitView(program, "Label \"Remove from Order\"", false));
    EXPECT_EQ(AwaitEntries(program, "City By Value List, Name Ascending"), "City By Value List, Name Ascending");

    // Sort: the window's set in the order shown, as Python orders the same records (the
    // list's values first in its order, then the others ascending; then by name).
    ASSERT_TRUE(Click(program, "\"Sort\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Fields\"", false));
    const std::string city = std::to_string(mFiles.mCityField.GetSerialKeyValue());
    const std::string order = city + ":a:vl" + std::to_string(mFiles.mCitiesList.GetSerialKeyValue()) + "," +
                              std::to_string(UserModelTest::kTextField.GetSerialKeyValue()) + ":a";
    EXPECT_EQ(WaitFor(program, "records sort", "sorted=1 entries=" + order), "sorted=1 entries=" + order);
    const std::string python =
        "n = 12\n"
        "cities = [\"Oslo\", \"Lima\", \"Kyiv\", \"Rome\"]\n"
        "listed = [\"Rome\", \"Oslo\", \"Lima\"]\n"
        "rows = [(r, cities[r % 4], \"Name %02d\" % (n - r + 1)) for r in range(1, n + 1)]\n"
        "key = lambda row: (listed.index(row[1]) if row[1] in listed else len(listed), row[1], row[2])\n"
        "print(\"order=\" + \",\".join(str(row[0]) for row in sorted(rows, key=key)), end=\"\")\n";
    const std::string expected = RunCommand({"/usr/bin/python3", "-c", python});
    EXPECT_EQ(WaitFor(program, "records order", expected), expected);

    // Both entries toggled off and the empty order applied: sorted by nothing.
    OpenDialog(program);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(AwaitEntries(program, "City By Value List, Name Ascending"), "City By Value List, Name Ascending");
    ASSERT_TRUE(ClickRow(program, "City", false));
    ASSERT_EQ(AwaitEntries(program, "Name Ascending"), "Name Ascending");
    ASSERT_TRUE(ClickRow(program, "Name", false));
    ASSERT_EQ(AwaitEntries(program, ""), "");
    ASSERT_TRUE(Click(program, "\"Sort\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Fields\"", false));
    EXPECT_EQ(WaitFor(program, "records order", "order=1,2,3,4,5,6,7,8,9,10,11,12"), "order=1,2,3,4,5,6,7,8,9,10,11,12");
    EXPECT_EQ(WaitFor(program, "records sort", "sorted=0 entries="), "sorted=0 entries=");
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace Quarn::ClientTest
