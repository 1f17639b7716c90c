// The polish stream: bytes typed from the stored format for each node kind, read back into
// trees of the same shape, the normalisations read-back makes, damaged streams, and a
// model-based round trip over random trees.

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"

namespace Quarn {
namespace {

using ValueTest::U;
using Bytes = std::string;

// Bytes from hex digits; spaces are ignored.
Bytes Hex(const char* digits) {
    // Turns each pair of digits into one byte, so a group such as 00000001 gives four bytes, high
    // byte first. A digit left without a partner at the end is dropped, and stoi throws on a pair
    // that does not start with a hex digit.
    Bytes out;
    std::string pending;
    for (const char* p = digits; *p; ++p) {
        if (*p == ' ') continue;
        pending += *p;
        if (pending.size() == 2) {
            out.push_back(static_cast<char>(std::stoi(pending, nullptr, 16)));
            pending.clear();
        }
    }
    return out;
}

// Iterates as unsigned char, because a negative char would print as FFFFFF85 instead of 85. The
// buffer of four holds two digits, the space and the terminator. The last space is removed, so
// equal bytes always give equal text.
std::string ToHex(const Bytes& bytes) {
    std::string out;
    char buffer[4];
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X ", c);
        out += buffer;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// Returns the bytes written even when writing fails, so a test can see how far it got. The error
// is passed back only on request.
Bytes Write(const DBCalc& node, DBError* error = nullptr) {
    StringSwapStream out;
    const DBError result = node.WriteAsPolish(out);
    if (error) *error = result;
    return out.str();
}

// Writes the token-stream form of a constant, which differs from the polish form in typed line
// breaks and number formats.
Bytes WriteConstant(const DBCalc& node) {
    StringSwapStream out;
    EXPECT_EQ(node.WriteConstant(out), 0);
    return out.str();
}

// Reads one expression with a fresh environment and without a solver. The optional consumed count
// is the stream position afterwards, which shows whether reading stopped at the end of the
// expression.
std::unique_ptr<DBCalc> Read(const Bytes& bytes, size_t* consumed = nullptr) {
    BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
    DBPolishEnv env;
    std::unique_ptr<DBCalc> root(DBCalcSolver::ReadAsPolish(nullptr, in, env, nullptr, nullptr));
    if (consumed) {
        // tellg returns -1 on a stream in a failed state, so the state is cleared before the
        // position is asked for.
        in.clear();
        *consumed = static_cast<size_t>(in.tellg());
    }
    return root;
}

HBSerialKey<5> Serial(uint64_t value) {
    HBSerialKey<5> key{std::in_place, 0};
    key.SetSerialKeyValue(value);
    return key;
}

// These helpers return bare pointers. The node that takes one as an argument becomes its owner,
// and the tests hold the root in a unique_ptr.
DBConstantArg* Num(long value) { return new DBConstantArg(nullptr, value, FixPt::kMinPrecision); }
DBConstantArg* Txt(const char16_t* text) { return new DBConstantArg(nullptr, U(text)); }
// The cast selects the constructor that takes an opcode; a plain 0 would not say which overload is
// meant.
DBConstantArg* Empty() { return new DBConstantArg(nullptr, uint16_t(0)); }
// Field(0x81) is stored as the record kX: 16 is opcode 22, then the flags byte 00, the table key
// and the field key, each with its length 03 in front, and the word 00 01 for the last argument of
// the spec. Key 0x80 takes the bytes 02 80 00, and 0x81 takes 02 80 01.
DBFieldRefArg* Field(uint64_t field, uint8_t flags = 0, uint64_t table = 0x80) {
    return new DBFieldRefArg(DBFieldSpec(Serial(table), Serial(field), 1), flags);
}
DBKeyArg* Key(uint64_t value) {
    auto* key = new DBKeyArg();
    key->mKey = Serial(value);
    return key;
}

// The field references x, y and z and their stored records.
const char* const kX = "16 00 03 02 80 00 03 02 80 01 00 01";
const char* const kY = "16 00 03 02 80 00 03 02 80 02 00 01";
const char* const kZ = "16 00 03 02 80 00 03 02 80 03 00 01";
// A space follows each part so that the pieces stay readable; Hex skips the spaces again.
std::string Join(std::initializer_list<const char*> parts) {
    std::string out;
    for (const char* part : parts) (out += part) += ' ';
    return out;
}

struct Golden {
    const char* name;
    std::unique_ptr<DBCalc> tree;
    std::string hex;
};

TEST(DBCalcPolish, NodesWriteTheirStoredRecords) {
    std::vector<Golden> cases;
    // Takes ownership of the tree at once, so the blocks below can build nodes with plain new and
    // pass them on.
    auto add = [&](const char* name, DBCalc* tree, std::string hex) {
        cases.push_back({name, std::unique_ptr<DBCalc>(tree), std::move(hex)});
    };
    add("empty formula", Empty(), "00");
    add("number 1", Num(1), "10 02 00 01 00 10 00000001 00000000 00000000");
    // Get is opcode 155, 9B in hex, followed by the selector less 1000: 1017 gives 17, or 11 in
    // hex.
    add("Get 1017", new DBGetFunction(1017), "9B 11");
    {
        // A counted node writes its opcode, a two-byte count and then the arguments from last to
        // first: 85, 00 03, z, y, x.
        auto* sum = new DBVarArgsOper(133);
        sum->AddArg(Field(0x81));
        sum->AddArg(Field(0x82));
        sum->AddArg(Field(0x83));
        add("Sum(x; y; z)", sum, Join({"85 00 03", kZ, kY, kX}));
    }
    // The missing else is written as the empty constant 00, so an If always has three operands in
    // the stream, in their natural order.
    add("If(x; y)", new DBIf(Field(0x81), Field(0x82), nullptr), Join({"4B", kX, kY, "00"}));
    {
        // The record 14 03 02 80 10 naming the function comes between the count and the arguments,
        // which again run from last to first.
        auto* call = new DBFunctionCall(Key(0x90), false);
        call->AddArg(Num(1));
        call->AddArg(Num(2));
        add("f(1; 2)", call,
            "1B 00 02 14 03 02 80 10 10 02 00 01 00 10 00000002 00000000 00000000"
            " 10 02 00 01 00 10 00000001 00000000 00000000");
    }
    // Characters are masked with 5A: a is 61 and becomes 3B, b becomes 38 and c becomes 39. The
    // count 03 comes before them and a 00 ends the record.
    add("\"abc\"", Txt(u"abc"), "13 03 3B 38 39 00");
    add("a, typed line break, b", Txt(u"a\uE004b"), "13 03 3B 7A 38 00");
    add("opcode 3201", new DBOperation(3201, Field(0x81)), Join({"FB 01", kX}));
    {
        auto* items = new DBVarArgsOper(2300);
        items->AddArg(Num(1));
        add("opcode 2300", items, "F9 00 00 01 10 02 00 01 00 10 00000001 00000000 00000000");
    }
    add("x + y", new DBOperation(37, Field(0x81), Field(0x82)), Join({"25", kX, kY}));
    // The operands change places here: the tree holds x and then 2, the stream holds 2 and then x.
    add("SetPrecision(x; 2)", new DBOperation(61, Field(0x81), Num(2)),
        Join({"3D 10 02 00 01 00 10 00000002 00000000 00000000", kX}));
    add("Let variable 3", new DBVar(3), "18 00 03");
    add("$a", new DBScopedVar(U(u"$a")), "1A 02 7E 3B");
    // The opcode can be changed only once the node exists, so a lambda called on the spot builds
    // it. Opcode 23 shows as 17 and the flags as 05.
    add("field in reference position", [] {
        DBFieldRefArg* field = Field(0x81, 5);
        field->SetOpcode(23);
        return field;
    }(), "17 05 03 02 80 00 03 02 80 01 00 01");
    {
        auto* list = new DBListArg();
        list->AddArg(Num(1));
        list->AddArg(Field(0x81));
        add("[1; x]", list, Join({"19 00 02", kX, "10 02 00 01 00 10 00000001 00000000 00000000"}));
    }
    {
        // Case keeps its pairs in order, each test before its result. The default is a pair whose
        // test is true, which is stored as the number 1.
        auto* cases2 = new DBCase(2);
        cases2->AddPair(Field(0x81), Field(0x82));
        cases2->AddPair(new DBConstantArg(nullptr, true), Field(0x83));
        add("Case(x; y; z)", cases2,
            Join({"4C 00 02", kX, kY, "10 02 00 01 00 10 00000001 00000000 00000000", kZ}));
    }
    {
        auto* choose = new DBChoose(Field(0x81), 2);
        choose->AddResult(Field(0x82));
        choose->AddResult(Field(0x83));
        add("Choose(x; y; z)", choose, Join({"4D 00 02", kX, kY, kZ}));
    }
    {
        // The count covers the variables only; the body follows their values. The variable in the
        // body is stored by its position, 00 00.
        auto* let = new DBLet();
        let->AddVar(Field(0x81));
        let->SetBody(new DBVar(0));
        add("Let(a = x; a)", let, Join({"DF 00 01", kX, "18 00 00"}));
    }
    {
        // Evaluate stores two words, the argument count 00 02 and the aggregate flag 00 01, and
        // its arguments run in natural order, unlike those of Sum.
        auto* eval = new DBEval(220);
        eval->AddArg(Txt(u"1"));
        eval->AddArg(Field(0x81));
        eval->SetAggregateContext(true);
        add("Evaluate(\"1\"; x)", eval, Join({"DC 00 02 00 01 13 01 6B 00", kX}));
        // GetField has a flag word but no count, so its 00 00 is the cleared flag and the single
        // argument follows directly.
        auto* getField = new DBEval(221);
        getField->AddArg(Field(0x82));
        add("GetField(y)", getField, Join({"DD 00 00", kY}));
    }
    {
        // The function number is stored as two signed bytes, so -2 becomes FF FE. The null
        // argument is written as the byte 00, and it comes before x because the arguments run from
        // last to first.
        auto* identity = new DBPluginOpcodeArg();
        identity->mPluginOpcode.mPluginId = QuadChar("TEST");
        identity->mPluginOpcode.mFunction = -2;
        auto* plugin = new DBPluginFunction(identity);
        plugin->AddArg(Field(0x81));
        plugin->AddArg(nullptr);
        add("plug-in call with a missing argument", plugin, Join({"1D 00 02 15 54 45 53 54 FF FE 00", kX}));
    }
    add("symbol ${a b}", new DBSymbolArg(nullptr, U(u"a b"), true), "0B 03 3B 7A 38 00 01");
    add("assignment", new DBOperation(227, Num(1), Num(2), new DBScopedVar(U(u"$a"))),
        "E3 10 02 00 01 00 10 00000001 00000000 00000000 10 02 00 01 00 10 00000002 00000000 00000000"
        " 1A 02 7E 3B");

    for (const Golden& golden : cases) {
        DBError error = -5;
        // The expected digits pass through Hex and ToHex too, so the spacing used in the cases has
        // no effect on the comparison.
        EXPECT_EQ(ToHex(Write(*golden.tree, &error)), ToHex(Hex(golden.hex.c_str()))) << golden.name;
        EXPECT_EQ(error, 0) << golden.name;
    }
}

// A text record's characters, unmasked and decoded by ICU's SCSU converter.
std::u16string DecodeStoredText(const Bytes& record) {
    // The second byte gives the number of UTF-16 units, not of encoded bytes. The opcode and count
    // in front and the closing 00 account for the three bytes left out below.
    const size_t count = static_cast<unsigned char>(record.at(1));
    std::string scsu = record.substr(2, record.size() - 3);
    for (char& c : scsu) c = static_cast<char>(c ^ 0x5A);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("SCSU", &status);
    // The eight spare units let a record that decodes to more than its count show up as a length
    // mismatch instead of a full buffer.
    std::u16string out(count + 8, u'\0');
    const int32_t length =
        ucnv_toUChars(converter, out.data(), int32_t(out.size()), scsu.data(), int32_t(scsu.size()), &status);
    ucnv_close(converter);
    EXPECT_TRUE(U_SUCCESS(status));
    out.resize(size_t(length));
    EXPECT_EQ(out.size(), count);
    return out;
}

TEST(DBCalcPolish, TextsAreStoredAsSCSUThatICUDecodes) {
    // The texts make SCSU work in different ways: plain ASCII, Latin letters with a euro sign,
    // Japanese, a surrogate pair and Cyrillic. The emoji text counts as four units.
    for (const char16_t* text : {u"abc", u"\u00E9t\u00E9 \u20AC", u"\u65E5\u672C\u8A9E", u"x\U0001F600y",
                                 u"\u0416\u0437\u00B6"}) {
        const std::unique_ptr<DBCalc> node(Txt(text));
        EXPECT_EQ(DecodeStoredText(Write(*node)), std::u16string(text));
        const std::unique_ptr<DBCalc> back = Read(Write(*node));
        ASSERT_TRUE(back);
        EXPECT_TRUE(*back == *node);
    }
    // A typed line break: a space in the polish stream, kept in the token stream.
    const std::unique_ptr<DBCalc> marked(Txt(u"a\uE004b"));
    EXPECT_EQ(DecodeStoredText(Write(*marked)), u"a b");
    // Unmasked, the bytes 41 32 DE are 1B 68 84: define SCSU window 3 at U+E000, then take its
    // character 4, which is U+E004. The count stays 3 although five bytes encode the text.
    EXPECT_EQ(ToHex(WriteConstant(*marked)), "13 03 3B 41 32 DE 38 00");
    EXPECT_EQ(DecodeStoredText(WriteConstant(*marked)), u"a\uE004b");
}

TEST(DBCalcPolish, NumbersCarryFormatOptionsOnlyInTheTokenStream) {
    FixPt number(FixPt::kMinPrecision);
    // The number is parsed from text with the English locale, so the point is its decimal
    // separator.
    number.Set("1.50", 4, Locale(Locale::kEnglish));
    DBConstantArg node(nullptr, number);
    node.SetFormatOptions(0x20);
    const Bytes polish = Write(node);
    const Bytes token = WriteConstant(node);
    // The token stream appends the options as one two-byte word, 00 20; apart from that the two
    // records are identical.
    EXPECT_EQ(ToHex(token), ToHex(polish + Hex("00 20")));
    // Booleans are stored as numbers and read back as number constants.
    DBConstantArg truth(nullptr, true);
    EXPECT_EQ(ToHex(Write(truth)), ToHex(Hex("10 02 00 01 00 10 00000001 00000000 00000000")));
    const std::unique_ptr<DBCalc> back = Read(Write(truth));
    ASSERT_TRUE(back);
    // Opcode 16 is the number kind, so a tree holding a boolean does not come back equal to
    // itself. That is why TreeMaker builds none.
    EXPECT_EQ(back->GetOpcode(), 16);
    // 17 is accepted by the reader and keeps the boolean kind.
    Bytes stored = Write(truth);
    // Write stores 16 for a boolean, so the byte is patched by hand to give the reader this form.
    stored[0] = 17;
    EXPECT_EQ(Read(stored)->GetOpcode(), 17);
}

TEST(DBCalcPolish, NodesWithoutARecordWriteNothing) {
    struct Row {
        const char* name;
        std::unique_ptr<DBCalc> node;
    };
    // The node class decides as well as the opcode: 37 is writable as a DBOperation but not as the
    // base DBCalc, and 133 needs the counted class, because a plain operation has no count to
    // store.
    Row rows[] = {
        {"date constant", std::unique_ptr<DBCalc>(new DBConstantArg(nullptr, uint16_t(18)))},
        {"empty of kind 2", std::unique_ptr<DBCalc>(new DBConstantArg(nullptr, uint16_t(2)))},
        {"container", std::unique_ptr<DBCalc>(new DBConstantArg(nullptr, uint16_t(308)))},
        {"marker 300", std::unique_ptr<DBCalc>(new DBConstantArg(nullptr, uint16_t(300)))},
        {"in-memory opcode 302", std::unique_ptr<DBCalc>(new DBOperation(302, Num(1)))},
        {"opcode 245", std::unique_ptr<DBCalc>(new DBOperation(245))},
        {"counted opcode as an operation", std::unique_ptr<DBCalc>(new DBOperation(133, Num(1)))},
        {"the base node", std::unique_ptr<DBCalc>(new DBCalc(37))},
    };
    for (const Row& row : rows) {
        // Starts at 0, the success value, so the expected error must really come from Write.
        DBError error = 0;
        EXPECT_EQ(Write(*row.node, &error), "") << row.name;
        EXPECT_EQ(error, DBError::kCalculationUndefined) << row.name;
    }
    // Inside a tree the error stops the writing where it was met.
    DBOperation sum(37, Num(1), new DBConstantArg(nullptr, uint16_t(18)));
    DBError error = 0;
    // The output holds the opcode 25 and the first operand but nothing for the second. The bytes
    // alone would pass for a truncated stream, so callers have to look at the error.
    EXPECT_EQ(ToHex(Write(sum, &error)), ToHex(Hex("25 10 02 00 01 00 10 00000001 00000000 00000000")));
    EXPECT_EQ(error, DBError::kCalculationUndefined);
}

// A call is written with the node that names its function: one missing, or one that
// cannot be written, fails the call instead of leaving the reader another function.
TEST(DBCalcPolish, CallsWithoutAWritableFunctionFail) {
    // The three ways to lack a function: no node at all, a node that has no record, and a plug-in
    // call without its identity. Each call gets an argument, so a writer that skipped the function
    // would still have something to write.
    DBFunctionCall unnamed(nullptr, false), unwritable(new DBCalc(37), false);
    DBPluginFunction plugin(nullptr);
    unnamed.AddArg(Num(1));
    unwritable.AddArg(Num(1));
    plugin.AddArg(Num(1));
    for (const DBCalc* node : {static_cast<const DBCalc*>(&unnamed), static_cast<const DBCalc*>(&unwritable),
                               static_cast<const DBCalc*>(&plugin)}) {
        DBError error = 0;
        Write(*node, &error);
        EXPECT_EQ(error, DBError::kCalculationUndefined) << node->GetOpcode();
    }
}

TEST(DBCalcPolish, OpcodesUseTheBankEncoding) {
    struct Row {
        uint16_t opcode;
        const char* hex;
    };
    // Each bank covers 256 opcodes behind one prefix byte: F8 starts at 2000, F9 at 2300, FA at
    // 2900 and FB at 3200, so 3203 is FB 03. Opcodes from 1000 up that lie outside the banks go
    // out as Get, 9B, with the low byte of the opcode less 1000: 1300 leaves 300, or 12C in hex,
    // and writes 2C.
    const Row rows[] = {{0, "00"},       {244, "F4"},      {2000, "F8 00"}, {2255, "F8 FF"}, {2300, "F9 00"},
                        {2555, "F9 FF"}, {2900, "FA 00"},  {3203, "FB 03"}, {3500, "FC 00"}, {3800, "FD 00"},
                        {4355, "FE FF"}, {1017, "9B 11"},  {1300, "9B 2C"}, {2256, "9B E8"}, {4356, "9B 1C"}};
    // Serves only to reach WriteOpcode, which writes the opcode it is given and not the node's own
    // 0.
    const DBCalc node(0);
    for (const Row& row : rows) {
        StringSwapStream out;
        EXPECT_EQ(node.WriteOpcode(out, row.opcode), 0) << row.opcode;
        EXPECT_EQ(ToHex(out.str()), row.hex) << row.opcode;
        // The token stream's writer agrees inside the banks.
        if (row.opcode >= 2000 && row.opcode <= 4355 && row.hex[0] == 'F') {
            // The check for F skips 2256, which lies between two banks and is written as a Get
            // selector.
            StringSwapStream token;
            DBCalcScan::PutOpcode(token, row.opcode);
            EXPECT_EQ(ToHex(token.str()), row.hex) << row.opcode;
            // The stream reads from pointers into this string, so the bytes need a variable that
            // lives as long as the stream does.
            std::string copy = token.str();
            BufferSwapIStream again(copy.data(), copy.data() + copy.size());
            uint16_t read = 0;
            EXPECT_TRUE(DBCalcScan::GetNextOpcode(again, read));
            EXPECT_EQ(read, row.opcode);
        }
    }
    StringSwapStream out;
    // 500 fits neither one byte nor a bank nor the Get range, so the call fails before it writes
    // anything.
    EXPECT_EQ(node.WriteOpcode(out, 500), DBError::kCalculationUndefined);
    EXPECT_EQ(out.str(), "");
}

// Trees read back: the shape the stream describes, with the normalisations of read-back.
TEST(DBCalcPolish, StreamsReadBackIntoTrees) {
    // Get of selector 1017.
    {
        const auto tree = Read(Hex("9B 11"));
        auto* get = dynamic_cast<DBGetFunction*>(tree.get());
        ASSERT_TRUE(get);
        EXPECT_EQ(get->GetOpcode(), 155);
        EXPECT_EQ(get->mSelector, 1017);
    }
    // Arguments come back in written order though the stream holds them last first.
    {
        const auto tree = Read(Hex(Join({"85 00 03", kZ, kY, kX}).c_str()));
        auto* sum = dynamic_cast<DBVarArgsOper*>(tree.get());
        ASSERT_TRUE(sum);
        ASSERT_EQ(sum->CountArgs(), 3u);
        for (int i = 0; i < 3; ++i) {
            // The first argument is x although kX stands last in the stream.
            const std::unique_ptr<DBCalc> expected(Field(0x81 + i));
            EXPECT_TRUE(*sum->GetArgs()[i] == *expected) << i;
        }
    }
    // A missing else is the empty constant.
    {
        const auto tree = Read(Hex(Join({"4B", kX, kY, "00"}).c_str()));
        auto* branch = dynamic_cast<DBIf*>(tree.get());
        ASSERT_TRUE(branch && branch->GetFalse());
        EXPECT_EQ(branch->GetFalse()->GetOpcode(), 0);
    }
    // SetPrecision reads back with the precision first.
    {
        // The tree is written with x first, the stream puts the precision first, and the reader
        // keeps the stream's order. One pass therefore swaps the operands.
        const auto tree = Read(Write(DBOperation(61, Field(0x81), Num(2))));
        auto* precision = dynamic_cast<DBOperation*>(tree.get());
        ASSERT_TRUE(precision);
        EXPECT_EQ(precision->GetOperand(0)->GetOpcode(), 16);
        EXPECT_EQ(precision->GetOperand(1)->GetOpcode(), 22);
    }
    // Reference flags above 5 read back as 7.
    for (const auto& [stored, read] : {std::pair{0, 0}, {5, 5}, {6, 7}, {9, 7}, {255, 7}}) {
        Bytes bytes = Hex(kX);
        // Byte 1 of a field record holds the flags, so it can be set to values that the nodes
        // above do not use.
        bytes[1] = static_cast<char>(stored);
        const auto tree = Read(bytes);
        auto* field = dynamic_cast<DBFieldRefArg*>(tree.get());
        ASSERT_TRUE(field) << stored;
        EXPECT_EQ(field->mRefFlags, read) << stored;
    }
    // A custom function's key that is not a valid serial key becomes KUnknown; the tail mark
    // is kept.
    {
        // 1C is opcode 28, the call with the tail mark, with no arguments and a three-byte key 01
        // 02 03. The bad key does not make the whole call fail.
        const auto tree = Read(Hex("1C 00 00 14 03 01 02 03"));
        auto* call = dynamic_cast<DBFunctionCall*>(tree.get());
        ASSERT_TRUE(call);
        EXPECT_EQ(call->GetOpcode(), 28);
        EXPECT_TRUE(static_cast<DBKeyArg*>(call->GetFunction())->mKey == KUnknown);
    }
    // A Case default stored as a pair with a true test comes back as that pair.
    {
        // The plain pointer stays usable after the next lines because original owns the node until
        // the end of the block.
        auto* written = new DBCase(1);
        written->AddPair(new DBConstantArg(nullptr, true), Field(0x81));
        const std::unique_ptr<DBCalc> original(written);
        const auto tree = Read(Write(*original));
        auto* back = dynamic_cast<DBCase*>(tree.get());
        ASSERT_TRUE(back);
        ASSERT_EQ(back->GetTests().size(), 1u);
        EXPECT_EQ(back->GetTests()[0]->GetOpcode(), 16);
        EXPECT_TRUE(*back->GetResults()[0] == *written->GetResults()[0]);
    }
}

DBError NoResult(int16_t, const DBExpressionEnv&, const DBDataVect&, DBData&) { return 0; }

TEST(DBCalcPolish, PluginCallsReadBackOnlyWhileRegistered) {
    // The same record is read once with function 7 registered and twice without, so the
    // registration is the only difference between the results.
    const Bytes stored = Hex(Join({"1D 00 02 15 54 45 53 54 00 07 00", kX}).c_str());
    DBPluginCallback callback = &NoResult;
    ASSERT_EQ(DBCalcScan::RegisterExternalFunction(QuadChar("TEST"), 7, U(u"Twice"), U(u"Twice(x; y)"), 1, 2, 0,
                                                   callback, true),
              0);
    {
        const auto tree = Read(stored);
        auto* call = dynamic_cast<DBPluginFunction*>(tree.get());
        ASSERT_TRUE(call);
        EXPECT_EQ(call->GetPluginOpcode()->mPluginOpcode.mFunction, 7);
        ASSERT_EQ(call->CountArgs(), 2u);
        // The missing last argument, stored as the byte 0, is the empty value.
        EXPECT_EQ(call->GetArgs()[0]->GetOpcode(), 22);
        EXPECT_EQ(call->GetArgs()[1]->GetOpcode(), 0);
    }
    DBCalcScan::UnRegisterExternalFunction(QuadChar("TEST"), 7);
    size_t consumed = 0;
    EXPECT_FALSE(Read(stored, &consumed));
    // Even when the call gives no tree, its whole record is consumed. The next operand would
    // otherwise be read from the middle of this one.
    EXPECT_EQ(consumed, stored.size());
    // Inside a sum the call leaves an empty argument.
    const auto sum = Read(Hex(Join({"85 00 02", "1D 00 01 15 54 45 53 54 00 07", kX, kY}).c_str()));
    ASSERT_TRUE(sum);
    EXPECT_EQ(static_cast<DBVarArgsOper*>(sum.get())->CountArgs(), 2u);
}

TEST(DBCalcPolish, DamagedStreamsReadAsNothingOrAsEmptyOperands) {
    struct Row {
        const char* name;
        const char* hex;
        bool tree;
    };
    const Row rows[] = {
        {"nothing", "", true},  // past the end: the empty value
        {"cut inside a count", "85 00", false},
        {"cut inside a number", "10 02 00 01 00", false},
        {"cut inside a text", "13 05 3B", false},
        {"cut inside a field spec", "16 00 02 01", false},
        {"cut inside a bank opcode", "F9", false},
        {"count above 1000", "85 03 E9", false},
        {"key longer than five bytes", "1B 00 00 14 07 01 02 03 04 05 06 07", false},
        {"Evaluate's flag above 1000", "DC 00 01 FF FF 13 01 6B 00", true},
        {"ends a few operands early", "85 00 03 10 02 00 01 00 10 00000001 00000000 00000000", true},
        {"If without branches", "4B", true},
        {"operator without operands", "25", true},
        {"opcode without a class", "40", false},
    };
    for (const Row& row : rows) {
        const auto tree = Read(Hex(row.hex));
        EXPECT_EQ(bool(tree), row.tree) << row.name;
    }
    // Operands missing at the end are empty constants.
    const auto sum = Read(Hex(rows[9].hex));
    ASSERT_TRUE(sum);
    const DBCalcList& args = static_cast<DBVarArgsOper*>(sum.get())->GetArgs();
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0]->GetOpcode(), 0);
    // The stream gives the last argument first, so the one number present becomes argument 2 and
    // the earlier ones are filled with empty constants.
    EXPECT_EQ(args[2]->GetOpcode(), 16);
}

TEST(DBCalcPolish, CountedOpcodesCannotMultiplyAShortStream) {
    // Three bytes asking for a thousand operands each: the reads they ask for exceed what
    // the stream and the allowance past its end can give, and the stream reads as nothing.
    Bytes bomb;
    // 03 E8 is 1000, so these 300,000 bytes ask for 100 million operands.
    for (int i = 0; i < 100000; ++i) bomb += Hex("85 03 E8");
    EXPECT_FALSE(Read(bomb));
    // A stream a thousand empty operands short still reads.
    EXPECT_TRUE(Read(Hex("85 03 E8")));
    Bytes nested;
    // 70 sums of 1000 operands, where each but the last supplies one operand to the sum around it,
    // leave 70,000 - 69 = 69,931 operands to come from past the end.
    for (int i = 0; i < 70; ++i) nested += Hex("85 03 E8");
    EXPECT_FALSE(Read(nested));
    // Deep nesting of a one-operand form reads without recursion.
    Bytes deep(200000, char(0x2C));  // Negate
    deep += Hex("10 02 00 01 00 10 00000001 00000000 00000000");
    // The tree is also destroyed here, so deleting 200,000 nested nodes has to work without
    // running out of stack.
    EXPECT_TRUE(Read(deep));
}

// ---- a model-based round trip over random trees ----

// Random trees in the form read-back gives: no booleans, reference flags 0 to 5 or 7, an
// If with every branch, SetPrecision with the precision first.
class TreeMaker {
public:
    explicit TreeMaker(uint32_t seed) : mRandom(seed) {}

