// Save Records as PDF run as the step menu runs it, on database files made with the engine:
// the written files read back with poppler's tools (pdfinfo, pdftotext, pdftoppm) and
// qpdf; the document information for each permission and password case; a stop of the
// progress leaving no file; a failed write leaving no file; the found set's and the
// window's record kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/SaveAsPDF.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/UI/Snapshot.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXScript/Profiles/PDFSettings.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "Support/Files/Directory.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/tests/ShellWindowFixture.h"

namespace Quarn::ShellWindowTest {
namespace {

namespace fs = std::filesystem;
using UserModelTest::kTable;
using UserModelTest::kTextField;

constexpr int32_t kWithoutDialog = 0x80;

std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    return out;
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The shell's runtime, keeping the device's answer for the last step.
class AnswerRuntime : public ScriptRuntime {
public:
    using ScriptRuntime::ScriptRuntime;
    DBError DispatchStep(bool& handled) override {
        const DBError error = ScriptRuntime::DispatchStep(handled);
        mAnswer = int(error);
        return error;
    }
    int mAnswer = -100;
};

// Stops the PDF's progress when it asks to go on for the page given, and keeps its texts.
class StoppingHandler : public TaskHandler {
public:
    bool Continue(Task& task) override {
        if (task.mTaskID != 302) return true;
        return ++mAsked < mStopAt;
    }
    void Reset(Task& task, const unistring* title) override {
        if (task.mTaskID == 302 && title) mTexts.push_back(StringWithUnistring(*title));
        TaskHandler::Reset(task, title);
    }
    int mStopAt = 1 << 30;
    int mAsked = 0;
    std::vector<std::string> mTexts;
};

// The step's PDF options: texts of the calculations 0-3 and 7-8, the two password flags, the
// printing and copying permissions.
struct Options {
    std::string title, subject, author, keywords;
    bool openFlag = false, ownerFlag = false;
    std::string openPassword, ownerPassword;
    int16_t printing = 2;
    bool copying = true;
    int numberFrom = 1;
    bool allPages = true;
    int from = 1, to = 999;
};

class SaveAsPDFTest : public ShellWindowTest {
protected:
    void SetUp() override {
        ShellWindowTest::SetUp();
        if (IsSkipped()) return;
        static_cast<ShellSession&>(*mFiles.mSession).mMakeRuntime = [](ShellSession& session) -> ScriptRuntimeBase* {
            return new AnswerRuntime(session);
        };
        mDocuments = Directory::GetDirectory(Directory::kDocumentsDirectory)->GetUniversalPath().GetOSCommandLineFormat();
        while (mDocuments.size() > 1 && mDocuments.back() == '/') mDocuments.pop_back();
        std::error_code ignored;
        fs::remove_all(mDocuments, ignored);
        fs::create_directories(mDocuments);
        mStore = std::make_unique<Platform::Settings::UserDefaults>(mDocuments + "/../pdf-test-defaults");
        QXPrintController::SetDefaultsStore(mStore.get());
        mOldHandler = Thread::CurrentThread()->mTaskHandler;
        Thread::CurrentThread()->mTaskHandler = &mHandler;
    }
    void TearDown() override {
        if (!IsSkipped()) {
            Thread::CurrentThread()->mTaskHandler = mOldHandler;
            Platform::Files::SetWriteCapacityForTesting(-1);
            mController.reset();
            QXPrintController::SetDefaultsStore(nullptr);
            QXPrintController::SetCurrentlyPrinting(false);
            mOwner.reset();
        }
        ShellWindowTest::TearDown();
    }
    AnswerRuntime& R() { return dynamic_cast<AnswerRuntime&>(mFiles.mSession->GetScriptRuntime()); }

