#include "Support/Text/Text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/FontMapper.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

using CS = CharacterStyle;
using PS = ParagraphStyle;

const unsigned short* U(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

std::u16string Units(const Text& t) {
    std::u16string out;
    for (unsigned short u : t.GetTextBuffer()) out.push_back(char16_t(u));
    return out;
}

std::string Ascii(const Text& t) {
    std::string out;
    for (unsigned short u : t.GetTextBuffer()) out.push_back(u == 0x0D ? '\n' : u < 0x80 ? char(u) : '?');
    return out;
}

CS Bold() {
    CS s;
    s.mFace = CS::kFaceBold;
    s.mMask.mBits = CS::kMaskBold;
    return s;
}

uint16_t FaceAt(const Text& t, unsigned long p) {
    CS s;
    t.GetStyle(s, p);
    return s.mFace;
}

// Records the hooks in the order they are called.
class RecordingText : public Text {
public:
    using Text::Text;
    std::vector<std::string> mCalls;
    void Reset_Begin() override { mCalls.push_back("Reset_Begin"); }
    void Reset_End() override { mCalls.push_back("Reset_End"); }
    void Set_Begin() override { mCalls.push_back("Set_Begin"); }
    void Set_End() override { mCalls.push_back("Set_End"); }
    void Add_Begin(unsigned long n) override { mCalls.push_back("Add_Begin " + std::to_string(n)); }
    bool Add_End(unsigned long p, unsigned long n) override {
        mCalls.push_back("Add_End " + std::to_string(p) + " " + std::to_string(n));
        return true;
    }
    void Insert_Begin(unsigned long p, unsigned long n) override {
        mCalls.push_back("Insert_Begin " + std::to_string(p) + " " + std::to_string(n));
    }
    void Insert_End(unsigned long f, unsigned long p, unsigned long n) override {
        mCalls.push_back("Insert_End " + std::to_string(f) + " " + std::to_string(p) + " " + std::to_string(n));
    }
    void Replace_Begin(unsigned long p, unsigned long r, unsigned long n) override {
        mCalls.push_back("Replace_Begin " + std::to_string(p) + " " + std::to_string(r) + " " + std::to_string(n));
    }
    void Replace_End(unsigned long p, unsigned long r, unsigned long n) override {
        mCalls.push_back("Replace_End " + std::to_string(p) + " " + std::to_string(r) + " " + std::to_string(n));
    }
    void Delete_Begin(unsigned long p, unsigned long n) override {
        mCalls.push_back("Delete_Begin " + std::to_string(p) + " " + std::to_string(n));
    }
    void Delete_End(unsigned long f, unsigned long p, unsigned long n) override {
        mCalls.push_back("Delete_End " + std::to_string(f) + " " + std::to_string(p) + " " + std::to_string(n));
    }
    void SetSelection_Begin() override { mCalls.push_back("SetSelection_Begin"); }
    void SetSelection_End() override { mCalls.push_back("SetSelection_End"); }
    void SetStyle_Begin(const CharacterStyle&, unsigned long p, unsigned long n) override {
        mCalls.push_back("SetStyle_Begin " + std::to_string(p) + " " + std::to_string(n));
    }
    void SetStyle_End(const CharacterStyle&, unsigned long p, unsigned long n) override {
        mCalls.push_back("SetStyle_End " + std::to_string(p) + " " + std::to_string(n));
    }
};

using Calls = std::vector<std::string>;

// Gives a text paragraph runs {start, justification} through its stored-style loader.
bool LoadParagraphs(Text& text, std::initializer_list<std::pair<uint32_t, int>> runs) {
    StyleBuffer<PS> table;
    for (const auto& [start, justification] : runs) {
        PS style;
        style.mJustification = justification;
        style.mMask.mBits = PS::kMaskJustification;
        table.AddRun(style, start, PS(), true);
    }
    StringSwapStream s;
    table.WriteToStream(s, false);
    return text.LoadParagraphStyles(s);
}

int JustificationAt(const Text& t, unsigned long p) {
    PS style;
    t.GetStyle(style, p);
    return style.mJustification;
}

}  // namespace

