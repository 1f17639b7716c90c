/*
 * Checks the store of numbered engine texts from its source table to the text a caller gets.
 * ParseTable reads tab-separated rows, PutResourceString writes them into a database file under
 * group, id and sub-item, and OpenResource makes such a file the one global resource with a cache
 * in front of it. Lookups then go to the file directly or through the cache, and a text that is
 * absent or damaged comes back empty. SetParamText fills the placeholders in a text and needs
 * neither engine nor file, so its tests use no fixture, like those of the table parser.
 */
#include "DBEngine/Sessions/DBResource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Text/SCSU.h"
#include "Support/Text/UnicodeSupport.h"
#include "tools/qxstrs/QXStrsTable.h"

namespace Quarn {
namespace {

unistring U(const char* utf8) {
    // The static runs the set-up once, before the first conversion, which the tests without a
    // fixture depend on. Initialising a local static is also thread-safe, and the reader threads
    // below call U.
    static const bool ready = (unistring::SetupEncodingTable(), true);  // the runtime's start-up does this
    (void)ready;
    unistring text;
    text.ConvertFromCString(utf8, Unicode::kEncoding_UTF8);
    return text;
}

// A placeholder as stored: U+007F and the digits.
std::string P(int n) { return "\x7F" + std::to_string(n); }

UniversalPath PathFromText(const std::string& name) {
    UniversalPath path;
    path.SetCommandLineFormat(U(name.c_str()));
    return path;
}

// text is a borrowed pointer: the characters behind it must stay alive until OpenMade has written
// them.
struct Text {
    unsigned long group;
    unsigned long long id;
    unsigned long sub;
    const char* text;
};

class DBResourceTest : public HBTest::EngineTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
    }
    void TearDown() override {
        // Has to come before the engine goes, whose cache holds the resource's pages. The result
        // is ignored because a test may have closed the resource itself.
        DBResource::CloseResource();
        HBTest::EngineTest::TearDown();
    }

    // A resource file made by the engine's own writer, opened as the resource.
    void OpenMade(const std::vector<Text>& texts, const std::string& name = "made.dls") {
        {
            HBFile file(PathOf(name));
            // A failed ASSERT leaves just OpenMade and not the calling test, which runs on.
            ASSERT_TRUE(file.CreateOpen(nullptr));
            HBPosition root(&file, KNull);
            for (const Text& t : texts) ASSERT_TRUE(DBResource::PutResourceString(root, t.group, t.id, t.sub, U(t.text)));
            ASSERT_TRUE(file.Close());
        }
        // The writer is closed and destroyed by now, so the resource opens a finished file.
        ASSERT_TRUE(DBResource::OpenResource(PathOf(name)));
    }
};