    // Records 1..count, each with the text "Record n", each body 100 points high with the
    // text field in it; pages of 300 x 330 points at 100 %.
    void MakeRecords(size_t count, bool pageNumbers = false,
                     const std::function<std::string(size_t)>& textOf = nullptr) {
        Build(count, 100, DataEntryView::kListView, "Orders.qx7");
        DBTransaction transaction;
        DBField field(*mFile, kTable, kTextField);
        for (size_t id = 1; id <= count; ++id) {
            DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(id));
            DBData value;
            const std::string text = textOf ? textOf(id) : "Record " + std::to_string(id);
            ASSERT_EQ(int(value.SetAsText(text, mFile->GetLocale(), kDBText)), 0);
            ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(kTable, kTextField, 1), field, nullptr, true)),
                      0);
        }
        ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
        const HBSerialKey<5> occurrence = mWindow->GetLayout().GetLayoutDef().mTableAliasKey;
        LayoutObjectList& objects = *mWindow->GetLayout().GetObjectList(false).GetList();
        LayoutObject object(LayoutObject::kField);
        object.SetFieldSpec(DBFieldSpec(occurrence, kTextField, 1));
        object.SetNumOfReps(1);
        object.mBoundsRect = CoordRect(CoordPoint(20.0f, 30.0f), CoordSize(200.0f, 24.0f));
        const short index = objects.Add(object, nullptr);
        ASSERT_GE(index, 0);
        TLayoutObjectAttrs attrs;
        attrs.Init(mFile->GetLocale(), 0, 10);
        attrs.fieldBorders = 0xF;
        DrawStyle style;
        style.linePat = kPatternSolid, style.lineWidth = 1, style.lineColor = 0x404040;
        style.fillPat = kPatternSolid, style.fillColor = 0xF0F0F0;
        attrs.drawFormat = style;
        attrs.textFormat.mSize = 14;
        ASSERT_TRUE(objects.GetObjPtr(index)->SetExtendedAttrs(objects, attrs));
        LayoutPartList& parts = *mWindow->GetLayout().GetPartList().GetList();
        parts.GetPart(parts.mBodyIndex)->mPartObjects.mIndexes.push_back(index);
        if (pageNumbers) {
            // A text with the page number beside each record.
            LayoutObject number(LayoutObject::kText);
            number.SetTextFlags(LayoutObject::kTextMergeFields);
            number.mBoundsRect = CoordRect(CoordPoint(230.0f, 30.0f), CoordSize(60.0f, 24.0f));
            const short at = objects.Add(number, nullptr);
            ASSERT_GE(at, 0);
            LayoutObjectListIter iter = mWindow->GetLayout().GetObjectList(false);
            DBData text;
            ASSERT_EQ(int(text.SetAsText(std::string("page ##"), mFile->GetLocale(), kDBText)), 0);
            ASSERT_EQ(int(objects.GetObjPtr(at)->SaveData(iter, text)), 0);
            TLayoutObjectAttrs plain;
            plain.Init(mFile->GetLocale(), 0, 10);
            plain.textFormat.mSize = 12;
            ASSERT_TRUE(objects.GetObjPtr(at)->SetExtendedAttrs(objects, plain));
            parts.GetPart(parts.mBodyIndex)->mPartObjects.mIndexes.push_back(at);
        }
        mController = QXPrintController::FindOrAlloc(*mWindow);
        mController->SetPaperSize(CoordSize(300.0f, 330.0f));
        mController->SetPrintableRect(CoordRect(CoordPoint(0.0f, 0.0f), CoordSize(300.0f, 330.0f)));
        mController->SetScalePerCent(100);
    }

    ScriptStepList& Steps() {
        if (!mOwner) {
            QXScript script(mFile->GetScriptCatalog(), KNull);
            EXPECT_EQ(int(script.Create(nullptr)), 0);
            ScriptStepList& steps = script.GetStepListObject();
            steps.SetLoaded();
            EXPECT_TRUE(steps.Reserve(1));
            steps.GetStepPtr(0)->SetStepID(89);
            EXPECT_EQ(int(script.Commit(true, nullptr)), 0);
            mOwner = std::make_unique<QXScript>(mFile->GetScriptCatalog(), script.GetKey());
            EXPECT_EQ(int(mOwner->Open()), 0);
        }
        return mOwner->GetStepListObject();
    }
    static std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
    // A Save Records as PDF step of the found set with the options stored.
    ScriptStep Step(const Options& o, int32_t flags = kWithoutDialog) {
        ScriptStep step;
        step.SetStepID(144);
        step.SetOption(1);
        step.SetFlag(flags | ScriptStep::kUseSettings | ScriptStep::kHasCalculation, true);
        ScriptStepList& list = Steps();
        HBSerialKey<5> table;
        table = KUnknown;
        const std::pair<short, std::string> calcs[] = {
            {0, Quoted(o.title)}, {1, Quoted(o.subject)}, {2, Quoted(o.author)}, {3, Quoted(o.keywords)},
            {4, std::to_string(o.numberFrom)}, {5, std::to_string(o.from)}, {6, std::to_string(o.to)},
            {7, Quoted(o.openPassword)}, {8, Quoted(o.ownerPassword)}};
        for (const auto& [index, text] : calcs)
            EXPECT_EQ(step.SetCalculation(list, table, Text(CatalogTest::Text(text.c_str())), kDBText, index), 0);
        auto put = [&](short index, const std::string& bytes) {
            HBKey<HBAbstractKey::kMaxLength> key;
            ASSERT_TRUE(key.Concat(step.GetParamKey(), HBInt16Key(uint16_t(index)), KUnique));
            ASSERT_TRUE(list.GetDataPos().Put(key, bytes.data(), uint32_t(bytes.size())));
        };
        put(1, std::string(1, char(o.allPages)));
        put(2, std::string(1, char(o.openFlag)));
        put(3, std::string(1, char(o.ownerFlag)));
        put(4, std::string{char(uint16_t(o.printing) >> 8), char(o.printing & 0xFF)});
        put(6, std::string(1, char(o.copying)));
        return step;
    }
    int RunStep(const ScriptStep& step) {
        ScriptStepListIter steps = (Steps(), mOwner->GetStepList());
        RefCountedObjPtr<DBCatalogItemList> items(steps.GetList());
        R().mAnswer = -100;
        EXPECT_EQ(int(R().ExecuteScriptStep(*mWindow, step, items, GetUnistringValue("Step"))), 0);
        for (int i = 0; i < 20 && (R().IsRunning() || R().IsStartPending()); ++i) R().EngineScriptRuntime::OnIdle();
        return R().mAnswer;
    }
    std::string Doc(const std::string& name) const { return mDocuments + "/" + name; }
    std::string Pdf() const { return Doc(StringWithUnistring(mWindow->GetWindowName()) + ".pdf"); }

    std::unique_ptr<QXScript> mOwner;
    std::string mDocuments;
    std::unique_ptr<Platform::Settings::UserDefaults> mStore;
    std::shared_ptr<QXPrintController> mController;
    StoppingHandler mHandler;
    TaskHandler* mOldHandler = nullptr;
};