TEST(Text, NewTextHasTheDefaults) {
    Text t;
    EXPECT_EQ(t.GetLength(), 0u);
    EXPECT_EQ(t.GetSelectionStart(), 0u);
    EXPECT_EQ(t.GetCharacterStyleBuffer().GetRunCount(), 0u);
    CS c;
    c.mSize = 1;
    t.GetStyle(c, 0);
    EXPECT_EQ(c.mSize, 12);
    EXPECT_EQ(c.mColor.mPixel, CS::kColor_Black);
    PS p;
    t.GetStyle(p, 0);
    EXPECT_EQ(p.mJustification, 1);
    EXPECT_EQ(p.mSpaceLeading, Coord::kOne);
}

TEST(Text, HookSequencesOfTheEdits) {
    RecordingText t;
    t.Set(U(u"hello"), 5);
    EXPECT_EQ(t.mCalls, (Calls{"Set_Begin", "Reset_Begin", "Reset_End", "Set_End"}));
    t.mCalls.clear();
    t.Append(U(u"!!"), 2);
    t.Insert(U(u"X"), 1, 1);
    t.Delete(0, 2);
    t.Replace(U(u"ab"), 2, 1, 1);
    EXPECT_EQ(t.mCalls, (Calls{"Add_Begin 2", "Add_End 5 2", "Insert_Begin 1 1", "Insert_End 1 1 1",
                               "Delete_Begin 0 2", "Delete_End 0 0 2", "Replace_Begin 1 1 2", "Delete_Begin 1 1",
                               "Delete_End 1 1 1", "Insert_Begin 1 2", "Insert_End 1 1 2", "Replace_End 1 1 2"}));
    EXPECT_EQ(Ascii(t), "eablo!!");

    // Appending nothing, or the text itself, does nothing and calls no hook.
    t.mCalls.clear();
    Text empty;
    EXPECT_EQ(t.Append(empty), 0);
    EXPECT_EQ(t.Append(t), 0);
    EXPECT_EQ(t.Delete(3, 0), 0);
    EXPECT_TRUE(t.mCalls.empty());

    // A range of the text itself keeps that range through deletions only.
    t.Set(t, 2, 3);
    EXPECT_EQ(Ascii(t), "blo");
    EXPECT_EQ(t.mCalls, (Calls{"Delete_Begin 0 2", "Delete_End 0 0 2", "Delete_Begin 3 2", "Delete_End 3 3 2"}));
}

TEST(Text, TypingIntoAPendingStyleAtTheCaret) {
    RecordingText t;
    t.Set(U(u"abcdef"), 6);
    t.SetSelection(3, 3);
    t.mCalls.clear();
    t.SetStyle(Bold(), 0, 3, 0);
    EXPECT_EQ(t.mCalls, (Calls{"SetStyle_Begin 3 0", "SetStyle_End 3 0"}));
    t.InputSelection(U(u"X"), 1);
    EXPECT_EQ(Ascii(t), "abcXdef");
    EXPECT_EQ(FaceAt(t, 3), CS::kFaceBold);
    EXPECT_EQ(FaceAt(t, 2), 0);
    EXPECT_EQ(FaceAt(t, 4), 0);

    // Away from the caret a style of count 0 changes nothing.
    Text u;
    u.Set(U(u"abc"), 3);
    u.SetStyle(Bold(), 0, 2, 0);
    EXPECT_EQ(u.GetCharacterStyleBuffer().GetRunCount(), 0u);
}

TEST(Text, TypingTakesTheStyleOfItsLine) {
    Text t;
    t.Set(U(u"ab\rcd"), 5);
    t.SetStyle(Bold(), 0, 0, 2);  // "ab" bold, the break and "cd" plain
    t.Insert(U(u"X"), 3, 1);       // at the start of the second line
    EXPECT_EQ(FaceAt(t, 3), 0);
    t.Insert(U(u"Y"), 2, 1);       // after the bold text, in the middle of the line
    EXPECT_EQ(FaceAt(t, 2), CS::kFaceBold);
}