TEST_F(DBResourceTest, ReadsEveryRowOfTheBuiltFileBackFromItAndThroughTheCache) {
    std::ifstream in(QX_STRS_TABLE, std::ios::binary);
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<QXStrs::Row> rows;
    std::string error;
    // The source table is parsed afresh and serves as the expected content, so a built file that
    // lags behind its table fails here.
    ASSERT_TRUE(QXStrs::ParseTable(source, rows, error)) << error;
    // With no rows, the loop below would pass without checking a thing.
    ASSERT_FALSE(rows.empty());

    ASSERT_TRUE(DBResource::OpenResource(PathFromText(QX_STRS_FILE)));
    // Collects distinct ids, because GetStringCount counts the ids of a group: two sub-items under
    // one id count once.
    std::map<unsigned long, std::set<unsigned long long>> ids;
    for (const QXStrs::Row& row : rows) {
        SCOPED_TRACE("table line " + std::to_string(row.line));
        EXPECT_FALSE(row.text.empty());
        EXPECT_EQ(DBResource::GetResourceString(row.group, row.id, row.sub), row.text);
        EXPECT_EQ(DBResourceCacher::sDefaultResourceCacher->GetResourceString(row.group, row.id, row.sub), row.text);
        ids[row.group].insert(row.id);
    }
    for (const auto& [group, members] : ids) EXPECT_EQ(DBResource::GetStringCount(group), members.size()) << group;
    // The groups this file holds: messages and default texts, the catalog kinds 1 to 17
    // in both forms, the names of ordered lists, the recovery log's lines, and the
    // formula names (built-in functions, Get parameters, the three later banks), the
    // query kernel's messages, the layout-object attribute and type names, the design
    // functions, the script steps' names and the validation messages of data entry.
    EXPECT_EQ(ids.size(), 16u);
    // Fixed numbers, unlike the counts taken from the table above. A new id in one of these groups
    // changes its number here; a new sub-item under an existing id does not.
    EXPECT_EQ(DBResource::GetStringCount(153), 25u);
    EXPECT_EQ(DBResource::GetStringCount(132), 153u);
    EXPECT_EQ(DBResource::GetStringCount(146), 18u);
    EXPECT_EQ(DBResource::GetStringCount(147), 15u);
    EXPECT_EQ(DBResource::GetStringCount(134), 21u);
    EXPECT_EQ(DBResource::GetStringCount(130), 168u);
    EXPECT_EQ(DBResource::GetStringCount(131), 96u);
    EXPECT_EQ(DBResource::GetStringCount(148), 17u);
    EXPECT_EQ(DBResource::GetStringCount(149), 17u);
    EXPECT_EQ(DBResource::GetResourceString(148, 1, 1), U("Layouts"));
    EXPECT_EQ(DBResource::GetResourceString(149, 6, 1), U("Table"));
}

TEST_F(DBResourceTest, FindsTheBuiltFileBesideTheProgram) {
    ASSERT_TRUE(DBResource::OpenResource());
    EXPECT_EQ(DBResource::GetResourceString(148, 17, 1), U("Custom Functions"));
    EXPECT_TRUE(DBResource::CloseResource());
    // Closing clears both the file and the cache pointer, so the cache must be fetched again after
    // the next open.
    EXPECT_EQ(DBResource::sResourceFile, nullptr);
    EXPECT_EQ(DBResourceCacher::sDefaultResourceCacher, nullptr);
}

// A resource left open when its storage engine shuts down gives no more texts under the
// engines started after it: its pages lay in the first engine's cache, and reading them
// under a later one left the file linked to that one's frames after it was gone too.
TEST_F(DBResourceTest, AResourceLeftOpenPastItsEngineGivesNoTextsUnderTheNextOnes) {
    OpenMade({{148, 1, 1, "Layouts"}});
    ASSERT_EQ(DBResource::GetResourceString(148, 1, 1), U("Layouts"));
    EXPECT_TRUE(DBResource::IsReadable());
    // Two rounds, because the old resource must stay unreadable under later engines too and not
    // just under the next one.
    for (int engine = 0; engine < 2; ++engine) {
        SCOPED_TRACE(engine);
        HBEngine::Shutdown();
        HBEngine::Startup(CacheKiB());
        // The fixture's pointer still names the engine just shut down. It is renewed, and the page
        // layer is installed again after each start as in SetUp.
        mEngine = HBEngine::sEngine;
        HPageLayer::Install();
        EXPECT_EQ(DBResource::GetResourceString(148, 1, 1), unistring());
        EXPECT_EQ(DBResource::GetStringCount(148), 0u);
        EXPECT_FALSE(DBResource::IsReadable());
    }
    // Opened again under the running engine, the file gives its texts.
    OpenMade({{148, 1, 1, "Layouts"}}, "again.dls");
    EXPECT_EQ(DBResource::GetResourceString(148, 1, 1), U("Layouts"));
    EXPECT_EQ(DBResource::GetStringCount(148), 1u);
}

