/*
 * Exercises StyleBuffer, a table of runs that name shared, reference-counted style entries. Small
 * cases pin down pending styles (runs of no length whose style typed text takes), end marks, the
 * joining of equal neighbours and the stored bytes, damaged ones included. A randomized test then
 * edits a table and compares the style at each position with a plain vector of styles. Consistent
 * checks the table's own rules, while Styles and Same compare what a caller reads from it.
 */
#include "Support/Text/StyleBuffer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Support/Runtime/SwapStreams.h"

using namespace Quarn;

namespace {

using CS = CharacterStyle;
using PS = ParagraphStyle;
using Bytes = std::vector<uint8_t>;
using CharRuns = StyleBuffer<CS>;

// The mask says which attributes the style carries when it is applied; a face bit set without its
// mask bit would not be part of the change. Members not set here keep their constructed values.
CS Face(uint16_t face, uint16_t mask) {
    CS s;
    s.mFace = face;
    s.mMask.mBits = mask;
    return s;
}
const CS kBold = Face(CS::kFaceBold, CS::kMaskBold);
const CS kItalic = Face(CS::kFaceItalic, CS::kMaskItalic);

// Sorted runs, the end mark only last, indexes within the entries, distinct entries, and
// every entry counted by exactly the runs that name it.
template <class T>
::testing::AssertionResult Consistent(const StyleBuffer<T>& t) {
    // The counts are rebuilt from the runs alone, so an entry that no run names passes only if its
    // own count is 0.
    std::vector<int32_t> counts(t.GetStyleCount(), 0);
    for (size_t i = 0; i < t.GetRunCount(); ++i) {
        const StyleRun& r = t.GetRun(i);
        if (i > 0 && r.mStart < t.GetRun(i - 1).mStart) return ::testing::AssertionFailure() << "unsorted at " << i;
        // An end mark has no entry, so it must be skipped before its index is checked or used to
        // count.
        if (!r.HasStyle()) {
            if (i + 1 != t.GetRunCount()) return ::testing::AssertionFailure() << "end mark not last at " << i;
            continue;
        }
        if (r.mStyleIndex >= t.GetStyleCount()) return ::testing::AssertionFailure() << "bad index at " << i;
        ++counts[r.mStyleIndex];
    }
    for (size_t e = 0; e < counts.size(); ++e) {
        if (t.GetStyle(e).mRefCount != counts[e])
            return ::testing::AssertionFailure() << "entry " << e << " counted " << t.GetStyle(e).mRefCount
                                                 << " named by " << counts[e];
        // Each pair is compared once. Two equal entries would mean that a style was added without
        // finding the one already there, and runs with the same look would then carry different
        // indexes.
        for (size_t f = e + 1; f < counts.size(); ++f)
            if (t.GetStyle(e).ConcreteEquality(t.GetStyle(f)))
                return ::testing::AssertionFailure() << "entries " << e << " and " << f << " equal";
    }
    return ::testing::AssertionSuccess();
}

// Takes a snapshot of the style at positions 0 to length - 1, which the tests compare before and
// after an edit. Pending styles cover no position and so do not show up in it.
std::vector<CS> Styles(const CharRuns& t, uint32_t length) {
    std::vector<CS> out(length);
    for (uint32_t p = 0; p < length; ++p) t.Get(out[p], p);
    return out;
}

// Both comparisons must agree, so a difference that only one of them notices still fails the test.
bool Same(const CS& a, const CS& b) { return a == b && a.ConcreteEquality(b); }

// Gives a line such as "0:0 4:1 9:end " for failure messages: start, then entry index or end mark.
std::string Describe(const CharRuns& t) {
    std::string s;
    for (const StyleRun& r : t.GetRuns())
        s += std::to_string(r.mStart) + ":" + (r.HasStyle() ? std::to_string(r.mStyleIndex) : "end") + " ";
    return s;
}

Bytes Stored(const CharRuns& t, bool strip = false) {
    StringSwapStream s;
    t.WriteToStream(s, strip);
    const std::string text = s.str();
    return Bytes(text.begin(), text.end());
}

// Owns its bytes, so a temporary table of bytes can be read.
struct ByteReader {
    // The order of the members matters: bytes is declared first, so it is filled before the stream
    // takes its pointers. With the order reversed the stream would be built from a vector that
    // does not exist yet.
    explicit ByteReader(Bytes b)
        : bytes(std::move(b)),
          stream(reinterpret_cast<const char*>(bytes.data()), reinterpret_cast<const char*>(bytes.data() + bytes.size())) {}
    Bytes bytes;
    BufferSwapIStream stream;
};

}  // namespace