TEST(Text, InsertingStyledUnitsInTheMiddleOfARun) {
    Text t;
    t.Set(U(u"abcdef"), 6);
    CS italic;
    italic.mFace = CS::kFaceItalic;
    italic.mMask.mBits = CS::kMaskItalic;
    t.SetStyle(italic, 0, 0, 6);
    t.Insert(Bold(), U(u"XY"), 3, 2);
    const auto& runs = t.GetCharacterStyleBuffer();
    ASSERT_EQ(runs.GetRunCount(), 4u);  // the three runs and the end mark
    EXPECT_FALSE(runs.GetRun(3).HasStyle());
    EXPECT_EQ(runs.GetRun(1).mStart, 3u);
    EXPECT_EQ(runs.GetRun(2).mStart, 5u);
    EXPECT_EQ(FaceAt(t, 3), CS::kFaceBold);
    EXPECT_EQ(FaceAt(t, 5), CS::kFaceItalic);
}

// Units inserted in a style that a later run also has leave that later run where it was.
TEST(Text, InsertingStyledUnitsBeforeARunOfTheSameStyle) {
    Text t;
    t.Set(U(u"aaaaabbbbb"), 10);
    t.SetStyle(Bold(), 0, 5, 5);
    t.Insert(Bold(), U(u"XY"), 2, 2);  // "aaXYaaabbbbb"
    const uint16_t want[] = {0, 0, CS::kFaceBold, CS::kFaceBold, 0, 0, 0, CS::kFaceBold, CS::kFaceBold,
                             CS::kFaceBold, CS::kFaceBold, CS::kFaceBold};
    for (unsigned long p = 0; p < 12; ++p) EXPECT_EQ(FaceAt(t, p), want[p]) << p;
}

TEST(Text, DeletingAcrossABreakJoinsParagraphs) {
    Text styled;
    styled.Set(U(u"ab\rcd\ref"), 8);
    ASSERT_TRUE(LoadParagraphs(styled, {{0, 2}, {3, 3}, {6, 2}}));
    styled.Delete(1, 3);  // "b\rc": the first paragraph takes in "d\r"
    EXPECT_EQ(Ascii(styled), "ad\nef");
    EXPECT_EQ(JustificationAt(styled, 1), 2);
    EXPECT_EQ(JustificationAt(styled, 3), 2);
    // A range that ends at the text's end cuts the paragraph runs at its start.
    styled.Delete(2, 3);
    EXPECT_EQ(Ascii(styled), "ad");
    const auto& runs = styled.GetParagraphStyleBuffer();
    EXPECT_LE(runs.GetRun(runs.GetRunCount() - 1).mStart, 2u);
}

TEST(Text, PastedParagraphsReshapeTheParagraphsTheyJoin) {
    Text pasted;
    pasted.Set(U(u"P\rQ"), 3);
    ASSERT_TRUE(LoadParagraphs(pasted, {{0, 3}, {2, 4}}));
    Text t;
    t.Set(U(u"ab\rcd"), 5);
    ASSERT_TRUE(LoadParagraphs(t, {{0, 2}, {3, 1}}));
    t.Insert(pasted, 4);  // "ab\rcP\rQd"
    EXPECT_EQ(Ascii(t), "ab\ncP\nQd");
    EXPECT_EQ(JustificationAt(t, 0), 2);
    EXPECT_EQ(JustificationAt(t, 3), 3);  // the head of the line takes the first pasted style
    // The last pasted paragraph and the tail behind it form one paragraph in the tail's style.
    EXPECT_EQ(JustificationAt(t, 6), 1);
    EXPECT_EQ(JustificationAt(t, 7), 1);

    Text appended;
    appended.Set(U(u"xy"), 2);
    appended.Append(pasted);
    EXPECT_EQ(JustificationAt(appended, 0), 3);  // the joined paragraph takes the first style
    EXPECT_EQ(JustificationAt(appended, 4), 4);
}

