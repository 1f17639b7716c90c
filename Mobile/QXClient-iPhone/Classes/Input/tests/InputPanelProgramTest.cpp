// The input panel in the real program: a field with a value list gets the picker in place
// of the keyboard, a date, time or timestamp field the date picker; values are chosen by
// clicks (xdotool) on rows and calendar days found in the program's view dump, and read
// back from the file afterwards by a session of the test's own.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/ValueLists/tests/StoredValueLists.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ProgramFiles.h"
#include "Platform/UI/Snapshot.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Text/Text.h"

namespace Quarn::ClientTest {
namespace {

using UserModelTest::kTable;
using UserModelTest::kTextField;
const HBSerialKey<5> kDateField(2), kTimeField(3), kStampField(4);
const HBSerialKey<5> kNoList(0);

// The layout's objects, top to bottom.
enum : short { kFruitObject, kDateObject, kTimeObject, kStampObject, kManyObject, kPlainObject, kPopupObject };

struct PanelFiles : ProgramFiles {
    // The text field shown as a drop-down list of fruits (a divider among them, the Other
    // row after them), the date, time and timestamp fields as edit boxes, the text field
    // again with a list of 1,000 values, and once more as a plain edit box; with popup, the
    // text field once more as a pop-up menu of the fruits beside the first (220, 20, 90 x 30).
    void Prepare(const std::string& name, bool popup = false) {
        using namespace UserModelTest;
        const MadeFile made = Make(name, Records(1));
        TestSession writer(Login());
        RefCountedObjPtr<DBFileUser> out;
        ASSERT_EQ(int(writer.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0)), 0);
        auto* file = dynamic_cast<QXFileUser*>(out.Get());
        ASSERT_NE(file, nullptr);
        {
            DBSchema schema(*file);
            DBFieldCatalog* fields = schema.GetFieldCatalog(kTable, false);
            ASSERT_NE(fields, nullptr);
            if (!fields->IsOpen()) {
                ASSERT_EQ(int(fields->Open()), 0);
            }
            const std::pair<HBSerialKey<5>, DBDataType> added[] = {
                {kDateField, kDBDate}, {kTimeField, kDBTime}, {kStampField, kDBTimeStamp}};
            const char16_t* names[] = {u"When", u"At", u"Stamp"};
            for (size_t i = 0; i < 3; ++i) {
                DBField field(*fields, KNull);
                ASSERT_EQ(int(field.Create(&added[i].first)), 0);
                ASSERT_EQ(int(field.SetName(unistring(reinterpret_cast<const unsigned short*>(names[i])))), 0);
                field.SetFieldType(DBField::kNormal);
                field.SetDataType(added[i].second);
                ASSERT_EQ(int(field.Commit(true, nullptr)), 0);
            }
            ASSERT_EQ(int(schema.Commit(nullptr)), 0);
        }
        const HBSerialKey<5> fruits =
            ValueListTest::StoreValueList(*file, u"Fruits", {}, u"Apple\rBanana\r-\rCherry");
        ASSERT_NE(fruits, KUnknown);
        mFruits = fruits.GetSerialKeyValue();
        std::u16string many;
        for (int i = 0; i < 1000; ++i) {
            char item[16];
            std::snprintf(item, sizeof item, "Item %04d", i);
            many += (i ? u"\r" : u"") + std::u16string(item, item + std::strlen(item));
        }
        const HBSerialKey<5> thousand = ValueListTest::StoreValueList(*file, u"Many", {}, many);
        ASSERT_NE(thousand, KUnknown);
        QXLayout layout(file->GetLayoutCatalog(), made.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(400))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        struct Made {
            HBSerialKey<5> field;
            uint8_t display;
            HBSerialKey<5> valueList;  // kNoList: none
            uint16_t flags;
        };
        const Made objects[] = {{kTextField, 1, fruits, 0x9}, {kDateField, 0, kNoList, 0},
                                {kTimeField, 0, kNoList, 0}, {kStampField, 0, kNoList, 0},
                                {kTextField, 1, thousand, 0}, {kTextField, 0, kNoList, 0}};
        short index = 0;
        for (const Made& m : objects) {
            LayoutObject object(LayoutObject::kField);
            object.mBoundsRect = CoordRect(Coord(10), Coord(20 + 40 * index), Coord(210), Coord(50 + 40 * index));
            object.SetFieldSpec(DBFieldSpec(made.occurrences[0], m.field, 1));
            object.SetNumOfReps(1);
            object.SetDisplayType(m.display);
            object.SetFieldFlags(m.flags);
            if (m.valueList != kNoList) {
                ASSERT_TRUE(object.SetValueListKey(m.valueList));
            }
            ASSERT_EQ(list.GetList()->Add(object, nullptr), index);
            ++index;
        }
        if (popup) {
            LayoutObject object(LayoutObject::kField);
            object.mBoundsRect = CoordRect(Coord(220), Coord(20), Coord(310), Coord(50));
            object.SetFieldSpec(DBFieldSpec(made.occurrences[0], kTextField, 1));
            object.SetNumOfReps(1);
            object.SetDisplayType(2);
            ASSERT_TRUE(object.SetValueListKey(fruits));
            ASSERT_EQ(list.GetList()->Add(object, nullptr), kPopupObject);
        }
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
    }
    // The custom values of the fruits' list as the file holds them.
    std::string Fruits(const std::string& name) {
        using namespace UserModelTest;
        TestSession reader(Login());
        RefCountedObjPtr<DBFileUser> out;
        if (reader.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0) != 0 || !out) return "<not opened>";
        DBValueList list(*out, HBSerialKey<5>(mFruits));
        Text values;
        if (!list.GetCustomListData(values)) return "<none>";
        std::string text;
        for (unsigned long i = 0; i < values.GetLength(); ++i) {
            const unsigned short c = values.GetTextBuffer().GetChar(i);
            text.push_back(c < 128 ? char(c) : '?');
        }
        return text;
    }
    uint64_t mFruits = 0;
    // Record 1's field as text, read by a session of the test's own; with its data type.
    std::string Read(const std::string& name, const HBSerialKey<5>& key, int* type = nullptr) {
        using namespace UserModelTest;
        TestSession reader(Login());
        RefCountedObjPtr<DBFileUser> out;
        if (reader.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0) != 0 || !out) return "<not opened>";
        DBTableProxy* proxy = out->GetTableProxy(kTable);
        RefCountedObjPtr<DBRowSet> all;
        if (!proxy || proxy->GetMasterRecordSet(all) != 0 || !all) return "<no records>";
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(all.Get()));
        cursor.Set(HBSerialKey<9>(1));
        RefCountedObjPtr<DBFieldCatalog> fields = out->GetFieldCatalog(kTable);
        DBField field(*fields, key);
        DBData value;
        if (cursor.GetData(value, DBFieldSpec(kTable, key, 1), field, 0, 0) != 0) return "<error>";
        if (type) *type = int(value.GetDataType());
        std::string text;
        const Text& chars = value.GetAsText();
        for (unsigned long i = 0; i < chars.GetLength(); ++i) {
            const unsigned short c = chars.GetTextBuffer().GetChar(i);
            text.push_back(c < 128 ? char(c) : '?');
        }
        return text;
    }
};

class InputPanelProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mFiles.Start();
        mRoot = mFiles.mFolder + "/program";
    }
    void TearDown() override {
        if (!mRoot.empty()) mFiles.Stop();
    }
    // The value of key=value in the answer.
    void Open(ClientProgram& program, const std::string& name) {
        StartOnFile(program, mFiles.FullName(name));
        Settle(program);
    }
    void Enter(ClientProgram& program, short object, int times = 1) {
        ASSERT_EQ(program.Ask("enter-object " + std::to_string(object)), "ok");
        std::string log;
        for (int i = 0; i < 200; ++i) {
            log = "\n" + program.Ask("log");
            size_t count = 0;
            for (size_t at = log.find("\nentered 0\n"); at != std::string::npos; at = log.find("\nentered 0\n", at + 1)) ++count;
            if (int(count) >= times) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Settle(program);
    }
    // A click at the middle of the frame ("x y w h" in the window).
    static void ClickAt(const ClientProgram& program, const std::string& frame) {
        std::istringstream in(frame);
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE(bool(in >> x >> y >> w >> h)) << frame;
        RunCommand({"xdotool", "mousemove", "--window", program.Window(), std::to_string(x + w / 2),
                    std::to_string(y + h / 2), "click", "1"});
        RunCommand({"xdotool", "mousemove", "1010", "760"});
        Settle(program);
    }
    static std::string GoldenFolder() {
        const char* source = std::getenv("QX_SOURCE_DIR");
        return std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Input/tests/golden/";
    }
    // The window's picture against the kept one (at most 8 levels off in a channel, on
    // fewer than 0.5 % of the pixels).
    void ExpectPicture(const ClientProgram& program, const std::string& name) {
        const std::string png = mFiles.mFolder + "/" + name + ".png";
        ASSERT_EQ(program.Ask("snapshot " + png), "ok");
        if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
            std::filesystem::copy_file(png, std::string(keep) + "/" + name + ".png",
                                       std::filesystem::copy_options::overwrite_existing);
        cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
        EXPECT_EQ(Platform::UI::CompareWithGolden(image, GoldenFolder() + name + ".png"), "") << name;
        cairo_surface_destroy(image);
    }
    PanelFiles mFiles;
    std::string mRoot;
};