    // Builds one node of a random kind and its children with one level less. At depth 0 only kinds
    // 0 to 4 are drawn, which have no children, so the recursion ends. The caller owns the result.
    DBCalc* Make(int depth) {
        const int kind = depth <= 0 ? Pick(5) : Pick(17);
        switch (kind) {
        case 0: return Num(Pick(2000) - 1000);
        case 1: {
            static const char16_t* const kTexts[] = {u"", u"abc", u"\u00E9\u20AC", u"\u65E5\u672C", u"a\"b\u00B6"};
            return Txt(kTexts[Pick(5)]);
        }
        case 2: {
            static const uint8_t kFlags[] = {0, 1, 4, 5, 7};
            DBFieldRefArg* field = Field(0x81 + Pick(4), kFlags[Pick(5)], 0x80 + Pick(2));
            // About one field in three takes opcode 23, the reference form, so both field records
            // are exercised.
            if (Pick(3) == 0) field->SetOpcode(23);
            return field;
        }
        case 3: return new DBGetFunction(uint16_t(1001 + Pick(95)));
        // The cast gives both branches of the conditional a common type, which two different node
        // classes do not have by themselves.
        case 4: return Pick(2) ? static_cast<DBCalc*>(new DBVar(uint16_t(Pick(5))))
                               : new DBScopedVar(U(Pick(2) ? u"$a" : u"$$total"));
        case 5: {
            static const uint16_t kTwo[] = {37, 38, 39, 40, 41, 65, 68, 73, 80};
            return new DBOperation(kTwo[Pick(9)], Make(depth - 1), Make(depth - 1));
        }
        case 6: return new DBOperation(Pick(2) ? 44 : 3201, Make(depth - 1));
        case 7: return new DBOperation(88, Make(depth - 1), Make(depth - 1), Make(depth - 1));
        case 8: {
            // Mixes one-byte opcodes with two from the F9 bank, so both forms of opcode are
            // followed by a count.
            static const uint16_t kCounted[] = {133, 127, 99, 224, 2300, 2301};
            auto* node = new DBVarArgsOper(kCounted[Pick(6)]);
            // At least one argument is needed, because the reader refuses a count of 0 for these
            // opcodes.
            for (int i = 0, n = 1 + Pick(4); i < n; ++i) node->AddArg(Make(depth - 1));
            return node;
        }
        case 9: return new DBIf(Make(depth - 1), Make(depth - 1), Make(depth - 1));
        case 10: {
            const int pairs = 1 + Pick(3);
            auto* node = new DBCase(pairs);
            for (int i = 0; i < pairs; ++i) node->AddPair(Make(depth - 1), Make(depth - 1));
            return node;
        }
        case 11: {
            auto* node = new DBChoose(Make(depth - 1), 3);
            // The node is built for three results but receives none to two, so the stored count
            // has to follow the results present and not the size asked for.
            for (int i = 0, n = Pick(3); i < n; ++i) node->AddResult(Make(depth - 1));
            return node;
        }
        case 12: {
            auto* node = new DBLet();
            for (int i = 0, n = 1 + Pick(3); i < n; ++i) node->AddVar(Make(depth - 1));
            node->SetBody(Make(depth - 1));
            return node;
        }
        case 13: {
            auto* node = new DBFunctionCall(Key(0x80 + Pick(300)), Pick(2));
            // Calls, unlike the counted operators above, may have no arguments at all.
            for (int i = 0, n = Pick(3); i < n; ++i) node->AddArg(Make(depth - 1));
            return node;
        }
        case 14: {
            auto* node = new DBListArg();
            for (int i = 0, n = Pick(4); i < n; ++i) node->AddArg(Make(depth - 1));
            return node;
        }
        case 15: {
            auto* node = new DBEval(Pick(2) ? 220 : 221);
            node->AddArg(Make(depth - 1));
            // Only 220 may get a second argument. The record of 221 stores no count, so a second
            // one could not be read back.
            if (node->GetOpcode() == 220 && Pick(2)) node->AddArg(Make(depth - 1));
            node->SetAggregateContext(Pick(2));
            return node;
        }
        // The precision comes first, as read-back gives it; a single pass still swaps the two
        // operands.
        default: return new DBOperation(61, Num(Pick(20)), Make(depth - 1));
        }
    }

private:
    // Gives a number from 0 to n - 1. The standard fixes neither the mapping used by
    // uniform_int_distribution nor the order in which call arguments are evaluated, so one seed
    // can name different trees on another toolchain.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(mRandom); }
    std::mt19937 mRandom;
};

TEST(DBCalcPolish, RandomTreesRoundTrip) {
    const uint32_t seed = 82;
    TreeMaker maker(seed);
    for (int i = 0; i < 400; ++i) {
        // The depth cycles from 1 to 5, which mixes small trees that are easy to inspect with
        // large ones.
        const std::unique_ptr<DBCalc> tree(maker.Make(1 + i % 5));
        DBError error = -5;
        const Bytes bytes = Write(*tree, &error);
        ASSERT_EQ(error, 0) << "seed " << seed << " tree " << i;
        size_t consumed = 0;
        // The two extra 25 bytes are opcodes that do not belong to the tree. A reader that took
        // too much would consume them and show a larger position.
        const std::unique_ptr<DBCalc> back = Read(bytes + Hex("25 25"), &consumed);
        ASSERT_TRUE(back) << "seed " << seed << " tree " << i << ": " << ToHex(bytes);
        // Exactly one expression is read, and it is the tree written.
        EXPECT_EQ(consumed, bytes.size()) << "seed " << seed << " tree " << i;
        // SetPrecision turns its operands round on each pass; two passes restore them.
        const std::unique_ptr<DBCalc> twice = Read(Write(*back));
        ASSERT_TRUE(twice);
        EXPECT_TRUE(*twice == *tree) << "seed " << seed << " tree " << i << ": " << ToHex(bytes);
        // Comparing the bytes also catches a difference that the equality of trees might not see.
        EXPECT_EQ(ToHex(Write(*twice)), ToHex(bytes)) << "seed " << seed << " tree " << i;
    }
}

TEST(DBCalcPolish, SolverPoolSuppliesConstants) {
    DBCalcSolver solver(nullptr);
    const Bytes bytes = Write(DBOperation(37, Num(1), Txt(u"a")));
    // Several passes show reuse: each one frees two constants, and the pool still holds two and
    // not four or six, so later passes take theirs from it.
    for (int pass = 0; pass < 3; ++pass) {
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBPolishEnv env;
        DBCalc* tree = DBCalcSolver::ReadAsPolish(nullptr, in, env, nullptr, &solver);
        ASSERT_TRUE(tree);
        const std::unique_ptr<DBCalc> expected(new DBOperation(37, Num(1), Txt(u"a")));
        EXPECT_TRUE(*tree == *expected);
        // The children are collected before the tree is deleted and handed to FreeArg afterwards,
        // so deleting the tree must leave them alive.
        DBCalcList children;
        tree->GetChildren(children);
        delete tree;
        for (DBCalc* child : children) solver.FreeArg(child);
        EXPECT_EQ(solver.CountPooledArgs(), 2u);
    }
}

}  // namespace
}  // namespace Quarn