TEST(Text, DeletionsMoveTheSelection) {
    struct Case {
        unsigned long s, e, pos, count, wantS, wantE;
    };
    const Case cases[] = {
        {6, 8, 1, 2, 4, 6},  // before the selection
        {2, 4, 1, 5, 1, 1},  // covering it
        {2, 6, 4, 4, 2, 4},  // from inside past its end
        {2, 6, 3, 1, 2, 5},  // inside
        {2, 4, 6, 2, 2, 4},  // after it
    };
    for (const Case& c : cases) {
        Text t;
        t.Set(U(u"0123456789"), 10);
        t.SetSelection(c.s, c.e);
        t.Delete(c.pos, c.count);
        EXPECT_EQ(t.GetSelectionStart(), c.wantS) << c.pos;
        EXPECT_EQ(t.GetSelectionEnd(), c.wantE) << c.pos;
    }
    Text t;
    t.Set(U(u"abc"), 3);
    t.SetSelection(9, 2);
    EXPECT_EQ(t.GetSelectionStart(), 2u);
    EXPECT_EQ(t.GetSelectionEnd(), 2u);
    t.SetSelection(2, 1);
    EXPECT_EQ(t.GetSelectionEnd(), 2u);
}

TEST(Text, AppendingAStyledText) {
    Text a;
    a.Set(U(u"ab"), 2);
    a.SetStyle(Bold(), 0, 0, 2);
    Text b;
    b.Set(U(u"cd"), 2);
    RecordingText t;
    t.Set(U(u"xy"), 2);
    t.mCalls.clear();
    EXPECT_EQ(t.Append(a), 0);
    EXPECT_EQ(t.Append(b), 0);
    EXPECT_EQ(Ascii(t), "xyabcd");
    EXPECT_EQ(FaceAt(t, 1), 0);
    EXPECT_EQ(FaceAt(t, 2), CS::kFaceBold);
    EXPECT_EQ(FaceAt(t, 4), 0);
    EXPECT_EQ(t.mCalls, (Calls{"Add_Begin 2", "Add_End 2 2", "Add_Begin 2", "Add_End 4 2"}));
}

// A part of an unstyled text appended after styled text is plain, and the end mark of the
// runs moves to the new end instead of standing inside the text.
TEST(Text, AppendingPartOfAnUnstyledText) {
    Text t;
    t.Set(U(u"plain bold"), 10);
    t.SetStyle(Bold(), 0, 6, 4);
    Text unstyled;
    unstyled.Set(U(u"xyz"), 3);
    EXPECT_EQ(t.Append(unstyled, 0, 3), 0);
    EXPECT_EQ(Ascii(t), "plain boldxyz");
    for (unsigned long p = 10; p < 13; ++p) EXPECT_EQ(FaceAt(t, p), 0) << p;
    EXPECT_EQ(FaceAt(t, 9), CS::kFaceBold);
    const auto& runs = t.GetCharacterStyleBuffer();
    for (size_t i = 0; i + 1 < runs.GetRunCount(); ++i) EXPECT_TRUE(runs.GetRun(i).HasStyle()) << i;

    // Written and read back, the runs are the same.
    StringSwapStream s;
    ASSERT_TRUE(t.SaveCharacterStyles(s, false));
    Text back;
    back.Set(t.GetTextBuffer());
    ASSERT_TRUE(back.LoadCharacterStyles(s));
    for (unsigned long p = 0; p < 13; ++p) EXPECT_EQ(FaceAt(back, p), FaceAt(t, p)) << p;
}

TEST(Text, StyleSummaries) {
    Text t;
    t.Set(U(u"0123456789"), 10);
    EXPECT_EQ(t.HasNonDefaultStyle(false), 0);
    t.SetStyle(Bold(), 0, 5, 5);
    EXPECT_EQ(t.HasNonDefaultStyle(false), 1);
    // Runs at 0 and 5 and the end mark at the length: the final run does not count.
    ASSERT_EQ(t.GetCharacterStyleBuffer().GetRunCount(), 3u);
    EXPECT_EQ(t.CountNonDefaultCharacterStyleRuns(), 1u);
    // Without the end mark both runs count.
    StringSwapStream s;
    ASSERT_TRUE(t.SaveCharacterStyles(s, false));
    ASSERT_TRUE(t.LoadCharacterStyles(s));
    EXPECT_EQ(t.CountNonDefaultCharacterStyleRuns(), 2u);
}