TEST(StyleBuffer, EmptyTableAnswersDefaults) {
    CharRuns t;
    EXPECT_EQ(t.GetNextRunStart(0), 0xFFFFFFFFu);
    // The addresses are compared, because an empty table must hand out the default style itself
    // and not an equal copy.
    EXPECT_EQ(&t.GetInsertionStyle(3, false), &t.GetDefaultStyle());
    // Starts out bold so that a Get which left its output alone would be noticed.
    CS out = kBold;
    t.Get(out, 5);
    EXPECT_TRUE(Same(out, CS()));
    EXPECT_TRUE(Stored(t).empty());
    t.TruncateRuns(0, true);
    // Inserting text into an empty table must not create a run; the default style already covers
    // it.
    t.AdjustRuns(0, 5, true);
    EXPECT_EQ(t.GetRunCount(), 0u);
}

TEST(StyleBuffer, FindRunPicksTheLastRunAtAPosition) {
    CharRuns t;
    t.AddRun(CS(), 0, CS(), true);
    t.AddRun(kBold, 5, CS(), true);
    t.Apply(kItalic, 5, 0, nullptr, kApplySet, true);  // a pending style at 5
    ASSERT_EQ(t.GetRunCount(), 3u);
    // The runs start at 0, 5 and 5. The pending run is the later one at 5, and it must win so that
    // typed text takes its style.
    EXPECT_EQ(t.FindRun(5), 2u);
    EXPECT_EQ(t.FindRun(4), 0u);
    EXPECT_EQ(t.FindRun(100), 2u);
    EXPECT_EQ(t.GetNextRunStart(2), 5u);
    EXPECT_EQ(t.GetNextRunStart(7), 0xFFFFFFFFu);
}

TEST(StyleBuffer, PendingStyleInTheMiddleOfARunTakesTypedText) {
    CharRuns t;
    t.AddRun(CS(), 0, CS(), true);
    // A count of 0 splits the run at 4: the starts become 0, 4 and 4, where run 1 is the empty
    // bold one and run 2 resumes the old style for the text after it.
    t.Apply(kBold, 4, 0, nullptr, kApplySet, false);
    ASSERT_EQ(t.GetRunCount(), 3u) << Describe(t);
    EXPECT_EQ(t.GetRun(1).mStart, 4u);
    EXPECT_EQ(t.GetRun(2).mStart, 4u);
    EXPECT_TRUE(t.GetInsertionStyle(4, false).mFace & CS::kFaceBold);
    EXPECT_TRUE(Consistent(t));

    // A second change at the same place changes the pending style and adds no run.
    t.Apply(kItalic, 4, 0, nullptr, kApplySet, false);
    EXPECT_EQ(t.GetRunCount(), 3u);

    // The pending run keeps its start while the run after it moves from 4 to 7. Positions 4 to 6
    // are therefore typed text, 7 is the first old unit after them, and 3 is untouched.
    t.AdjustRuns(4, 3, true);  // typing three units
    CS typed, after, before;
    t.Get(typed, 5);
    t.Get(after, 7);
    t.Get(before, 3);
    EXPECT_EQ(typed.mFace, CS::kFaceBold | CS::kFaceItalic);
    EXPECT_EQ(after.mFace, 0);
    EXPECT_EQ(before.mFace, 0);
    EXPECT_TRUE(Consistent(t));
}

