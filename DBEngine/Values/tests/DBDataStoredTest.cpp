/*
 * Checks how a DBData value is written under a key of a record and read back, by comparing the
 * stored bytes with outside references: ICU's SCSU decoder, serialized style runs and values built
 * afresh. A test makes a Text or number, hands it to a DBData and calls Save, looks at the raw
 * bytes below the key, then calls Load and compares. The fixture owns one file and one position in
 * it, and a value that reads through them has to be gone before the file is closed or reopened.
 * Container saver, library maker and the quick-ASCII switch are process-wide settings, so the
 * tests put them back.
 */
#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBContainerLibrary.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBDataBytes.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSU.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextStyle.h"
#include "Support/Text/unistring.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

using CS = CharacterStyle;
using PS = ParagraphStyle;

// The length is passed along, so nothing depends on a terminating zero.
HBKey<255> Key(const std::string& subKey) {
    HBKey<255> key{std::in_place, 0};
    key.Set(subKey.data(), static_cast<int>(subKey.size()));
    return key;
}

// Builds the key of a style run entry below the node of a text: the text's key, KEnd, then the run
// key. A key that grows too long only records a failure here, and the caller goes on with what was
// built.
HBKey<255> RunKeyOf(const HBAbstractKey& key, const HBAbstractKey& run) {
    HBKey<255> out{std::in_place, 0};
    EXPECT_TRUE(out.Concat(key, KEnd, run));
    return out;
}

using ValueTest::Chars;
using ValueTest::U;

std::string Hex(const std::u16string& s) {
    std::string out;
    // The longest piece, such as "<E000>", takes six characters and the terminating zero.
    char buf[8];
    for (char16_t c : s) {
        snprintf(buf, sizeof buf, c < 0x80 && c >= 0x20 ? "%c" : "<%04X>", unsigned(c));
        out += buf;
    }
    return out;
}

// Stored compressed bytes are masked; the coder's bytes are these.
std::string Mask(std::string bytes) {
    // XOR with a constant is its own inverse, so this one function both masks bytes to be stored
    // and unmasks bytes that were read.
    for (char& b : bytes) b = char(uint8_t(b) ^ kSCSUStorageMask);
    return bytes;
}

// The outside reference: ICU's own SCSU decoder, given the stored bytes unmasked.
std::u16string DecodeSCSU(const std::string& stored) {
    const std::string bytes = Mask(stored);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("SCSU", &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    // One SCSU byte gives at most two UTF-16 units, which happens when the active window lies
    // beyond the basic plane. Twice the byte count is therefore enough, and the extra two leave
    // room for ICU's terminator even when there are no bytes.
    std::u16string out(bytes.size() * 2 + 2, u'\0');
    // ICU functions do nothing when the status they are given already tells of a failure, so a
    // converter that could not be opened ends in the failed check below, not in a crash.
    const int32_t n = ucnv_toUChars(converter, out.data(), int32_t(out.size()), bytes.data(), int32_t(bytes.size()),
                                    &status);
    ucnv_close(converter);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    // After a failure the result is empty, so a caller's comparison doesn't run on half-decoded
    // units.
    out.resize(U_SUCCESS(status) ? size_t(n) : 0);
    return out;
}

// The size is counted in UTF-16 units, not characters. A failed assertion leaves only this helper,
// and the calling test continues.
void SetChars(Text& text, const std::u16string& chars) {
    ASSERT_EQ(text.Set(reinterpret_cast<const unsigned short*>(chars.data()), chars.size()), 0);
}

CS Bold() {
    CS s;
    s.mFace = CS::kFaceBold;
    // The mask marks the face as the one attribute this style sets.
    s.mMask.mBits = CS::kMaskBold;
    return s;
}

// Paragraph runs through the stored-style loader, the one way in for them.
void SetParagraphs(Text& text, uint32_t start, int justification) {
    // A table with a single run beginning at start is serialized and then read back by the text,
    // so the text gets its paragraph runs in the same form in which they are stored.
    StyleBuffer<PS> table;
    PS style;
    style.mJustification = justification;
    style.mMask.mBits = PS::kMaskJustification;
    table.AddRun(style, start, PS(), true);
    StringSwapStream s;
    table.WriteToStream(s, false);
    ASSERT_TRUE(text.LoadParagraphStyles(s));
}

// The serialized runs serve as the comparable form of a text's styles: they are held against the
// bytes found in the file and against the runs of a loaded text.
std::string CharacterRuns(const Text& text) {
    StringSwapStream s;
    text.SaveCharacterStyles(s, false);
    return s.str();
}
std::string ParagraphRuns(const Text& text) {
    StringSwapStream s;
    text.SaveParagraphStyles(s, false);
    return s.str();
}

// A stand-in library: binds every saved container to the member 81 2C, or fails.
int sSaverError = 0;
DBError SaveIntoLibrary(DBBinaryData& container, const DBFileUser& fileUser, const HBSerialKey<5>& tableKey) {
    // The error is returned before the container is touched, so it stays unbound.
    if (sSaverError != 0) return sSaverError;
    // The library key is three bytes long: the count 2, then 81 and 2C. Save writes it as the
    // hexadecimal text 812C followed by U+E000.
    container.Reset(&fileUser, tableKey, HBKey<3>(std::in_place, 3, 2, 0x81, 0x2C));
    return 0;
}

// Gives each test a newly created file and a position on the node "record" in it. The settings for
// containers are cleared first, so a test that needs a saver has to install it itself.
class DBDataStored : public HBTest::EngineTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        mFile = std::make_unique<HBFile>(PathOf("values.qx7"));
        ASSERT_TRUE(mFile->CreateOpen(nullptr));
        mRecord = std::make_unique<HBPosition>(mFile.get(), Key("record"));
        sSaverError = 0;
        SetContainerSaver(nullptr);
        // No library either, whatever an earlier test or engine start installed.
        mPreviousMaker = SetContainerLibraryMaker(nullptr);
    }
    void TearDown() override {
        SetContainerSaver(nullptr);
        // Puts back what was installed before this test, so that tests running later in the same
        // process find it unchanged.
        SetContainerLibraryMaker(mPreviousMaker);
        // The position refers to the file, so it goes before the file is closed.
        mRecord.reset();
        // The file may be closed already, when SetUp could not create it or a Reopen stopped half
        // way.
        if (mFile && mFile->IsOpen()) mFile->Close();
        mFile.reset();
        HBTest::EngineTest::TearDown();
    }
    DBContainerLibraryMaker mPreviousMaker = nullptr;

    // Every value holding a stream or a window onto the file must be gone first.
    void Reopen() {
        // Closing and opening through a new HBFile object makes the following reads depend on what
        // reached the disk, not on what the old object held in memory. The position has to be made
        // anew because it belongs to the old file object.
        mRecord.reset();
        ASSERT_TRUE(mFile->Close());
        mFile = std::make_unique<HBFile>(PathOf("values.qx7"));
        ASSERT_TRUE(mFile->Open(File::kReadWritePermission));
        mRecord = std::make_unique<HBPosition>(mFile.get(), Key("record"));
    }

    // The compressed bytes of the text under key, plain or big, and what the storage
    // layer reports with them.
    struct Stored {
        // Kind and flags start as those of a key with nothing stored. Bits 1 and 2 of the flags go
        // with stored character and paragraph runs.
        int kind = HBCharIStreamBuffer::kAbsent;
        uint32_t flags = 0;
        uint32_t items = 0;
        bool hasItems = false;
        std::string bytes;
    };
    // Reads through the character stream directly, past DBData, so the tests see the bytes as they
    // lie in the file, still masked. The result holds copies and no stream, so it can be kept
    // across a Reopen.
    Stored Look(const HBAbstractKey& key) {
        Stored s;
        HBCharIStream in(*mRecord, key);
        s.kind = in.Kind();
        s.flags = in.Flags();
        s.items = in.ItemCount();
        s.hasItems = in.HasItemCount();
        s.bytes.resize(in.SizeOf());
        in.read(s.bytes.data(), std::streamsize(s.bytes.size()));
        // A short read would leave zeros at the end of the bytes, which the later comparisons
        // could not tell from stored ones.
        EXPECT_EQ(size_t(in.gcount()), s.bytes.size());
        return s;
    }

    const HBSerialKey<5> mTable{std::in_place, 1, 0x80};
    // A container that was loaded refers to the file user it was given, not to a copy, so these
    // two have to outlive the values in the tests.
    DBFileUser mEnglish{Locale(Locale::kEnglish)};
    DBFileUser mGerman{Locale(Locale::kGerman)};
    std::unique_ptr<HBFile> mFile;
    // Declared after the file, so that it is also destroyed before the file when the members go in
    // reverse order.
    std::unique_ptr<HBPosition> mRecord;
};