// Step 144 without its dialog writes the window's records at once under the window's name
// in Documents: one page per three records at the paper's size, the texts in the found
// set's order, the document information as given; a second run takes a free name.
TEST_F(SaveAsPDFTest, WritesTheFoundSetWithItsDocumentInformation) {
    MakeRecords(7);
    const auto before = mWindow->GetCurrentRow().GetSerialKeyValue();
    Options o;
    o.title = "Quarterly orders", o.subject = "Orders by number", o.author = "Ada", o.keywords = "orders; 2026";
    ASSERT_EQ(RunStep(Step(o)), 0);
    ASSERT_TRUE(fs::exists(Pdf())) << Pdf();
    const std::string info = Shell("pdfinfo '" + Pdf() + "'");
    EXPECT_NE(info.find("Title:           Quarterly orders"), std::string::npos) << info;
    EXPECT_NE(info.find("Subject:         Orders by number"), std::string::npos) << info;
    EXPECT_NE(info.find("Author:          Ada"), std::string::npos) << info;
    EXPECT_NE(info.find("Keywords:        orders; 2026"), std::string::npos) << info;
    EXPECT_NE(info.find("Creator:         Quillarex"), std::string::npos) << info;
    EXPECT_NE(info.find("CreationDate:"), std::string::npos) << info;
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
    EXPECT_NE(info.find("Page size:       300 x 330 pts"), std::string::npos) << info;
    EXPECT_NE(info.find("Encrypted:       no"), std::string::npos) << info;
    const std::string text = Shell("pdftotext -layout '" + Pdf() + "' -");
    size_t at = 0;
    for (int id = 1; id <= 7; ++id) {
        const size_t found = text.find("Record " + std::to_string(id), at);
        ASSERT_NE(found, std::string::npos) << id << "\n" << text;
        at = found + 1;
    }
    // Three records a page: the form feeds between pages come after records 3 and 6.
    EXPECT_LT(text.find("Record 3"), text.find('\f'));
    EXPECT_GT(text.find("Record 4"), text.find('\f'));
    EXPECT_EQ(mWindow->GetCurrentRow().GetSerialKeyValue(), before);

    ASSERT_EQ(RunStep(Step(o)), 0);
    const std::string name = StringWithUnistring(mWindow->GetWindowName());
    EXPECT_EQ(Names(mDocuments), (std::vector<std::string>{name + " 1.pdf", name + ".pdf"}));
}