TEST(StyleBuffer, PendingStyleAtABoundaryFollowsTheLineStartRule) {
    // Position 5 lies between italic and bold. At a line start the pending style builds on the run
    // that begins there, otherwise on the run before it, and the typed unit shows which one was
    // used.
    for (bool atLineStart : {false, true}) {
        CharRuns t;
        t.AddRun(kItalic, 0, CS(), true);
        t.AddRun(kBold, 5, CS(), true);
        const CS underline = Face(CS::kFaceUnderline, CS::kMaskUnderline);
        t.Apply(underline, 5, 0, nullptr, kApplySet, atLineStart);
        t.AdjustRuns(5, 1, true);
        CS typed;
        t.Get(typed, 5);
        EXPECT_EQ(typed.mFace, CS::kFaceUnderline | (atLineStart ? CS::kFaceBold : CS::kFaceItalic))
            << atLineStart << " " << Describe(t);
        EXPECT_TRUE(Consistent(t));
    }
}

TEST(StyleBuffer, TruncateTurnsTheLastRunIntoAnEndMarkOrKeepsItPending) {
    {
        CharRuns t;
        t.AddRun(CS(), 0, CS(), true);
        t.AddRun(kBold, 6, CS(), true);
        // Nothing is left for the run at 6 to cover, so it becomes the end mark and gives up its
        // reference; bold had no other, so its entry goes too.
        t.TruncateRuns(6, true);
        ASSERT_EQ(t.GetRunCount(), 2u);
        EXPECT_FALSE(t.GetRun(1).HasStyle());
        EXPECT_EQ(t.GetStyleCount(), 1u);
        EXPECT_TRUE(Consistent(t));
        // The end mark is not stored; reading back gives the runs without it.
        CharRuns back;
        ByteReader r(Stored(t));
        ASSERT_TRUE(back.ReadFromStream(r.stream));
        EXPECT_EQ(back.GetRunCount(), 1u);
    }
    {
        CharRuns t;
        t.AddRun(CS(), 0, CS(), true);
        t.AddRun(kBold, 6, CS(), true);
        // With false the bold run stays as a pending style of no length and the end mark is added
        // after it, both at 6. Text typed at the end is then still bold.
        t.TruncateRuns(6, false);
        ASSERT_EQ(t.GetRunCount(), 3u);
        EXPECT_FALSE(t.GetRun(2).HasStyle());
        EXPECT_TRUE(t.GetInsertionStyle(6, false).mFace & CS::kFaceBold);
        EXPECT_TRUE(Consistent(t));
    }
    {
        CharRuns t;
        t.AddRun(kBold, 0, CS(), true);
        t.TruncateRuns(0, true);  // a lone end mark is emptied
        EXPECT_EQ(t.GetRunCount(), 0u);
        EXPECT_EQ(t.GetStyleCount(), 0u);
    }
}

TEST(StyleBuffer, RemovingARunJoinsEqualNeighbours) {
    CharRuns t;
    t.AddRun(kBold, 0, CS(), true);
    t.AddRun(kItalic, 3, CS(), true);
    t.AddRun(kBold, 6, CS(), true);
    ASSERT_EQ(t.GetRunCount(), 3u);
    // The runs at 0 and 6 share one bold entry, which is why its count is 2 for three runs.
    EXPECT_EQ(t.GetStyle(0).mRefCount, 2);
    // Two runs go: the italic one, and the bold one at 6, which now follows an equal run and is
    // joined to it. The bold count drops from 2 to 1.
    EXPECT_EQ(t.RemoveRunAt(1), 2u);
    ASSERT_EQ(t.GetRunCount(), 1u);
    ASSERT_EQ(t.GetStyleCount(), 1u);  // italic lost its last reference
    EXPECT_EQ(t.GetStyle(0).mRefCount, 1);
    // An index past the last run removes nothing and is reported as 0.
    EXPECT_EQ(t.RemoveRunAt(5), 0u);
    EXPECT_TRUE(Consistent(t));
}