// Saves each row from one file's locale into the other's and checks three things: the decoded
// characters, how they are laid out, and what a load from the record gives.
TEST_F(DBDataStored, StoredBytesAreTheTextsCompressedFormDecodedByICU) {
    SetContainerSaver(&SaveIntoLibrary);
    struct Row {
        const char* what;
        std::u16string chars;      // typed in the value's file
        bool german;               // the value's file; the record's file is the other
        DBDataType type;
        bool styled;
        std::u16string stored;     // as ICU decodes the stored bytes
        // A short text is not necessarily kDirect: rows with run nodes are chunked, and so are the
        // Japanese and the emoji row, whose characters take the compressor out of single bytes.
        int kind;
        // The 4 is expected for the rows whose characters are all ASCII and is absent for the
        // Japanese and the emoji row. The styled row adds 1 and 2 for its two kinds of runs.
        uint32_t flags;
    };
    const Row rows[] = {
        {"plain text", u"Hello, world", false, kDBText, false, u"Hello, world", HBCharIStreamBuffer::kDirect, 4},
        {"text with both run nodes", u"Bold\rcentred", false, kDBText, true, u"Bold\rcentred",
         HBCharIStreamBuffer::kChunked, 1 | 2 | 4},
        {"number into a comma-decimal file", u"1234.5", false, kDBNumber, false, u"1234,5",
         HBCharIStreamBuffer::kDirect, 4},
        {"number into a point-decimal file", u"-0,25", true, kDBNumber, false, u"-0.25", HBCharIStreamBuffer::kDirect,
         4},
        {"japanese text", u"日本語のテキスト", false, kDBText, false, u"日本語のテキスト", HBCharIStreamBuffer::kChunked, 0},
        {"text beyond the basic plane", u"a\U0001F600b", false, kDBText, false, u"a\U0001F600b",
         HBCharIStreamBuffer::kChunked, 0},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The value's file and the record's file always differ here. A number typed as 1234.5 in
        // the English file must be stored as 1234,5 in the German one, while a text keeps its
        // characters, commas included.
        const DBFileUser& from = row.german ? mGerman : mEnglish;
        const DBFileUser& into = row.german ? mEnglish : mGerman;
        const HBKey<255> key = Key("v" + std::to_string(n++));
        std::string characterRuns, paragraphRuns;
        {
            Text text;
            SetChars(text, row.chars);
            if (row.styled) {
                // Bold covers the four units from 0, the word "Bold". The paragraph run starts at
                // 5, the unit after the carriage return at index 4.
                text.SetStyle(Bold(), 0, 0, 4);
                SetParagraphs(text, 5, 2);
            }
            DBData value;
            ASSERT_EQ(value.SetAsText(text, &from, row.type), 0);
            ASSERT_EQ(value.Save(into, *mRecord, key, row.type, mTable), 0);
            const Stored s = Look(key);
            EXPECT_EQ(s.kind, row.kind);
            EXPECT_EQ(s.flags, row.flags);
            EXPECT_EQ(Hex(DecodeSCSU(s.bytes)), Hex(row.stored));
            if (s.kind == HBCharIStreamBuffer::kChunked) {
                EXPECT_TRUE(s.hasItems);
                // The item count is in UTF-16 units: u"a\U0001F600b" is stored with 4, not 3.
                EXPECT_EQ(s.items, row.stored.size());
            }
            const Stored storedCharacterRuns = Look(RunKeyOf(key, DBData::KCharacterRunKey));
            const Stored storedParagraphRuns = Look(RunKeyOf(key, DBData::KParagraphRunKey));
            characterRuns = CharacterRuns(text);
            paragraphRuns = ParagraphRuns(text);
            if (row.styled) {
                // The runs are compared without Mask: only the characters are stored masked, the
                // run entries are the serialized runs as they are.
                EXPECT_EQ(storedCharacterRuns.bytes, characterRuns);
                EXPECT_EQ(storedParagraphRuns.bytes, paragraphRuns);
            } else {
                EXPECT_EQ(storedCharacterRuns.kind, HBCharIStreamBuffer::kAbsent);
                EXPECT_EQ(storedParagraphRuns.kind, HBCharIStreamBuffer::kAbsent);
            }
        }
        DBData loaded;
        ASSERT_EQ(loaded.Load(into, *mRecord, key, row.type, 0xFFFF, mTable), 0);
        // The loaded text is in the form of the record's file, so it is compared with the stored
        // characters and not with those typed.
        EXPECT_EQ(Hex(Chars(loaded.GetAsText())), Hex(row.stored));
        EXPECT_EQ(CharacterRuns(loaded.GetAsText()), characterRuns);
        EXPECT_EQ(ParagraphRuns(loaded.GetAsText()), paragraphRuns);
    }

    // The container's reference: the library member 81 2C, then U+E000.
    const HBKey<255> key = Key("container");
    DBData container;
    // Passing true makes the value create its binary data. The three bytes "abc" don't appear
    // below the key, because after the saver has bound the container only its reference is
    // written.
    ASSERT_EQ(container.GetBinaryData(true)->Add(QuadChar("JPEG"), 3, "abc"), 0);
    ASSERT_EQ(container.Save(mEnglish, *mRecord, key, kDBContainer, mTable), 0);
    const Stored s = Look(key);
    EXPECT_EQ(s.kind, HBCharIStreamBuffer::kChunked);  // U+E000 takes the compressor out of single bytes
    EXPECT_EQ(Hex(DecodeSCSU(s.bytes)), Hex(u"812C\uE000")) << testing::PrintToString(Mask(s.bytes));
    // Writing the reference must not leave it behind as text in the container that was saved.
    EXPECT_FALSE(container.HasText() && container.mText->GetLength() > 0);
}