TEST(Text, LiteralsForCalculationsAndFinds) {
    Text t;
    t.Set(U(u"say \"hi\"\r\\n \\"), 13);
    t.MakeLiteral(false);
    EXPECT_EQ(Units(t), u"say \\\"hi\\\"\u00B6\\n \\\\");
    Text f;
    f.Set(U(u"1...2 x\r"), 8);
    f.MakeLiteral(true);
    EXPECT_EQ(Units(f), u"1\\.\\.\\.2\\ x\\\r");
}

TEST(Text, StoredTextRoundTrip) {
    Text t;
    t.Set(U(u"plain bold"), 10);
    t.SetStyle(Bold(), 0, 6, 4);
    StringSwapStream s;
    s.Put(t.GetTextBuffer());
    std::string bytes = s.str();
    bytes.pop_back();  // the flags byte 0 of an unstyled text
    StringSwapStream block;
    t.SaveCharacterStyles(block, false);
    const std::string styles = block.str() + "later";  // bytes of a newer writer
    StringSwapStream stored;
    stored.str(bytes);
    stored.seekp(0, std::ios::end);
    stored.PutSwapped(uint8_t(0x81));  // character runs, and a flag not known here
    stored.PutSwapped(uint32_t(styles.size()));
    stored.PutBytes(styles.data(), styles.size());
    stored.PutSwapped(uint8_t(0x5A));

    Text back;
    back.Set(U(u"old"), 3);
    back.SetStyle(Bold(), 0, 0, 3);
    stored.Get(back);
    ASSERT_TRUE(stored.good());
    EXPECT_EQ(Ascii(back), "plain bold");
    EXPECT_EQ(FaceAt(back, 5), 0);
    EXPECT_EQ(FaceAt(back, 6), CS::kFaceBold);
    uint8_t marker = 0;
    stored.GetSwapped(marker);
    EXPECT_EQ(marker, 0x5A);

    // An empty text, and a block shorter than its tables.
    Text empty;
    StringSwapStream e;
    e.Put(empty.GetTextBuffer());
    Text emptyBack;
    e.Get(emptyBack);
    EXPECT_TRUE(e.good());
    EXPECT_EQ(emptyBack.GetLength(), 0u);

    StringSwapStream cut;
    cut.str(bytes);
    cut.seekp(0, std::ios::end);
    cut.PutSwapped(uint8_t(1));
    cut.PutSwapped(uint32_t(10));
    cut.PutBytes(styles.data(), styles.size());
    Text cutBack;
    cut.Get(cutBack);
    EXPECT_TRUE(cut.fail());
    EXPECT_EQ(Ascii(cutBack), "plain bold");
    EXPECT_EQ(cutBack.GetCharacterStyleBuffer().GetRunCount(), 0u);
}

TEST(Text, ExportAsCSSSpansAndAStyleList) {
    Text t;
    t.Set(U(u"ab<cd"), 5);
    Text out;
    t.GetAsCSS(out, FontMapper(), unistring());
    EXPECT_EQ(Ascii(out), "<SPAN STYLE= \"\" >ab&lt;cd</SPAN>");
    t.SetStyle(Bold(), 0, 2, 3);
    t.GetAsCSS(out, FontMapper(), unistring());
    EXPECT_EQ(Ascii(out), "<SPAN STYLE= \"\" >ab</SPAN><SPAN STYLE= \"font-weight: bold;\" >&lt;cd</SPAN>");
    t.GetAsSVG(out, FontMapper());
    EXPECT_EQ(Ascii(out),
              "<StyleList>\n<Style#0>\"\", Begin: 1, End: 2</Style> \n"
              "<Style#1>\"font-weight: bold;\", Begin: 3, End: 5</Style> \n</StyleList>\n<Data>\n"
              "<SPAN STYLE=\"0\">ab</SPAN>\n<SPAN STYLE=\"1\">&lt;cd</SPAN>\n</Data>");
    Text empty;
    empty.GetAsCSS(out, FontMapper(), unistring());
    EXPECT_EQ(out.GetLength(), 0u);
    empty.GetAsSVG(out, FontMapper());
    EXPECT_EQ(out.GetLength(), 0u);
}