TEST(StyleBuffer, DeletingAnEntryLowersHigherIndexes) {
    CharRuns t;
    const CS base;
    // These references are taken by hand and belong to no run, so Consistent would not hold for
    // this table and is not asked.
    const uint32_t a = t.AddStyleRef(kBold);
    EXPECT_EQ(t.AddStyleRef(kBold), a);
    EXPECT_EQ(t.GetStyle(a).mRefCount, 2);
    t.AddRun(kBold, 0, base, true);
    t.AddRun(kItalic, 4, base, true);
    t.AddRun(Face(CS::kFaceUnderline, CS::kMaskUnderline), 8, base, true);
    const uint32_t italic = t.GetRun(1).mStyleIndex;
    const uint32_t underline = t.GetRun(2).mStyleIndex;
    ASSERT_GT(underline, italic);
    // Removing the only italic run deletes its entry, and the entries above move down by one. The
    // indexes kept in the remaining runs must follow, or the underline run would name the wrong
    // entry or none.
    t.RemoveRunAt(1);
    EXPECT_EQ(t.GetRun(1).mStyleIndex, underline - 1);
}

TEST(StyleBuffer, AddRunExtendsTheNextRunBack) {
    CharRuns t;
    t.AddRun(CS(), 0, CS(), true);
    t.AddRun(kBold, 8, CS(), true);
    // The new run equals the one that starts at 8, so that run's start is pulled back to 5 instead
    // of a second bold run being added.
    EXPECT_EQ(t.AddRun(kBold, 5, CS(), true), 0u);
    ASSERT_EQ(t.GetRunCount(), 2u);
    EXPECT_EQ(t.GetRun(1).mStart, 5u);
}

TEST(StyleBuffer, InsertRunsOfARangeCopiesEveryStyledRun) {
    CharRuns source;
    const CS faces[] = {kBold, kItalic, Face(CS::kFaceUnderline, CS::kMaskUnderline)};
    // Run i covers two positions from i * 2, and neighbours differ, so none of the 30 runs are
    // joined. Position 10 falls in run 5, which has face 5 % 3 = 2, underline.
    for (uint32_t i = 0; i < 30; ++i) source.AddRun(faces[i % 3], i * 2, CS(), true);
    CharRuns t;
    t.AddRun(CS(), 0, CS(), true);
    // The end of the source range is exclusive: 21 - 10 = 11 positions. Position 20 is only the
    // first half of its run, so the copy must stop inside a run and give position 14 back its old
    // style.
    t.InsertRuns(source, 3, 10, 21, CS());  // source positions 10..20 land at 3..13
    EXPECT_TRUE(Consistent(t));
    for (uint32_t p = 3; p < 14; ++p) {
        CS got, want;
        t.Get(got, p);
        source.Get(want, p - 3 + 10);
        EXPECT_TRUE(Same(got, want)) << p;
    }
    CS outside;
    t.Get(outside, 14);
    EXPECT_TRUE(Same(outside, CS())) << Describe(t);
    t.Get(outside, 2);
    EXPECT_TRUE(Same(outside, CS()));
}

TEST(StyleBuffer, CopiesKeepTheirOwnDefaultStyle) {
    CharRuns source;
    source.AddRun(kBold, 0, CS(), true);
    source.AddRun(kItalic, 4, CS(), true);
    CS big;
    big.mSize = 24;
    CharRuns copy(big);
    // Set takes over the runs and entries but not the default style, so the size of 24 given to
    // the constructor must remain.
    copy.Set(source);
    EXPECT_EQ(copy.GetDefaultStyle().mSize, 24);
    EXPECT_TRUE(Consistent(copy));
    // Starts are counted from the beginning of the part: the bold run is cut to start at 0, and
    // italic moves from 4 to 4 - 2 = 2.
    CharRuns part(source, 2, 6);
    ASSERT_EQ(part.GetRunCount(), 2u);
    EXPECT_EQ(part.GetRun(1).mStart, 2u);
    EXPECT_TRUE(Consistent(part));
}