// A reference is hexadecimal digits in segments, divided by a dot or U+E000, and it must end in
// U+E000. What doesn't parse is no error: the value keeps the characters as text.
TEST_F(DBDataStored, ContainerReferencesLoadAsBoundContainersOnlyWhenTheyParse) {
    struct Row {
        std::u16string stored;
        bool bound;
        // For 05.01FF the segments become 1 05 and 2 01 FF, five bytes in all, which just fits.
        // For 81...2C they would be 1 81, 0, 0, 1 2C, six bytes, so nothing is bound. An odd
        // number of digits is filled up in front: abc gives 0A BC. A separator at the end adds no
        // empty sub-key, but one at the start does.
        std::vector<unsigned char> key;  // the library key's bytes, count byte first
    };
    const Row rows[] = {
        {u"812C\uE000", true, {3, 2, 0x81, 0x2C}},
        {u"812c\uE000", true, {3, 2, 0x81, 0x2C}},
        {u"05.01FF\uE000", true, {5, 1, 0x05, 2, 0x01, 0xFF}},
        {u"abc\uE000", true, {3, 2, 0x0A, 0xBC}},
        {u"01020304\uE000", true, {5, 4, 1, 2, 3, 4}},
        {u"0102030405\uE000", false, {}},  // five bytes do not fit a library key
        {u"81.\uE000", true, {2, 1, 0x81}},
        {u"81G2\uE000", false, {}},
        {u"8[2C\uE000", false, {}},
        {u"81..2C\uE000", true, {5, 1, 0x81, 0, 1, 0x2C}},  // an empty segment is an empty sub-key
        {u".81\uE000", true, {3, 0, 1, 0x81}},
        {u"81\uE0002C\uE000", true, {4, 1, 0x81, 1, 0x2C}},  // U+E000 separates too
        {u"81\uE000\uE000", true, {2, 1, 0x81}},
        {u"81...2C\uE000", false, {}},  // the count bytes leave no room for 2C
        {u"812C", false, {}},
        {u"\uFF18\uFF11\uE000", false, {}},  // full-width digits are no hexadecimal digits
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(Hex(row.stored));
        const HBKey<255> key = Key("c" + std::to_string(n++));
        {
            DBData text;
            // Stored as plain text, so that malformed references can be put below the key as well
            // as good ones.
            ASSERT_EQ(text.SetAsText(U(row.stored),
                                     mEnglish.GetLocale(), kDBText),
                      0);
            ASSERT_EQ(text.Save(mEnglish, *mRecord, key, kDBText, mTable), 0);
        }
        DBData value;
        ASSERT_EQ(value.Load(mEnglish, *mRecord, key, kDBContainer, 0xFFFF, mTable), 0);
        // The data type stays the one that was asked for, while the current type tells what the
        // value really holds: a container, or the text it fell back to.
        EXPECT_EQ(value.GetDataType(), kDBContainer);
        if (row.bound) {
            EXPECT_EQ(value.GetCurrentType(), kDBContainer);
            EXPECT_FALSE(value.IsTextValid());
            ASSERT_TRUE(value.HasBinaryData());
            const HBSerialKey<5>& library = value.mBinaryData->GetLibraryKey();
            // Length() does not count the leading count byte, hence the one added to reach the
            // end.
            EXPECT_EQ(std::vector<unsigned char>(library.Bytes(), library.Bytes() + library.Length() + 1), row.key);
            EXPECT_TRUE(value.mBinaryData->GetTableKey() == mTable);
            // Compared by address: the container keeps the very user that was passed to Load.
            EXPECT_EQ(value.mBinaryData->GetFileUser(), &mEnglish);
            // Stored again, the reference is written again.
            ASSERT_EQ(value.Save(mEnglish, *mRecord, Key("again"), kDBContainer, mTable), 0);
            DBData again;
            ASSERT_EQ(again.Load(mEnglish, *mRecord, Key("again"), kDBContainer, 0xFFFF, mTable), 0);
            ASSERT_TRUE(again.HasBinaryData());
            EXPECT_TRUE(again.mBinaryData->GetLibraryKey() == library);
        } else {
            EXPECT_EQ(value.GetCurrentType(), kDBText);
            EXPECT_EQ(Hex(Chars(value.GetAsText())), Hex(row.stored));
        }
    }
}

// An unbound container needs a saver before it can be stored. Save has to report the failure
// before it writes or deletes anything, which the old text left below the key makes visible.
TEST_F(DBDataStored, ContainerStreamsWithoutALibraryOrAFailedOneLeaveTheKeyUntouched) {
    const HBKey<255> key = Key("container");
    {
        DBData old;
        ASSERT_EQ(old.SetAsText(U(u"old"), mEnglish.GetLocale(), kDBText), 0);
        ASSERT_EQ(old.Save(mEnglish, *mRecord, key, kDBText, mTable), 0);
    }
    DBData container;
    ASSERT_EQ(container.GetBinaryData(true)->Add(QuadChar("JPEG"), 3, "abc"), 0);
    EXPECT_EQ(container.Save(mEnglish, *mRecord, key, kDBContainer, mTable), kNoContainerLibrary);
    SetContainerSaver(&SaveIntoLibrary);
    // The saver's own error must come out of Save unchanged. The number 9 just has to differ from
    // 0 and kNoContainerLibrary.
    sSaverError = 9;
    EXPECT_EQ(container.Save(mEnglish, *mRecord, key, kDBContainer, mTable), 9);
    EXPECT_EQ(Hex(DecodeSCSU(Look(key).bytes)), "old");
}