TEST(Text, URLEncodedText) {
    Text t;
    t.Set(U(u"a b/\u00E9"), 5);
    t.SetStyle(Bold(), 0, 0, 2);
    t.URLEncode();
    EXPECT_EQ(Ascii(t), "a%20b%2F%C3%A9");
    EXPECT_EQ(t.GetCharacterStyleBuffer().GetRunCount(), 0u);
}

TEST(Text, RandomStoredTextsNeverBreakTheReader) {
    Text t;
    t.Set(U(u"abc def"), 7);
    t.SetStyle(Bold(), 0, 2, 3);
    StringSwapStream block;
    t.SaveCharacterStyles(block, false);
    std::string good;
    {
        StringSwapStream s;
        s.Put(t.GetTextBuffer());
        good = s.str();
        good.back() = 1;
        const std::string styles = block.str();
        const uint32_t n = uint32_t(styles.size());
        for (int shift = 24; shift >= 0; shift -= 8) good.push_back(char((n >> shift) & 0xFF));
        good += styles;
    }
    std::mt19937 rng(99);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = good;
        const int flips = 1 + int(rng() % 4);
        for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = char(rng());
        if (round % 5 == 0) bytes.resize(rng() % bytes.size());
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        Text back;
        in.Get(back);
        // Whatever was read, the text stays usable.
        CS style;
        back.GetStyle(style, back.GetLength() / 2);
        back.Insert(U(u"x"), back.GetLength() / 2, 1);
        back.Delete(0, 2);
        Text css;
        back.GetAsCSS(css, FontMapper(), unistring());
    }
}

namespace {

std::string DescribeRuns(const Text& t) {
    std::string out;
    for (const StyleRun& r : t.GetCharacterStyleBuffer().GetRuns())
        out += std::to_string(r.mStart) + ":" + (r.HasStyle() ? std::to_string(r.mStyleIndex) : "end") + " ";
    return out;
}

// The character style in effect at every position, as values (masks aside).
std::vector<CS> CharacterStyles(const Text& t) {
    std::vector<CS> out(t.GetLength());
    for (unsigned long p = 0; p < t.GetLength(); ++p) t.GetStyle(out[p], p);
    return out;
}

// A stored character-style table written byte by byte: runs {start, index} and entries.
std::string StoredTable(const std::vector<std::pair<uint32_t, uint32_t>>& runs, const std::vector<CS>& entries) {
    StringSwapStream s;
    s.PutSwapped(uint32_t(runs.size()));
    for (const auto& [start, index] : runs) {
        s.PutSwapped(start);
        s.PutSwapped(index);
    }
    s.PutSwapped(uint32_t(entries.size()));
    for (const CS& entry : entries) {
        s.PutSwapped(int32_t(1));
        entry.Write(s);
    }
    return s.str();
}

}  // namespace