// The drop-down field: the keyboard's place is taken by the picker, slid up once; a click on
// a row of the empty field (all of it selected) replaces the value and moves on; the
// divider takes no clicks; leaving saves the choice to the file.
TEST_F(InputPanelProgramTest, AValueChosenFromTheListIsStoredAndMovesOn) {
    mFiles.Prepare("Fruit.qx7");
    ClientProgram program(mRoot);
    Open(program, "Fruit.qx7");
    Enter(program, kFruitObject);
    ASSERT_EQ(WaitFor(program, "panel", "panel", "up"), "up") << program.Ask("panel");
    EXPECT_EQ(WaitFor(program, "panel", "view", "ValueListPicker"), "ValueListPicker");
    {
        const std::string panel = program.Ask("panel");
        EXPECT_EQ(Field(panel, "up"), "1") << panel;
        EXPECT_EQ(Field(panel, "height"), "216") << panel;
        EXPECT_EQ(Field(panel, "sized"), "1") << panel;
    }
    // Apple, Banana, the divider, Cherry, then the Other and Edit rows.
    const std::string picker = program.Ask("picker");
    EXPECT_EQ(Field(picker, "rows"), "6") << picker;
    EXPECT_EQ(Field(picker, "popover"), "320x208") << picker;
    for (int i = 0; i < 100 && Field(program.Ask("picker-row 3"), "text") != "Cherry"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Field(program.Ask("picker-row 2"), "divider"), "1");
    EXPECT_EQ(Field(program.Ask("picker-row 4"), "text"), "Other...");
    ExpectPicture(program, "value-list-picker");
    // The divider ignores the click.
    {
        const std::string divider = program.Ask("picker-row 2");
        ClickAt(program, divider.substr(0, divider.find(" font=")));
        EXPECT_EQ(program.Ask("records typing"), "typing= modified=0");
    }
    const std::string banana = program.Ask("picker-row 1");
    ClickAt(program, banana.substr(0, banana.find(" font=")));
    // Replaced and moved on to the next object: the date field and its picker.
    EXPECT_EQ(WaitFor(program, "panel", "view", "DateTimePicker"), "DateTimePicker") << program.Ask("panel");
    EXPECT_EQ(Field(program.Ask("panel"), "up"), "1");
    ASSERT_EQ(program.Ask("exit-field"), "ok");
    ASSERT_TRUE(program.WaitForLog("exited 0")) << program.Ask("log");
    EXPECT_EQ(WaitFor(program, "panel", "panel", "down"), "down");
    EXPECT_EQ(Field(program.Ask("panel"), "down"), "1");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.Read("Fruit.qx7", kTextField), "Banana");
}

