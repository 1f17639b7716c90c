// The show-custom-dialog step in the real program under Xvfb: scripts stored in a file made
// with the engine, the dialog found in the program's view dump, typed into and pressed by
// xdotool, the button read back as the last message choice and the record read back from
// the file by the engine.
#include <gtest/gtest.h>

#include <cairo.h>

#include "Mobile/QXClient-iPhone/Classes/Dialogs/ShowCustomDialogController.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/tests/CustomDialogFixture.h"
#include "Platform/UI/Snapshot.h"

namespace Quarn::ClientTest {
namespace {

constexpr short kCustomDialogStep = 87;

// One custom dialog step as a script stores it. Texts of calculations are formulas.
struct Dialog {
    std::u16string title = u"\"Question\"";
    std::u16string message;
    std::array<std::string, 3> buttons{"OK", "", ""};
    std::array<bool, 3> commits{true, false, false};
    enum Target { kNone, kText, kUnknownField, kContainer };
    struct Input {
        Target target = kNone;
        std::u16string label = u"\"Label\"";
        bool secure = false;
    };
    std::array<Input, 3> inputs{};
};

std::string Tag(int tag) { return "tag=" + std::to_string(tag); }
const std::string kDialogView = Tag(ShowCustomDialogController::kDialogTag);
std::string InputView(int input) { return Tag(ShowCustomDialogController::kFieldTag + input); }
// The dialog's button b (0 to 2) showing the label.
std::string ButtonView(int b, const std::string& label) {
    return Tag(ShowCustomDialogController::kButtonTag + b) + " \"" + label + "\"";
}

std::string Utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | c >> 6));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | c >> 12));
            out.push_back(char(0x80 | (c >> 6 & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | c >> 18));
            out.push_back(char(0x80 | (c >> 12 & 0x3F)));
            out.push_back(char(0x80 | (c >> 6 & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

class ShowCustomDialogProgramTest : public PromptProgramTest {
protected:
    StepFiles::StepMaker DialogStep(const Dialog& d) {
        return [this, d](ScriptStepList& list, ScriptStep& step) {
            step.SetStepID(kCustomDialogStep);
            if (!d.title.empty()) mFiles.Calc(list, step, 0, d.title);
            if (!d.message.empty()) mFiles.Calc(list, step, 1, d.message);
            for (short b = 0; b < 3; ++b) {
                step.SetTextData(list, UserModelTest::U(d.buttons[size_t(b)]), b);
                step.SetNumericData(list, d.commits[size_t(b)], short(b + 3));
            }
            for (short j = 0; j < 3; ++j) {
                const Dialog::Input& input = d.inputs[size_t(j)];
                if (input.target == Dialog::kNone) continue;
                HBSerialKey<5> field{std::in_place, 0};
                if (input.target == Dialog::kText) field = kTextField;
                else if (input.target == Dialog::kContainer) field = kPictureField;
                else field = KUnknown;
                step.SetFieldSpec(list, DBFieldSpec(mFiles.mOccurrence, field, 1), j);
                mFiles.Calc(list, step, short(j + 2), input.label);
                step.SetNumericData(list, input.secure, j);
            }
        };
    }
    // An alert-form step showing the message's calculation, to read what the window shows.
    StepFiles::StepMaker ShowStep(const std::u16string& message) {
        Dialog show;
        show.title = u"\"Shown\"";
        show.message = message;
        show.buttons = {"Done", "", ""};
        return DialogStep(show);
    }
    void Make(const std::vector<std::u16string>& values = {u"Before"}, UserModelTest::FileSpec spec = {}) {
        mFiles.MakeFile("Dialog.qx7", spec, values);
        ASSERT_FALSE(HasFatalFailure());
    }
    std::string Choice(const ClientProgram& program) const { return program.Ask("records choice"); }
    std::string DialogDump(const ClientProgram& program) const { return Subtree(program.Ask("dump-tree"), kDialogView); }
};

// The alert form: the buttons the labels give, in the alert's order, and the button number
// each gives back as the last message choice.
TEST_F(ShowCustomDialogProgramTest, WithoutInputsTheAlertsButtonsGiveTheirNumbers) {
    struct Case {
        std::array<std::string, 3> labels;
        std::vector<std::string> shown;
        std::string pressed;
        int choice;
    };
    const Case cases[] = {
        {{"One", "Two", ""}, {"One", "Two"}, "Two", 2},
        {{"One", "", "Three"}, {"One", "Three"}, "Three", 3},
        {{"", "Two", ""}, {"Two"}, "Two", 2},
        {{"", "", "Three"}, {"Three"}, "Three", 3},
        {{"", "", ""}, {"OK"}, "OK", 1},
    };
    Make();
    for (size_t i = 0; i < std::size(cases); ++i) {
        Dialog d;
        d.message = u"\"Pick one\"";
        d.buttons = cases[i].labels;
        mFiles.AddScript("Dialog.qx7", "Alert " + std::to_string(i), {DialogStep(d)});
    }
    ClientProgram program(mRoot);
    Open(program, "Dialog.qx7");
    ASSERT_FALSE(HasFatalFailure());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        Perform(program, "Alert " + std::to_string(i));
        ASSERT_TRUE(AwaitView(program, "Label \"Pick one\"")) << program.Ask("dump-tree");
        const std::string alert = Subtree(program.Ask("dump-tree"), "QxAlertStage");
        for (const std::string& label : {std::string("One"), std::string("Two"), std::string("Three"), std::string("OK")}) {
            const bool expected = std::find(c.shown.begin(), c.shown.end(), label) != c.shown.end();
            EXPECT_EQ(alert.find("Button \"" + label + "\"") != std::string::npos, expected) << label << "\n" << alert;
        }
        ASSERT_TRUE(Click(program, "Button \"" + c.pressed + "\""));
        EXPECT_EQ(AwaitScriptEnd(program), 0);
        EXPECT_EQ(Choice(program), "choice=" + std::to_string(c.choice));
    }
    EXPECT_EQ(program.Stop(), 0);
}

// A message of 1,200 units shows as 999 clusters and an ellipsis in the alert form, the
// emoji at the cut kept whole.
TEST_F(ShowCustomDialogProgramTest, ALongMessageIsCutAtAClusterInTheAlertForm) {
    Make();
    std::u16string message(998, u'x');
    for (int i = 0; i < 101; ++i) message += u"\U0001F600";
    ASSERT_EQ(message.size(), 1200u);
    Dialog d;
    d.message = u"\"" + message + u"\"";
    mFiles.AddScript("Dialog.qx7", "Long", {DialogStep(d)});
    ClientProgram program(mRoot);
    Open(program, "Dialog.qx7");
    ASSERT_FALSE(HasFatalFailure());
    Perform(program, "Long");
    const std::string shown = "Label \"" + std::string(998, 'x') + "\xF0\x9F\x98\x80\xE2\x80\xA6\"";
    EXPECT_TRUE(AwaitView(program, shown)) << program.Ask("dump-tree");
    ASSERT_TRUE(Click(program, "Button \"OK\""));
    EXPECT_EQ(AwaitScriptEnd(program), 0);
    EXPECT_EQ(Choice(program), "choice=1");
    EXPECT_EQ(program.Stop(), 0);
}

// Only input 2 in use (input 1's field reference unknown, input 3 absent): its row takes
// the top place, the others are hidden; neither Enter in it nor Escape closes the dialog.
TEST_F(ShowCustomDialogProgramTest, OnlyTheSecondInputInUseTakesTheTopRow) {
    Make();
    Dialog d;
    d.title = u"\"Your name\"";
    d.message = u"\"As it is to be printed\"";
    d.buttons = {"Save", "Cancel", ""};
    d.inputs[0].target = Dialog::kUnknownField;
    d.inputs[0].label = u"\"Unused\"";
    d.inputs[1].target = Dialog::kText;
    d.inputs[1].label = u"\"Name\"";
    mFiles.AddScript("Dialog.qx7", "Second", {DialogStep(d)});
    ClientProgram program(mRoot);
    Open(program, "Dialog.qx7");
    ASSERT_FALSE(HasFatalFailure());
    Perform(program, "Second");
    ASSERT_TRUE(AwaitView(program, kDialogView)) << program.Ask("dump-tree");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::string dump = DialogDump(program);
    EXPECT_EQ(CompareTextWithGolden(dump, Golden("custom_dialog_second_input.txt")), "");
    EXPECT_EQ(dump.find("Unused"), std::string::npos) << "the unknown field's input is shown";
    RunCommand({"xdotool", "windowfocus", "--sync", program.Window()});
    RunCommand({"xdotool", "key", "Return"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(AwaitView(program, kDialogView)) << "Enter closed the dialog";
    // Its buttons are the only ways out: Escape leaves it up.
    RunCommand({"xdotool", "key", "Escape"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(AwaitView(program, kDialogView)) << "Escape closed the dialog";
    ASSERT_TRUE(Click(program, ButtonView(1, "Cancel")));
    EXPECT_EQ(AwaitScriptEnd(program), 0);
    EXPECT_EQ(Choice(program), "choice=2");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.Stored("Dialog.qx7", 1), u"Before");
}

// A password input masks its text, in the dump and on the screen.
TEST_F(ShowCustomDialogProgramTest, APasswordInputMasksItsText) {
    Make({u"secret"});
    Dialog d;
    d.title = u"\"Sign in\"";
    d.buttons = {"OK", "Cancel", ""};
    d.inputs[0].target = Dialog::kText;
    d.inputs[0].label = u"\"Password\"";
    d.inputs[0].secure = true;
    mFiles.AddScript("Dialog.qx7", "Password", {DialogStep(d)});
    ClientProgram program(mRoot);
    Open(program, "Dialog.qx7");
    ASSERT_FALSE(HasFatalFailure());
    Perform(program, "Password");
    ASSERT_TRUE(AwaitView(program, kDialogView)) << program.Ask("dump-tree");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const std::string dump = DialogDump(program);
    EXPECT_NE(dump.find("PasswordEntry " + InputView(0) + " \"******\""), std::string::npos) << dump;
    EXPECT_EQ(dump.find("secret"), std::string::npos) << dump;
    const std::string picture = mFiles.FullName("password.png");
    ASSERT_EQ(program.Ask("snapshot " + picture), "ok");
    cairo_surface_t* image = cairo_image_surface_create_from_png(picture.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(Platform::UI::CompareWithGolden(image, Golden("custom_dialog_password.png")), "");
    cairo_surface_destroy(image);
    ASSERT_TRUE(Click(program, ButtonView(1, "Cancel")));
    EXPECT_EQ(AwaitScriptEnd(program), 0);
    EXPECT_EQ(program.Stop(), 0);
}

// Texts as the step's calculations give them: the title's returns as spaces, labels of
// 300 units cut to 254 clusters and an ellipsis (an emoji and a combining mark kept whole
// at the cut), a field of 40,000 units shown as its first 30,000; the cut field is not
// written back when its input was left alone.
TEST_F(ShowCustomDialogProgramTest, TextsAreCutAtClustersAndACutFieldLeftAloneIsKeptWhole) {
    const std::u16string whole(40000, u'k');
    Make({whole});
    std::u16string label(244, u'a');
    for (int i = 0; i < 28; ++i) label += i % 2 ? std::u16string(u"\U0001F600") : std::u16string(u"e\u0301");
    ASSERT_EQ(label.size(), 300u);
    std::u16string cut(244, u'a');
    for (int i = 0; i < 10; ++i) cut += i % 2 ? std::u16string(u"\U0001F600") : std::u16string(u"e\u0301");
    cut += u"\u2026";
    Dialog d;
    d.title = u"\"First\" & Char(13) & \"Second\"";
    d.buttons = {"Save", "", ""};
    d.inputs[0].target = Dialog::kText;
    d.inputs[0].label = u"\"" + label + u"\"";
    mFiles.AddScript("Dialog.qx7", "Texts", {DialogStep(d)});
    ClientProgram program(mRoot);
    Open(program, "Dialog.qx7");
    ASSERT_FALSE(HasFatalFailure());
    Perform(program, "Texts");
    ASSERT_TRUE(AwaitView(program, kDialogView)) << program.Ask("dump-tree");
    const std::string dump = DialogDump(program);
    EXPECT_NE(dump.find("Label \"First Second\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("Label \"" + Utf8(cut) + "\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("Entry " + InputView(0) + " \"" + std::string(30000, 'k') + "\""), std::string::npos);
    ASSERT_TRUE(Click(program, ButtonView(0, "Save")));
    ASSERT_TRUE(AwaitView(program, kDialogView, false)) << DialogDump(program).substr(0, 3000);
    EXPECT_EQ(AwaitScriptEnd(program), 0);
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.Stored("Dialog.qx7", 1), whole);
}

// A committing button writes every input's text, the one still being typed too, and
// commits it: the file has it. Button 2 commits here, so that text still in the input
// when it is pressed is what is written.
TEST_F(ShowCustomDialogProgramTest, ACommittingButtonWritesWhatTheInputsShowAndCommits) {
    for (int button : {0, 1}) {
        SCOPED_TRACE(button);
        Make();
        Dialog d;
        d.buttons = {"Save", "Keep", ""};
        d.commits = {button == 0, button == 1, false};
        d.inputs[0].target = Dialog::kText;
        mFiles.AddScript("Dialog.qx7", "Write", {DialogStep(d)});
        ClientProgram program(mRoot);
        Open(program, "Dialog.qx7");
        ASSERT_FALSE(HasFatalFailure());
        Perform(program, "Write");
        ASSERT_TRUE(AwaitView(program, kDialogView)) << program.Ask("dump-tree");
        ASSERT_TRUE(TypeInto(program, InputView(0), "Kiwi"));
        ASSERT_TRUE(AwaitView(program, "\"Kiwi\"")) << DialogDump(program);
        ASSERT_TRUE(Click(program, button == 0 ? ButtonView(0, "Save") : ButtonView(1, "Keep"))) << program.Ask("dump-tree");
        ASSERT_TRUE(AwaitView(program, kDialogView, false)) << DialogDump(program);
        EXPECT_EQ(AwaitScriptEnd(program), 0);
        EXPECT_EQ(Choice(program), "choice=" + std::to_string(button + 1));
        EXPECT_EQ(program.Stop(), 0);
        EXPECT_EQ(mFiles.Stored("Dialog.qx7", 1), u"Kiwi");
        mFiles.Stop();
        mFiles.Start();
    }
}

// A button that does not commit leaves the record as it was: the file keeps it, the window
// shows it (not an empty record), and the step's error is 0.
TEST_F(ShowCustomDialogProgramTest, AButtonThatDoesNotCommitLeavesTheRecordAsItWas) {
    Make();
    Dialog d;
    d.buttons = {"Save", "Cancel", ""};
    d.inputs[0].target = Dialog::kText;
    mFiles.AddScript("Dialog.qx7", "Cancel", {DialogStep(d), ShowStep(u"\"Now: \" & Note")});
    ClientProgram program(mRoot);
    Open(program, "Dialog.qx7");
    ASSERT_FALSE(HasFatalFailure());
    Perform(program, "Cancel");
    ASSERT_TRUE(AwaitView(program, kDialogView)) << program.Ask("dump-tree");
    ASSERT_TRUE(TypeInto(program, InputView(0), "After"));
    ASSERT_TRUE(AwaitView(program, "\"After\""));
    ASSERT_TRUE(Click(program, ButtonView(1, "Cancel")));
    EXPECT_TRUE(AwaitView(program, "Label \"Now: Before\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(Click(program, "Button \"Done\""));
    EXPECT_EQ(AwaitScriptEnd(program), 0);
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.Stored("Dialog.qx7", 1), u"Before");
}

// A value that fails the field's strict validation keeps the dialog open and writes
// nothing; a later button that does not commit closes it.
TEST_F(ShowCustomDialogProgramTest, AFailingStrictValidationKeepsTheDialogAndWritesNothing) {
    UserModelTest::FileSpec spec;
    spec.textValidation = DBField::kValidNumber | DBField::kStrictValidation | DBField::kValidateAlways;
    Make({u"12"}, spec);
    Dialog d;
    d.buttons = {"Save", "Cancel", ""};
    d.inputs[0].target = Dialog::kText;
    mFiles.AddScript("Dialog.qx7", "Strict", {DialogStep(d)});
    ClientProgram program(mRoot);
    Open(program, "Dialog.qx7");
    ASSERT_FALSE(HasFatalFailure());
    Perform(program, "Strict");
    ASSERT_TRUE(AwaitView(program, kDialogView)) << program.Ask("dump-tree");
    ASSERT_TRUE(TypeInto(program, InputView(0), "abc"));
    ASSERT_TRUE(AwaitView(program, "\"abc\""));
    const int alertsBefore = std::atoi(program.Value("alerts").c_str());
    ASSERT_TRUE(Click(program, ButtonView(0, "Save")));
    // The validation's alert; once it is answered the dialog is still there.
    for (int i = 0; i < 200 && std::atoi(program.Value("alerts").c_str()) == alertsBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GT(std::atoi(program.Value("alerts").c_str()), alertsBefore)
        << program.Ask("log") << program.Ask("script") << Utf8(mFiles.Stored("Dialog.qx7", 1));
    const std::string alert = Subtree(program.Ask("dump-tree"), "QxAlertStage");
    ASSERT_TRUE(Click(program, "Button \"OK\"")) << alert;
    ASSERT_TRUE(AwaitView(program, "QxAlertStage", false)) << program.Ask("dump-tree");
    EXPECT_TRUE(AwaitView(program, kDialogView));
    EXPECT_TRUE(AwaitView(program, "\"abc\""));
    ASSERT_TRUE(Click(program, ButtonView(1, "Cancel")));
    EXPECT_EQ(AwaitScriptEnd(program), 0);
    EXPECT_EQ(Choice(program), "choice=2");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.Stored("Dialog.qx7", 1), u"12");
}

// A value that cannot be written (the account may only read records) is reported; a dialog
// whose only button is the first closes all the same, one with more buttons stays up until
// a button that does not commit closes it. The record keeps its value either way.
TEST_F(ShowCustomDialogProgramTest, AWriteErrorClosesOnlyADialogWithTheFirstButtonAlone) {
    for (bool alone : {true, false}) {
        SCOPED_TRACE(alone ? "first button alone" : "two buttons");
        UserModelTest::FileSpec spec;
        spec.readOnlyLogin = true;
        Make({u"Before"}, spec);
        Dialog d;
        d.buttons = {"Save", alone ? "" : "Cancel", ""};
        d.inputs[0].target = Dialog::kText;
        mFiles.AddScript("Dialog.qx7", "Write", {DialogStep(d)});
        ClientProgram program(mRoot);
        Open(program, "Dialog.qx7");
        ASSERT_FALSE(HasFatalFailure());
        Perform(program, "Write");
        ASSERT_TRUE(AwaitView(program, kDialogView)) << program.Ask("dump-tree");
        ASSERT_TRUE(TypeInto(program, InputView(0), "After"));
        ASSERT_TRUE(AwaitView(program, "\"After\""));
        const int alertsBefore = std::atoi(program.Value("alerts").c_str());
        ASSERT_TRUE(Click(program, ButtonView(0, "Save")));
        for (int i = 0; i < 200 && std::atoi(program.Value("alerts").c_str()) == alertsBefore; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_GT(std::atoi(program.Value("alerts").c_str()), alertsBefore) << program.Ask("log");
        ASSERT_TRUE(Click(program, "Button \"OK\"")) << Subtree(program.Ask("dump-tree"), "QxAlertStage");
        ASSERT_TRUE(AwaitView(program, "QxAlertStage", false)) << program.Ask("dump-tree");
        if (alone) {
            EXPECT_TRUE(AwaitView(program, kDialogView, false)) << DialogDump(program);
            EXPECT_EQ(Choice(program), "choice=1");
        } else {
            EXPECT_TRUE(AwaitView(program, kDialogView));
            EXPECT_TRUE(AwaitView(program, "\"After\""));
            ASSERT_TRUE(Click(program, ButtonView(1, "Cancel")));
            EXPECT_TRUE(AwaitView(program, kDialogView, false)) << DialogDump(program);
            EXPECT_EQ(Choice(program), "choice=2");
        }
        // The session has reported the write's error; the step itself ends with 0.
        EXPECT_EQ(AwaitScriptEnd(program), 0);
        EXPECT_EQ(program.Stop(), 0);
        EXPECT_EQ(mFiles.Stored("Dialog.qx7", 1), u"Before");
        mFiles.Stop();
        mFiles.Start();
    }
}

}  // namespace
}  // namespace Quarn::ClientTest