TEST_F(DBResourceTest, ClosedOrMissingFileGivesEmptyTextsAndNoCounts) {
    EXPECT_EQ(DBResource::GetResourceString(148, 1, 1), unistring());
    EXPECT_EQ(DBResource::GetStringCount(148), 0u);
    // False means that there was no open file to close; the failed open below ends in the same
    // state.
    EXPECT_FALSE(DBResource::CloseResource());

    // A failed open still makes the cache, which then serves empty texts.
    EXPECT_FALSE(DBResource::OpenResource(PathOf("absent.dls")));
    EXPECT_EQ(DBResource::sResourceFile, nullptr);
    ASSERT_NE(DBResourceCacher::sDefaultResourceCacher, nullptr);
    EXPECT_EQ(DBResourceCacher::sDefaultResourceCacher->GetResourceString(148, 1, 1), unistring());
    EXPECT_EQ(DBResource::GetStringCount(148), 0u);
    EXPECT_FALSE(DBResource::CloseResource());
}

TEST_F(DBResourceTest, TextLiesUnderGroupItemsIdPlusOneAndSubItem) {
    // 148 / KItems / 6 / 1, typed byte by byte: 148 is the two-byte serial form 80 14.
    const unsigned char typed[] = {9, 2, 0x80, 0x14, 1, 0x05, 1, 6, 1, 1};
    // The leading 9 in typed counts the bytes after it, and each part carries its own length: 2 80
    // 14, 1 05, 1 06 and 1 01 make 3 + 2 + 2 + 2 = 9. Id 5 is stored as 6.
    HBKey<40> path;
    ASSERT_TRUE(DBResource::MakeKeyPath(148, 5, 1, path));
    EXPECT_EQ(std::vector<unsigned char>(path.Bytes(), path.Bytes() + path.Length() + 1),
              std::vector<unsigned char>(std::begin(typed), std::end(typed)));

    {
        HBFile file(PathOf("typed.dls"));
        ASSERT_TRUE(file.CreateOpen(nullptr));
        HBPosition root(&file, KNull);
        HBKey<40> key;
        // The key comes from the typed bytes and not from MakeKeyPath, so a change there that
        // moved writer and reader together would still show.
        key = typed;
        ASSERT_TRUE(root.Put(key, U("Table Occurrences")));
        ASSERT_TRUE(file.Close());
    }
    ASSERT_TRUE(DBResource::OpenResource(PathOf("typed.dls")));
    EXPECT_EQ(DBResource::GetResourceString(148, 5, 1), U("Table Occurrences"));
    // A lookup that skipped the plus one would find the text here, under id 6.
    EXPECT_EQ(DBResource::GetResourceString(148, 6, 1), unistring());
    EXPECT_EQ(DBResource::GetResourceString(148, 5, 2), unistring());
    EXPECT_EQ(DBResource::GetStringCount(148), 1u);

    // The largest id has no place: the stored id would wrap to 0.
    EXPECT_FALSE(DBResource::MakeKeyPath(148, ~0ull, 1, path));
    EXPECT_TRUE(DBResource::MakeKeyPath(148, ~0ull - 1, 1, path));
    EXPECT_EQ(DBResource::GetResourceString(148, ~0ull, 1), unistring());
}

TEST_F(DBResourceTest, DamagedEntriesGiveEmptyTextsAndCounts) {
    {
        HBFile file(PathOf("damaged.dls"));
        ASSERT_TRUE(file.CreateOpen(nullptr));
        HBPosition root(&file, KNull);
        HBKey<40> path;
        ASSERT_TRUE(DBResource::MakeKeyPath(148, 1, 1, path));
        // A reserved tag, in the stored (masked) form of compressed text.
        const unsigned char notScsu[] = {0x61 ^ kSCSUStorageMask, 0x0C ^ kSCSUStorageMask, 0x62 ^ kSCSUStorageMask};
        // Stored text is XORed with kSCSUStorageMask. Unmasked, these bytes are "a", the reserved
        // 0C and "b", so decoding breaks off in the middle.
        ASSERT_TRUE(root.Put(path, notScsu, sizeof notScsu));
        ASSERT_TRUE(DBResource::MakeKeyPath(148, 2, 1, path));
        ASSERT_TRUE(root.PutNode(path));
        // Group 150's items are a value, not a node of texts.
        HBKey<40> group;
        // This is the path one level above the ids. With a plain value there, the group has no ids
        // to count.
        ASSERT_TRUE(group.Concat(HBSerialKey<10>(150), KItems));
        ASSERT_TRUE(root.Put(group, "x", 1));
        ASSERT_TRUE(file.Close());
    }
    ASSERT_TRUE(DBResource::OpenResource(PathOf("damaged.dls")));
    EXPECT_EQ(DBResource::GetResourceString(148, 1, 1), unistring());
    EXPECT_EQ(DBResource::GetResourceString(148, 2, 1), unistring());
    // Both ids count although neither gives a text.
    EXPECT_EQ(DBResource::GetStringCount(148), 2u);
    EXPECT_EQ(DBResource::GetStringCount(150), 0u);
}

