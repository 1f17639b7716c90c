/*
 * Runs the real client as a separate process and checks what it reports over its control socket,
 * what it logs, what it leaves in its data folder and what it draws. The fixture hands a test a
 * fresh folder; the test builds a ClientProgram on it, brings it to the home screen with Launch,
 * then sends commands with Ask. "wait-idle" between a command and a check lets the program settle,
 * so that a value or view is not read halfway through a change. Clicks and keys go through xdotool
 * and so need an X display. Each test also expects status 0 from Stop, which makes a crash or a
 * hang while quitting a failure.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Mobile/QXClient-iPhone/Classes/Input/tests/WebTestServer.h"
#include "Platform/UI/Snapshot.h"

namespace Quarn::ClientTest {
namespace {

// The folder outlives the programs of a test: a ClientProgram is local to the test body, so its
// destructor has ended the process before TearDown deletes the files below it.
class ClientProgramTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, but TearDown still runs,
    // then possibly with an empty mRoot.
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mRoot = FreshFolder();
        // FreshFolder gives an empty string when no folder could be made; paths built on that
        // would start at the file system's root, such as "/Documents".
        ASSERT_FALSE(mRoot.empty());
    }
    void TearDown() override {
        std::error_code error;
        // The overload with an error code does not throw, so a file that cannot be removed does
        // not turn a passed test into a failed one.
        if (!mRoot.empty()) std::filesystem::remove_all(mRoot, error);
    }
    // Started and through its start-up, home screen shown.
    void Launch(ClientProgram& program) {
        // Start returns at the first answered ping, which says nothing about the home screen;
        // hence the wait for its log line and then for idleness.
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForLog("home presented"));
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
    }
    // A closing newline adds no empty entry: "a\nb\n" gives two lines, and an empty text gives
    // none. Counts of log lines rely on this.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string mRoot;
};

// A file that is missing or cannot be opened reads as an empty string, just like an empty one, so
// callers that need the file to exist must check for that themselves.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(ClientProgramTest, StartUpRunsItsStepsInOrderAndInstallsTheSampleOnlyOnce) {
    // The list is split where the first launch logs one more line, the sample copy: 2 + 1 + 9 + 1
    // = 13 lines then, and 12 on the second launch.
    const std::vector<std::string> before = {"globals", "engine"};
    const std::vector<std::string> after = {"install checked", "window view",     "startup view",
                                            "window shown",    "engine thread",   "posting check",
                                            "checked for files", "startup view dismissed", "home presented"};
    const std::string sample = mRoot + "/Documents/Sample.qx7";
    for (bool first : {true, false}) {
        ClientProgram program(mRoot);
        Launch(program);
        // Waiting for the last expected line first keeps the comparison below from reading a log
        // that is still growing.
        ASSERT_TRUE(program.WaitForLog("home first frame"));
        std::vector<std::string> expected = before;
        if (first) expected.push_back("sample copied Sample.qx7");
        expected.insert(expected.end(), after.begin(), after.end());
        expected.push_back("home first frame");
        // The whole log is compared, so an extra, repeated or misplaced line fails as well as a
        // missing one. Each process starts with a log of its own; the second launch shows nothing
        // of the first.
        EXPECT_EQ(Lines(program.Ask("log")), expected) << (first ? "first launch" : "second launch");
        EXPECT_EQ(program.Stop(), 0);
        if (first) {
            // The copy is the built sample, byte for byte; the user's changes to it are
            // then never overwritten by a later launch.
            const std::string built = std::filesystem::path(QX_CLIENT_PROGRAM).parent_path() / "en.lproj/Sample.qx7";
            // Without this check two unreadable files would compare as equal.
            ASSERT_FALSE(FileBytes(built).empty());
            EXPECT_EQ(FileBytes(sample), FileBytes(built));
            // A sound storage file.
            EXPECT_EQ(std::system(("'" QX_CHECK_PROGRAM "' '" + sample + "' > /dev/null").c_str()), 0);
            std::ofstream(sample, std::ios::app) << "changed";
        }
    }
    // "changed" is 7 bytes long, so the last 7 bytes are the mark appended between the launches; a
    // second copy of the sample would have replaced them.
    EXPECT_EQ(FileBytes(sample).substr(FileBytes(sample).size() - 7), "changed");
    EXPECT_NE(FileBytes(mRoot + "/Support/Preferences").find("HaveBeenInstalled"), std::string::npos);
}

TEST_F(ClientProgramTest, AFailedSampleCopyIsPassedOver) {
    // Documents is a plain file: nothing can be copied into it.
    std::ofstream(mRoot + "/Documents") << "in the way";
    // The program creates nothing in the folder before this point, so the plain file is already in
    // the way when the start-up steps run.
    ClientProgram program(mRoot);
    Launch(program);
    EXPECT_TRUE(program.HasLog("sample not copied Sample.qx7"));
    EXPECT_TRUE(program.HasLog("startup view dismissed"));
    EXPECT_EQ(FileBytes(mRoot + "/Documents"), "in the way");
    EXPECT_EQ(program.Stop(), 0);
    // The flag is stored although the copy failed: a failed copy still counts as a finished
    // installation.
    EXPECT_NE(FileBytes(mRoot + "/Support/Preferences").find("HaveBeenInstalled"), std::string::npos);
}

TEST_F(ClientProgramTest, KilledTouchesAreNeitherDeliveredNorStampedAndAKeyPressIsStamped) {
    ClientProgram program(mRoot);
    Launch(program);
    ASSERT_EQ(program.Ask("confirm Delete?|The record goes.|No|Yes|-"), "ok");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    // The clock must still stand at 0 after the control commands, or the later checks could not
    // tell a stamp made by a click or key from one made earlier.
    ASSERT_EQ(program.Value("lastActivity"), "0");
    ASSERT_EQ(program.Ask("kill-touches 1"), "ok");
    // True only means that the button was found and a click sent. Whether the program acted on it
    // shows in the open alert and the clock below.
    ASSERT_TRUE(program.ClickOn("Button \"Yes\""));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Value("alerts"), "1") << "a killed click reached the alert";
    EXPECT_EQ(program.Value("lastActivity"), "0") << "a killed click was stamped";
    // A key press is stamped.
    program.PressKey("shift");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_NE(program.Value("lastActivity"), "0");
    // Touches again: the click answers the alert.
    ASSERT_EQ(program.Ask("kill-touches 0"), "ok");
    // The same click as before now answers, which shows that the first one was held back by the
    // setting and did not just miss the button.
    ASSERT_TRUE(program.ClickOn("Button \"Yes\""));
    EXPECT_TRUE(program.WaitForLog("confirm answered 1"));
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(ClientProgramTest, TicksStopWhileInactiveResumeTilesOnReturnAndEndWithTerminate) {
    ClientProgram program(mRoot);
    Launch(program);
    ASSERT_EQ(program.Ask("pause-tiles 1"), "ok");
    ASSERT_EQ(program.Ask("active 0"), "ok");
    // A request that outlasts several ticks, then a round trip after it.
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    // Taken once the program is inactive and settled; ticks would move this number, so finding it
    // unchanged after two long requests means that none ran.
    const std::string halves = program.Value("mainHalves");
    ASSERT_EQ(program.Ask("busy 400"), "ok");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    ASSERT_EQ(program.Ask("busy 400"), "ok");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Value("mainHalves"), halves);
    // Still paused, because resuming the tiles is the work of an active tick.
    EXPECT_EQ(program.Value("paused"), "1");
    // The first active tick resumes tiled drawing.
    ASSERT_EQ(program.Ask("active 1"), "ok");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Value("paused"), "0");
    EXPECT_EQ(program.Value("idle"), "0");
    // After terminate: no tick, idle for good.
    ASSERT_EQ(program.Ask("terminate"), "ok");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    // Read again, since the ticks between "active 1" and "terminate" may have moved it on from the
    // earlier value.
    const std::string last = program.Value("mainHalves");
    ASSERT_EQ(program.Ask("busy 400"), "ok");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Value("mainHalves"), last);
    EXPECT_EQ(program.Value("ticking"), "0");
    EXPECT_EQ(program.Value("idle"), "1");
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(ClientProgramTest, ConfirmationsAnswerByTheButtonPressed) {
    struct Case {
        std::string spec;   // title|message|second|first|third
        std::string press;  // the button's text
        std::string answer;
    };
    // A "-" leaves that button out. The answer follows the button's place in the spec and not its
    // position among those shown: "No" stands in the second place and answers 2, and "Later"
    // answers 3 even when it is alone.
    const Case cases[] = {
        {"Delete?|Gone for good.|No|Yes|-", "No", "2"},
        {"Delete?|Gone for good.|No|Yes|-", "Yes", "1"},
        {"Save?|Three ways.|Cancel|Save|Discard", "Discard", "3"},
        {"Note|First only.|-|OK|-", "OK", "1"},
        {"Note|Third only.|-|-|Later", "Later", "3"},
    };
    ClientProgram program(mRoot);
    Launch(program);
    int answered = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(program.Ask("confirm " + c.spec), "ok");
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
        ASSERT_TRUE(program.ClickOn("Button \"" + c.press + "\"")) << c.spec;
        // Answers pile up in the log; the n-th one is this case's.
        ASSERT_TRUE(program.WaitForLog("confirm answered " + c.answer)) << c.spec << " " << c.press;
        std::vector<std::string> answers;
        for (const std::string& line : Lines(program.Ask("log")))
            if (line.rfind("confirm answered ", 0) == 0) answers.push_back(line);
        // The wait above can be met by an earlier case's equal answer (the second and fourth cases
        // both give 1), so the count and the last entry tie the answer to this case.
        ASSERT_EQ(answers.size(), size_t(++answered));
        EXPECT_EQ(answers.back(), "confirm answered " + c.answer) << c.spec << " " << c.press;
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
        // The alert has to be gone before the next case raises its own.
        EXPECT_EQ(program.Value("modal"), "0");
    }
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(ClientProgramTest, RangeValidationAcceptsTheBoundsAndAlertsOutside) {
    ClientProgram program(mRoot);
    Launch(program);
    // The arguments are the value, the lowest and the highest allowed. 5 and 10 sit exactly on the
    // bounds; the third line uses the smallest signed 64-bit integer as both value and lower
    // bound.
    for (const char* inside : {"range 5 5 10", "range 10 5 10", "range -9223372036854775808 -9223372036854775808 0"}) {
        ASSERT_EQ(program.Ask(inside), "ok");
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
        EXPECT_EQ(program.Value("alerts"), "0") << inside;
    }
    ASSERT_TRUE(program.WaitForLog("range valid"));
    ASSERT_EQ(program.Ask("range 4 5 10"), "ok");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Value("alerts"), "1");
    double frame[4];
    // FrameOf serves only to look up the label by its text; the frame it fills in is not used.
    EXPECT_TRUE(program.FrameOf("Label \"The value must be between 5 and 10.\"", frame)) << program.Ask("dump-tree");
    ASSERT_TRUE(program.ClickOn("Button \"OK\""));
    EXPECT_TRUE(program.WaitForLog("range invalid"));
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(ClientProgramTest, AnUnansweredAlertTimesOutWithItsButton) {
    ClientProgram program(mRoot);
    Launch(program);
    ASSERT_EQ(program.Ask("alert-timeout 2 0"), "ok");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    EXPECT_EQ(program.Value("alerts"), "1");
    EXPECT_TRUE(program.WaitForLog("timeout answered 0"));
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    // The count went from 1 to 0 with no click or key sent in between, so the timeout alone closed
    // the alert.
    EXPECT_EQ(program.Value("alerts"), "0");
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(ClientProgramTest, GestureSignalsDriveAViewAndTheIdleClockIsSet) {
    ClientProgram program(mRoot);
    Launch(program);
    ASSERT_EQ(program.Ask("confirm Delete?|Gone.|No|Yes|-"), "ok");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    // The "gesture" command names its view by this path of child indexes, which is valid only as
    // long as the view tree keeps its shape; it is therefore looked up after the alert has
    // settled.
    const std::string path = program.PathOf("Button \"No\"");
    ASSERT_FALSE(path.empty());
    // Refused: no such view, controller or signal, too few arguments.
    EXPECT_EQ(program.Ask("gesture 9/9/9 GtkGestureClick pressed 1 5 5").rfind("error", 0), 0u);
    // rfind with position 0 tests for a prefix: it gives 0 when the answer starts with "error" and
    // npos otherwise.
    EXPECT_EQ(program.Ask("gesture " + path + " GtkGestureSwipe swipe 1 1").rfind("error", 0), 0u);
    EXPECT_EQ(program.Ask("gesture " + path + " GtkGestureClick flung 1").rfind("error", 0), 0u);
    // GtkGestureClick's "pressed" carries a press count, x and y, so a single argument is too few.
    EXPECT_EQ(program.Ask("gesture " + path + " GtkGestureClick pressed 1").rfind("error", 0), 0u);
    // None of the four refused commands may have had an effect: the alert is still open.
    EXPECT_EQ(program.Value("alerts"), "1");
    // A press and a release on the button's click gesture press it.
    ASSERT_EQ(program.Ask("gesture " + path + " GtkGestureClick pressed 1 10 10"), "ok");
    ASSERT_EQ(program.Ask("gesture " + path + " GtkGestureClick released 1 10 10"), "ok");
    EXPECT_TRUE(program.WaitForLog("confirm answered 2"));
    // The idle clock: the last activity set 120 seconds back.
    EXPECT_EQ(program.Ask("idle-clock 120"), "120");
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(ClientProgramTest, AlertButtonsAreFoundOverAccessibility) {
    ClientProgram program(mRoot);
    Launch(program);
    ASSERT_EQ(program.Ask("confirm Delete?|Gone.|No|Yes|-"), "ok");
    ASSERT_EQ(program.Ask("wait-idle"), "idle");
    // Without QX_SOURCE_DIR the script is looked for below the current folder, so the test must
    // then be run from the top of the source tree.
    const char* source = std::getenv("QX_SOURCE_DIR");
    const std::string script = std::string(source ? source : ".") + "/Platform/UI/tests/find_accessible.py";
    const std::string found =
        RunCommand({"/usr/bin/python3", script, std::to_string(program.Pid()), "push button:No", "push button:Yes"});
    EXPECT_NE(found.find("found push button:No"), std::string::npos) << found;
    EXPECT_NE(found.find("found push button:Yes"), std::string::npos) << found;
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace Quarn::ClientTest

namespace Quarn::ClientTest {
namespace {

// The alert's part of the view tree: its stage and the lines indented below it.
std::string AlertDump(const std::string& dump) {
    std::istringstream in(dump);
    std::string out;
    // npos means that the stage has not been met yet. If it never appears the result is empty,
    // which then differs from a kept file that has text.
    size_t depth = std::string::npos;
    for (std::string line; std::getline(in, line);) {
        const size_t indent = line.find_first_not_of(' ');
        if (depth == std::string::npos) {
            if (line.find("QxAlertStage") == std::string::npos) continue;
            depth = indent;
        } else if (indent <= depth) {
            // The first line indented no deeper than the stage ends its part: with the stage at 4
            // spaces, lines at 6 or more are kept and the next one at 4 or fewer stops the loop.
            break;
        }
        out += line + "\n";
    }
    return out;
}

std::string GoldenFolder() {
    const char* source = std::getenv("QX_SOURCE_DIR");
    return std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Dialogs/tests/golden/";
}

// The text against the kept file; QX_UPDATE_GOLDEN=1 rewrites it.
std::string CompareText(const std::string& text, const std::string& path) {
    const char* update = std::getenv("QX_UPDATE_GOLDEN");
    // Only the value "1" rewrites. The result is then empty, which callers take as a match, so an
    // updating run compares no text.
    if (update && std::string(update) == "1") {
        std::ofstream(path) << text;
        return "";
    }
    std::ifstream in(path);
    if (!in) return "missing " + path;
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    // The new text is returned whole, so that a failure shows the changed tree in the test's
    // output.
    return kept == text ? "" : "differs from " + path + ":\n" + text;
}

using AlertPictures = ClientProgramTest;

// The alias puts this test in a suite named AlertPictures, which can be selected by itself, while
// it shares the fixture's set-up and helpers.
TEST_F(AlertPictures, LayoutsKeepTheirViewTreesAndPictures) {
    struct Case {
        const char* name;
        int orientation;
        std::string spec;  // title|message|cancel|others|fields
        // Set for two of the cases; the others compare only the view tree.
        bool picture;
    };
    // A single word of 161 letters, with no space at which a line could break.
    const std::string longLabel(161, 'w');
    // The cancel labels "Thirteen char" and "Fourteen chars" are 13 and 14 characters long, a pair
    // that pins the layout on both sides of that length. The last case has no other buttons, so
    // its "OK" is the cancel button.
    const Case cases[] = {
        {"one_field_portrait", 1, "Go to record|Number 1 to 20|Cancel|OK|1", true},
        {"two_fields_portrait", 1, "Change password|Type both|Cancel|OK|2", false},
        {"two_fields_landscape", 3, "Change password|Type both|Cancel|OK|2", true},
        {"title13_portrait", 1, "Choose|Either|Thirteen char|OK|0", false},
        {"title14_portrait", 1, "Choose|Either|Fourteen chars|OK|0", false},
        {"long_label_landscape", 3, "Note|" + longLabel + "|OK||0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientProgram program(mRoot + "/" + c.name);
        {
            // The fields' carets steady, for the pictures.
            SteadyCarets steady(mRoot + "/" + c.name + "-settings");
            // Start copies the environment into the new process, so the carets' setting is needed
            // only during the launch and can be undone when this block ends.
            Launch(program);
        }
        // The pointer off the window: nothing hovered, no tooltip.
        RunCommand({"xdotool", "mousemove", "1010", "760"});
        // The orientation is set before the alert is raised, so the alert opens in the layout
        // under test.
        ASSERT_EQ(program.Ask("orientation " + std::to_string(c.orientation)), "ok");
        ASSERT_EQ(program.Ask("alert " + c.spec), "ok");
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
        EXPECT_EQ(CompareText(AlertDump(program.Ask("dump-tree")), GoldenFolder() + c.name + ".txt"), "");
        if (c.picture) {
            const std::string png = mRoot + "/" + c.name + ".png";
            ASSERT_EQ(program.Ask("snapshot " + png), "ok");
            cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
            EXPECT_EQ(Platform::UI::CompareWithGolden(image, GoldenFolder() + c.name + ".png"), "");
            // The surface belongs to this test and is released after the comparison. Cairo returns
            // a surface object even when the picture cannot be read, so this call is right in that
            // case too.
            cairo_surface_destroy(image);
        }
        EXPECT_EQ(program.Stop(), 0);
    }
}

}  // namespace
}  // namespace Quarn::ClientTest

namespace Quarn::ClientTest {
namespace {

TEST_F(ClientProgramTest, AHelpStepForAClosedWindowStillRunsAndOtherStepsAreDropped) {
    struct Case {
        int id;
        const char* logged;
    };
    WebTest::AllowPagesToReachTheTestDisplay();
    ClientProgram program(mRoot);
    Launch(program);
    // A blank page stands in for the help text, so showing help needs no network.
    ASSERT_EQ(program.Ask("web-browser help about:blank"), "ok");
    // No window has id 7: the help step (either sign) is still answered, showing help in
    // the in-app browser until Done; others are dropped.
    for (const Case& c : {Case{32, "help shown"}, Case{-32, "help shown"}, Case{16, "step dropped"}}) {
        // Both help cases log the same line, so the second one's waits can be met by the first
        // one's entries. The count taken here and the check of the last line show that this step
        // logged something new.
        const size_t before = Lines(program.Ask("log")).size();
        ASSERT_EQ(program.Ask("step " + std::to_string(c.id) + " 7"), "ok");
        if (c.id != 16) {
            ASSERT_TRUE(program.WaitForLog("web browser shown")) << program.Ask("log");
            // At most 200 polls with 50 ms between them. The added newlines make "loading=0" match
            // as a whole line even at the start or end of the answer.
            for (int i = 0; i < 200 && ("\n" + program.Ask("web-browser") + "\n").find("\nloading=0\n") == std::string::npos; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            bool pressed = false;
            // The button may not be in the view tree yet, so the click is tried again until
            // ClickOn finds it and sends one; the loop stops there, so Done is clicked once.
            for (int i = 0; i < 100 && !(pressed = program.ClickOn("Button \"Done\"")); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_TRUE(pressed) << program.Ask("dump-tree");
            ASSERT_TRUE(program.WaitForLog(c.logged)) << program.Ask("log");
        }
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
        const std::vector<std::string> lines = Lines(program.Ask("log"));
        // Also keeps back() below from being called on an empty list.
        ASSERT_GT(lines.size(), before) << c.id;
        EXPECT_EQ(lines.back(), c.logged) << c.id;
        if (c.id == 16) {
            // A dropped step adds its one line and nothing else, so no browser was shown for it.
            EXPECT_EQ(lines.size(), before + 1);
        }
        EXPECT_EQ(program.Value("dispatched"), "0") << c.id;
    }
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace Quarn::ClientTest
