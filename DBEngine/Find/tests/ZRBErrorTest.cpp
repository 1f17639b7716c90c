// Engine error codes as English lines and the query kernel's formatted errors, read
// against the resource file built from the engine's text table.

#include "DBEngine/Find/ZRBError.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBError.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"

namespace Quarn::ZRB {
namespace {

using ValueTest::U;

// Brings a UTF-16 text down to a plain string that gtest can compare and print. Each code unit
// from 0x80 up becomes one '?', so the length in units stays but different non-ASCII texts can
// compare equal; expected texts should therefore be ASCII. 0x7F is below the limit and passes
// unchanged, which the placeholder checks in the last test depend on.
std::string Ascii(const unistring& text) {
    std::string out;
    for (unsigned short u : text) out += u < 0x80 ? static_cast<char>(u) : '?';
    return out;
}

// Every code of the built-in table, as the line it gives.
constexpr const char* kGolden = R"( (-1): <internal error>
 (0): 
 (1): Operation aborted
 (2): Memory allocation failure
 (3): Unavailable command
 (4): Unknown command
 (5): Invalid command
 (6): Read-only file
 (7): Out of stack space
 (8): Empty result
 (9): Access denied
 (10): Data missing
 (11): Invalid name
 (12): Duplicate name
 (13): Outstanding references
 (14): Number out of range
 (15): Divide by zero
 (16): Operation failed, request retry
 (17): Character set conversion failure
 (18): Login required
 (19): Non-alphanumeric ASCII characters
 (100): File missing
 (101): Record missing
 (102): Field missing
 (103): Relationship missing
 (104): Script missing
 (105): Layout missing
 (106): Table missing
 (107): Index missing
 (108): Value list missing
 (109): Privileges missing
 (110): Related tables missing
 (111): Invalid field repetition
 (112): Window missing
 (113): Function missing
 (114): File reference missing
 (130): Core component missing
 (131): Language missing
 (200): No record access
 (201): Cannot modify field
 (202): Cannot read field
 (203): Cannot print
 (204): Cannot read all sort fields
 (205): Cannot import over all records
 (206): Cannot change password
 (207): Cannot modify schema
 (208): Password too short
 (209): Password not different
 (210): Account disabled
 (211): Password expired
 (212): No such account
 (213): Password incorrect
 (214): Too many login attempts
 (216): Cannot duplicate guest account
 (217): Cannot modify administrator account
 (300): File locked or in use
 (301): Record is locked by another user
 (302): Data table is locked by another user
 (303): Database schema is locked by another user
 (304): Layout is locked by another user
 (306): Record modification ID does not match
 (400): Empty query specified
 (401): No records satisfy this request
 (402): No field looks up values based on the indicated field
 (404): Defined sort order is invalid
 (406): Invalid replace/reserialize criteria
 (407): One or both join fields are missing
 (408): Specified field has inappropriate data type
 (412): Tried to recover file with wrong version of Quillarex
 (413): Specified field has inappropriate field type
 (414): Layout cannot display the result
 (500): Field failed date value validation test
 (501): Field failed time value validation test
 (502): Field failed numeric value validation test
 (503): Field failed range validation test
 (504): Field failed unique value validation test
 (505): Field failed existing value validation test
 (506): Field failed member value validation test
 (507): Field failed calculation result test
 (508): Field failed query value validation test
 (509): Field failed required value validation test
 (510): Join value is empty or unavailable
 (511): Field failed maximum character count validation test
 (800): Unable to create file
 (801): Unable to create temp file
 (802): Unable to open file
 (803): File already open but single user
 (804): File cannot be opened as read only in its current state
 (805): File is damaged, use recover
 (806): File cannot be opened with this version of Quillarex
 (807): Unrecognized file
 (808): Cannot open file because of damaged access privileges
 (809): Disk full
 (810): Disk/volume is locked
 (811): Attempting to open a temp file as a normal Quillarex file
 (813): Synchronization error
 (814): Too many files open, name each file that cannot be opened
 (815): Couldn't open the lookup file
 (816): Unable to convert file
 (819): Cannot use block copy on a remote file
 (820): File is in the process of being closed
 (821): Force disconnected from the host
 (822): QXI files are not found
 (823): Cannot set exclusive because guests are connected
 (824): File is damaged or not a Quillarex file
 (825): File is not authorized to access protected file
 (1200): Parse error
 (1201): Too few arguments
 (1202): Too many arguments
 (1203): Unexpected end
 (1204): Number, text constant, field name or ( expected
 (1205): Comment is not terminated with '*/'
 (1206): Text constant missing trailing quotation mark
 (1207): Unbalanced parenthesis
 (1208): Operator missing, function not found, or ( not expected
 (1209): Field, layout, etc. name
 (1210): Plugin function was already registered
 (1211): List usage is not allowed in this function
 (1212): Operator (e.g. +, -, *, ...) is expected here
 (1213): Variable has already been defined in the Let function
 (1214): Expression found where a field alone is needed
 (1215): Parameter is an invalid Get function parameter
 (1216): Only summary fields allowed as first argument in GetSummary
 (1217): Break field is invalid
 (1218): Bad format for the data type
 (1219): Field cannot be used in its own formula
 (1220): Field type must be normal or calculated
 (1221): Data type must be number, date, time, timestamp
 (1222): The calculation cannot be stored
 (1223): Expression is not implemented
 (1224): Expression is not defined
 (1225): Calc function is not supported
 (3312): Operation cannot be performed because some objects locked
 (4100):  button requires a field to be active
 (8000): Cannot unlock if not present
 (8001): Lock isn't granted, but hasn't timed out yet
 (8002): Lock cancelled
 (8003): Timeout/rejection due to lock conflict
 (8005): You need to update your schema
 (8006): We need to be picky about what type you can upgrade to
 (8200): Warning: name cannot be used in calculation expressions
 (8201): Cycle in the join graph
 (8202): Cannot join an alias to itself
 (8203): Cannot join on these fields
 (8204): Exceeding number of tables allowed
 (8205): External value list definition points back to itself in loop
 (8206): Field is not indexable
 (8207): Field option requires index
 (8208): Field type or data type cannot be changed due to dependency
 (8209): Select a field from each list before clicking the add button
 (8210): Cannot delete a field, used in a privilege
 (8400): Some external authentications schemes require multiple authentication calls
 (8401): Privilege set still has user accounts referencing it
 (8402): Cannot duplicate the administrator privileges
 (8403): Cannot allow the creation of and disallow the modification of new objects
 (20600): Can't initialize networking stack
 (20601): Can initialize for outbound only
 (20602): Can't create a connection
 (20603): Lost communications with host/guest)";

// Opens the resource file anew for each test and closes it afterwards. DBResource is reached
// through static calls, so the open file is shared state rather than a member of the fixture, and
// a test that closes it changes what each later lookup in that test returns.
class ErrorTexts : public HBTest::EngineTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        // QX_STRS_FILE has to be defined by the build as a string literal: the empty u"" in front
        // of it joins with it and makes the whole a UTF-16 literal. If the file does not open, the
        // fatal assertion makes gtest skip the test body, so a missing file shows up here and not
        // as a series of wrong texts.
        UniversalPath path;
        path.SetCommandLineFormat(U(u"" QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(path));
    }
    // Undoes SetUp from the end: the resource file is closed while the base fixture is still up.
    // gtest also calls this after a fatal failure in SetUp, so it can run without the file having
    // been opened.
    void TearDown() override {
        DBResource::CloseResource();
        HBTest::EngineTest::TearDown();
    }
};

// Drives the integer overload of ErrorToString from the golden text itself: the code is read out
// of each line, and the whole line must come back, including blanks at its end or after the colon.
TEST_F(ErrorTexts, EveryCodeOfTheTableGivesItsGoldenLine) {
    std::istringstream golden(kGolden);
    std::string line;
    int count = 0;
    // The raw string starts directly after its opening parenthesis and ends without a line break,
    // so there is no empty first or last line for stoi to throw on. Dropping two characters leaves
    // the number in front, and stoi stops at the closing parenthesis: " (-1): <internal error>"
    // becomes "-1): <internal error>" and gives -1.
    while (std::getline(golden, line)) {
        // " (code): text"
        const int code = std::stoi(line.substr(2));
        EXPECT_EQ(line, Ascii(ErrorToString(code))) << code;
        ++count;
    }
    // Guards the loop, which would also pass over a shortened golden text. Adding or removing a
    // golden line means changing this number too.
    EXPECT_EQ(159, count);
    // Code 0 has an entry whose text is empty, which differs from having no entry: it gives the
    // bare frame, while the codes below get the general text. Spelled out here, the blank at the
    // end stays checked even if an editor strips it from the golden text.
    EXPECT_EQ(" (0): ", Ascii(ErrorToString(0)));
    EXPECT_EQ(" (-1): <internal error>", Ascii(ErrorToString(-1)));
    // Codes without an entry, between and beyond those with one.
    for (int code : {9999, 20, 215, 8309, -2, 32767})
        EXPECT_EQ(" (" + std::to_string(code) + "): Quillarex error", Ascii(ErrorToString(code)));
}

TEST_F(ErrorTexts, Codes8300To8308ReadTheEngineTexts) {
    // The resource id does not follow from the code by one rule. The first three pairs differ by
    // 7412 (8300 - 888, 8304 - 892, 8307 - 895), but the same step would take 8308 to 896, where
    // 887 is expected.
    const std::pair<int, unsigned long long> cases[] = {{8300, 888}, {8304, 892}, {8307, 895}, {8308, 887}};
    for (const auto& [code, id] : cases) {
        const unistring text = DBResource::GetResourceString(129, id, 1);
        // Without this check a missing resource string would go unnoticed: both sides of the
        // comparison below would be the frame with nothing after it.
        ASSERT_FALSE(text.empty()) << id;
        EXPECT_EQ(" (" + std::to_string(code) + "): " + Ascii(text), Ascii(ErrorToString(code)));
    }
    // The loop takes its expected text from the same resource file as the code under test, so it
    // proves only which entry is read. This line fixes the wording of one entry.
    EXPECT_EQ(" (8300): The operation cannot be performed on a temporary table or table occurrence.",
              Ascii(ErrorToString(8300)));
}

// Without an open resource file the frame stays and the text is empty.
TEST_F(ErrorTexts, WithoutTheResourceFileTheFrameStays) {
    DBResource::CloseResource();
    EXPECT_EQ(" (8308): ", Ascii(ErrorToString(8308)));
    EXPECT_EQ("ZRB0047/: ", Ascii(ZRBError(8309, nullptr, 47).GetFormattedString()));
    UniversalPath path;
    // Opened again so that TearDown finds the file open, as it does after the other tests.
    path.SetCommandLineFormat(U(u"" QX_STRS_FILE));
    ASSERT_TRUE(DBResource::OpenResource(path));
}

// The argument's type selects the result: the integer 100 gives " (100): File missing", as in the
// golden text, while DBError(100) gives the engine's sentence without code or frame.
TEST_F(ErrorTexts, AnEngineErrorShowsTheEngineTextOrTheLine) {
    // The engine's own message for the code, without the code.
    EXPECT_EQ(Ascii(DBError(100).GetErrorString()), Ascii(ErrorToString(DBError(100))));
    // The comparison above would also hold if both sides were empty or equally wrong, so the
    // wording is given here as well.
    EXPECT_EQ("The file is missing.", Ascii(ErrorToString(DBError(100))));
    // No engine text: the built-in line.
    EXPECT_EQ(" (401): No records satisfy this request", Ascii(ErrorToString(DBError(401))));
}

// Set on an error, the details travel with its copies and come back whole.
TEST_F(ErrorTexts, AQueryErrorTravelsThroughTheErrorAndBack) {
    // The names are handed over by pointer, and the null pointer that follows them is not kept as
    // a parameter: two arrive on the other side.
    const unistring table = U(u"Orders"), column = U(u"Total");
    Token token;
    token.mLine = 3;
    token.mPosition = 0;
    DBError error;
    error.Set(ZRBError(DBError::kQueryErrorText, &token, 47, {&table, &column, nullptr}));
    const DBError copy = error;
    ASSERT_EQ(8309, int(copy));
    ZRBError back(copy);
    EXPECT_EQ(8309, back.mCode);
    EXPECT_EQ(47, back.mMessageId);
    EXPECT_EQ(3, back.mLine);
    EXPECT_EQ(0, back.mPosition);
    // Fatal, because the next line reads the second element.
    ASSERT_EQ(2u, back.mParameters.size());
    EXPECT_EQ("Total", Ascii(back.mParameters[1]));
    // The text of message 47 mentions neither name, so the text alone could not show that the
    // parameters survived; they are checked separately above.
    EXPECT_EQ("The schema changed during the query.", Ascii(back.mString));
    // Line 3, position 0 shows as column 1.
    EXPECT_EQ("ZRB0047/line 3, column 1: The schema changed during the query.", Ascii(ErrorToString(copy)));

    // An error without query details leaves the object as it was.
    ZRBError untouched(8310, nullptr, 12);
    // The code alone is not enough: 8309 is the very code the error above carried, but this one
    // was made from the bare number and has no details to retrieve.
    EXPECT_FALSE(untouched.Retrieve(DBError(8309)));
    EXPECT_EQ(12, untouched.mMessageId);
    // Without details: message 0 at line 1, column 1, and no text.
    EXPECT_EQ("ZRB0000/line 1, column 1: ", Ascii(ErrorToString(DBError(8310))));
    // Made without a token: line 1, position 1, shown as column 2.
    EXPECT_EQ("ZRB0047/line 1, column 2: The schema changed during the query.",
              Ascii(ZRBError(8309, nullptr, 47).GetFormattedString()));
}

TEST_F(ErrorTexts, TheMessageNumberHasAtLeastFourDigitsAndParametersFillTheirPlaces) {
    // Four digits are a minimum width, not a limit: 7 is padded to 0007 and 12345 is shown whole.
    // Neither number yields a text here, so the line ends with the blank after the colon.
    EXPECT_EQ("ZRB12345/line 1, column 2: ", Ascii(ZRBError(8309, nullptr, 12345).GetFormattedString()));
    EXPECT_EQ("ZRB0007/line 1, column 2: ", Ascii(ZRBError(8309, nullptr, 7).GetFormattedString()));
    // Placeholders 0 and 1 take the two parameters; 2 stays as it is.
    ZRBError error(8309, nullptr, 0);
    // The literals are split after \x7F because a hex escape takes in every hex digit that
    // follows, so an unsplit 1 would become part of the character. The first parameter
    // deliberately contains a placeholder of its own: filled in one after the other, "a\x7F1"
    // would turn into "ab", but the results below keep it, so inserted text is not searched again.
    error.mParameters = {U(u"a\x7F" u"1"), U(u"b")};
    unistring out = U(u"> ");
    // Appends to the text it is given, so the "> " stays in front. Message 0 supplies the "line
    // ..., column ..." wording, with its two places filled from mParameters.
    error.FormatErrorMessage(out, 0);
    EXPECT_EQ("> line a\x7F" "1, column b", Ascii(out));
    // A placeholder is the character 0x7F followed by a digit counting from 0. SetParamText
    // replaces them within the given text, and with two parameters the third place has nothing to
    // take.
    unistring three = U(u"\x7F" u"0-\x7F" u"1-\x7F" u"2");
    DBResource::SetParamText(three, error.mParameters);
    EXPECT_EQ("a\x7F" "1-b-\x7F" "2", Ascii(three));
}

}  // namespace
}  // namespace Quarn::ZRB