// The first page drawn by poppler from the file, against the kept picture.
TEST_F(SaveAsPDFTest, ThePagesRenderAsKept) {
    MakeRecords(4);
    ASSERT_EQ(RunStep(Step(Options())), 0);
    const std::string out = mDocuments + "/../pdf-page";
    ASSERT_EQ(Shell("pdftoppm -r 72 -png -f 1 -l 2 '" + Pdf() + "' '" + out + "'"), "");
    for (int page = 1; page <= 2; ++page) {
        const std::string png = out + "-" + std::to_string(page) + ".png";
        cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
        ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << png;
        const char* source = std::getenv("QX_SOURCE_DIR");
        const std::string golden = std::string(source ? source : ".") +
                                   "/Mobile/QXClient-iPhone/Classes/Printing/tests/golden/pdf-page-" +
                                   std::to_string(page) + ".png";
        EXPECT_EQ(Platform::UI::CompareWithGolden(image, golden), "") << page;
        cairo_surface_destroy(image);
    }
}

// A sorted found set in groups, with a header, a leading sub-summary and a footer, each
// filled, inside a printable area 20 points in and 30 down on the paper: the pages as poppler
// draws them from the file, against the kept pictures.
TEST_F(SaveAsPDFTest, PartsOfASortedSetSitInThePrintableArea) {
    const char* fruit[] = {"Pears", "Apples", "Plums", "Apples", "Pears", "Apples"};
    MakeRecords(6, false, [&](size_t id) { return std::string(fruit[id - 1]); });
    LayoutPartList& parts = *mWindow->GetLayout().GetPartList().GetList();
    const HBSerialKey<5> occurrence = mWindow->GetLayout().GetLayoutDef().mTableAliasKey;
    const DBFieldSpec text(occurrence, kTextField, 1);
    auto add = [&](LayoutPart::PartType type, float height, uint32_t fill, bool breaks) {
        LayoutPart part(type, Coord(height));
        part.mDef.mFill = FillStyle{kPatternSolid, 0, fill};
        if (breaks) {
            HBKey<15> key;
            text.GetFieldSpecKey(key);
            part.SetBreakKey(key);
        }
        ASSERT_TRUE(parts.AddPart(part));
    };
    // The body is 100 high; header 30, a group's summary 20, footer 20: two bodies a page.
    add(LayoutPart::kHeader, 30, 0x806040, false);
    add(LayoutPart::kLeadingSubSummary, 20, 0xC0E0FF, true);
    add(LayoutPart::kFooter, 20, 0x406080, false);
    parts.RecalcOffsets();
    // The body's field moves down with the body, below the header and the summary.
    LayoutObjectList& objects = *mWindow->GetLayout().GetObjectList(false).GetList();
    for (short i = 0; i < objects.GetCount(); ++i) {
        CoordRect& bounds = objects.GetObjPtr(i)->mBoundsRect;
        bounds = CoordRect(CoordPoint(bounds.Left().mValue, bounds.Top().mValue + 50.0f), bounds.mWidthHeight);
    }
    DBSortSpec order;
    DBSortSpec::Entry entry;
    entry.SetFieldSpec(text);
    order.mVector.push_back(entry);
    ASSERT_EQ(int(mWindow->GetDataEntryModel().SortRecords(false, &order)), 0);
    mController->SetPaperSize(CoordSize(300.0f, 330.0f));
    mController->SetPrintableRect(CoordRect(CoordPoint(20.0f, 30.0f), CoordSize(260.0f, 280.0f)));
    ASSERT_EQ(RunStep(Step(Options())), 0);
    const std::string info = Shell("pdfinfo '" + Pdf() + "'");
    EXPECT_NE(info.find("Page size:       300 x 330 pts"), std::string::npos) << info;
    const std::string words = Shell("pdftotext '" + Pdf() + "' -");
    size_t at = 0;
    for (const char* want : {"Apples", "Apples", "Apples", "Pears", "Pears", "Plums"}) {
        const size_t found = words.find(want, at);
        ASSERT_NE(found, std::string::npos) << want << "\n" << words;
        at = found + 1;
    }
    const std::string out = mDocuments + "/../parts-page";
    ASSERT_EQ(Shell("pdftoppm -r 72 -png -f 1 -l 2 '" + Pdf() + "' '" + out + "'"), "");
    for (int page = 1; page <= 2; ++page) {
        const std::string png = out + "-" + std::to_string(page) + ".png";
        cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
        ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << png;
        const char* source = std::getenv("QX_SOURCE_DIR");
        const std::string golden = std::string(source ? source : ".") +
                                   "/Mobile/QXClient-iPhone/Classes/Printing/tests/golden/pdf-parts-" +
                                   std::to_string(page) + ".png";
        EXPECT_EQ(Platform::UI::CompareWithGolden(image, golden), "") << page;
        cairo_surface_destroy(image);
    }
}