TEST_F(DBResourceTest, LanguageOfTheTextsComesFromGroup129Id0) {
    // Klingon matches no known language and falls back to kUnicodeStandard, the same answer as for
    // a closed resource.
    const struct {
        const char* name;
        Locale::Type type;
    } cases[] = {
        {"English", Locale::kEnglish},
        {"German", Locale::kGerman},
        {"Japanese", Locale::kJapanese},
        {"Klingon", Locale::kUnicodeStandard},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round uses a new file name, because the resource of the round before is still open
        // when the next file is made.
        OpenMade({{129, 0, 1, c.name}}, "lang" + std::to_string(n++) + ".dls");
        EXPECT_EQ(DBResource::GetLocaleTypeOfResources(), c.type);
    }
    DBResource::CloseResource();
    EXPECT_EQ(DBResource::GetLocaleTypeOfResources(), Locale::kUnicodeStandard);  // no texts at all
}

TEST_F(DBResourceTest, CacheKeepsTriplesApartThatShareANumericKey) {
    // (1, 0, 10) and (2, 0, 0) both make sub + 10 * group + 10000 * id = 20; so do
    // (1000, 0, 1) and (0, 1, 1), which differ in group and id.
    OpenMade({{1, 0, 10, "one"}, {2, 0, 0, "two"}, {1000, 0, 1, "thousand"}, {0, 1, 1, "zero"}});
    DBResourceCacher& cache = *DBResourceCacher::sDefaultResourceCacher;
    // The first round fills the cache and the second finds the entries made, where a mix-up of
    // colliding ones would show. The second pair shares the key 1 + 10 * 1000 = 1 + 10000 * 1 =
    // 10001.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(cache.GetResourceString(1, 0, 10), U("one"));
        EXPECT_EQ(cache.GetResourceString(2, 0, 0), U("two"));
        EXPECT_EQ(cache.GetCachedString(1000, 0, 1), U("thousand"));
        EXPECT_EQ(cache.GetCachedString(0, 1, 1), U("zero"));
        EXPECT_EQ(cache.GetResourceString(7, 7, 7), unistring());  // absent: cached empty
    }
    // Four texts and the absent triple, each once: neither the second round nor GetCachedString
    // adds entries of its own.
    EXPECT_EQ(cache.CachedCount(), 5u);
    // The reference handed out stays the same entry.
    EXPECT_EQ(&cache.GetResourceString(1, 0, 10), &cache.GetResourceString(1, 0, 10));
}

TEST_F(DBResourceTest, CacheServesConcurrentReaders) {
    std::vector<Text> texts;
    std::vector<std::string> storage;
    // The strings are all stored before the next loop takes a c_str(). push_back may move them,
    // and a short string usually keeps its characters inside the object, so a pointer taken
    // earlier could dangle.
    for (unsigned long id = 0; id < 40; ++id) storage.push_back("text " + std::to_string(id));
    for (unsigned long id = 0; id < 40; ++id) texts.push_back({149, id, 1 + id % 3, storage[id].c_str()});
    OpenMade(texts);
    DBResourceCacher& cache = *DBResourceCacher::sDefaultResourceCacher;

    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        readers.emplace_back([&, seed] {
            // Fixed seeds make each run draw the same ids, while the six threads differ from one
            // another.
            std::mt19937 random(seed);
            for (int i = 0; i < 400; ++i) {
                const unsigned long id = random() % 48;  // some absent
                // Must match the sub-item written above: id 7 was stored under 1 + 7 % 3 = 2.
                // Absent ids ask for sub-item 1, so each id stands for a single triple.
                const unsigned long sub = id < 40 ? 1 + id % 3 : 1;
                const unistring expected = id < 40 ? U(storage[id].c_str()) : unistring();
                const unistring& got = cache.GetResourceString(149, id, sub);
                if (got != expected) ++wrong;
                unistring copy = got;  // copies made while other threads read the entry
                copy += U("!");
            }
        });
    }
    // The threads hold references to locals of this test, so they must be joined before it ends
    // and before the mismatches are read.
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
    // 40 texts and the absent ids 40 to 47, once each, even when several threads ask for the same
    // new one together.
    EXPECT_EQ(cache.CachedCount(), 48u);
}