namespace Quarn {
namespace {

TEST(DBCalcPolish, NextOpcodeStepPushesOpcodesAndCounts) {
    struct Row {
        const char* name;
        const char* hex;
        DBError error;
        std::vector<uint16_t> opcodes;  // pushed above the frame's read
        std::vector<uint16_t> counts;
    };
    // A count above 1000, such as 03 E9 = 1001, fails and is not pushed. The flag of Evaluate
    // behaves differently: 04 00 is 1024, which is pushed as 1000 along with the error. Reading
    // past the end is no error at first and gives opcode 0.
    const Row rows[] = {
        {"one byte", "25", 0, {37}, {}},
        {"bank opcode", "FB 03", 0, {3203}, {}},
        {"Get keeps its selector byte for later", "9B 11", 0, {155}, {}},
        {"counted", "85 03 E8", 0, {133}, {1000}},
        {"count above 1000", "85 03 E9", -1, {133}, {}},
        {"Evaluate's two words", "DC 00 02 00 01", 0, {220}, {2, 1}},
        {"Evaluate's flag above 1000", "DC 00 02 04 00", -1, {220}, {2, 1000}},
        {"GetField's flag", "DD 00 01", 0, {221}, {1}},
        {"past the end", "", 0, {0}, {}},
    };
    for (const Row& row : rows) {
        const Bytes bytes = Hex(row.hex);
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver solver(nullptr);
        DBPolishEnv& env = solver.GetPolishEnv();
        env.EnterFunction(&in, nullptr, nullptr);
        // Without this the opcode pushed by EnterFunction would stand at the bottom and the
        // comparison with the row would fail.
        env.mOpcodes.pop_back();  // the frame's own read, taken by the caller
        uint16_t opcode = 0;
        EXPECT_EQ(solver.DoGetNext(opcode), row.error) << row.name;
        EXPECT_EQ(opcode, row.opcodes.back()) << row.name;
        EXPECT_EQ(env.mOpcodes, row.opcodes) << row.name;
        EXPECT_EQ(env.mCounts, row.counts) << row.name;
    }
    // Past the end the empty value is read a bounded number of times.
    const Bytes none;
    BufferSwapIStream in(none.data(), none.data());
    DBCalcSolver solver(nullptr);
    DBPolishEnv& env = solver.GetPolishEnv();
    env.EnterFunction(&in, nullptr, nullptr);
    uint16_t opcode = 0;
    for (uint32_t i = 0; i < DBPolishEnv::kMaxReadsPastEnd; ++i) ASSERT_EQ(solver.DoGetNext(opcode), 0) << i;
    // The size is kept because the refused read must not push an opcode as well as return -1.
    const size_t pushed = env.mOpcodes.size();
    EXPECT_EQ(solver.DoGetNext(opcode), -1);
    EXPECT_EQ(env.mOpcodes.size(), pushed);
}

TEST(DBCalcPolish, VarArgsSolvingPushesOneReadPerArgument) {
    struct Row {
        uint16_t opcode;
        std::vector<uint16_t> counts;
        DBError error;
        uint16_t internal;
    };
    // Each counted opcode has an internal one that runs once its arguments are there. The last
    // rows are refused: a count of 0, no count at all, 1001, and 37, which is not a counted
    // opcode.
    const Row rows[] = {
        {133, {3}, 0, 510},  {59, {1}, 0, 513},   {99, {3}, 0, 512},    {162, {2}, 0, 514},  {168, {1}, 0, 529},
        {169, {2}, 0, 530},  {186, {1}, 0, 531},  {224, {1}, 0, 515},   {225, {2}, 0, 516},  {2300, {2}, 0, 2600},
        {2301, {2}, 0, 2601}, {133, {0}, -1, 0},  {133, {}, -1, 0},     {133, {1001}, -1, 0}, {37, {2}, -1, 0},
    };
    for (const Row& row : rows) {
        DBPolishEnv env;
        env.mCounts = row.counts;
        EXPECT_EQ(DBCalcSolver::InitForVarArgsSolving(row.opcode, env), row.error) << row.opcode;
        if (row.error != 0) {
            EXPECT_TRUE(env.mOpcodes.empty()) << row.opcode;
            // Failed rows leave here, before counts.back() below, which is undefined for the row
            // without counts.
            continue;
        }
        std::vector<uint16_t> expected{row.opcode, row.internal};
        // 501 is the opcode that asks for one read. A count of 3 for 133 therefore gives 133, 510,
        // 501, 501, 501, with the reads on top so that they are taken first.
        expected.insert(expected.end(), row.counts.back(), 501);
        EXPECT_EQ(env.mOpcodes, expected) << row.opcode;
    }
}

// Supplies the storage and the user that a stored formula needs; the tests above work on byte
// strings alone.
class DBCalcStoredPolishTest : public SchemaTest::SchemaFile {};

TEST_F(DBCalcStoredPolishTest, LoadCalcReadsTheStoredStream) {
    const HBSerialKey<5> formula = Serial(0x4321);
    auto* sum = new DBVarArgsOper(133);
    sum->AddArg(Field(0x81));
    sum->AddArg(Txt(u"\u00E9t\u00E9"));
    // The else is an explicit empty constant. A null one would come back as that constant and the
    // trees would differ.
    const std::unique_ptr<DBCalc> tree(new DBIf(sum, Num(1), Empty()));
    {
        // The block limits the writing position to the write; the formula is then loaded through a
        // new position at the same key.
        HBPosition node(mStorage.get(), formula);
        ASSERT_EQ(tree->Write(node, KPolish), 0);
        node.Disassociate();
    }
    HBPosition at(mStorage.get(), formula);
    const std::unique_ptr<DBCalc> back(DBCalcFormula::LoadCalc(*mUser, at));
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == *tree);
    // A node without a stored stream has no tree.
    HBPosition empty(mStorage.get(), Serial(0x4322));
    EXPECT_FALSE(DBCalcFormula::LoadCalc(*mUser, empty));
    empty.Disassociate();
    at.Disassociate();
}

}  // namespace
}  // namespace Quarn