TEST(StyleBuffer, ParagraphTablesDefactorToCompleteMasks) {
    StyleBuffer<PS> t;
    // An empty table gains one run here, whose entry has the full mask, so that later readers find
    // each paragraph attribute set explicitly.
    t.DefactorRuns();
    ASSERT_EQ(t.GetRunCount(), 1u);
    EXPECT_EQ(t.GetStyle(0).mMask.mBits, PS::kMaskComplete);
    PS out;
    t.Get(out, 9);
    EXPECT_EQ(out.mSpaceLeading, Coord::kOne);
}

TEST(StyleBuffer, StoredFormByteForByte) {
    CharRuns t;
    t.AddRun(CS(), 0, CS(), true);
    t.AddRun(kBold, 3, CS(), true);
    // Numbers are stored with the high byte first. A run takes 8 bytes, start then index, and an
    // entry takes 4 bytes of count and 17 of style, so this table has 4 + 16 + 4 + 42 = 66 bytes.
    const Bytes expected = {
        0, 0, 0, 2,                                      // runs
        0, 0, 0, 0, 0, 0, 0, 0,                          // 0: entry 0
        0, 0, 0, 3, 0, 0, 0, 1,                          // 3: entry 1
        0, 0, 0, 2,                                      // entries
        0, 0, 0, 1,                                      // count
        0, 0, 0, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0, 0, 0, 0xFF, 0,
        0, 0, 0, 1,                                      //
        0, 0, 0, 0x0D, 0, 0x10, 0, 0, 0x01, 0, 0, 0x0C, 0, 0, 0, 0xFF, 0,
    };
    EXPECT_EQ(Stored(t), expected);

    // Stripping against the default style drops the attributes it shares.
    CS base;
    base.mFace = CS::kFaceBold;
    base.mMask.mBits = CS::kMaskBold;
    CharRuns s(base);
    s.AddRun(kBold, 0, CS(), true);
    const Bytes stripped = Stored(s, true);
    ASSERT_EQ(stripped.size(), 4u + 8u + 4u + 4u + 17u);
    // The style begins at 4 + 8 + 4 + 4 = 20 and its mask sits 4 bytes in, at 24 and 25.
    // Unstripped, the second of these is 0x10 for bold, as in the table above.
    EXPECT_EQ(stripped[24], 0);  // mask high byte
    EXPECT_EQ(stripped[25], 0);  // bold stripped: equal to the default's
}