// Either password flag encrypts with 128-bit AES (R4), the permissions as given; with an
// open password the file opens only with it, and the plain pages never reach the folder.
TEST_F(SaveAsPDFTest, PasswordsEncryptWithAESAndThePermissions) {
    MakeRecords(2);
    struct Case {
        bool openFlag, ownerFlag;
        int16_t printing;
        bool copying;
        const char* print;
        const char* extract;
    };
    const Case cases[] = {
        {true, false, 2, true, "print high resolution: allowed", "extract for any purpose: allowed"},
        {false, true, 0, false, "print low resolution: not allowed", "extract for any purpose: not allowed"},
        {true, true, -1, true, "print low resolution: not allowed", "extract for any purpose: allowed"},
        {false, true, 1, false, "print high resolution: allowed", "extract for any purpose: not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.openFlag) + std::to_string(c.ownerFlag) + " " + std::to_string(c.printing));
        fs::remove_all(mDocuments);
        fs::create_directories(mDocuments);
        Options o;
        o.openFlag = c.openFlag, o.ownerFlag = c.ownerFlag, o.printing = c.printing, o.copying = c.copying;
        o.title = "Sealed orders", o.author = "Ada";
        // A password whose flag is clear is stored empty, as the options store it.
        o.openPassword = c.openFlag ? "sesame" : "", o.ownerPassword = c.ownerFlag ? "owner-secret" : "";
        ASSERT_EQ(RunStep(Step(o)), 0);
        ASSERT_EQ(Names(mDocuments).size(), 1u);
        // Neither password is in the file as typed.
        std::ifstream in(Pdf(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find("sesame"), std::string::npos);
        EXPECT_EQ(bytes.find("owner-secret"), std::string::npos);
        const std::string shown = Shell("qpdf --show-encryption --password=" + std::string(c.openFlag ? "sesame" : "") +
                                      " '" + Pdf() + "'");
        EXPECT_NE(shown.find("R = 4"), std::string::npos) << shown;
        EXPECT_NE(shown.find("stream encryption method: AESv2"), std::string::npos) << shown;
        EXPECT_NE(shown.find(c.print), std::string::npos) << shown;
        EXPECT_NE(shown.find(c.extract), std::string::npos) << shown;
        // Poppler reads the document information through the password, and the permissions.
        const std::string info = Shell(std::string("pdfinfo ") + (c.openFlag ? "-upw sesame '" : "'") + Pdf() + "'");
        EXPECT_NE(info.find("Title:           Sealed orders"), std::string::npos) << info;
        EXPECT_NE(info.find("Author:          Ada"), std::string::npos) << info;
        EXPECT_NE(info.find(std::string("Encrypted:       yes (print:") + (c.printing > 0 ? "yes" : "no") +
                            " copy:" + (c.copying ? "yes" : "no")),
                  std::string::npos)
            << info;
        EXPECT_NE(info.find("algorithm:AES"), std::string::npos) << info;
        const std::string unopened = Shell("qpdf --check '" + Pdf() + "'");
        EXPECT_EQ(unopened.find("invalid password") != std::string::npos, c.openFlag) << unopened;
        const std::string text = Shell(std::string("pdftotext ") + (c.openFlag ? "-upw sesame '" : "'") + Pdf() + "' -");
        EXPECT_NE(text.find("Record 2"), std::string::npos) << text;
        // The owner password opens the file too.
        if (c.ownerFlag) {
            EXPECT_NE(Shell("qpdf --show-encryption --password=owner-secret '" + Pdf() + "'").find("R = 4"),
                      std::string::npos);
        }
    }
}

// Pages 3 to 5 of the range show their own numbers, or those counted from the first number
// given; a stop at page 3 of 10 leaves no
// file, answers 1 and shows nothing.
TEST_F(SaveAsPDFTest, ARangeOfPagesAndAStopLeavingNoFile) {
    MakeRecords(30, true);
    Options o;
    o.allPages = false, o.from = 3, o.to = 5;
    ASSERT_EQ(RunStep(Step(o)), 0);
    EXPECT_NE(Shell("pdfinfo '" + Pdf() + "'").find("Pages:           3"), std::string::npos);
    const std::string text = Shell("pdftotext '" + Pdf() + "' -");
    EXPECT_EQ(text.find("Record 6\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Record 7"), std::string::npos) << text;
    EXPECT_NE(text.find("Record 15"), std::string::npos) << text;
    EXPECT_EQ(text.find("Record 16"), std::string::npos) << text;
    EXPECT_NE(text.find("page 3"), std::string::npos) << text;
    EXPECT_NE(text.find("page 5"), std::string::npos) << text;
    EXPECT_EQ(text.find("page 6"), std::string::npos) << text;
    fs::remove(Pdf());
    // Numbered from 10: the third page is page 12.
    o.numberFrom = 10;
    ASSERT_EQ(RunStep(Step(o)), 0);
    const std::string offset = Shell("pdftotext '" + Pdf() + "' -");
    EXPECT_NE(offset.find("page 12"), std::string::npos) << offset;
    EXPECT_NE(offset.find("page 14"), std::string::npos) << offset;
    EXPECT_EQ(offset.find("page 3\n"), std::string::npos) << offset;
    fs::remove(Pdf());

    mHandler.mStopAt = 3;
    mHandler.mAsked = 0;
    mHandler.mTexts.clear();
    const size_t reported = static_cast<ShellSession&>(*mFiles.mSession).mErrors.size();
    EXPECT_EQ(RunStep(Step(Options())), 1);
    EXPECT_TRUE(Names(mDocuments).empty());
    // The script keeps the stop as its last error; nothing else is reported.
    const std::vector<int>& errors = static_cast<ShellSession&>(*mFiles.mSession).mErrors;
    for (size_t i = reported; i < errors.size(); ++i) EXPECT_EQ(errors[i], 1);
    ASSERT_GE(mHandler.mTexts.size(), 3u);
    EXPECT_EQ(mHandler.mTexts[2], "page 3 of 10");
}

// A write that fails, or a Documents that is no folder, leaves no file and is the step's
// error.
TEST_F(SaveAsPDFTest, FailuresWriteNothing) {
    MakeRecords(3);
    Platform::Files::SetWriteCapacityForTesting(100);
    const int error = RunStep(Step(Options()));
    EXPECT_NE(error, 0);
    EXPECT_NE(error, 1);
    Platform::Files::SetWriteCapacityForTesting(-1);
    EXPECT_TRUE(Names(mDocuments).empty());
    // Documents is no folder to write into: the file error, and nothing made.
    fs::remove_all(mDocuments);
    std::ofstream(mDocuments) << "not a folder";
    const int notFolder = RunStep(Step(Options()));
    EXPECT_NE(notFolder, 0);
    EXPECT_NE(notFolder, 1);
    EXPECT_EQ(fs::file_size(mDocuments), 12u);
    fs::remove(mDocuments);
    fs::create_directories(mDocuments);
}

// A save held back by a commit trigger is written when the runtime performs it on its own
// window, with the controller's options; performed on another window it does nothing.
TEST_F(SaveAsPDFTest, AHeldBackSaveWritesOnlyOnItsWindow) {
    MakeRecords(4);
    mController->SetRecordRange(QXPrintController::kFoundSet);
    mController->pdfOperation.store(2);
    QXWindowModel* other = mFiles.mSession->OpenWindow(*mFile, nullptr, nullptr, nullptr, false, false, nullptr);
    ASSERT_NE(other, nullptr);
    {
        DoSaveAsPDFTriggerAction action(mWindow);
        EXPECT_EQ(int(action.PerformAction(*other)), 0);
        EXPECT_TRUE(Names(mDocuments).empty());
        EXPECT_EQ(int(action.PerformAction(*mWindow)), 0);
    }
    ASSERT_TRUE(fs::exists(Pdf()));
    EXPECT_NE(Shell("pdfinfo '" + Pdf() + "'").find("Pages:           2"), std::string::npos);
    EXPECT_NE(Shell("pdftotext '" + Pdf() + "' -").find("Record 4"), std::string::npos);
}

// An empty found set has nothing to save: 3, and no file.
TEST_F(SaveAsPDFTest, AnEmptyFoundSetIsRefused) {
    MakeRecords(0);
    EXPECT_EQ(RunStep(Step(Options())), 3);
    EXPECT_TRUE(Names(mDocuments).empty());
}

TEST(PDFDocumentInfoTest, PermissionsPasswordsAndTheirBytes) {
    struct Case {
        int16_t printing;
        bool openFlag, ownerFlag;
        bool printable, encrypted;
    };
    const Case cases[] = {{2, false, false, true, false}, {1, false, false, true, false},
                          {0, false, false, false, false}, {-3, true, false, false, true},
                          {2, false, true, true, true}, {2, true, true, true, true}};
    for (const Case& c : cases) {
        PDFSettings s;
        s.mPrintingAllowed = c.printing;
        s.mRequireOpenPassword = c.openFlag;
        s.mRequirePermissionsPassword = c.ownerFlag;
        s.mOpenPassword = GetUnistringValue("open");
        s.mPermissionsPassword = GetUnistringValue("owner");
        s.mTitle = GetUnistringValue("T");
        const PDFDocumentInfo info = MakePDFDocumentInfo(s, GetUnistringValue("3.1"));
        EXPECT_EQ(info.allowsPrinting, c.printable) << c.printing;
        EXPECT_EQ(info.encrypted, c.encrypted);
        // Both passwords as soon as either flag is set; none without encryption.
        EXPECT_EQ(info.userPassword, c.encrypted ? "open" : "");
        EXPECT_EQ(info.ownerPassword, c.encrypted ? "owner" : "");
        EXPECT_EQ(info.creator, "Quillarex 3.1");
        EXPECT_EQ(info.title, "T");
    }
    // Latin letters in PDFDocEncoding, one byte each; others as UTF-8; cut to 32 bytes.
    EXPECT_EQ(EncodePDFPassword(GetUnistringValue("caf\xC3\xA9")), "caf\xE9");
    EXPECT_EQ(EncodePDFPassword(GetUnistringValue("\xE5\xAF\x86")), "\xE5\xAF\x86");
    EXPECT_EQ(EncodePDFPassword(GetUnistringValue(std::string(40, 'x'))), std::string(32, 'x'));
    EXPECT_EQ(PDFOperationForStepFlags(false, false), 2);
    EXPECT_EQ(PDFOperationForStepFlags(true, false), 4);
    EXPECT_EQ(PDFOperationForStepFlags(true, true), 5);
    EXPECT_EQ(PDFOperationForStepFlags(false, true), 1);
}

}  // namespace
}  // namespace Quarn::ShellWindowTest