// An empty value has no entry of its own: saving one removes what was below the key, whatever the
// type, so that empty and missing are the same in the file.
TEST_F(DBDataStored, EmptyValuesDeleteTheKey) {
    for (DBDataType type : {kDBText, kDBNumber, kDBDate}) {
        SCOPED_TRACE(type);
        const HBKey<255> key = Key("k");
        DBData full;
        ASSERT_EQ(full.SetAsText(U(u"12"), mEnglish.GetLocale(), type), 0);
        ASSERT_EQ(full.Save(mEnglish, *mRecord, key, type, mTable), 0);
        // Makes sure there is something to delete, since otherwise the check after the empty Save
        // would prove nothing.
        ASSERT_EQ(mRecord->Get(key), HBPosition::kValue);
        DBData empty;
        empty.Clear(type);
        ASSERT_EQ(empty.Save(mEnglish, *mRecord, key, type, mTable), 0);
        EXPECT_EQ(mRecord->Get(key), HBPosition::kNoEntry);
        // Deleting what is not there is no failure.
        EXPECT_EQ(empty.Save(mEnglish, *mRecord, key, type, mTable), 0);
    }
}

// A position without a file makes both ways through Save fail: writing for the value with text,
// deleting for the empty one. Neither may be reported as success, although deleting a missing key
// in a real file is.
TEST_F(DBDataStored, SaveReportsWhatCouldNotBeWrittenOrDeleted) {
    HBPosition nowhere;
    DBData value;
    ASSERT_EQ(value.SetAsText(U(u"text"), mEnglish.GetLocale(), kDBText), 0);
    EXPECT_NE(value.Save(mEnglish, nowhere, Key("k"), kDBText, mTable), 0);
    DBData empty;
    EXPECT_NE(empty.Save(mEnglish, nowhere, Key("k"), kDBText, mTable), 0);
}

// The mask's low bits choose what is loaded besides the characters: 1 the character runs, 2 the
// paragraph runs. With 0xFF00, Load only answers whether something is stored.
TEST_F(DBDataStored, LoadMasksTellStoredFromMissingAndChooseTheRuns) {
    const HBKey<255> key = Key("styled");
    {
        Text text;
        SetChars(text, u"Bold\rcentred");
        text.SetStyle(Bold(), 0, 0, 4);
        SetParagraphs(text, 5, 2);
        DBData value;
        ASSERT_EQ(value.SetAsText(text, &mEnglish, kDBText), 0);
        ASSERT_EQ(value.Save(mEnglish, *mRecord, key, kDBText, mTable), 0);
    }
    DBData value;
    // The key is there, so the answer is 0, but the value stays empty because nothing was asked to
    // be loaded.
    EXPECT_EQ(value.Load(mEnglish, *mRecord, key, kDBText, 0xFF00, mTable), 0);
    EXPECT_EQ(value.GetAsText().GetLength(), 0u);
    // The same missing key gives 8 when only its presence is asked for, and an empty value without
    // error in an ordinary load.
    EXPECT_EQ(value.Load(mEnglish, *mRecord, Key("missing"), kDBText, 0xFF00, mTable), 8);
    EXPECT_EQ(value.Load(mEnglish, *mRecord, Key("missing"), kDBText, 0xFFFF, mTable), 0);
    EXPECT_EQ(value.GetAsText().GetLength(), 0u);
    HBPosition nowhere;
    // A position without a file is 10 under either mask, so callers can tell an unreadable place
    // from a missing entry.
    EXPECT_EQ(value.Load(mEnglish, nowhere, key, kDBText, 0xFF00, mTable), 10);
    EXPECT_EQ(value.Load(mEnglish, nowhere, key, kDBText, 0xFFFF, mTable), 10);

    struct Row {
        unsigned long mask;
        bool characters, paragraphs;
    };
    for (const Row& row : {Row{0, false, false}, Row{1, true, false}, Row{2, false, true}, Row{0xFFFF, true, true}}) {
        SCOPED_TRACE(row.mask);
        DBData loaded;
        ASSERT_EQ(loaded.Load(mEnglish, *mRecord, key, kDBText, row.mask, mTable), 0);
        Text& text = *loaded.mText;
        EXPECT_EQ(Hex(Chars(text)), "Bold<000D>centred");
        // HasNonDefaultStyle answers with the same two bits, 1 for character and 2 for paragraph
        // runs. The characters come whole under each of these masks, 0 included.
        EXPECT_EQ(text.HasNonDefaultStyle(false), (row.characters ? 1 : 0) | (row.paragraphs ? 2 : 0));
    }
}

// Writes the bytes as given. Callers have to mask them first if they are to be read as characters.
void Put(HBPosition& position, const HBAbstractKey& key, const std::string& bytes) {
    ASSERT_TRUE(position.Put(key, bytes.data(), uint32_t(bytes.size())));
}

// Writes a big value by hand: bytes, item count and flags as a damaged writer left them.
void PutBig(HBPosition& position, const HBAbstractKey& key, const std::string& bytes, uint32_t items, uint32_t flags) {
    HBCharOStream out(position, key);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Count and flags are set apart from the bytes, so they can contradict them: "abc" with a
    // count of 7 is such a case.
    out.SetItemCount(items);
    out.SetFlags(flags);
    ASSERT_TRUE(out.Flush());
}

// The runs of a text are stored inside the node of its characters, after them: an
// overwrite whose runs cannot be stored must still leave the old text with its runs, as
// they were stored. Here the new text's many runs need a chunked run node, whose keys are
// longer than the longest key the file takes, while the old text's few runs fit one entry:
// below the record's node, the run entry's full key takes the longest key's 255 bytes, so
// a node there has no room for its chunks.
TEST_F(DBDataStored, AFailedOverwriteOfAStyledTextLeavesTheOldTextAndItsRuns) {
    const std::u16string oldChars = u"Bold\rcentred, the old text";
    std::u16string newChars;
    while (newChars.size() < 1500) newChars += u"Ada Grace 12 \r";
    {
        // The 243 is measured against the longest key the file takes. If the record's key or the
        // run keys change in length, it has to be worked out again, or the Save below may succeed.
        const HBKey<255> key = Key(std::string(243, 'k'));
        Text oldText;
        SetChars(oldText, oldChars);
        oldText.SetStyle(Bold(), 0, 0, 4);
        SetParagraphs(oldText, 5, 2);
        {
            DBData value;
            ASSERT_EQ(value.SetAsText(oldText, &mEnglish, kDBText), 0);
            ASSERT_EQ(value.Save(mEnglish, *mRecord, key, kDBText, mTable), 0);
        }
        const HBKey<255> characterKey = RunKeyOf(key, DBData::KCharacterRunKey);
        const HBKey<255> paragraphKey = RunKeyOf(key, DBData::KParagraphRunKey);
        // These are copies of the stored state before the failing Save, the reference for both
        // passes of the loop below.
        const Stored before = Look(key), characterRuns = Look(characterKey), paragraphRuns = Look(paragraphKey);
        ASSERT_EQ(before.flags & 3, 3u);
        {
            Text newText;
            SetChars(newText, newChars);
            // Three units in every six are bold: the new text has 1512 units, so this sets 252
            // separate bold stretches. The check that follows makes sure their serialized form is
            // big.
            for (uint32_t at = 0; at + 3 < newChars.size(); at += 6) newText.SetStyle(Bold(), 0, at, 3);
            ASSERT_GT(CharacterRuns(newText).size(), 2000u);
            DBData value;
            ASSERT_EQ(value.SetAsText(newText, &mEnglish, kDBText), 0);
            EXPECT_NE(value.Save(mEnglish, *mRecord, key, kDBText, mTable), 0);
        }
        // The failed Save must not have closed the file, or the comparisons below would have
        // nothing to read.
        ASSERT_TRUE(mFile->IsOpen());
        // The first pass looks at the file as the failed Save left it in memory, the second at
        // what closing wrote to disk. Both must show the old text.
        for (const bool reopen : {false, true}) {
            SCOPED_TRACE(reopen ? "reopened" : "open");
            if (reopen) Reopen();
            const Stored after = Look(key);
            EXPECT_EQ(after.kind, before.kind);
            EXPECT_EQ(after.flags, before.flags);
            EXPECT_EQ(after.items, before.items);
            EXPECT_TRUE(after.bytes == before.bytes);
            EXPECT_EQ(Look(characterKey).bytes, characterRuns.bytes);
            EXPECT_EQ(Look(paragraphKey).bytes, paragraphRuns.bytes);
            DBData loaded;
            ASSERT_EQ(loaded.Load(mEnglish, *mRecord, key, kDBText, 0xFFFF, mTable), 0);
            EXPECT_TRUE(Chars(loaded.GetAsText()) == oldChars);
            EXPECT_EQ(CharacterRuns(loaded.GetAsText()), CharacterRuns(oldText));
            EXPECT_EQ(ParagraphRuns(loaded.GetAsText()), ParagraphRuns(oldText));
        }
    }
}