TEST(DBResourceParams, FillsOnePlaceholderByItsWholeNumber) {
    // The digits behind U+007F are taken whole and compared with n, so for n = 1 the placeholders
    // 10 and 19 stay. A filled-in value is not scanned again, which lets it hold its own
    // placeholder without being replaced for ever. A negative n is matched with its sign.
    const struct {
        std::string text;
        std::string value;
        short n;
        std::string expected;
    } cases[] = {
        {"File " + P(0) + " is damaged", "Notes", 0, "File Notes is damaged"},
        {P(0) + " and " + P(0), "x", 0, "x and x"},                        // every occurrence
        {P(1) + " " + P(10) + " " + P(19) + " " + P(1), "A", 1, "A " + P(10) + " " + P(19) + " A"},
        {P(12) + "," + P(1) + "x", "B", 12, "B," + P(1) + "x"},
        {"a" + P(0) + "b" + P(0), P(0), 0, "a" + P(0) + "b" + P(0)},  // value holds its own placeholder
        {"<" + P(0) + ">", "", 0, "<>"},
        {P(0) + "1" + P(0), "v", 0, P(0) + "1v"},                          // "\x7F" "01" is no placeholder 0
        {"\x7F", "v", 0, "\x7F"},
        {"no placeholder", "v", 3, "no placeholder"},
        {P(32767), "max", 32767, "max"},
        {P(-1) + P(1), "neg", -1, "neg" + P(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        unistring text = U(c.text.c_str());
        DBResource::SetParamText(text, U(c.value.c_str()), c.n);
        EXPECT_EQ(text, U(c.expected.c_str()));
    }
}

TEST(DBResourceParams, FillsAListOfValuesInOneScan) {
    const std::vector<unistring> none;
    const std::vector<unistring> two = {U("first"), U("second")};
    std::vector<unistring> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(U(("v" + std::to_string(i)).c_str()));
    // Each value is the other one's placeholder. Filling them one after the other would replace
    // text that came from a value; a single scan of the original does not.
    const std::vector<unistring> selfish = {U(P(1).c_str()), U(P(0).c_str())};
    // A number past the end of the list leaves its placeholder as it is, with its digits: P(01),
    // which is P(1), followed by 5 reads as 15, and twelve holds the values 0 to 11.
    const struct {
        std::string text;
        const std::vector<unistring>& values;
        std::string expected;
    } cases[] = {
        {P(0) + " then " + P(1) + ", again " + P(0), two, "first then second, again first"},
        {P(1) + P(0), two, "secondfirst"},
        {P(2) + " " + P(1), two, P(2) + " second"},                         // no value: left as is
        {P(0) + "-" + P(1), none, P(0) + "-" + P(1)},
        {P(1) + " " + P(10) + " " + P(11), twelve, "v1 v10 v11"},
        {P(0) + P(1), selfish, P(1) + P(0)},                                // values are not filled again
        {P(1) + "0", two, P(1) + "0"},                                      // placeholder 10 has no value
        {P(01) + "5" + P(0), twelve, P(1) + "5v0"},                        // placeholder 15 has no value
        {"\x7F" "01", two, "\x7F" "01"},                                    // leading zero: no placeholder
        {"tail " + P(0), two, "tail first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        unistring text = U(c.text.c_str());
        DBResource::SetParamText(text, c.values);
        EXPECT_EQ(text, U(c.expected.c_str()));
    }
}

TEST(DBResourceTable, ReadsRowsEscapesAndPlaceholders) {
    std::vector<QXStrs::Row> rows;
    std::string error;
    ASSERT_TRUE(QXStrs::ParseTable("# comment\n\n129\t0\t1\tEnglish\r\n"
                                   "148\t5\t1\tFile {0} of {12}: \\{0} \\\\ a\\tb\\nc\n"
                                   "148\t6\t4\t\xC3\xA4\xE6\x97\xA5\n"
                                   "18446744073709551615\t18446744073709551614\t2\t",
                                   rows, error))
        << error;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(std::make_tuple(rows[0].group, rows[0].id, rows[0].sub, rows[0].line), std::make_tuple(129ul, 0ull, 1ul, size_t(3)));
    EXPECT_EQ(rows[0].text, U("English"));
    // \{0} in the table gives the plain characters {0}, while {0} and {12} without the backslash
    // become stored placeholders.
    EXPECT_EQ(rows[1].text, U(("File " + P(0) + " of " + P(12) + ": {0} \\ a\tb\nc").c_str()));
    EXPECT_EQ(rows[2].text, U("\xC3\xA4\xE6\x97\xA5"));
    // The group may be 2^64 - 1, but the id stops one lower because it is stored plus one. The
    // comparison needs a 64-bit unsigned long.
    EXPECT_EQ(rows[3].group, ~0ul);
    EXPECT_EQ(rows[3].id, ~0ull - 1);
    EXPECT_EQ(rows[3].text, unistring());
}

TEST(DBResourceTable, RefusesFaultyRowsNamingTheLine) {
    // The whole message is compared, with its line number; for a duplicate it names the repeat and
    // the first row. Numbers take no sign, no leading zero and no value past 64 bits. The NUL case
    // states its length, 14, because a C string would end at the NUL.
    const struct {
        std::string source;
        const char* error;
    } cases[] = {
        {"148\t1\t1\tA\n149\t1\t1\tB\n148\t1\t1\tC\n", "line 3: duplicate row (148, 1, 1), first on line 1"},
        {"148\t1\tA\n", "line 1: fewer than four tab-separated fields"},
        {"148\t1\t1\tA\tB\n", "line 1: a tab in the text (write \\t)"},
        {"x\t1\t1\tA\n", "line 1: the group is no decimal number"},
        {"-1\t1\t1\tA\n", "line 1: the group is no decimal number"},
        {"18446744073709551616\t1\t1\tA\n", "line 1: the group is no decimal number"},
        {"148\t18446744073709551615\t1\tA\n", "line 1: the id is no decimal number below 2^64 - 1"},
        {"148\t01\t1\tA\n", "line 1: the id is no decimal number below 2^64 - 1"},
        {"148\t1\t\tA\n", "line 1: the sub-item is no decimal number"},
        {"148\t1\t1\tA {x}\n", "line 1: the text holds a \"{\" that opens no placeholder {0} to {32767} (write \\{ for the character)"},
        {"148\t1\t1\tA {32768}\n", "line 1: the text holds a \"{\" that opens no placeholder {0} to {32767} (write \\{ for the character)"},
        {"148\t1\t1\tA {1\n", "line 1: the text holds a \"{\" that opens no placeholder {0} to {32767} (write \\{ for the character)"},
        {"148\t1\t1\tA \\q\n", "line 1: the text holds an unknown escape"},
        {"148\t1\t1\tA \\", "line 1: the text holds an unknown escape"},
        {"148\t1\t1\tA \x7F" "0\n", "line 1: the text holds a control character the file reserves"},
        {std::string("148\t1\t1\tA \0 B\n", 14), "line 1: the text holds a control character the file reserves"},
        {"148\t1\t1\tA \xC3\n", "line 1: the text is not UTF-8"},
        {"148\t1\t1\tA \xED\xA0\x80\n", "line 1: the text is not UTF-8"},  // an encoded surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        std::vector<QXStrs::Row> rows;
        std::string error;
        EXPECT_FALSE(QXStrs::ParseTable(c.source, rows, error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace Quarn
