// The stored records of the chart's titles, colours, series source and series: golden
// bytes typed from the record layout, every cut of them, random models through the
// record, Copy and Clone, the list rules and the null models.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Charting/Model/GradientColorModel.h"
#include "Charting/Model/SeriesListModel.h"
#include "Charting/Model/SeriesSourceModel.h"
#include "Charting/Model/TitleModel.h"
#include "Charting/Utils/DBCalcWrapper.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Charting/Model/tests/ChartRecordBytes.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/tests/TestSeed.h"
#include "Support/Text/unistring.h"

namespace QXChart {
namespace {

using namespace Quarn;
using namespace RecordTest;

// The raw pointer has no owner yet: each caller passes it straight to a title or series
// constructor. The text matters only to getters, since the golden title and series records hold no
// bytes for a calculation.
ICalcModel* TextCalc(const unistring& text = unistring()) {
    return new CalcModel(text, nullptr, nullptr, kDBText, nullptr, Locale(Locale::Type(0)));
}

// The flags argument lets a test give a title a recognisable value, such as 0x5A5A, and then see
// whether Copy overwrote it.
TitleModel* NewTitle(uint32_t flags = 0) { return new TitleModel(TextCalc(), DefaultTitleStyle(), flags); }

// Entries go in through Append because Insert into an empty list does nothing. The order of the
// pixels is the order of the colours in the record.
ColorListModel* Colors(std::initializer_list<uint32_t> pixels) {
    ColorListModel* list = new ColorListModel();
    for (uint32_t pixel : pixels) list->Append(CharacterStyle::Color{pixel});
    return list;
}

// The fill of a new chart: solid, linear, directions 1 and 0, two black colours.
GradientColorModel* NewGradient() {
    return new GradientColorModel(Colors({CharacterStyle::kColor_Black, CharacterStyle::kColor_Black}),
                                  kColorStyle_SolidFill, kGradientType_Linear, kLinear_BottomLeftTopRight,
                                  kRadial_BottomLeft);
}

// The key is assigned from the abstract type so that one helper serves keys of different lengths:
// KUnknown shows up in the golden record as the two bytes 01 00, and KNull as length 0. The kind
// is written as 00000002.
SeriesSourceModel* NewSource(const HBAbstractKey& table) {
    HBSerialKey<5> key;
    key = table;
    return new SeriesSourceModel(new DBSortSpec(), key, kSeriesSource_CurrentRecordSet, 0);
}

SeriesListModel* NewList() { return new SeriesListModel(nullptr, Locale(Locale::Type(0))); }

// The list is only the factory and dies on return, so the series handed to the caller has to live
// on without it.
ISeriesModel* NewSeries() {
    std::unique_ptr<SeriesListModel> list(NewList());
    return list->CreateSeries();
}

// The word a 32-bit field leaves when only the first `got` of its bytes (at `at` in the
// record) arrive over what the word held.
uint32_t Overlay(const Bytes& record, size_t at, size_t cut, uint32_t word) {
    // Bytes are taken most significant first, and the loop ends at the cut. With bytes 11 22
    // present over the word AABBCCDD the result is 1122CCDD; with a cut at or before `at` the word
    // comes back unchanged, which is how one field's value reaches the next.
    for (size_t i = 0; i < 4 && at + i < cut; ++i) {
        const unsigned shift = unsigned(24 - 8 * i);
        word = (word & ~(0xFFu << shift)) | (uint32_t(record[at + i]) << shift);
    }
    return word;
}

// Most significant byte first, the same order Overlay reads, so 0x0000000D becomes 00 00 00 0D.
void PutWord(Bytes& out, uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(word >> shift));
}

// One row drives two tests: `make` gives a new model the caller owns, `hex` is its exact record,
// and `cutExpect` gets the whole record plus the cut length and returns the bytes expected after a
// short read.
struct Golden {
    const char* name;
    std::function<IModel*()> make;
    const char* hex;
    // What the record of a model read from the first `cut` bytes holds.
    std::function<Bytes(const Bytes& record, size_t cut)> cutExpect;
};

// Every cut of the default title and of a series reads the defaults back: the bytes not
// read keep what the defaults hold, which equal the golden bytes.
Bytes WholeAlways(const Bytes& record, size_t) { return record; }

// A list of whole entries: the count's bytes over 0, then only entries read whole (a
// series whose style record is missing altogether keeps the default style).
Bytes SeriesListCut(const Bytes& record, size_t cut) {
    // Fewer than four bytes leave the count at 0, because the bytes that do arrive are the zero
    // high bytes of 00000001.
    if (cut < 4) return FromHex("00000000");
    // The one-series record is 29 bytes: count, series flags, title flags, then a 4-byte length
    // and 13 bytes of style. At 12 the style is wholly absent and its default equals the golden
    // bytes, so the full record comes back. From 13 to 28 the style is torn and the entry is
    // dropped.
    return cut == 12 || cut == record.size() ? record : FromHex("00000000");
}

// One working word runs through the four leading fields without being reset. The third golden
// field is 1 and the fourth 0, so a cut from 12 to 15 leaves 1 in the fourth as well, and only at
// 16 does its last byte turn it to 0.
Bytes GradientCut(const Bytes& record, size_t cut) {
    Bytes out;
    uint32_t word = 0;
    for (size_t field = 0; field < 4; ++field) {
        word = Overlay(record, 4 * field, cut, word);
        PutWord(out, word);
    }
    const uint32_t count = cut >= 20 ? Overlay(record, 16, cut, 0) : 0;
    // Division rounds down, so a colour counts only when all its four bytes are there: a cut of 23
    // gives 0 colours, 24 gives 1 and 28 gives 2. The count written back is the number of colours
    // read, not the number announced.
    const size_t whole = cut >= 20 ? std::min<size_t>(count, (cut - 20) / 4) : 0;
    PutWord(out, uint32_t(whole));
    out.insert(out.end(), record.begin() + 20, record.begin() + 20 + std::ptrdiff_t(4 * whole));
    return out;
}

Bytes SourceCut(const Bytes& record, size_t cut) {
    Bytes out;
    // The flags start from 0, not from what the model held before, so old values never show
    // through a short read.
    const uint32_t flags = Overlay(record, 0, cut, 0);
    PutWord(out, flags);
    // The kind is laid over the flags just read. Both goldens have flags 0, so the kind stays 0
    // until its last byte, the 2, arrives at a cut of 8.
    PutWord(out, Overlay(record, 4, cut, flags));
    const size_t length = record[8];
    // Byte 8 is the key's length and the key starts at 9. A cut of 10 in the record with key 01 00
    // keeps one byte, written back with length 1, so a short key is shortened and not discarded.
    const size_t got = cut <= 9 ? 0 : std::min(length, cut - 9);
    out.push_back(uint8_t(got));
    out.insert(out.end(), record.begin() + 9, record.begin() + 9 + std::ptrdiff_t(got));
    PutWord(out, 0);  // the sort order stays empty
    return out;
}

// In the title record the word after the flags, 0000000D, is the style's length, 13: four
// halfwords (the last is the size, 000C or 12), a colour word and a direction byte. A series puts
// its own flags word in front of that, and a list puts a count in front of its series.
const std::vector<Golden>& Goldens() {
    static const std::vector<Golden> goldens = {
        {"default title", [] { return NewTitle(); }, "00000000 0000000D 0000 0000 0000 000C 000000FF 00", WholeAlways},
        {"builder gradient", [] { return NewGradient(); },
         "00000000 00000000 00000001 00000000 00000002 000000FF 000000FF", GradientCut},
        {"series", [] { return NewSeries(); }, "00000000 00000000 0000000D 0000 0000 0000 000C 000000FF 00",
         WholeAlways},
        {"list of one series",
         [] {
             SeriesListModel* list = NewList();
             list->Append(list->CreateSeries());
             return list;
         },
         "00000001 00000000 00000000 0000000D 0000 0000 0000 000C 000000FF 00", SeriesListCut},
        {"empty list", [] { return NewList(); }, "00000000", SeriesListCut},
        {"builder series source", [] { return NewSource(KUnknown); }, "00000000 00000002 02 0100 0000 0000",
         SourceCut},
        {"series source with an empty key", [] { return NewSource(KNull); }, "00000000 00000002 00 0000 0000",
         SourceCut},
    };
    return goldens;
}

// A model of the same kind with other values, to read into: reading must replace them.
IModel* Dirty(const IModel& like) {
    // The size, colour and flags all differ from the defaults, so a field that the reader skips
    // would show in the record written afterwards.
    if (dynamic_cast<const ITitleModel*>(&like)) {
        CharacterStyle style;
        style.mSize = 40;
        style.mColor.mPixel = 0x11223344;
        return new TitleModel(TextCalc(), style, 0xDEAD);
    }
    // Three colours against the golden two, and 7 in every enum field, expose both a list that is
    // appended to instead of replaced and a field left untouched.
    if (dynamic_cast<const IGradientColorModel*>(&like))
        return new GradientColorModel(Colors({1, 2, 3}), ColorStyle(7), GradientType(7), LinearGradientProperty(7),
                                      RadialGradientProperty(7));
    if (dynamic_cast<const ISeriesSourceModel*>(&like)) return NewSource(KEnd);
    // Series and lists start from an equal copy. That still tests a list: the clone already holds
    // one series, so reading without emptying it first would give a count of 2.
    return like.Clone();
}

TEST(ChartPartRecords, GoldenBytesAreWrittenAndReadBack) {
    for (const Golden& golden : Goldens()) {
        SCOPED_TRACE(golden.name);
        std::unique_ptr<IModel> model(golden.make());
        const Bytes record = FromHex(golden.hex);
        EXPECT_EQ(Hex(Written(*model)), Hex(record));
        // Reading goes into a model with other contents, because a fresh default model would pass
        // even if nothing were read.
        std::unique_ptr<IModel> read(Dirty(*model));
        ReadFrom(*read, record);
        EXPECT_EQ(Hex(Written(*read)), Hex(record));
    }
}

TEST(ChartPartRecords, EveryCutOfAGoldenRecordLeavesThePartsValues) {
    for (const Golden& golden : Goldens()) {
        const Bytes record = FromHex(golden.hex);
        std::unique_ptr<IModel> like(golden.make());
        // Both ends are included: 0 is an empty stream and the full size is an uncut record.
        for (size_t cut = 0; cut <= record.size(); ++cut) {
            SCOPED_TRACE(std::string(golden.name) + ", first " + std::to_string(cut) + " bytes");
            // Each cut gets its own model, so nothing read at one length can hide what a different
            // length leaves out.
            std::unique_ptr<IModel> read(Dirty(*like));
            ReadFrom(*read, Bytes(record.begin(), record.begin() + std::ptrdiff_t(cut)));
            EXPECT_EQ(Hex(Written(*read)), Hex(golden.cutExpect(record, cut)));
        }
    }
}

TEST(ChartPartRecords, TheWorkingWordCarriesIntoTheNextField) {
    // Linear direction 1 read whole, the radial direction cut off: it keeps the word's 1.
    std::unique_ptr<GradientColorModel> gradient(NewGradient());
    // Thirteen bytes: three whole fields and the first byte of the fourth. AB replaces the top
    // byte of the working word 00000003, which gives AB000003.
    ReadFrom(*gradient, FromHex("00000002 00000001 00000003 AB"));
    EXPECT_EQ(gradient->GetColorStyle(), kColorStyle_Transparent);
    EXPECT_EQ(gradient->GetGradientType(), kGradientType_Radial);
    EXPECT_EQ(gradient->GetLinearGradientProperty(), kLinear_LeftRight);
    EXPECT_EQ(int32_t(gradient->GetRadialGradientProperty()), int32_t(0xAB000003));
    // The gradient began with two colours. The count was never reached, and the old colours are
    // gone all the same.
    EXPECT_EQ(gradient->GetColorList()->Size(), 0);

    // The kind takes the flags' bytes where its own are missing.
    std::unique_ptr<SeriesSourceModel> source(NewSource(KUnknown));
    // Flags 3 sets both the apply-sort bit (1) and the group bit (2). The single byte 01 then
    // lands on top of that word, making the kind 01000003.
    ReadFrom(*source, FromHex("00000003 01"));
    EXPECT_TRUE(source->GetApplySort());
    EXPECT_TRUE(source->ShowDataForGroupsOfRecordsWhenSorted());
    EXPECT_EQ(int32_t(source->GetSeriesSource()), 0x01000003);
    // The stream ends before the key's length, so the key becomes empty and does not keep
    // KUnknown.
    EXPECT_TRUE(source->GetRelatedTable().IsEmpty());
}

TEST(ChartPartRecords, HostileCountsAndKeysMakeNothingOfWhatIsNotThere) {
    struct Case {
        const char* name;
        std::function<IModel*()> make;
        const char* hex;
        const char* expect;
    };
    // Counts are signed, so FFFFFFFF is below zero and yields no entries even though a colour
    // follows it. With a huge count, reading ends where the bytes do: 11223344 is whole, 5566 is
    // not, and the list ends with 1. Where the model starts with colour 5, that entry must vanish
    // too.
    const std::vector<Case> cases = {
        {"colour count 2^31-1, no colours", [] { return Colors({5}); }, "7FFFFFFF", "00000000"},
        {"colour count 2^31-1, one colour and a half", [] { return Colors({}); }, "7FFFFFFF 11223344 5566",
         "00000001 11223344"},
        {"negative colour count", [] { return Colors({5}); }, "FFFFFFFF 11223344", "00000000"},
        {"series count 2^31-1, no series", [] { return NewList(); }, "7FFFFFFF", "00000000"},
        {"negative series count", [] { return NewList(); }, "80000000 00000000", "00000000"},
        // Six key bytes: the first five kept and the stream failed, so the sort order that
        // follows reads nothing.
        {"key of six bytes", [] { return NewSource(KUnknown); }, "00000000 00000003 06 0102030405 06 0000 0000",
         "00000000 00000003 05 0102030405 0000 0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<IModel> model(c.make());
        ReadFrom(*model, FromHex(c.hex));
        EXPECT_EQ(Hex(Written(*model)), Hex(FromHex(c.expect)));
    }
}

// Random models, their records, clones and copies.
class RandomParts {
public:
    // A failure is repeated by reusing the seed with the same build. C++ does not fix the order in
    // which function arguments are evaluated, so several Word() calls in one argument list may be
    // drawn in a different order by another compiler.
    explicit RandomParts(uint32_t seed) : mRandom(seed) {}

    uint32_t Word() { return uint32_t(mRandom()); }
    // Gives 0 to n - 1; n must be positive, since the remainder by 0 is undefined.
    int Below(int n) { return int(mRandom() % uint32_t(n)); }

    CharacterStyle Style() {
        CharacterStyle style;
        style.mMask.mBits = uint16_t(Word());
        style.mFont = int16_t(Word());
        style.mFace = uint16_t(Word());
        style.mSize = int16_t(Word());
        style.mColor.mPixel = Word();
        style.mDirection = Below(256);  // stored in one byte
        return style;
    }
    TitleModel* Title() { return new TitleModel(TextCalc(), Style(), Word()); }
    // Between 0 and 4 colours, so empty lists are covered as well. Below runs once, when the loop
    // starts.
    ColorListModel* ColorList() {
        ColorListModel* list = new ColorListModel();
        for (int i = Below(5); i > 0; --i) list->Append(CharacterStyle::Color{Word()});
        return list;
    }
    // The enums get full 32-bit values, mostly without a named constant: the record has to carry
    // the whole word unchanged.
    GradientColorModel* Gradient() {
        return new GradientColorModel(ColorList(), ColorStyle(Word()), GradientType(Word()),
                                      LinearGradientProperty(Word()), RadialGradientProperty(Word()));
    }
    // Lengths run from 0 to the key's capacity of 5. The array is filled only up to `length`, and
    // Set is told that same length, so the unset bytes stay out of the key.
    HBSerialKey<5> Key() {
        unsigned char bytes[5];
        const int length = Below(6);
        for (int i = 0; i < length; ++i) bytes[i] = uint8_t(Word());
        HBSerialKey<5> key;
        key = KNull;
        key.Set(bytes, length);
        return key;
    }
    // The sort order has 0 to 3 entries with field keys below 1000 and either sort direction. It
    // goes by raw pointer into the source model, as the empty one in NewSource does.
    SeriesSourceModel* Source() {
        DBSortSpec* spec = new DBSortSpec();
        spec->mFlags = uint16_t(Word());
        for (int i = Below(4); i > 0; --i) {
            HBSerialKey<5> none, noList;
            none = KUnknown;
            noList = KNull;
            DBSortSpec::Entry entry(DBSortSpec::SortOrder(Below(2)),
                                    DBFieldSpec(HBSerialKey<5>(Word() % 1000), HBSerialKey<5>(Word() % 1000), 1), noList,
                                    DBFieldSpec(none, none, 1), Locale::Type(0));
            spec->mVector.push_back(std::move(entry));
        }
        return new SeriesSourceModel(spec, Key(), SeriesSource(Word()), Word());
    }
    // The title draws its own random flags, so a series record begins with two independent flag
    // words, at offsets 0 and 4.
    SeriesModel* Series() { return new SeriesModel(Title(), TextCalc(), Word()); }
    SeriesListModel* List() {
        SeriesListModel* list = NewList();
        for (int i = Below(4); i > 0; --i) list->Append(Series());
        return list;
    }

private:
    std::mt19937 mRandom;
};

// Bytes of a record with the flags word at offset `at` set to `flags`.
Bytes WithFlags(Bytes record, size_t at, uint32_t flags) {
    // The record is taken by value, so the caller's bytes stay as they were. It must hold at least
    // at + 4 bytes.
    for (int i = 0; i < 4; ++i) record[at + size_t(i)] = uint8_t(flags >> (24 - 8 * i));
    return record;
}

TEST(ChartPartRecords, RandomModelsSurviveTheirRecordsClonesAndCopies) {
    // The seed is put in the trace so that a failing run prints what is needed to repeat it. All
    // rounds draw from one generator, so a late round can only be reached through the earlier
    // ones.
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomParts random(seed);
    for (int round = 0; round < 200; ++round) {
        // Each: the model, a fresh model to read and copy into, and where Copy leaves the
        // fresh model's flags (offset, value) in the record, or none.
        struct Made {
            std::unique_ptr<IModel> model;
            std::unique_ptr<IModel> fresh;
            std::function<Bytes(const Bytes&)> afterCopy;
        };
        std::vector<Made> made;
        // Copy does not carry a title's flags: the expected record is the model's with 5A5A, the
        // fresh title's value, still in its first word.
        made.push_back({std::unique_ptr<IModel>(random.Title()), std::unique_ptr<IModel>(NewTitle(0x5A5A)),
                        [](const Bytes& r) { return WithFlags(r, 0, 0x5A5A); }});
        made.push_back({std::unique_ptr<IModel>(random.ColorList()), std::unique_ptr<IModel>(Colors({9})),
                        [](const Bytes& r) { return r; }});
        made.push_back({std::unique_ptr<IModel>(random.Gradient()), std::unique_ptr<IModel>(NewGradient()),
                        [](const Bytes& r) { return r; }});
        // A series copied on its own keeps both its flags and those of its title, here 0 at
        // offsets 0 and 4.
        made.push_back({std::unique_ptr<IModel>(random.Series()), std::unique_ptr<IModel>(NewSeries()),
                        [](const Bytes& r) { return WithFlags(WithFlags(r, 0, 0), 4, 0); }});
        // For a list the whole record is expected, entry flags included, unlike a Copy between two
        // single series. The fresh list is empty and has no entries whose flags could stay.
        made.push_back({std::unique_ptr<IModel>(random.List()), std::unique_ptr<IModel>(NewList()),
                        [](const Bytes& r) { return r; }});
        {
            std::unique_ptr<SeriesSourceModel> source(random.Source());
            // Byte 3 is the low byte of the flags word, where the apply-sort and group bits sit.
            // It is read before the source is moved into the vector.
            const uint32_t flags = Written(*source)[3];
            auto fresh = std::unique_ptr<IModel>(NewSource(KNull));
            // The group bit is set beforehand so that its survival can be seen: a source with low
            // bits 0 must leave 2 after Copy, and one with 1 must leave 3.
            static_cast<SeriesSourceModel*>(fresh.get())->SetShowDataForGroupsOfRecordsWhenSorted(true);
            // Copy takes only the apply-sort bit; the fresh model's group bit stays.
            made.push_back({std::move(source), std::move(fresh),
                            [flags](const Bytes& r) { return WithFlags(r, 0, (flags & 1) | 2); }});
        }
        for (Made& m : made) {
            const Bytes record = Written(*m.model);
            // The record is read into a clone because the fresh model has to keep its own flags
            // until Copy runs; afterCopy is worked out from those values.
            std::unique_ptr<IModel> read(m.fresh->Clone());
            ReadFrom(*read, record);
            ASSERT_EQ(Hex(Written(*read)), Hex(record)) << "read back, round " << round;
            std::unique_ptr<IModel> clone(m.model->Clone());
            ASSERT_EQ(Hex(Written(*clone)), Hex(record)) << "clone, round " << round;
            // Copy comes last because it changes the fresh model.
            m.fresh->Copy(m.model.get());
            ASSERT_EQ(Hex(Written(*m.fresh)), Hex(m.afterCopy(record))) << "copy, round " << round;
        }
    }
}

TEST(ChartPartRecords, GettersReadWhatTheRecordHolds) {
    // A fixed seed gives this test its values, apart from the run's own seed.
    RandomParts random(7);
    std::unique_ptr<SeriesSourceModel> source(random.Source());
    std::unique_ptr<SeriesSourceModel> read(NewSource(KNull));
    ReadFrom(*read, Written(*source));
    EXPECT_EQ(read->GetSeriesSource(), source->GetSeriesSource());
    EXPECT_EQ(read->GetRelatedTable(), source->GetRelatedTable());
    EXPECT_EQ(read->GetApplySort(), source->GetApplySort());
    EXPECT_EQ(read->ShowDataForGroupsOfRecordsWhenSorted(), source->ShowDataForGroupsOfRecordsWhenSorted());
    // Compares the contents of the two sort orders; each model has its own object, so the pointers
    // differ.
    EXPECT_TRUE(*read->GetSortSpec() == *source->GetSortSpec());

    std::unique_ptr<TitleModel> title(random.Title());
    std::unique_ptr<TitleModel> readTitle(NewTitle());
    ReadFrom(*readTitle, Written(*title));
    const CharacterStyle a = readTitle->GetCharStyle(), b = title->GetCharStyle();
    EXPECT_TRUE(a == b);
    // The mask is compared separately, so the check does not depend on whether == takes it into
    // account.
    EXPECT_EQ(a.mMask, b.mMask);
}

TEST(ChartPartRecords, ColourListsActOnlyOnThePositionsTheyHold) {
    const CharacterStyle::Color red{0xFF0000FF}, green{0x00FF00FF}, blue{0x0000FFFF};
    ColorListModel list;
    // Insert accepts only positions that already hold a colour, so 0 is refused in an empty list
    // and Size() in a filled one. Append is the way to add at the end.
    list.Insert(red, 0);
    EXPECT_EQ(list.Size(), 0);
    list.Append(red);
    list.Append(green);
    list.Insert(blue, list.Size());
    EXPECT_EQ(list.Size(), 2);
    // With two colours held these are one below the range, one just past it and one far past it.
    // Set must neither change a colour nor lengthen the list.
    for (int index : {-1, 2, 7}) {
        EXPECT_EQ(list.Remove(index), kNoColor) << index;
        EXPECT_EQ(list.Get(index), kNoColor) << index;
        list.Set(blue, index);
    }
    EXPECT_EQ(list.Size(), 2);
    // Red, green becomes red, blue, green; the Set that follows makes it red, red, green, which
    // the record shows after a count of 3.
    list.Insert(blue, 1);
    EXPECT_EQ(list.Get(1), blue);
    list.Set(red, 1);
    EXPECT_EQ(Hex(Written(list)), "00000003FF0000FFFF0000FF00FF00FF");
    // Remove returns the colour and closes the gap, so the second red moves to 0 and green to 1.
    EXPECT_EQ(list.Remove(0), red);
    EXPECT_EQ(list.Get(0), red);
    EXPECT_EQ(list.Get(1), green);
}

TEST(ChartPartRecords, SeriesListsActOnlyOnThePositionsTheyHoldAndSetCopies) {
    std::unique_ptr<SeriesListModel> list(NewList());
    std::unique_ptr<ISeriesModel> kept(list->CreateSeries());
    // A refused Insert does not take ownership: `kept` still belongs to its unique_ptr and is used
    // again below.
    list->Insert(kept.get(), 0);  // an empty list takes nothing
    EXPECT_EQ(list->Size(), 0);
    // Append does take ownership, so the new series is passed without a smart pointer.
    list->Append(list->CreateSeries());
    list->Append(list->CreateSeries());
    list->Insert(kept.get(), list->Size());
    EXPECT_EQ(list->Size(), 2);
    for (int index : {-1, 2, 7}) {
        EXPECT_EQ(list->Remove(index), nullptr) << index;
        EXPECT_EQ(list->Get(index), nullptr) << index;
        list->Set(kept.get(), index);
    }
    EXPECT_EQ(list->Size(), 2);

    kept->GetCalc()->SetText(unistring(L"Sales"));
    ISeriesModel* entry = list->Get(1);
    // Set copies the values into the entry already there and leaves `kept` with the test, so
    // pointers to the entry that others hold remain valid.
    list->Set(kept.get(), 1);
    EXPECT_EQ(list->Get(1), entry);  // the entry object stays
    EXPECT_EQ(entry->GetCalc()->GetText(), unistring(L"Sales"));
    // Changing `kept` afterwards must not reach the entry, which shows that Set copied the
    // calculation and did not share it.
    kept->GetCalc()->SetText(unistring(L"Costs"));
    EXPECT_EQ(entry->GetCalc()->GetText(), unistring(L"Sales"));

    // Remove gives the series back to the caller, who must delete it. The other entry moves from 1
    // to 0 and is still the same object.
    std::unique_ptr<ISeriesModel> removed(list->Remove(0));
    EXPECT_NE(removed, nullptr);
    EXPECT_EQ(list->Size(), 1);
    EXPECT_EQ(list->Get(0), entry);
}

TEST(ChartPartRecords, CopyKeepsAnEntryOfAnotherKindUnderTheSeriesInterface) {
    SeriesListModel nulls(nullptr, Locale(Locale::Type(0)));
    NullSeriesListModel maker;
    // A null series sits in an ordinary list beside a real one, so cloning has to go through the
    // interface; building a SeriesModel for each entry would lose the kind.
    nulls.Append(maker.CreateSeries());
    nulls.Append(new SeriesModel(NewTitle(3), TextCalc(unistring(L"x")), 4));
    std::unique_ptr<IModel> clone(nulls.Clone());
    const SeriesListModel& copied = static_cast<const SeriesListModel&>(*clone);
    ASSERT_EQ(copied.Size(), 2);
    EXPECT_NE(dynamic_cast<const NullSeriesModel*>(copied.Get(0)), nullptr);
    // The text is checked by getter because the series record does not contain it, so equal bytes
    // alone would not prove that it was copied.
    EXPECT_EQ(copied.Get(1)->GetCalc()->GetText(), unistring(L"x"));
    EXPECT_EQ(Hex(Written(copied)), Hex(Written(nulls)));

    // A copy from the list itself keeps its entries.
    nulls.Copy(&nulls);
    // Clearing the target before reading from the source would leave 0 here, since both are the
    // same list.
    EXPECT_EQ(nulls.Size(), 2);
}

TEST(ChartPartRecords, NullModelsAnswerDefaultsAndIgnoreChanges) {
    NullSeriesSourceModel source;
    source.SetSeriesSource(kSeriesSource_RelatedRecordSet);
    source.SetApplySort(true);
    source.SetRelatedTable(HBSerialKey<5>(12));
    EXPECT_EQ(source.GetRelatedTable(), KNull);
    EXPECT_EQ(source.GetSeriesSource(), kSeriesSource_Unknown);
    EXPECT_FALSE(source.GetApplySort());
    EXPECT_TRUE(source.GetSortSpec()->mVector.empty());

    NullGradientColorModel gradient(new NullColorListModel());
    gradient.SetColorStyle(kColorStyle_Gradient);
    // The append goes to the gradient's own null list, so the size checked below shows that the
    // nested model ignores changes too.
    gradient.GetColorList()->Append(CharacterStyle::Color{0x12345678});
    EXPECT_EQ(gradient.GetColorStyle(), kColorStyle_SolidFill);
    EXPECT_EQ(gradient.GetColorList()->Size(), 0);
    for (int index : {0, 1, -1}) EXPECT_EQ(gradient.GetColorList()->Get(index), kNoColor);

    NullTitleModel title(new NullCalcModel());
    CharacterStyle big;
    big.mSize = 72;
    title.SetCharStyle(big);
    EXPECT_EQ(title.GetCharStyle().mSize, 12);
    EXPECT_EQ(title.GetCharStyle().mColor.mPixel, CharacterStyle::kColor_Black);

    NullSeriesListModel list;
    std::unique_ptr<ISeriesModel> series(list.CreateSeries());
    // Since the list does not take the series, the unique_ptr remains its owner and the series can
    // be used further down.
    list.Append(series.get());  // not taken
    EXPECT_EQ(list.Size(), 0);
    EXPECT_EQ(list.GetFileUser(), nullptr);
    EXPECT_EQ(series->GetCalc()->GetDataType(), DBDataType(8));
    EXPECT_EQ(series->GetTitle()->GetCalc()->GetDataType(), DBDataType(8));

    // Nothing is read or written, and clones stay null.
    std::vector<std::unique_ptr<IModel>> nulls;
    // The order matters: the casts at the end pick out positions 0, 1 and 2 as the source, the
    // gradient and the title.
    nulls.emplace_back(source.Clone());
    nulls.emplace_back(gradient.Clone());
    nulls.emplace_back(title.Clone());
    nulls.emplace_back(list.Clone());
    nulls.emplace_back(series->Clone());
    nulls.emplace_back(new NullColorListModel());
    for (auto& model : nulls) {
        EXPECT_TRUE(Written(*model).empty());
        // The eight bytes would be meaningful to a real model, such as a count of 1 and one colour
        // to a colour list. Writing nothing afterwards shows that none of it was kept.
        ReadFrom(*model, FromHex("00000001 00000002"));
        EXPECT_TRUE(Written(*model).empty());
    }
    EXPECT_NE(dynamic_cast<NullSeriesSourceModel*>(nulls[0].get()), nullptr);
    // The clone has to be null all the way down: the list inside the gradient is checked here, and
    // the calculation inside the title next.
    EXPECT_NE(dynamic_cast<NullColorListModel*>(static_cast<NullGradientColorModel*>(nulls[1].get())->GetColorList()),
              nullptr);
    EXPECT_NE(dynamic_cast<NullCalcModel*>(static_cast<NullTitleModel*>(nulls[2].get())->GetCalc()), nullptr);
}

}  // namespace
}  // namespace QXChart