// Damage in the characters leaves the value empty. Damage only in the runs keeps the characters
// and drops the styles. Either way Load returns 805.
TEST_F(DBDataStored, DamagedStoredBytesGiveAnErrorAndNeverMoreThanWasStored) {
    std::string longRuns;
    {
        Text styled;
        SetChars(styled, u"abcdefghijklmnop");
        styled.SetStyle(Bold(), 0, 10, 6);
        // These runs belong to sixteen units, with bold from 10 to 15. Laid on the three units of
        // "abc" further down, they reach far beyond the end.
        longRuns = CharacterRuns(styled);
    }
    struct Row {
        const char* what;
        std::function<void(HBPosition&, const HBAbstractKey&)> store;
        std::u16string text;  // what the value holds afterwards
        bool runs;
    };
    // The counts in the big values are chosen by the two units a byte can give at most: 7 is
    // impossible for the three bytes of "abc", while 6 is possible for four bytes but only 4
    // arrive. The value cut inside a character ends in a tag that needs two more bytes.
    const Row rows[] = {
        {"a reserved SCSU tag", [](HBPosition& p, const HBAbstractKey& k) { Put(p, k, Mask("ab\x0C")); }, u"", false},
        {"a character cut short", [](HBPosition& p, const HBAbstractKey& k) { Put(p, k, Mask("ab\x0E\x30")); }, u"",
         false},
        {"more units than bytes can hold",
         [](HBPosition& p, const HBAbstractKey& k) { PutBig(p, k, Mask("abc"), 7, 0); }, u"", false},
        {"fewer units than the stored count",
         [](HBPosition& p, const HBAbstractKey& k) { PutBig(p, k, Mask("abcd"), 6, 0); }, u"", false},
        {"a big value cut inside a character",
         [](HBPosition& p, const HBAbstractKey& k) { PutBig(p, k, Mask("abc\x0B"), 4, 0); }, u"", false},
        {"a node that is no value",
         [](HBPosition& p, const HBAbstractKey& k) {
             // An entry put one level below makes the key a node that has no value of its own.
             HBPosition node;
             node.SetAnchor(p, k);
             node.Put(Key("x"), "y", 1);
         },
         u"", false},
        {"a run node of garbage",
         [](HBPosition& p, const HBAbstractKey& k) {
             // The flag 1 announces character runs, so Load goes looking for the run entry written
             // next.
             PutBig(p, k, Mask("abc"), 3, 1 | 4);
             p.Put(RunKeyOf(k, DBData::KCharacterRunKey), "\x7F\xFF\xFF\xFF\x01", 5);
         },
         u"abc", false},
        {"runs beyond the text",
         [&](HBPosition& p, const HBAbstractKey& k) {
             PutBig(p, k, Mask("abc"), 3, 1 | 4);
             p.Put(RunKeyOf(k, DBData::KCharacterRunKey), longRuns.data(), uint32_t(longRuns.size()));
         },
         u"abc", false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const HBKey<255> key = Key("d" + std::to_string(n++));
        row.store(*mRecord, key);
        DBData value;
        // The value already holds a text, to show that a failing Load replaces it and doesn't
        // leave it standing as if it had been read.
        ASSERT_EQ(value.SetAsText(U(u"before"), mEnglish.GetLocale(), kDBText), 0);
        EXPECT_EQ(value.Load(mEnglish, *mRecord, key, kDBText, 0xFFFF, mTable), 805);
        EXPECT_EQ(Hex(Chars(value.GetAsText())), Hex(row.text));
        EXPECT_EQ(value.mText->HasNonDefaultStyle(false), 0);
    }
}

// Entry bytes load as ICU decodes them: every byte of the first window alone and in runs
// up to and past the length decoded without the expander, the controls that pass through,
// and runs with tags (window changes, quotes, Unicode mode) in them.
TEST_F(DBDataStored, EntryBytesLoadAsICUDecodesThem) {
    std::vector<std::string> raw;
    for (int b = 0x20; b < 0x100; ++b) raw.push_back(std::string(1, char(b)));
    // The length 1 is given because "\x00" as a plain C string would be empty.
    for (const char* c : {"\x00", "\x09", "\x0A", "\x0D"}) raw.push_back(std::string("ab") + std::string(c, 1) + "cd");
    // A constant seed, so these byte strings are the same in every run.
    std::mt19937 random(64);
    // Length 0 gives an entry without bytes, which must load as an empty text and not as an error.
    for (size_t length : {0, 1, 31, 63, 64, 65, 200}) {
        std::string plain(length, ' ');
        // Gives 0x20 to 0xFF. The tags all lie below 0x20, so a plain run holds none.
        for (char& c : plain) c = char(0x20 + random() % 0xE0);
        raw.push_back(plain);
        if (length > 2) {
            raw.push_back(plain.substr(0, length / 2) + "\x12" + plain.substr(length / 2));  // window 2
            // The second half is left out here: after the change to Unicode mode bytes are read in
            // pairs, so 30 A2 30 A4 are U+30A2 and U+30A4, and single-byte text behind them would
            // mean something else.
            raw.push_back(plain.substr(0, length / 2) + "\x0F\x30\xA2\x30\xA4");  // into Unicode mode
            raw.push_back("\x01\x41" + plain);  // a quoted byte first
        }
    }
    // A control or a tag at every place of the first words, which are read eight bytes at
    // a time.
    const std::string word = "Grace Hopper 1906 Arlington";
    // Places 0 to 24 cover the first three groups of eight bytes and the start of the fourth. The
    // word has 27 bytes, so substr stays in range.
    for (size_t at = 0; at <= 24; ++at)
        for (const char* c : {"\x09", "\x0A", "\x12"}) raw.push_back(word.substr(0, at) + c + word.substr(at));
    // Every length of the first window's texts, plain (widened eight units at a time, the
    // last ones again from the last eight bytes) and with a tag at every place, the last
    // bytes among them.
    for (size_t length = 1; length <= 66; ++length) {
        std::string plain(length, ' ');
        for (char& c : plain) c = char(0x20 + random() % 0xE0);
        raw.push_back(plain);
        for (size_t at = 0; at < length; ++at) {
            std::string tagged = plain;
            // The two cases differ in what they yield: the tab at even places is a character
            // itself, while the window tag at odd places gives no unit, so the text comes out one
            // shorter.
            tagged[at] = at % 2 ? '\x12' : '\x09';
            raw.push_back(tagged);
        }
    }
    int n = 0;
    for (const std::string& bytes : raw) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        const std::string stored = Mask(bytes);
        const HBKey<255> key = Key("e" + std::to_string(n++));
        Put(*mRecord, key, stored);
        DBData value;
        ASSERT_EQ(value.Load(mEnglish, *mRecord, key, kDBText, 0xFFFF, mTable), 0);
        EXPECT_EQ(Hex(Chars(value.GetAsText())), Hex(DecodeSCSU(stored)));
    }
}