// With part of the text selected a choice is added to the field's values, or taken out when
// it is there already, and the focus stays; the marks follow.
TEST_F(InputPanelProgramTest, AChoiceWithPartOfTheTextSelectedAddsOrRemovesTheValueAndStays) {
    mFiles.Prepare("Part.qx7");
    mFiles.PutText("Part.qx7", 1, "Apple");
    ClientProgram program(mRoot);
    Open(program, "Part.qx7");
    Enter(program, kFruitObject);
    ASSERT_EQ(WaitFor(program, "panel", "view", "ValueListPicker"), "ValueListPicker") << program.Ask("panel");
    for (int i = 0; i < 100 && Field(program.Ask("picker-row 0"), "text") != "Apple"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Field(program.Ask("picker-row 0"), "marked"), "1");
    EXPECT_EQ(Field(program.Ask("picker-row 0"), "colour"), "selected");
    EXPECT_EQ(Field(program.Ask("picker-row 3"), "marked"), "0");
    // A click at the end of the text in the field's editor: a caret there, nothing selected.
    ASSERT_EQ(program.Ask("records typing"), "typing=Apple modified=0");
    RunCommand({"xdotool", "windowfocus", "--sync", program.Window()});
    {
        std::istringstream frame(program.Ask("editor-frame"));
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE(bool(frame >> x >> y >> w >> h));
        ClickAt(program, std::to_string(x + w - 12) + " " + std::to_string(y + 2) + " 4 12");
    }
    // The picker stays up meanwhile.
    EXPECT_EQ(Field(program.Ask("panel"), "view"), "ValueListPicker");
    const std::string cherry = program.Ask("picker-row 3");
    ClickAt(program, cherry.substr(0, cherry.find(" font=")));
    std::string typing;
    for (int i = 0; i < 100; ++i) {
        typing = program.Ask("records typing");
        if (typing != "typing=Apple modified=0") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(typing, "typing=Apple\rCherry modified=1");
    EXPECT_EQ(Field(program.Ask("panel"), "view"), "ValueListPicker");
    for (int i = 0; i < 100 && Field(program.Ask("picker-row 3"), "marked") != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Field(program.Ask("picker-row 3"), "marked"), "1");
    // Both marked, in the blue-grey of a selected value.
    ExpectPicture(program, "value-list-picker-marked");
    // Apple again takes it out.
    const std::string apple = program.Ask("picker-row 0");
    ClickAt(program, apple.substr(0, apple.find(" font=")));
    for (int i = 0; i < 100; ++i) {
        typing = program.Ask("records typing");
        if (typing != "typing=Apple\rCherry modified=1") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(typing, "typing=Cherry modified=1");
    for (int i = 0; i < 100 && Field(program.Ask("picker-row 0"), "marked") != "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Field(program.Ask("picker-row 0"), "marked"), "0");
    EXPECT_EQ(Field(program.Ask("picker-row 0"), "colour"), "plain");
    ASSERT_EQ(program.Ask("exit-field"), "ok");
    ASSERT_TRUE(program.WaitForLog("exited 0")) << program.Ask("log");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.Read("Part.qx7", kTextField), "Cherry");
}

// A list of 1,000 values: only rows within ten of the shown ones are fetched; a jump to the
// end leaves the rows between unfetched; the rows then shown are fetched.
TEST_F(InputPanelProgramTest, OnlyRowsNearTheShownOnesAreFetched) {
    mFiles.Prepare("Many.qx7");
    ClientProgram program(mRoot);
    Open(program, "Many.qx7");
    Enter(program, kManyObject);
    ASSERT_EQ(WaitFor(program, "panel", "view", "ValueListPicker"), "ValueListPicker") << program.Ask("panel");
    for (int i = 0; i < 100 && Field(program.Ask("picker-row 0"), "text") != "Item"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Settle(program);
    std::string picker = program.Ask("picker");
    EXPECT_EQ(Field(picker, "rows"), "1000") << picker;
    EXPECT_EQ(Field(picker, "popover"), "320x34004") << picker;
    // Shown: about six rows; held: those and at most ten beyond (plus the rows the list
    // view keeps made beyond its edge).
    const std::string held = Field(picker, "held");
    ASSERT_EQ(held.find(','), std::string::npos) << picker;
    const long last = std::atol(held.substr(held.find('-') + 1).c_str());
    const std::string visible = Field(picker, "visible");
    const long lastShown = std::atol(visible.substr(visible.find('-') + 1).c_str());
    EXPECT_EQ(held.substr(0, 2), "0-") << picker;
    EXPECT_LE(last, lastShown + 10) << picker;
    EXPECT_GE(last, lastShown) << picker;
    const long fetchesBefore = std::atol(Field(picker, "fetches").c_str());
    EXPECT_LE(fetchesBefore, lastShown + 11) << picker;
    // A fling to row 900: nothing between is fetched.
    ASSERT_EQ(program.Ask("picker-scroll " + std::to_string(60 + 900 * 34)), "ok");
    for (int i = 0; i < 100 && Field(program.Ask("picker"), "held").find(',') == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Settle(program);
    picker = program.Ask("picker");
    const std::string after = Field(picker, "held");
    ASSERT_NE(after.find(','), std::string::npos) << picker;
    const std::string second = after.substr(after.find(',') + 1);
    EXPECT_EQ(after.substr(0, after.find(',')), held) << picker;
    const long from = std::atol(second.c_str());
    EXPECT_GE(from, 880) << picker;
    EXPECT_LE(from, 900) << picker;
    EXPECT_EQ(second.find(','), std::string::npos) << picker;
    EXPECT_LE(std::atol(Field(picker, "fetches").c_str()) - fetchesBefore, 40) << picker;
    for (int i = 0; i < 100 && Field(program.Ask("picker-row 902"), "text") != "Item"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(program.Ask("picker-row 902").find("text=Item 0902"), std::string::npos) << program.Ask("picker-row 902");
    EXPECT_EQ(program.Stop(), 0);
}

// The date picker: a day clicked in the calendar reaches a date, a time and a timestamp
// field, each stored in its own type; a cleared timestamp dims the indicator.
TEST_F(InputPanelProgramTest, ADayClickedInTheCalendarIsStoredInTheFieldsOwnType) {
    mFiles.Prepare("Dates.qx7");
    mFiles.PutText("Dates.qx7", 1, "3/14/2026", kDateField, kDBDate);
    mFiles.PutText("Dates.qx7", 1, "9:30", kTimeField, kDBTime);
    mFiles.PutText("Dates.qx7", 1, "3/14/2026 9:30", kStampField, kDBTimeStamp);
    ClientProgram program(mRoot);
    Open(program, "Dates.qx7");
    Enter(program, kDateObject);
    ASSERT_EQ(WaitFor(program, "panel", "view", "DateTimePicker"), "DateTimePicker") << program.Ask("panel");
    {
        const std::string panel = program.Ask("panel");
        EXPECT_EQ(Field(panel, "mode"), "1") << panel;
        EXPECT_EQ(Field(panel, "indicator"), "1") << panel;
    }
    ExpectPicture(program, "date-picker");
    ClickAt(program, program.Ask("calendar-day 20"));
    for (int i = 0; i < 100 && program.Ask("records typing").find("20") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(program.Ask("records typing"), "typing=3/20/2026 modified=1");
    // The timestamp: the day changes, the time stays.
    Enter(program, kStampObject, 2);
    ASSERT_EQ(WaitFor(program, "panel", "mode", "2"), "2") << program.Ask("panel");
    ClickAt(program, program.Ask("calendar-day 21"));
    for (int i = 0; i < 100 && program.Ask("records typing").find("21") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(program.Ask("records typing"), "typing=3/21/2026 9:30 AM modified=1");
    ASSERT_EQ(program.Ask("exit-field"), "ok");
    ASSERT_TRUE(program.WaitForLog("exited 0")) << program.Ask("log");
    EXPECT_EQ(program.Stop(), 0);
    int type = 0;
    EXPECT_EQ(mFiles.Read("Dates.qx7", kDateField, &type), "3/20/2026");
    EXPECT_EQ(type, int(kDBDate));
    EXPECT_EQ(mFiles.Read("Dates.qx7", kStampField, &type), "3/21/2026 9:30 AM");
    EXPECT_EQ(type, int(kDBTimeStamp));
    // The time field was not touched.
    EXPECT_EQ(mFiles.Read("Dates.qx7", kTimeField, &type), "9:30");
}

// An empty timestamp: the picker shows no selection.
TEST_F(InputPanelProgramTest, AnEmptyTimestampDimsTheIndicator) {
    mFiles.Prepare("Empty.qx7");
    ClientProgram program(mRoot);
    Open(program, "Empty.qx7");
    Enter(program, kStampObject);
    ASSERT_EQ(WaitFor(program, "panel", "view", "DateTimePicker"), "DateTimePicker") << program.Ask("panel");
    EXPECT_EQ(Field(program.Ask("panel"), "indicator"), "0") << program.Ask("panel");
    EXPECT_EQ(program.Stop(), 0);
}

// Turning the device with the panel up hides it and shows it again at the other height;
// the toolbar's down button hides it; a plain edit box gets the keyboard and no panel.
TEST_F(InputPanelProgramTest, TheDownButtonAndARotationMoveThePanel) {
    mFiles.Prepare("Turn.qx7");
    ClientProgram program(mRoot);
    Open(program, "Turn.qx7");
    Enter(program, kFruitObject);
    ASSERT_EQ(WaitFor(program, "panel", "height", "216"), "216") << program.Ask("panel");
    ASSERT_EQ(program.Ask("orientation 3"), "ok");
    EXPECT_EQ(WaitFor(program, "panel", "height", "162"), "162") << program.Ask("panel");
    EXPECT_EQ(Field(program.Ask("panel"), "panel"), "up");
    ASSERT_EQ(program.Ask("orientation 1"), "ok");
    EXPECT_EQ(WaitFor(program, "panel", "height", "216"), "216") << program.Ask("panel");
    // The toolbar's down button, found by its name over AT-SPI.
    const char* source = std::getenv("QX_SOURCE_DIR");
    const std::string down = RunCommand({"/usr/bin/python3",
                                         std::string(source ? source : ".") +
                                             "/Mobile/QXClient-iPhone/Classes/Input/tests/accessible_frame.py",
                                         std::to_string(program.Pid()), "push button:down"});
    ASSERT_NE(down.rfind("missing", 0), 0u) << down;
    ClickAt(program, down);
    EXPECT_EQ(WaitFor(program, "panel", "panel", "down"), "down") << program.Ask("panel");
    EXPECT_EQ(Field(program.Ask("panel"), "up"), "1");
    EXPECT_EQ(Field(program.Ask("panel"), "down"), "1");
    EXPECT_EQ(program.Stop(), 0);
}

// The other-value row opens an editor for a free value: saved, it replaces the field's
// text, its line feeds stored as carriage returns.
TEST_F(InputPanelProgramTest, TheOtherRowStoresAFreeValue) {
    mFiles.Prepare("Other.qx7");
    // The editor's caret steady, for its pictures.
    ClientProgram program(mRoot);
    {
        SteadyCarets steady(mFiles.mFolder);
        Open(program, "Other.qx7");
    }
    Enter(program, kFruitObject);
    ASSERT_EQ(WaitFor(program, "panel", "view", "ValueListPicker"), "ValueListPicker") << program.Ask("panel");
    for (int i = 0; i < 100 && Field(program.Ask("picker-row 4"), "text") != "Other..."; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string other = program.Ask("picker-row 4");
    ClickAt(program, other.substr(0, other.find(" font=")));
    std::string editor;
    for (int i = 0; i < 100 && (editor = program.Ask("text-editor")) == "none"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Over the whole window, the panel gone.
    EXPECT_EQ(editor, "0 0 320 480");
    EXPECT_EQ(Field(program.Ask("panel"), "panel"), "down");
    ExpectPicture(program, "other-value-editor");
    RunCommand({"xdotool", "windowfocus", "--sync", program.Window()});
    RunCommand({"xdotool", "type", "--delay", "30", "Kiwi"});
    RunCommand({"xdotool", "key", "Return"});
    RunCommand({"xdotool", "type", "--delay", "30", "Lime"});
    ASSERT_TRUE(program.ClickOn("\"Save\""));
    std::string typing;
    for (int i = 0; i < 100 && (typing = program.Ask("records typing")) == "typing= modified=0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(typing, "typing=Kiwi\rLime modified=1");
    EXPECT_EQ(program.Ask("text-editor"), "none");
    ASSERT_EQ(program.Ask("exit-field"), "ok");
    ASSERT_TRUE(program.WaitForLog("exited 0")) << program.Ask("log");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.Read("Other.qx7", kTextField), "Kiwi\rLime");
}

// The edit-list row: cancelled, nothing changes; saved unchanged, nothing is stored and the
// picker's titles stay; saved changed, the list is stored and the picker shows it.
TEST_F(InputPanelProgramTest, TheEditRowChangesTheCustomListOnlyWhenSavedChanged) {
    mFiles.Prepare("Edit.qx7");
    ClientProgram program(mRoot);
    Open(program, "Edit.qx7");
    Enter(program, kFruitObject);
    ASSERT_EQ(WaitFor(program, "panel", "view", "ValueListPicker"), "ValueListPicker") << program.Ask("panel");
    // The edit row, below the others.
    auto openEditor = [&] {
        ASSERT_EQ(WaitFor(program, "panel", "view", "ValueListPicker"), "ValueListPicker") << program.Ask("panel");
        ASSERT_EQ(program.Ask("picker-scroll 1000"), "ok");
        for (int i = 0; i < 100 && Field(program.Ask("picker-row 5"), "text") != "Edit..."; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string edit = program.Ask("picker-row 5");
        ClickAt(program, edit.substr(0, edit.find(" font=")));
        std::string editor;
        for (int i = 0; i < 100 && (editor = program.Ask("text-editor")) == "none"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_NE(editor, "none");
        RunCommand({"xdotool", "windowfocus", "--sync", program.Window()});
    };
    auto fetches = [&] { return std::atol(Field(program.Ask("picker"), "fetches").c_str()); };
    openEditor();
    RunCommand({"xdotool", "key", "ctrl+End"});
    RunCommand({"xdotool", "type", "--delay", "30", "X"});
    ASSERT_TRUE(program.ClickOn("\"Cancel\""));
    // The panel comes back with its titles as they were.
    ASSERT_EQ(WaitFor(program, "panel", "panel", "up"), "up") << program.Ask("panel");
    Settle(program);
    const long before = fetches();
    openEditor();
    ASSERT_TRUE(program.ClickOn("\"Save\""));
    ASSERT_EQ(WaitFor(program, "panel", "panel", "up"), "up") << program.Ask("panel");
    Settle(program);
    EXPECT_EQ(fetches(), before) << "the titles were fetched again";
    EXPECT_EQ(Field(program.Ask("picker"), "rows"), "6");
    openEditor();
    RunCommand({"xdotool", "key", "ctrl+End", "Return"});
    RunCommand({"xdotool", "type", "--delay", "30", "Date"});
    ASSERT_TRUE(program.ClickOn("\"Save\""));
    EXPECT_EQ(WaitFor(program, "picker", "rows", "7"), "7") << program.Ask("picker");
    for (int i = 0; i < 100 && Field(program.Ask("picker-row 4"), "text") != "Date"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Field(program.Ask("picker-row 4"), "text"), "Date") << program.Ask("picker");
    EXPECT_GT(fetches(), before);
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.Fruits("Edit.qx7"), "Apple\rBanana\r-\rCherry\rDate");
}

// With animations on: the panel slides up over 0.3 s (seen part way), and one hidden and
// shown again before its slide down ends stays on screen.
TEST_F(InputPanelProgramTest, APanelShownAgainBeforeItsSlideDownEndsStays) {
    mFiles.Prepare("Slide.qx7");
    const std::string zero = std::getenv("QX_ZERO_ANIMATIONS") ? std::getenv("QX_ZERO_ANIMATIONS") : "";
    setenv("QX_ZERO_ANIMATIONS", "0", 1);
    ClientProgram program(mRoot);
    Open(program, "Slide.qx7");
    setenv("QX_ZERO_ANIMATIONS", zero.c_str(), 1);
    // The revealer's frame while it slides: between nothing and the whole input area.
    auto revealed = [&] {
        // One answer, read from its own "frame=" (the panel's other fields change as it slides).
        const std::string panel = program.Ask("panel");
        const size_t at = panel.find("frame=");
        if (at == std::string::npos) return -1;
        std::istringstream frame(panel.substr(at + 6));
        int x = 0, y = 0, w = 0, h = 0;
        frame >> x >> y >> w >> h;
        return h;
    };
    ASSERT_EQ(program.Ask("enter-object " + std::to_string(kFruitObject)), "ok");
    bool partWay = false;
    for (int i = 0; i < 200 && revealed() < 216; ++i) {
        const int h = revealed();
        partWay = partWay || (h > 0 && h < 216);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(partWay);
    EXPECT_EQ(revealed(), 216);
    EXPECT_EQ(WaitFor(program, "panel", "height", "216"), "216");
    // Down, and at once another list field: its panel comes while the old one slides away.
    const char* source = std::getenv("QX_SOURCE_DIR");
    const std::string down = RunCommand({"/usr/bin/python3",
                                         std::string(source ? source : ".") +
                                             "/Mobile/QXClient-iPhone/Classes/Input/tests/accessible_frame.py",
                                         std::to_string(program.Pid()), "push button:down"});
    std::istringstream at(down);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(bool(at >> x >> y >> w >> h)) << down;
    RunCommand({"xdotool", "mousemove", "--window", program.Window(), std::to_string(x + w / 2), std::to_string(y + h / 2),
                "click", "1"});
    ASSERT_EQ(program.Ask("enter-object " + std::to_string(kManyObject)), "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    Settle(program);
    const std::string panel = program.Ask("panel");
    EXPECT_EQ(Field(panel, "panel"), "up") << panel;
    EXPECT_EQ(Field(panel, "down"), "1") << panel;
    EXPECT_EQ(Field(panel, "up"), "2") << panel;
    EXPECT_EQ(Field(panel, "height"), "216") << panel;
    EXPECT_EQ(Field(panel, "view"), "ValueListPicker") << panel;
    EXPECT_EQ(Field(program.Ask("picker"), "rows"), "1000");
    EXPECT_EQ(program.Stop(), 0);
}

// A second tap on a pop-up menu field shows the edit menu over it, a third hides it; its
// Copy puts the field's value on the system clipboard, and leaving the field takes the menu
// away.
TEST_F(InputPanelProgramTest, ASecondTapOnAPopUpMenuTogglesItsEditMenu) {
    mFiles.Prepare("Menu.qx7", true);
    mFiles.PutText("Menu.qx7", 1, "Banana");
    ClientProgram program(mRoot);
    Open(program, "Menu.qx7");
    double body[4] = {0, 0, 0, 0};
    ASSERT_TRUE(program.FrameOf("QxTiledView", body)) << program.Ask("dump-tree");
    // Taps on the field, apart enough not to make a double tap.
    const auto tap = [&] {
        RunCommand({"xdotool", "mousemove", "--window", program.Window(), std::to_string(int(body[0] + 265)),
                    std::to_string(int(body[1] + 35)), "click", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        Settle(program);
    };
    const auto menu = [&](const std::string& expected) {
        std::string now;
        for (int i = 0; i < 100; ++i) {
            now = program.Ask("edit-menu");
            if (now.rfind(expected, 0) == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return now;
    };
    tap();
    EXPECT_EQ(WaitFor(program, "panel", "view", "ValueListPicker"), "ValueListPicker") << program.Ask("panel");
    EXPECT_EQ(program.Ask("edit-menu"), "none") << "the first tap only enters the field\n"
                                                << program.Ask("pointer-events");
    tap();
    const std::string shown = menu("body");
    ASSERT_EQ(shown.substr(0, 4), "body") << shown << "\n" << program.Ask("pointer-events");
    {
        // Beside the field (above it, or below where there is no room above), about its
        // middle, within the window; its surface's frame may take in a shadow.
        std::istringstream in(shown.substr(5));
        double x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE(bool(in >> x >> y >> w >> h)) << shown;
        EXPECT_GT(w, 40) << shown;
        EXPECT_GT(h, 60) << shown;
        EXPECT_TRUE(y + h <= body[1] + 20 + 16 || y >= body[1] + 50 - 16) << shown << " over the field";
        EXPECT_NEAR(x + w / 2, body[0] + 265, 40) << shown;
        EXPECT_LE(x + w, 320 + 16) << shown;
    }
    if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
        RunCommand({"/usr/bin/python3", "-c", "import sys; from PIL import ImageGrab; ImageGrab.grab(xdisplay=\"\").crop((0, 0, 330, 490)).save(sys.argv[1])", std::string(keep) + "/edit-menu-screen.png"});
    tap();
    EXPECT_EQ(menu("none"), "none");
    tap();
    ASSERT_EQ(menu("body").substr(0, 4), "body");
    // Its Copy, found by its title through the control socket (the menu is a surface of its
    // own, which the accessibility bus places against itself).
    std::string copy = program.Ask("edit-menu Copy");
    std::string clipboard;
    // A click that comes before the menu's surface takes input is lost, on a loaded machine
    // as for a person: clicked again while the menu still stands. Where the click fell
    // through to the view beneath and the menu went, the field is tapped until it shows
    // the menu again (a tap that only enters the field, then one that shows it).
    for (int click = 0; click < 3 && clipboard != "Banana"; ++click) {
        if (click > 0 && program.Ask("edit-menu").rfind("body", 0) != 0) {
            for (int again = 0; again < 2 && program.Ask("edit-menu").rfind("body", 0) != 0; ++again) tap();
            if (menu("body").rfind("body", 0) != 0) break;
            copy = program.Ask("edit-menu Copy");
        }
        ClickAt(program, copy);
        for (int i = 0; i < 60 && clipboard != "Banana"; ++i) {
            clipboard = RunCommand({"sh", "-c", "timeout 5 xclip -selection clipboard -o 2>/dev/null"});
            if (clipboard != "Banana") std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_EQ(clipboard, "Banana") << copy << "\n" << program.Ask("pointer-events");
    EXPECT_EQ(menu("none"), "none") << "a chosen command closes the menu";
    tap();
    ASSERT_EQ(menu("body").substr(0, 4), "body");
    ASSERT_EQ(program.Ask("exit-field"), "ok");
    ASSERT_TRUE(program.WaitForLog("exited 0")) << program.Ask("log");
    EXPECT_EQ(menu("none"), "none") << "leaving the field takes the menu away";
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.Read("Menu.qx7", kTextField), "Banana");
}

// Two taps 600 ms apart stay two taps when the program handles them together, late (it was
// held, as a busy program is): the first enters the pop-up menu field, and no double tap
// takes the press away and zooms.
TEST_F(InputPanelProgramTest, TapsHandledLateCountByWhenTheyHappened) {
    mFiles.Prepare("Late.qx7", true);
    ClientProgram program(mRoot);
    Open(program, "Late.qx7");
    double body[4] = {0, 0, 0, 0};
    ASSERT_TRUE(program.FrameOf("QxTiledView", body)) << program.Ask("dump-tree");
    RunCommand({"xdotool", "mousemove", "--window", program.Window(), std::to_string(int(body[0] + 265)),
                std::to_string(int(body[1] + 35))});
    ASSERT_EQ(::kill(program.Pid(), SIGSTOP), 0);
    RunCommand({"xdotool", "click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    RunCommand({"xdotool", "click", "1"});
    ASSERT_EQ(::kill(program.Pid(), SIGCONT), 0);
    EXPECT_EQ(WaitFor(program, "panel", "view", "ValueListPicker"), "ValueListPicker")
        << program.Ask("panel") << "\n" << program.Ask("pointer-events");
    Settle(program);
    EXPECT_EQ(program.Stop(), 0);
}

// While a script runs, a field that asks for its panel waits for the script to end before
// the panel comes, and leaving the field takes the panel away at once.
TEST_F(InputPanelProgramTest, WhileAScriptRunsShowRequestsWaitAndHidesAreAtOnce) {
    mFiles.Prepare("Script.qx7");
    // Loop, a comment, End Loop: it runs without end.
    mFiles.AddScript("Script.qx7", "Forever", {{71, 0}, {89, 0}, {73, 0}});
    ClientProgram program(mRoot);
    Open(program, "Script.qx7");
    Enter(program, kFruitObject);
    ASSERT_EQ(WaitFor(program, "panel", "panel", "up"), "up") << program.Ask("panel");
    const auto script = [&](const std::string& expected) { return WaitForScript(program, expected); };
    const std::string running = "running=1\npending=0\npaused=0\nerror=0\n";
    ASSERT_EQ(program.Ask("perform Forever"), "ok");
    ASSERT_EQ(script(running), running) << program.Ask("log");
    // Leaving the field while the script runs: down at once, not when it ends.
    ASSERT_EQ(program.Ask("exit-field"), "ok");
    ASSERT_TRUE(program.WaitForLog("exited 0")) << program.Ask("log");
    EXPECT_EQ(WaitFor(program, "panel", "panel", "down"), "down") << program.Ask("panel");
    EXPECT_EQ(program.Ask("script"), running) << "the script still runs";
    EXPECT_EQ(program.Ask("focus"), "none");
    // The field again: its panel is asked for, and waits.
    ASSERT_EQ(program.Ask("enter-object " + std::to_string(kFruitObject)), "ok");
    const std::string focused = "object=" + std::to_string(kFruitObject) + " ";
    std::string focus;
    for (int i = 0; i < 200 && (focus = program.Ask("focus")).rfind(focused, 0) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(focus.rfind(focused, 0), 0u) << "the field has the focus while the script runs: " << focus;
    EXPECT_EQ(program.Ask("script"), running);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Field(program.Ask("panel"), "panel"), "down") << program.Ask("panel");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(Field(program.Ask("panel"), "up"), "1") << "shown once so far";
    EXPECT_EQ(program.Ask("script"), running);
    // The user stops the script from the shield: the panel comes up then.
    ASSERT_TRUE(program.ClickOn("tag=123")) << program.Ask("dump-tree");
    std::string tree;
    for (int i = 0; i < 400; ++i) {
        tree = program.Ask("dump-tree");
        if (tree.find("Stop the running script?") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_NE(tree.find("Stop the running script?"), std::string::npos) << tree;
    ASSERT_TRUE(program.ClickOn("Button \"Yes\""));
    const std::string stopped = "running=0\npending=0\npaused=0\nerror=1\n";
    EXPECT_EQ(script(stopped), stopped);
    EXPECT_EQ(WaitFor(program, "panel", "panel", "up"), "up") << program.Ask("panel");
    EXPECT_EQ(Field(program.Ask("panel"), "up"), "2");
    EXPECT_EQ(Field(program.Ask("panel"), "view"), "ValueListPicker");
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace Quarn::ClientTest