// A table whose first run begins after 0 (an older writer's, or crafted) reads as one whose
// first run covers the text from 0, as lookups always took it; so edits keep it sorted and
// what is written reads back with every style.
TEST(Text, TablesWhoseFirstRunStartsLateSurviveEditsAndStoring) {
    const uint32_t seed = 4242;
    std::mt19937 rng(seed);
    CS italic;
    italic.mFace = CS::kFaceItalic;
    italic.mMask.mBits = CS::kMaskItalic;
    CS big;
    big.mSize = 20;
    big.mMask.mBits = CS::kMaskSize;
    const CS palette[] = {Bold(), italic, big};
    const std::u16string letters = u"abcdefghij\rklmnopqrstuvwxyz";
    for (int round = 0; round < 300; ++round) {
        Text t;
        std::u16string chars;
        for (int i = 0; i < 20 + int(rng() % 20); ++i) chars.push_back(letters[rng() % letters.size()]);
        t.Set(U(chars.c_str()), chars.size());
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        uint32_t start = 1 + rng() % 8;
        for (int i = 0; i < 1 + int(rng() % 5); ++i) {
            runs.push_back({start, uint32_t(i % 3)});
            start += 1 + rng() % 6;
        }
        StringSwapStream stored;
        stored.str(StoredTable(runs, {palette[0], palette[1], palette[2]}));
        ASSERT_TRUE(t.LoadCharacterStyles(stored)) << "seed " << seed << " round " << round;
        // Positions before the first stored run take its style.
        EXPECT_EQ(FaceAt(t, 0), palette[0].mFace);

        std::vector<CS> model = CharacterStyles(t);
        for (int step = 0; step < 12; ++step) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round << " step " << step);
            const unsigned long length = t.GetLength();
            const unsigned long pos = rng() % (length + 1);
            const unsigned long count = rng() % (length - pos + 1);
            const CS& style = palette[rng() % 3];
            const unsigned op = rng() % 4;
            SCOPED_TRACE(::testing::Message() << "op " << op << " at " << pos << "+" << count << " face "
                                              << style.mFace << " size " << style.mSize << " runs "
                                              << DescribeRuns(t));
            switch (op) {
                case 0: {  // deletion: the styles of the rest stay
                    t.Delete(pos, count);
                    model.erase(model.begin() + long(pos), model.begin() + long(pos + count));
                    break;
                }
                case 1: {  // styling a range
                    t.SetStyle(style, 0, pos, count);
                    for (unsigned long p = pos; p < pos + count; ++p) model[p].Apply(style, &t.GetDefaultCharacterStyle(), kApplySet);
                    break;
                }
                case 2: {  // typing: the rest keeps its styles, the new units take what the text gives
                    const unsigned long n = 1 + rng() % 3;
                    t.Insert(U(u"xyz"), pos, n);
                    const std::vector<CS> now = CharacterStyles(t);
                    model.insert(model.begin() + long(pos), now.begin() + long(pos), now.begin() + long(pos + n));
                    break;
                }
                default: {  // styled units
                    const unsigned long n = 1 + rng() % 3;
                    t.Insert(style, U(u"XYZ"), pos, n);
                    CS inserted = style;
                    inserted.MergeDefault(t.GetDefaultCharacterStyle());
                    model.insert(model.begin() + long(pos), n, inserted);
                    break;
                }
            }
            const std::vector<CS> now = CharacterStyles(t);
            ASSERT_EQ(now.size(), model.size());
            for (size_t p = 0; p < now.size(); ++p)
                ASSERT_TRUE(now[p] == model[p]) << "at " << p << " after " << DescribeRuns(t) << " face " << now[p].mFace
                                                << "/" << model[p].mFace << " size " << now[p].mSize << "/"
                                                << model[p].mSize << " length " << now.size();

            StringSwapStream s;
            ASSERT_TRUE(t.SaveCharacterStyles(s, false));
            Text back;
            back.Set(t.GetTextBuffer());
            ASSERT_TRUE(back.LoadCharacterStyles(s)) << "a written table is refused";
            const std::vector<CS> reread = CharacterStyles(back);
            for (size_t p = 0; p < now.size(); ++p) ASSERT_TRUE(reread[p] == now[p]) << "reread at " << p;
        }
    }
}

// "To the end" is any count reaching past the text, however large: the no-position value of
// the buffers, the standard string's npos, or a count whose sum with the start wraps.
TEST(Text, RangeCopiesWithHugeCountsKeepTheirStyles) {
    Text source;
    source.Set(U(u"plain bold"), 10);
    source.SetStyle(Bold(), 0, 6, 4);
    for (unsigned long count : {100ul, 0xFFFFFFFFul, 0xFFFFFFFFFFFFFFFFul, unistring::npos - 3}) {
        Text part(source, 6, count);
        EXPECT_EQ(Ascii(part), "bold") << count;
        EXPECT_EQ(FaceAt(part, 0), CS::kFaceBold) << count;
        EXPECT_EQ(FaceAt(part, 3), CS::kFaceBold) << count;

        Text set;
        set.Set(source, 4, count);
        EXPECT_EQ(Ascii(set), "n bold") << count;
        EXPECT_EQ(FaceAt(set, 2), CS::kFaceBold) << count;

        Text appended;
        appended.Set(U(u">"), 1);
        appended.Append(source, 5, count);
        EXPECT_EQ(Ascii(appended), "> bold") << count;
        EXPECT_EQ(FaceAt(appended, 1), 0) << count;
        EXPECT_EQ(FaceAt(appended, 2), CS::kFaceBold) << count;

        Text cut;
        cut.Set(source);
        cut.Delete(6, count);
        EXPECT_EQ(Ascii(cut), "plain ") << count;
    }
}