// Besides the characters, this checks where the layout changes and that Load gives the position
// back as it found it.
TEST_F(DBDataStored, TextsEitherSideOfTheBigValueThresholdLoadAsTheStreamReadsThem) {
    // Values stored in their entry are decoded from the entry's bytes, longer ones through
    // a stream: both must give what a plain stream read of the stored bytes gives.
    const uint32_t threshold = HBPosition::BigValueThreshold(*mFile);
    const std::u16string pattern = u"Ada Grace 1234.5 \r";
    const HBKey<255> other = Key("a-neighbour");
    // This key comes before those beginning with "t", so a walk of the record meets it first and
    // the value under test can lie ahead.
    ASSERT_TRUE(mRecord->Put(other, "n", 1));
    for (uint32_t length : {0u, 1u, 255u, 256u, 257u, threshold - 1, threshold, threshold + 1, threshold + 2}) {
        SCOPED_TRACE(length);
        std::u16string chars;
        while (chars.size() < length) chars += pattern[chars.size() % pattern.size()];
        const HBKey<255> key = Key("t" + std::to_string(length));
        {
            Text text;
            SetChars(text, chars);
            DBData value;
            ASSERT_EQ(value.SetAsText(text, &mEnglish, kDBText), 0);
            ASSERT_EQ(value.Save(mEnglish, *mRecord, key, kDBText, mTable), 0);
        }
        const Stored s = Look(key);
        // The threshold is in stored bytes and is itself still direct. The pattern is ASCII, one
        // byte a unit, so a length of threshold + 1 is the first to be chunked. With length 0 the
        // Save stores nothing.
        EXPECT_EQ(s.kind, length == 0                ? HBCharIStreamBuffer::kAbsent
                          : s.bytes.size() <= threshold ? HBCharIStreamBuffer::kDirect
                                                        : HBCharIStreamBuffer::kChunked);
        EXPECT_EQ(Hex(DecodeSCSU(s.bytes)), Hex(chars));
        // Loaded between two steps of a walk of the record, which goes on undisturbed.
        HBKey<255> walked, second;
        NullBlobProxy none;
        // The first walk only finds out which key comes second. The walk is then started again and
        // stopped after one step, so that the Load falls between two steps whose outcome is known.
        mRecord->GetBegin();
        ASSERT_EQ(mRecord->GetNext(walked, none), HBPosition::kValue);
        ASSERT_TRUE(walked == other);
        const int secondFound = mRecord->GetNext(second, none);
        mRecord->GetBegin();
        ASSERT_EQ(mRecord->GetNext(walked, none), HBPosition::kValue);
        DBData loaded;
        ASSERT_EQ(loaded.Load(mEnglish, *mRecord, key, kDBText, 0xFFFF, mTable), 0);
        EXPECT_EQ(Hex(Chars(loaded.GetAsText())), Hex(chars));
        // In the first round the neighbour is the only entry, so this step has to report the end
        // of the record again.
        EXPECT_EQ(mRecord->GetNext(walked, none), secondFound);
        if (secondFound != HBPosition::kNoEntry) {
            EXPECT_TRUE(walked == second) << "the walk was moved";
        }
    }
}

// A number is stored as its text in the file's locale: every number a value can hold
// must load back equal, also those of more than 800 digits.
TEST_F(DBDataStored, NumbersOfEveryLengthLoadBackEqual) {
    FixPt power(16);  // 2^3000, 904 digits, by doubling
    power = 1;
    // Each round doubles the number, so 3000 rounds from 1 give 2 to the power 3000.
    for (int i = 0; i < 3000; ++i) power += power;
    FixPt shifted(power);
    // Multiplying by ten to the ninth moves the number up by exactly one word, as a word holds
    // nine digits.
    shifted.Mult10(9);  // its last word zero: the form that chose an exponent
    FixPt half(16);
    half.Set(false, {}, {5});
    FixPt negative(16);
    negative -= power;
    negative += half;
    FixPt largest(16);  // every one of the 32767 integer words 999999999
    // The biggest whole number the type has room for: 32767 words of nine digits are 294903
    // digits, all of them nines.
    for (int i = 0; i < FixPt::kMaxWholeWords; ++i) largest.SetDigit(i, FixPt::kBase - 1);
    FixPt small(16);
    small.Set(false, {1, 2}, {0, 5});
    const FixPt* numbers[] = {&power, &shifted, &negative, &largest, &small};
    int n = 0;
    for (const FixPt* number : numbers) {
        SCOPED_TRACE(n);
        ASSERT_FALSE(number->IsNaN());
        const HBKey<255> key = Key("n" + std::to_string(n++));
        // The second user overwrites the first one's entry. A value has to be loaded with the user
        // it was saved with, because the stored decimal mark is the one of that user's locale.
        for (const DBFileUser* user : {&mEnglish, &mGerman}) {
            DBData value;
            value.SetAsNumber(*number, kDBNumber);
            ASSERT_EQ(value.Save(*user, *mRecord, key, kDBNumber, mTable), 0);
            DBData loaded;
            ASSERT_EQ(loaded.Load(*user, *mRecord, key, kDBNumber, 0xFFFF, mTable), 0);
            const FixPt& back = loaded.GetAsNumber();
            EXPECT_FALSE(back.IsNaN());
            EXPECT_TRUE(back == *number);
        }
    }
}

