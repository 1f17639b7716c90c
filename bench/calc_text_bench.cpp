// The value node's text functions over a million ASCII and a million Japanese texts beside
// SQLite's replace, instr, upper, substr and length over the same rows, and ICU's
// u_strToUpper and character break iterator.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/unistring.h"

namespace {

using namespace Quarn;

// Generates two sets of random rows, held as UTF-16 for the value node and ICU and as UTF-8 in an
// in-memory SQLite table, and runs one text function over every row of a set. Each benchmark asks
// Data for its set before its timed loop, so the first one to need a set pays for building it
// outside the measurement. A function is chosen by an Fn value, which Ours turns into a call on
// the node and SQLite into a query; the two switches must use the same search text, replacement
// and positions.
constexpr size_t kRows = 1000000;

// texts and utf8 hold the same rows in the same order. A non-null db also marks the set as built.
struct Rows {
    std::vector<unistring> texts;
    std::vector<std::string> utf8;
    sqlite3* db = nullptr;
};

// Turns UTF-16 into UTF-8, one to four bytes for each code point.
std::string Utf8(const unistring& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A high surrogate is joined with the unit after it, and ++i skips that unit: 0xD83D
        // 0xDE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600. The following unit is not tested for
        // being a low surrogate, so the input must be well-formed. A high surrogate at the very
        // end is written as three bytes.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: 0x3042 gives E3 81 82, the bytes SearchUtf8
            // returns for the same character.
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// ASCII rows are words of lower-case letters; Japanese rows hiragana, katakana and kanji.
Rows& Data(bool japanese) {
    // One slot for each kind of row, filled at first use and kept until the process ends; later
    // calls return at the db test.
    static Rows rows[2];
    Rows& r = rows[japanese];
    if (r.db) return r;
    std::mt19937 random(20261219u);
    r.texts.reserve(kRows);
    for (size_t i = 0; i < kRows; ++i) {
        unistring text;
        // Gives 16 to 32 units. Every character generated below is a single UTF-16 unit, so this
        // is also the length in characters.
        const size_t length = 16 + random() % 17;
        while (text.size() < length) {
            if (japanese) {
                const unsigned pick = random() % 3;
                // The ranges are 0x3041 to 0x3093, 0x30A1 to 0x30F6 and 0x4E00 to 0x55CF, three
                // bytes each in UTF-8. A Japanese row is thus three times as long in SQLite's
                // table as an ASCII row of the same character count.
                text.push_back(static_cast<unsigned short>(pick == 0   ? 0x3041 + random() % 83
                                                           : pick == 1 ? 0x30A1 + random() % 86
                                                                       : 0x4E00 + random() % 2000));
            } else {
                text.push_back(random() % 6 == 0 ? ' ' : static_cast<unsigned short>('a' + random() % 26));
            }
        }
        r.texts.push_back(text);
        r.utf8.push_back(Utf8(text));
    }
    if (sqlite3_open(":memory:", &r.db) != SQLITE_OK) std::abort();
    // One transaction holds all the inserts, which spares a commit for each of the million rows.
    sqlite3_exec(r.db, "CREATE TABLE rows(t TEXT); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(r.db, "INSERT INTO rows VALUES(?)", -1, &insert, nullptr);
    for (const std::string& text : r.utf8) {
        // SQLITE_STATIC makes SQLite read the string in place, so utf8 must be complete before
        // this loop and must not change during it.
        sqlite3_bind_text(insert, 1, text.data(), int(text.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(r.db, "COMMIT", nullptr, nullptr, nullptr);
    return r;
}

// The search and replacement texts of each kind of row.
unistring Search(bool japanese) { return japanese ? unistring(1, 0x3042) : unistring(1, 'e'); }
const char* SearchUtf8(bool japanese) { return japanese ? "\xE3\x81\x82" : "e"; }

enum class Fn { kLoad, kSubstitute, kPatternCount, kUpper, kMiddle, kLength };

void Ours(benchmark::State& state, Fn fn, bool japanese) {
    Rows& rows = Data(japanese);
    DBCalcSolver solver(nullptr);
    DBConstantArg node(nullptr, unistring());
    DBConstantArg search(nullptr, Search(japanese));
    // The replacement is two characters for one, so each match lengthens the text by one
    // character.
    DBConstantArg with(nullptr, japanese ? unistring(2, 0x30A2) : unistring(2, 'x'));
    DBConstantArg start(nullptr, FixPt(3L, FixPt::kMinPrecision));
    DBConstantArg count(nullptr, FixPt(5L, FixPt::kMinPrecision));
    // The order is text, search, replacement. The list holds the addresses of the nodes, so the
    // loop changes only the value inside node.
    const DBCalcList args = {&node, &search, &with};
    const Locale locale(Locale::kEnglish);
    for (auto _ : state) {
        for (const unistring& text : rows.texts) {
            // The functions leave their result in node, so the row's text has to be loaded again
            // before each call.
            node.Value().SetAsText(text, locale, kDBText);
            switch (fn) {
            case Fn::kLoad: break;
            case Fn::kSubstitute: node.Substitute(solver, args); break;
            case Fn::kPatternCount: node.PatternCount(search); break;
            case Fn::kUpper: node.Upper(); break;
            case Fn::kMiddle: node.Middle(start, count); break;
            case Fn::kLength: node.Length(); break;
            }
            benchmark::DoNotOptimize(node.GetData());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * rows.texts.size()));
}

void SQLite(benchmark::State& state, Fn fn, bool japanese) {
    Rows& rows = Data(japanese);
    std::string sql;
    const std::string s = SearchUtf8(japanese);
    switch (fn) {
    case Fn::kLoad: sql = "SELECT t FROM rows"; break;
    case Fn::kSubstitute:
        sql = "SELECT replace(t, '" + s + "', '" + (japanese ? "\xE3\x82\xA2\xE3\x82\xA2" : "xx") + "') FROM rows";
        break;
    // instr returns the position of the first match and can stop there; it does not count the
    // matches.
    case Fn::kPatternCount: sql = "SELECT instr(t, '" + s + "') FROM rows"; break;
    case Fn::kUpper: sql = "SELECT upper(t) FROM rows"; break;
    // Counts from 1 as SQL does, so it takes characters 3 to 7; start and count in Ours hold the
    // same 3 and 5.
    case Fn::kMiddle: sql = "SELECT substr(t, 3, 5) FROM rows"; break;
    case Fn::kLength: sql = "SELECT length(t) FROM rows"; break;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(rows.db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) std::abort();
    for (auto _ : state) {
        while (sqlite3_step(statement) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(statement, 0));
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    state.SetItemsProcessed(int64_t(state.iterations() * rows.texts.size()));
}

void ICUUpper(benchmark::State& state, bool japanese) {
    Rows& rows = Data(japanese);
    // Rows have at most 32 units and these letters keep their length in upper case, so 128 units
    // are enough.
    UChar out[128];
    for (auto _ : state) {
        for (const unistring& text : rows.texts) {
            // Set anew for each row, because an ICU function returns without working when it is
            // handed a failed status.
            UErrorCode status = U_ZERO_ERROR;
            benchmark::DoNotOptimize(u_strToUpper(out, 128, reinterpret_cast<const UChar*>(text.data()),
                                                  int32_t(text.size()), "", &status));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * rows.texts.size()));
}

void ICULength(benchmark::State& state, bool japanese) {
    Rows& rows = Data(japanese);
    UErrorCode status = U_ZERO_ERROR;
    // One iterator is created before timing and moved from row to row, so its costly construction
    // is not measured.
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    for (auto _ : state) {
        for (const unistring& text : rows.texts) {
            // The false constructor argument says that the text has no terminating zero. This
            // constructor refers to the row's units without copying them, so the row must outlive
            // the string.
            const icu::UnicodeString string(false, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()));
            it->setText(string);
            int32_t n = 0;
            // Starts at boundary 0; each later boundary closes one character, so the number of
            // next calls before DONE is the length.
            it->first();
            while (it->next() != icu::BreakIterator::DONE) ++n;
            benchmark::DoNotOptimize(n);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * rows.texts.size()));
}

// Registers four benchmarks for a function, ours and SQLite's on each kind of row. A single
// iteration is already a pass over a million rows. The last line has no semicolon, so each use
// supplies it.
#define QX_TEXT_BENCH(Name, fn)                                                                        \
    BENCHMARK_CAPTURE(Ours, Name##_ascii, fn, false)->Unit(benchmark::kMillisecond)->Iterations(1);   \
    BENCHMARK_CAPTURE(SQLite, Name##_ascii, fn, false)->Unit(benchmark::kMillisecond)->Iterations(1); \
    BENCHMARK_CAPTURE(Ours, Name##_japanese, fn, true)->Unit(benchmark::kMillisecond)->Iterations(1); \
    BENCHMARK_CAPTURE(SQLite, Name##_japanese, fn, true)->Unit(benchmark::kMillisecond)->Iterations(1)

// Loading each row's text into the value node, and reading each row: the cost every
// measurement below includes.
QX_TEXT_BENCH(Load, Fn::kLoad);
QX_TEXT_BENCH(Substitute, Fn::kSubstitute);
QX_TEXT_BENCH(PatternCount, Fn::kPatternCount);
QX_TEXT_BENCH(Upper, Fn::kUpper);
QX_TEXT_BENCH(Middle, Fn::kMiddle);
QX_TEXT_BENCH(Length, Fn::kLength);
// ICU has no load step to subtract: it reads the units straight from texts.
BENCHMARK_CAPTURE(ICUUpper, ascii, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(ICUUpper, japanese, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(ICULength, ascii, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(ICULength, japanese, true)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
