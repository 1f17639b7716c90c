// Cell typing from format codes and value texts, the number test against Python's reading
// of the same texts as single-precision floats, and the string-stream conversions.
#include "OOXML/parser/CellTyping.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "OOXML/parser/LexicalCast.h"

namespace {

using ooxml::parser::FigureOutType;
using ooxml::parser::isValidNumber;

// Some formats settle the type whatever the value: "#,##0" gives 2 even for "x". Others leave it
// to the value: "0%" gives 2 for "12" but 1 for "x". "General" with "1234567" gives 1 because a
// float writes that text back as 1.23457e+06.
TEST(CellTyping, FormatCodesDecideBeforeTheValue) {
    const struct {
        const char* format;
        const char* value;
        int type;
    } cases[] = {
        {"General", "12", 2},          {"General", "12 apples", 1},  {"General", "1234567", 1},
        {"@", "-3.25", 2},             {"@", "", 1},                 {"0.00;[Red]-0.00", "text", 2},
        {"yyyy-mm-dd", "44000", 4},    {"h:mm", "0.5", 3},           {"m/d/yy h:mm", "1", 5},
        {"[h]:mm:ss", "1", 5},         {"[mm]:ss", "1", 3},          {"mmmmm", "x", 4},
        {"mm", "7", 2},                {"mm", "seven", 1},           {"\"Yes\";\"Yes\";\"No\"", "1", 6},
        {"yes", "x", 6},               {"#,##0", "x", 2},            {"0%", "x", 1},
        {"0%", "12", 2},               {"[$-F800]dddd", "1", 4},     {"ge", "1", 4},
        {"[Blue]0", "x", 1},  // 'R' without 'e' is no colour section: the value decides
    };
    for (const auto& c : cases) EXPECT_EQ(FigureOutType(c.format, c.value), c.type) << c.format << " / " << c.value;
}

// A text passes when reading it as a float and writing that with six significant digits gives the
// same text. So "1e+06" passes, but "1e5" would come back as 100000 and "042" as 42. Spaces and
// line feeds around the number are forgiven, a carriage return is not.
TEST(CellTyping, NumbersAreTextsThatAFloatWritesBackTheSame) {
    const struct {
        const char* text;
        bool number;
    } cases[] = {
        {" 42\n", true}, {"-3.25", true}, {"042", false},  {"1.50", false}, {".5", false}, {"1e5", false},
        {"", false},     {" \t\n", false}, {"42\r", false}, {"\r42", false}, {"1e+06", true}, {"0", true},
        {"-0", true},    {"abc", false},  {"12 apples", false}, {"1e40", false}, {"-1e40", false},
        {"012", false},  {"00", false},   {"+5", false},  {"-", false},   {"1e", false},  {"1-2", false},
        {"1e+", false},  {"e5", false},   {"1E+06", false}, {"0x10", false}, {"1.5.2", false},
    };
    // The quotes in the message make blanks and line ends in a failing text visible.
    for (const auto& c : cases) EXPECT_EQ(isValidNumber(c.text), c.number) << "'" << c.text << "'";

    // Texts that read whole as numbers, against Python: the text as a single-precision
    // float written with six significant digits.
    const std::vector<std::string> texts = {"0.1", "0.25", "100000", "123456", "1234567", "1e+06", "1e-05",
                                            "0.0001", "3.14159", "3.141593", "65536", "16777217", "-7", "2.5e-07",
                                            "999999", "1e+07", "0.333333", "12.5", "1.1", "inf", "nan",
                                            "1.4013e-45", "1e-50", "1.17549e-38", "3.40282e+38", "-1e-45",
                                            "4.2039e-45", "1e-40", "1.5e-07", "-0.001"};
    // Packing and unpacking as "f" narrows Python's double to single precision. For "16777217"
    // that gives 16777216, written as 1.67772e+07, so 0 is printed. Packing a finite number beyond
    // the float range raises an error in Python, which is why "1e40" belongs in the table above
    // and not in this list.
    std::string command = "/usr/bin/python3 -c 'import struct,sys\n"
                          "for t in sys.argv[1:]: print(int(\"%g\" % struct.unpack(\"f\",struct.pack(\"f\",float(t)))[0]==t))'";
    // The texts reach the shell unquoted, so none may hold blanks or characters special to it.
    for (const std::string& t : texts) command += " " + t;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[16];
    for (const std::string& t : texts) {
        // Python prints one line per text in the same order, so the loops stay in step. A missing
        // line, as when Python cannot run, ends the test here.
        ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
        // A stream reads no infinity or NaN: those texts are no numbers here.
        const bool expected = line[0] == '1' && t != "inf" && t != "nan";
        EXPECT_EQ(isValidNumber(t), expected) << t;
    }
    // A status of 0 shows that the script ran to its end without an error.
    EXPECT_EQ(::pclose(pipe), 0);
}

// Unlike isValidNumber, these conversions accept a number followed by other text: "  7:9" gives 7.
TEST(CellTyping, StreamConversionsGiveZeroForWhatIsNoNumber) {
    EXPECT_EQ(tools::lexical_cast<unsigned long>(std::string("12")), 12UL);
    EXPECT_EQ(tools::lexical_cast<unsigned long>(std::string("  7:9")), 7UL);
    EXPECT_EQ(tools::lexical_cast<unsigned long>(std::string("abc")), 0UL);
    EXPECT_EQ(tools::lexical_cast<unsigned long>(std::string("")), 0UL);
    // On overflow a stream stores the type's largest value, but the conversion must still give 0.
    // The same holds for 3000000000 as an int below.
    EXPECT_EQ(tools::lexical_cast<unsigned long>(std::string("99999999999999999999999")), 0UL);
    EXPECT_EQ(tools::lexical_cast<unsigned long>("1048576"), 1048576UL);
    EXPECT_EQ(tools::lexical_cast<int>(std::string("-5")), -5);
    EXPECT_EQ(tools::lexical_cast<int>(std::string("3000000000")), 0);
    EXPECT_EQ(tools::lexical_cast<int>(std::string("x1")), 0);
    EXPECT_FLOAT_EQ(tools::lexical_cast<float>(std::string("2.5x")), 2.5f);
    EXPECT_EQ(tools::lexical_cast<float>(std::string("1e40")), 0.0f);
    // Streams write six significant digits by default, the form on which the number test rests.
    EXPECT_EQ(tools::lexical_cast<std::string>(1234567.0f), "1.23457e+06");
    EXPECT_EQ(tools::lexical_cast<std::string>(0.5f), "0.5");
    // Reading a string from a stream stops at the first blank, so even text to text keeps one word
    // only.
    EXPECT_EQ(tools::lexical_cast<std::string>(std::string("two words")), "two");
}

}  // namespace