// U+FFFF is a character a text may hold (a noncharacter, not an end): a long text read
// through the stored value's unit stream keeps it and everything after it.
TEST_F(DBDataStored, UPlusFFFFInALongTextLoadsAsACharacterAndNothingIsCut) {
    const uint32_t threshold = HBPosition::BigValueThreshold(*mFile);
    // The value 0xFFFF is commonly the end mark of a stream of 16-bit units. It stands here first,
    // last and doubled in between, so a reader that took it for the end would give an empty or a
    // shortened text.
    std::u16string chars = u"\uFFFF";
    while (chars.size() < 3 * threshold) chars += u"Ada \uFFFF\uFFFF Grace \uFFFE\uFFFD 12 ";
    chars += u"\uFFFF";
    const HBKey<255> key = Key("nonchar");
    {
        Text text;
        SetChars(text, chars);
        text.SetStyle(Bold(), 0, 1, 5);
        DBData value;
        ASSERT_EQ(value.SetAsText(text, &mEnglish, kDBText), 0);
        ASSERT_EQ(value.Save(mEnglish, *mRecord, key, kDBText, mTable), 0);
    }
    const Stored s = Look(key);
    // The rest of the test only means something if the text is read through the stream, so the
    // layout is asserted first.
    ASSERT_EQ(s.kind, HBCharIStreamBuffer::kChunked);
    EXPECT_EQ(DecodeSCSU(s.bytes), chars);
    for (bool reopen : {false, true}) {
        SCOPED_TRACE(reopen);
        if (reopen) Reopen();
        // Declared inside the loop, so that no loaded value still holds the file when the next
        // pass reopens it.
        DBData loaded;
        ASSERT_EQ(loaded.Load(mEnglish, *mRecord, key, kDBText, 0xFFFF, mTable), 0);
        EXPECT_EQ(loaded.GetAsText().GetLength(), chars.size());
        EXPECT_EQ(Chars(loaded.GetAsText()), chars);
    }
}

// One value reused for every read of stored texts (in the entry, big ones read through a
// window onto the stream, styled, damaged, missing, asked only whether stored, decoded from
// an entry's bytes) with numbers handed to it and clears, once or twice, between the reads:
// each read gives what a fresh value's gives, and each number and clear after a read leaves
// the text a fresh value would have, at rest again after a clear.
TEST_F(DBDataStored, AValueReusedForReadsNumbersAndClearsAnswersAsFreshValues) {
    const uint32_t seed = TestSeed();
    // The seed is shown with a failure, so that the same sequence can be run again.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const uint32_t threshold = HBPosition::BigValueThreshold(*mFile);
    std::vector<HBKey<255>> keys;
    // The lengths reach from a single unit over entries of moderate size to texts beyond the
    // threshold. Only the one of 300 units is styled.
    for (uint32_t length : {1u, 40u, 300u, threshold + 5, 3 * threshold}) {
        std::u16string chars;
        while (chars.size() < length) chars += char16_t(u'a' + chars.size() % 26);
        Text text;
        SetChars(text, chars);
        if (length == 300u) text.SetStyle(Bold(), 0, 2, 5);
        DBData value;
        ASSERT_EQ(value.SetAsText(text, &mEnglish, kDBText), 0);
        keys.push_back(Key("text" + std::to_string(length)));
        ASSERT_EQ(value.Save(mEnglish, *mRecord, keys.back(), kDBText, mTable), 0);
    }
    // The digit 1 followed by a tag that needs two more bytes: a load of it fails after a good
    // character has already been decoded.
    const unsigned char damaged[] = {'1' ^ kSCSUStorageMask, 0x0E ^ kSCSUStorageMask};
    keys.push_back(Key("damaged"));
    ASSERT_TRUE(mRecord->Put(keys.back(), damaged, uint32_t(sizeof damaged)));
    keys.push_back(Key("missing"));
    // The masked text 42, decoded from memory without any key.
    const unsigned char plain[] = {'4' ^ kSCSUStorageMask, '2' ^ kSCSUStorageMask};
    const auto read = [&](DBData& value, int how, const HBKey<255>& key) -> DBError {
        switch (how) {
        case 0: return value.Load(mEnglish, *mRecord, key, kDBText, 0xFFFF, mTable);
        // The mask 0 asks for the characters without runs, so the bold of the 300-unit text must
        // not appear.
        case 1: return value.Load(mEnglish, *mRecord, key, kDBNumber, 0, mTable);
        case 2: return value.Load(mEnglish, *mRecord, key, kDBText, 0xFF00, mTable);  // whether it is stored
        default: return LoadStoredBytes(value, mEnglish, plain, uint32_t(sizeof plain), kDBNumber);
        }
    };
    DBData reused;
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int how = int(random() % 4);
        const HBKey<255>& key = keys[random() % keys.size()];
        DBData fresh;
        const DBError want = read(fresh, how, key);
        // Errors have to agree too: the damaged and the missing key give the same code for the
        // used value as for a new one.
        EXPECT_EQ(int(read(reused, how, key)), int(want));
        EXPECT_EQ(Chars(reused.GetAsText()), Chars(fresh.GetAsText()));
        EXPECT_EQ(reused.GetAsText().GetCharacterStyleBuffer().GetRunCount(),
                  fresh.GetAsText().GetCharacterStyleBuffer().GetRunCount());
        switch (random() % 3) {
        case 0: {
            // Numbers from -1000 to 999.
            const FixPt number(int(random() % 2000) - 1000, 16);
            reused.SetAsNumber(number, kDBNumber);
            EXPECT_EQ(reused.GetAsNumber(), number);
            DBData made;
            // The text of a number depends on the locale, and the reused value may have taken one
            // from the reads. The new value gets the same one before the number is set, or the
            // texts could differ for that reason alone.
            made.SetLocale(reused.GetLocale());
            made.SetAsNumber(number, kDBNumber);
            EXPECT_EQ(Chars(reused.GetAsText()), Chars(made.GetAsText()));
            // The number must not inherit the runs of a styled text read before it.
            EXPECT_EQ(reused.GetAsText().GetCharacterStyleBuffer().GetRunCount(), 0u);
            break;
        }
        case 1:
            reused.Clear(kDBText);
            EXPECT_EQ(Chars(reused.GetAsText()), u"");
            EXPECT_TRUE(reused.IsEmpty());
            break;
        default: break;  // read over as it is
        }
        // Drawn separately from the step above, so a clear may follow a number, a plain read or
        // another clear.
        if (random() % 3 == 0) {
            // Cleared again, as a read that finds no record clears the value it was given.
            reused.Clear(kDBNumber);
            EXPECT_EQ(Chars(reused.GetAsText()), u"");
            EXPECT_TRUE(reused.GetAsText().GetTextBuffer().IsAtRest());
        }
    }
}