TEST(StyleBuffer, ReadingEmptyOrBadTables) {
    CharRuns t;
    t.AddRun(kBold, 0, CS(), true);
    {
        ByteReader r(Bytes{});
        // A stream with no bytes is what an empty table writes, so it reads as success and must
        // clear the run added before.
        EXPECT_TRUE(t.ReadFromStream(r.stream));
        EXPECT_EQ(t.GetRunCount(), 0u);
    }
    {
        // A run count of 0: the table is empty, and what follows is not read.
        ByteReader r(Bytes{0, 0, 0, 0, 0xAB});
        EXPECT_TRUE(t.ReadFromStream(r.stream));
        uint8_t next = 0;
        r.stream.GetSwapped(next);
        EXPECT_EQ(next, 0xAB);
    }
    CharRuns good;
    good.AddRun(CS(), 0, CS(), true);
    good.AddRun(kBold, 3, CS(), true);
    const Bytes stored = Stored(good);
    {
        Bytes bad = stored;
        // Byte 11 is the low byte of the first run's index. Only entries 0 and 1 exist, and a
        // failed read must leave the table empty instead of half filled.
        bad[11] = 2;  // names an entry that is not there
        ByteReader r(bad);
        EXPECT_FALSE(t.ReadFromStream(r.stream));
        EXPECT_EQ(t.GetRunCount(), 0u);
    }
    {
        Bytes bad = stored;
        // Byte 7 is the low byte of the first run's start, which becomes 9 while the second run
        // starts at 3.
        bad[7] = 9;  // first run after the second
        ByteReader r(bad);
        EXPECT_FALSE(t.ReadFromStream(r.stream));
    }
    {
        Bytes wrongCounts = stored;
        // Bytes 27 and 48 are the low bytes of the two stored counts. Reading must not rely on
        // them: a count too low would free an entry still in use.
        wrongCounts[27] = 7;
        wrongCounts[48] = 0;
        ByteReader r(wrongCounts);
        ASSERT_TRUE(t.ReadFromStream(r.stream));
        EXPECT_TRUE(Consistent(t));  // counts rebuilt from the runs
    }
    // Tries every shorter prefix on the same table, so leftovers of one read would show up in the
    // next. Up to 4 bytes only consistency is checked; beyond that the read must also fail.
    for (size_t cut = 1; cut < stored.size(); ++cut) {
        ByteReader r(Bytes(stored.begin(), stored.begin() + long(cut)));
        const bool ok = t.ReadFromStream(r.stream);
        EXPECT_TRUE(Consistent(t)) << cut;
        if (cut > 4) {
            EXPECT_FALSE(ok) << cut;
        }
    }
    // The default style survives reading.
    CS base;
    base.mSize = 30;
    CharRuns withBase(base);
    ByteReader r(stored);
    ASSERT_TRUE(withBase.ReadFromStream(r.stream));
    EXPECT_EQ(withBase.GetDefaultStyle().mSize, 30);
    EXPECT_EQ(Styles(withBase, 6), Styles(good, 6));
}

TEST(StyleBuffer, RandomBytesNeverBreakTheReader) {
    std::mt19937 rng(777);
    for (int round = 0; round < 2000; ++round) {
        Bytes bytes(rng() % 120);
        // Three bytes in four are 0, 1 or 2, which keeps many counts and indexes small enough to
        // get past the first checks and into the rest of the reader.
        for (auto& b : bytes) b = uint8_t(rng() % 4 == 0 ? rng() : rng() % 3);
        ByteReader r(bytes);
        StyleBuffer<CS> c;
        // The result is ignored on purpose: random bytes may form a valid table, and either way
        // the table must be consistent.
        c.ReadFromStream(r.stream);
        ASSERT_TRUE(Consistent(c)) << round;
        ByteReader r2(bytes);
        StyleBuffer<PS> p;
        p.ReadFromStream(r2.stream);
        ASSERT_TRUE(Consistent(p)) << round;
    }
}