// Many runs export as many spans, each with its own declarations, in order.
TEST(Text, ExportOfManyRunsKeepsEveryRun) {
    const unsigned long runs = 3000;
    std::u16string chars;
    for (unsigned long i = 0; i < runs; ++i) chars += i % 2 ? u"b<" : u"pl";
    Text t;
    t.Set(U(chars.c_str()), chars.size());
    for (unsigned long i = 1; i < runs; i += 2) t.SetStyle(Bold(), 0, 2 * i, 2);
    ASSERT_GE(t.GetCharacterStyleBuffer().GetRunCount(), runs);

    std::string css, list, data;
    for (unsigned long i = 0; i < runs; ++i) {
        const bool bold = i % 2;
        const std::string declarations = bold ? "font-weight: bold;" : "";
        css += "<SPAN STYLE= \"" + declarations + "\" >" + (bold ? "b&lt;" : "pl") + "</SPAN>";
        list += "<Style#" + std::to_string(i) + ">\"" + declarations + "\", Begin: " + std::to_string(2 * i + 1) +
                ", End: " + std::to_string(2 * i + 2) + "</Style> \n";
        data += "<SPAN STYLE=\"" + std::to_string(i) + "\">" + (bold ? "b&lt;" : "pl") + "</SPAN>\n";
    }
    Text out;
    t.GetAsCSS(out, FontMapper(), unistring());
    EXPECT_EQ(Ascii(out), css);
    t.GetAsSVG(out, FontMapper());
    EXPECT_EQ(Ascii(out), "<StyleList>\n" + list + "</StyleList>\n<Data>\n" + data + "</Data>");
}

namespace {
// The stored form of a text's character and paragraph tables, to compare two texts' styles.
std::string StoredStyles(const Text& t) {
    StringSwapStream characters, paragraphs;
    t.SaveCharacterStyles(characters, false);
    t.SaveParagraphStyles(paragraphs, false);
    return characters.str() + "|" + paragraphs.str();
}

// A text of the kind: 0 plain, 1 a bold run, 2 paragraph runs, 3 both; its units are said.
void MakeOfKind(Text& t, int kind, const char16_t* units) {
    t.Set(U(units), std::char_traits<char16_t>::length(units));
    if (kind & 1) t.SetStyle(Bold(), 0, 1, 2);
    if (kind & 2) {
        ASSERT_TRUE(LoadParagraphs(t, {{0, 1}, {3, 2}}));
    }
}
}  // namespace

// A whole copy takes the source's units and styles whatever the target held before, plain
// or styled, and calls only the set hooks.
TEST(Text, WholeCopiesTakeTheSourceStylesOverAnyTarget) {
    for (int sourceKind = 0; sourceKind < 4; ++sourceKind) {
        for (int targetKind = -1; targetKind < 4; ++targetKind) {
            SCOPED_TRACE(testing::Message() << "source " << sourceKind << " target " << targetKind);
            Text source;
            MakeOfKind(source, sourceKind, u"ab\rcdef");
            RecordingText target;
            if (targetKind >= 0) MakeOfKind(target, targetKind, u"xy\rz");
            target.mCalls.clear();
            ASSERT_EQ(target.Set(source), 0);
            EXPECT_EQ(Units(target), Units(source));
            EXPECT_EQ(StoredStyles(target), StoredStyles(source));
            EXPECT_EQ(FaceAt(target, 1), FaceAt(source, 1));
            EXPECT_EQ(JustificationAt(target, 4), JustificationAt(source, 4));
            EXPECT_EQ(target.GetSpellingStyleBuffer().GetRunCount(), 0u);
            EXPECT_EQ(target.mCalls, (Calls{"Set_Begin", "Set_End"}));
            // Emptied after, the target holds no style: nothing stale was kept.
            target.Reset(nullptr);
            EXPECT_TRUE(target.IsClear());
        }
    }
}