// A model in memory is kept beside the file. Values from earlier rounds that were not overwritten
// are checked again after each Reopen.
TEST_F(DBDataStored, RandomValuesSurviveSaveCloseReopenAndLoad) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The rows are shorter than twelve units and are filled up with zeros, so the real size is
    // found below by looking for the first zero.
    const char16_t alphabets[][12] = {u"abcxyz 019.", u"äöüßéÀ€½", u"日本語テキスト", u"Ωλβγδ中\u00A0", u"\U0001F600\uE000\r"};
    struct Model {
        std::u16string chars;
        std::string characterRuns, paragraphRuns;
    };
    std::map<std::string, Model> model;
    auto randomText = [&](Text& text) {
        std::u16string chars;
        const size_t length = random() % 4 == 0 ? random() % 3000 : random() % 40;
        const char16_t* alphabet = alphabets[random() % 5];
        const size_t size = std::char_traits<char16_t>::length(alphabet);
        while (chars.size() < length) {
            size_t i = random() % size;
            // A surrogate pair is added whole when its first half is drawn, and a drawn second
            // half is passed over. The texts thus never hold half a pair, though one may end up a
            // unit longer than planned.
            if (alphabet[i] >= 0xD800 && alphabet[i] < 0xDC00) {
                chars += alphabet[i];
                chars += alphabet[i + 1];
            } else if (!(alphabet[i] >= 0xDC00 && alphabet[i] < 0xE000)) {
                chars += alphabet[i];
            }
        }
        SetChars(text, chars);
        if (!chars.empty() && random() % 3 == 0) text.SetStyle(Bold(), 0, random() % chars.size(), 1 + random() % 5);
        if (!chars.empty() && random() % 4 == 0) SetParagraphs(text, uint32_t(random() % chars.size()), 2);
    };
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 60; ++i) {
            // Sixty saves are spread over forty names, so some are overwritten within a round and
            // others may not be written at all.
            const std::string name = "r" + std::to_string(random() % 40);
            Text text;
            randomText(text);
            DBData value;
            ASSERT_EQ(value.SetAsText(text, &mEnglish, kDBText), 0);
            ASSERT_EQ(value.Save(mEnglish, *mRecord, Key(name), kDBText, mTable), 0);
            // Saving an empty text deletes the entry, so the model forgets the name as well.
            if (text.GetLength() == 0)
                model.erase(name);
            else
                model[name] = {Chars(text), CharacterRuns(text), ParagraphRuns(text)};
        }
        Reopen();
        for (int i = 0; i < 40; ++i) {
            const std::string name = "r" + std::to_string(i);
            SCOPED_TRACE(name);
            DBData value;
            ASSERT_EQ(value.Load(mEnglish, *mRecord, Key(name), kDBText, 0xFFFF, mTable), 0);
            const Text& text = value.GetAsText();
            const auto it = model.find(name);
            if (it == model.end()) {
                // A name that isn't in the model loads without error as an empty text.
                EXPECT_EQ(text.GetLength(), 0u);
                continue;
            }
            EXPECT_EQ(Chars(text), it->second.chars);
            EXPECT_EQ(CharacterRuns(text), it->second.characterRuns);
            EXPECT_EQ(ParagraphRuns(text), it->second.paragraphRuns);
        }
    }
}

// A text of ASCII units alone is stored as the bytes of its units, masked: the same bytes,
// and the same refusals, as the compressor's way, which every other text takes; and what
// Save stores and ICU decodes.
TEST_F(DBDataStored, QuickAsciiStoredBytesAreTheCompressorsBytes) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The length 6 is needed for the alphabet with a zero in it, which would otherwise end after
    // the first letter. The last two alphabets mix in characters beyond ASCII, for which the quick
    // way does not apply.
    const std::u16string alphabets[] = {u"0123456789.-", u"abc XYZ~!\t\r\n", std::u16string(u"a\0b\x01\x1F\x7F", 6),
                                        u"abc\u0080\u00E4\u20AC", u"12,5 \uFF11"};
    for (int round = 0; round < 2000; ++round) {
        const std::u16string& alphabet = alphabets[random() % std::size(alphabets)];
        std::u16string chars;
        for (size_t n = random() % 4 == 0 ? random() % 300 : random() % 20; n > 0; --n)
            chars += alphabet[random() % alphabet.size()];
        const DBDataType type = random() % 3 == 0 ? kDBNumber : kDBText;
        // Half of the limits lie between 1 and 40, so that many texts are refused for their size
        // and the refusals can be compared as well.
        const uint32_t limit = random() % 2 ? 128 : 1 + uint32_t(random() % 40);
        const bool german = random() % 4 == 0;
        SCOPED_TRACE(Hex(chars) + " type " + std::to_string(int(type)) + " limit " + std::to_string(limit));
        std::string bytes[2];
        bool taken[2];
        for (int quick = 0; quick < 2; ++quick) {
            QuickAsciiTexts(quick == 1);
            // A new value for each way, so that the second encoding can't profit from what the
            // first one left in it.
            DBData value;
            ASSERT_EQ(value.SetAsText(Text(U(chars)), &mEnglish, type), 0);
            taken[quick] = EncodeStoredBytes(value, german ? mGerman : mEnglish, type, limit, bytes[quick]);
        }
        // Switched on again for the Save below, which is thereby checked with the quick way in
        // use.
        QuickAsciiTexts(true);
        ASSERT_EQ(taken[1], taken[0]);
        ASSERT_EQ(bytes[1], bytes[0]);
        // A refused text has no bytes to compare, and an empty one would leave no entry to look
        // at.
        if (!taken[1] || bytes[1].empty()) continue;
        DBData value;
        ASSERT_EQ(value.SetAsText(Text(U(chars)), &mEnglish, type), 0);
        // Only fifty keys are used for the 2000 rounds, so most saves overwrite an earlier value.
        const HBKey<255> key = Key("q" + std::to_string(round % 50));
        ASSERT_EQ(value.Save(german ? mGerman : mEnglish, *mRecord, key, type, mTable), 0);
        const Stored stored = Look(key);
        EXPECT_EQ(stored.bytes, bytes[1]);
        // The value's text is taken after the Save. A number saved into the German file is
        // expected to read in that file's form by then, with the same decimal mark as the stored
        // bytes.
        EXPECT_EQ(DecodeSCSU(bytes[1]), Chars(value.GetAsText()));
    }
}

}  // namespace
}  // namespace Quarn