// Random edits against a model of the style at every position of a text.
TEST(StyleBuffer, RandomEditsKeepInvariantsAndMatchAModel) {
    const uint32_t seed = 20261216;
    std::mt19937 rng(seed);
    // Underline and double underline share one mask bit, so one replaces the other, while the
    // remaining changes can be combined freely.
    const CS changes[] = {kBold,
                          kItalic,
                          Face(CS::kFaceUnderline, CS::kMaskUnderline),
                          Face(CS::kFaceDoubleUnderline, CS::kMaskUnderline),
                          Face(CS::kFaceSuperscript, CS::kMaskVertical),
                          [] { CS s; s.mSize = 18; s.mMask.mBits = CS::kMaskSize; return s; }(),
                          [] { CS s; s.mFont = 3; s.mMask.mBits = CS::kMaskFont; return s; }(),
                          [] { CS s; s.mColor.mPixel = 0xFF0000FF; s.mMask.mBits = CS::kMaskColor; return s; }()};
    for (int text = 0; text < 40; ++text) {
        CharRuns t;
        uint32_t length = 20;
        t.AddRun(CS(), 0, CS(), true);
        for (int step = 0; step < 150; ++step) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " text " << text << " step " << step << " "
                                              << Describe(t));
            const std::vector<CS> before = Styles(t, length);
            const CS& change = changes[rng() % std::size(changes)];
            const ApplyOption option = rng() % 2 ? kApplySet : kApplyToggle;
            const uint32_t pos = length ? rng() % (length + 1) : 0;
            switch (rng() % 6) {
                case 0: {  // style a range
                    // Keeps pos + count within the text. A count of 0 is possible and sets only a
                    // pending style, which leaves the style at each position as it was.
                    const uint32_t count = rng() % (length - pos + 1);
                    t.Apply(change, pos, count, nullptr, option, rng() % 2);
                    const std::vector<CS> after = Styles(t, length);
                    for (uint32_t p = 0; p < length; ++p) {
                        CS want = before[p];
                        if (p >= pos && p < pos + count) want.Apply(change, nullptr, option);
                        ASSERT_TRUE(Same(after[p], want)) << "apply " << pos << "+" << count << " at " << p;
                    }
                    break;
                }
                case 1: {  // a pending style, then typing into it
                    // The expected style is worked out first, because Apply itself changes what
                    // GetInsertionStyle returns.
                    CS want = t.GetInsertionStyle(pos, false);
                    want.Apply(change, nullptr, option);
                    t.Apply(change, pos, 0, nullptr, option, false);
                    ASSERT_TRUE(Consistent(t));
                    ASSERT_TRUE(Same(t.GetInsertionStyle(pos, false), want));
                    ASSERT_EQ(Styles(t, length), before);
                    const uint32_t n = 1 + rng() % 3;
                    t.AdjustRuns(pos, n, true);
                    length += n;
                    for (uint32_t p = pos; p < pos + n; ++p) {
                        CS got;
                        t.Get(got, p);
                        ASSERT_TRUE(Same(got, want)) << "typed at " << p;
                    }
                    break;
                }
                case 2: {  // insertion
                    // Read before the edit; a pending style left by an earlier step counts too.
                    // The flag passed to AdjustRuns varies, yet the inserted units must take this
                    // style in both cases.
                    const CS ins = t.GetInsertionStyle(pos, false);
                    const uint32_t n = rng() % 5;
                    t.AdjustRuns(pos, n, rng() % 2);
                    length += n;
                    const std::vector<CS> after = Styles(t, length);
                    for (uint32_t p = 0; p < length; ++p) {
                        const CS& want = p < pos ? before[p] : p < pos + n ? ins : before[p - n];
                        ASSERT_TRUE(Same(after[p], want)) << "insert " << n << " at " << pos << " p " << p;
                    }
                    break;
                }
                case 3: {  // deletion
                    const uint32_t count = rng() % (length - pos + 1);
                    // The last argument is random because it must not influence the style at the
                    // positions that remain.
                    t.RemoveRuns(pos, count, rng() % 2);
                    length -= count;
                    const std::vector<CS> after = Styles(t, length);
                    for (uint32_t p = 0; p < length; ++p) {
                        const CS& want = p < pos ? before[p] : before[p + count];
                        ASSERT_TRUE(Same(after[p], want)) << "delete " << pos << "+" << count << " p " << p;
                    }
                    break;
                }
                case 4: {  // cut at the end
                    t.TruncateRuns(length, rng() % 2);
                    // With no text left the lone run can become an end mark and the table is
                    // emptied. A base run is put back so that later steps start from a filled
                    // table.
                    if (t.GetRunCount() == 0) t.AddRun(CS(), 0, CS(), true);
                    ASSERT_EQ(Styles(t, length), before);
                    break;
                }
                default: {  // stored round trip
                    CharRuns back;
                    StringSwapStream s;
                    t.WriteToStream(s, false);
                    ASSERT_TRUE(back.ReadFromStream(s));
                    ASSERT_TRUE(Consistent(back));
                    if (back.GetRunCount() > 0) {
                        ASSERT_EQ(Styles(back, length), before);
                    }
                    break;
                }
            }
            ASSERT_TRUE(Consistent(t));
        }
    }
}
