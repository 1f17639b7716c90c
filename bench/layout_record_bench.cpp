// Layout object records and field attributes written and read in their stored form: a
// million object records of mixed kinds, written one after another into one value (as a
// layout's object list stores them) and read back into fresh records; and a hundred
// thousand field attributes the same way. The peer is SQLite holding the same members as
// typed columns of an in-memory table: every row inserted with a prepared statement in one
// transaction, and read back column by column with one SELECT.

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

// Times records and field attributes in their own packed stream format against the same data in
// SQLite tables, writing and reading separately. Inputs come from fixed formulas and are built
// once, so both sides work on identical data. The stream writers here add no count or separator
// between records, so the reader must know how many to expect and each Read has to consume just
// what its Write produced. On the SQLite side the bind order, the CREATE TABLE column order and
// the read order have to agree; placeholders count from 1 and result columns from 0.
constexpr int kRecords = 1000000;
constexpr int kAttrs = 100000;
// Cycled through by record number, twelve entries long; kind 0 is listed twice and so makes up two
// records in twelve.
const unsigned char kKinds[] = {0, 1, 5, 3, 2, 0, 11, 14, 16, 8, 9, 18};

LayoutObject MakeObject(int i) {
    LayoutObject object(kKinds[i % sizeof kKinds]);
    // Record 1234 gets left 534, top 234, width 20 + 64 = 84 and height 18.
    object.mBoundsRect = CoordRect(CoordPoint(float(i % 700), float(i % 1000)), CoordSize(float(20 + i % 90), 18));
    HBSerialKey<5> key{std::in_place, 0};
    // Keys run from 1 to 60000 and then repeat: record 59999 gets 60000 and record 60000 gets 1.
    // The + 1 keeps the value off zero.
    key.SetSerialKeyValue(uint64_t(i % 60000) + 1);
    object.SetDataKey(key);
    // Flips bits 4 and 5 by record number and leaves the other flags as they were: record 16
    // changes 0x10, record 48 changes both bits.
    object.flags ^= uint32_t(i) & 0x30;
    object.SetTextFlags(uint16_t(i));
    // Kinds without a draw style are left alone; the rest vary in line colour.
    if (object.HasDrawStyle()) object.SetDrawStyle(DrawStyle{2, 1, uint32_t(i) & 0xFFFFFF, 1, 0, 0x00FFFFFF});
    return object;
}

// Made on the first call, which the callers place before their timed loop, and kept in memory
// until the program ends.
const std::vector<LayoutObject>& Objects() {
    static const std::vector<LayoutObject> objects = [] {
        std::vector<LayoutObject> list;
        list.reserve(kRecords);
        for (int i = 0; i < kRecords; ++i) list.push_back(MakeObject(i));
        return list;
    }();
    return objects;
}

// Puts the records end to end in one string; the caller gets the bytes alone, without a record
// count.
std::string WriteAll(const std::vector<LayoutObject>& objects) {
    StringSwapStream out;
    for (const LayoutObject& object : objects) object.Write(out);
    return out.str();
}

void BM_ObjectRecordsWrite(benchmark::State& state) {
    const auto& objects = Objects();
    for (auto _ : state) benchmark::DoNotOptimize(WriteAll(objects));
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_ObjectRecordsRead(benchmark::State& state) {
    const std::string stored = WriteAll(Objects());
    // Allocated before the loop, so a pass measures decoding into existing records instead of
    // vector growth.
    std::vector<LayoutObject> read(kRecords, LayoutObject(LayoutObject::kFiller));
    for (auto _ : state) {
        BufferSwapIStream in(stored.data(), stored.data() + stored.size());
        for (LayoutObject& object : read) {
            // Puts the record back to its starting state, so nothing of the previous pass shows
            // through in a member that Read does not set.
            object.Init(LayoutObject::kFiller);
            if (!object.Read(in, false)) std::abort();
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// The members of a record as SQLite columns: rectangle, kind, flags, portal, rotation,
// data key, eight 16-bit members, two keys, the draw style and the kept bytes.
constexpr const char* kObjectTable =
    "CREATE TABLE objects(top REAL, left REAL, bottom REAL, right REAL, kind INTEGER, flags INTEGER,"
    " portal INTEGER, rotation INTEGER, datakey BLOB, m1 INTEGER, m2 INTEGER, m3 INTEGER, m4 INTEGER,"
    " m5 INTEGER, m6 INTEGER, m7 INTEGER, m8 INTEGER, key1 BLOB, key2 BLOB, linepat INTEGER, linewidth INTEGER,"
    " linecolor INTEGER, fillpat INTEGER, filleffect INTEGER, fillcolor INTEGER, excess BLOB)";

// A new, private in-memory database on each call, with the one table; the caller closes it.
sqlite3* OpenPeer(const char* schema) {
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
    if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    return db;
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
    return statement;
}

// Writes one row per object with a single prepared statement. The 26 placeholders match the
// table's columns by position, so a new column needs a bind at the same place in the order.
void InsertObjects(sqlite3* db, const std::vector<LayoutObject>& objects) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = Prepare(db, "INSERT INTO objects VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    for (const LayoutObject& o : objects) {
        const CoordRect& r = o.mBoundsRect;
        const DrawStyle d = o.GetDrawStyle();
        // Raw bytes that are bound below in three views: as eight numbers, as two length-prefixed
        // keys and as one blob.
        const unsigned char* a = o.Area();
        int c = 1;
        sqlite3_bind_double(insert, c++, r.mTopLeft.mY.mValue);
        sqlite3_bind_double(insert, c++, r.mTopLeft.mX.mValue);
        // The rectangle keeps a corner and a size, the table four edges: top 234 with height 18 is
        // stored as bottom 252.
        sqlite3_bind_double(insert, c++, r.mTopLeft.mY.mValue + r.mWidthHeight.mHeight.mValue);
        sqlite3_bind_double(insert, c++, r.mTopLeft.mX.mValue + r.mWidthHeight.mWidth.mValue);
        sqlite3_bind_int(insert, c++, o.objType);
        sqlite3_bind_int64(insert, c++, o.flags);
        sqlite3_bind_int(insert, c++, o.portalIndex);
        sqlite3_bind_int(insert, c++, o.rotation);
        // Byte 0 is the key's length, so the key's own bytes start at 1.
        sqlite3_bind_blob(insert, c++, o.GetDataKey().Bytes() + 1, int(o.GetDataKey().Length()), SQLITE_STATIC);
        // Eight 16-bit values from bytes 8 to 23, low byte first: 0x34 followed by 0x12 gives
        // 0x1234.
        for (int m = 0; m < 8; ++m) sqlite3_bind_int(insert, c++, a[8 + 2 * m] | a[9 + 2 * m] << 8);
        // Length byte, then the bytes. The remainder keeps the length between 0 and 5 whatever the
        // byte holds, so the first key stays within bytes 1 to 5 and the second within 7 to 11.
        sqlite3_bind_blob(insert, c++, a + 1, a[0] % 6, SQLITE_STATIC);
        sqlite3_bind_blob(insert, c++, a + 7, a[6] % 6, SQLITE_STATIC);
        sqlite3_bind_int(insert, c++, d.linePat);
        sqlite3_bind_int(insert, c++, d.lineWidth);
        sqlite3_bind_int64(insert, c++, d.lineColor);
        sqlite3_bind_int(insert, c++, d.fillPat);
        sqlite3_bind_int(insert, c++, d.fillEffect);
        sqlite3_bind_int64(insert, c++, d.fillColor);
        // SQLITE_STATIC makes SQLite use the memory in place, so the object must stay unchanged
        // until the step is done.
        sqlite3_bind_blob(insert, c++, a, o.mSavedExcessBytes, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        // Without the reset SQLite would refuse the binds for the next row, because the statement
        // has already been stepped.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_ObjectRecordsWrite_SQLite(benchmark::State& state) {
    const auto& objects = Objects();
    for (auto _ : state) {
        sqlite3* db = OpenPeer(kObjectTable);
        InsertObjects(db, objects);
        // Freeing the million rows is not part of writing them; opening the database and creating
        // the table are timed.
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_ObjectRecordsRead_SQLite(benchmark::State& state) {
    sqlite3* db = OpenPeer(kObjectTable);
    InsertObjects(db, Objects());
    std::vector<LayoutObject> read(kRecords, LayoutObject(LayoutObject::kFiller));
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* select = Prepare(db, "SELECT * FROM objects");
        for (LayoutObject& o : read) {
            if (sqlite3_step(select) != SQLITE_ROW) std::abort();
            // Init takes the kind and comes first, so that the stored values overwrite whatever it
            // resets and not the reverse.
            o.Init(uint8_t(sqlite3_column_int(select, 4)));
            const float top = float(sqlite3_column_double(select, 0)), left = float(sqlite3_column_double(select, 1));
            // Turns edges back into corner and size: bottom 252 and top 234 give height 18.
            o.mBoundsRect = CoordRect(CoordPoint(left, top),
                                      CoordSize(float(sqlite3_column_double(select, 3)) - left,
                                                float(sqlite3_column_double(select, 2)) - top));
            o.flags = uint32_t(sqlite3_column_int64(select, 5));
            o.portalIndex = int16_t(sqlite3_column_int(select, 6));
            o.rotation = int16_t(sqlite3_column_int(select, 7));
            // Rebuilds the key as a length byte followed by its bytes. The remainder caps the
            // length at 5, so the copy cannot run past the six-byte array.
            unsigned char raw[6] = {static_cast<unsigned char>(sqlite3_column_bytes(select, 8) % 6)};
            std::memcpy(raw + 1, sqlite3_column_blob(select, 8), raw[0]);
            HBSerialKey<5> key;
            key = raw;
            o.SetDataKey(key);
            unsigned char* a = o.Area();
            // Returns the eight numbers to bytes 8 to 23, the places they were taken from on
            // insert.
            for (int m = 0; m < 8; ++m) LayoutBytes::Put16(a + 8 + 2 * m, uint16_t(sqlite3_column_int(select, 9 + m)));
            // The two key blobs, like the last column further down, are fetched so that they count
            // in the read time; their bytes are not put into the record.
            sqlite3_column_blob(select, 17);
            sqlite3_column_blob(select, 18);
            o.SetDrawStyle(DrawStyle{int8_t(sqlite3_column_int(select, 19)), int8_t(sqlite3_column_int(select, 20)),
                                     uint32_t(sqlite3_column_int64(select, 21)), int8_t(sqlite3_column_int(select, 22)),
                                     int8_t(sqlite3_column_int(select, 23)), uint32_t(sqlite3_column_int64(select, 24))});
            sqlite3_column_blob(select, 25);
        }
        sqlite3_finalize(select);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// ---- field attributes ----

const TLayoutObjectAttrs& FieldAttrs() {
    static const TLayoutObjectAttrs attrs = [] {
        unistring::SetupEncodingTable();
        TLayoutObjectAttrs a;
        a.Init(Locale(Locale::kEnglish), 3, 12);
        a.numFormat.trueString.Set(u"Yes", 3);
        a.numFormat.falseString.Set(u"No", 2);
        return a;
    }();
    return attrs;
}

void BM_FieldAttrsWrite(benchmark::State& state) {
    // Write takes the object as well as the attributes, and the reading benchmark passes one of
    // the same kind.
    const LayoutObject field(LayoutObject::kField);
    const TLayoutObjectAttrs& attrs = FieldAttrs();
    for (auto _ : state) {
        StringSwapStream out;
        for (int i = 0; i < kAttrs; ++i) attrs.Write(field, out);
        benchmark::DoNotOptimize(out.str());
    }
    state.SetItemsProcessed(state.iterations() * kAttrs);
}

void BM_FieldAttrsRead(benchmark::State& state) {
    const LayoutObject field(LayoutObject::kField);
    StringSwapStream out;
    for (int i = 0; i < kAttrs; ++i) FieldAttrs().Write(field, out);
    const std::string stored = out.str();
    // One set of attributes is overwritten by each of the 100,000 reads in a pass.
    TLayoutObjectAttrs attrs;
    for (auto _ : state) {
        BufferSwapIStream in(stored.data(), stored.data() + stored.size());
        for (int i = 0; i < kAttrs; ++i)
            if (!attrs.Read(field, in)) std::abort();
        benchmark::DoNotOptimize(attrs);
    }
    state.SetItemsProcessed(state.iterations() * kAttrs);
}

// Character style, font height, paragraph style, the three styles (texts as TEXT) and the
// field's tail.
constexpr const char* kAttrsTable =
    "CREATE TABLE attrs(font INTEGER, size INTEGER, face INTEGER, color INTEGER, direction INTEGER, mask INTEGER,"
    " height INTEGER, lmargin REAL, indent REAL, rmargin REAL, leading REAL, before REAL, after REAL, just INTEGER,"
    " pmask INTEGER, nflags INTEGER, ncs INTEGER, nneg INTEGER, currency TEXT, thousands INTEGER, point INTEGER,"
    " negcolor INTEGER, digits INTEGER, truetext TEXT, falsetext TEXT, dformat INTEGER, dcs INTEGER, dmonth INTEGER,"
    " dday INTEGER, dsep INTEGER, e1 INTEGER, e2 INTEGER, e3 INTEGER, e4 INTEGER, s1 TEXT, s2 TEXT, s3 TEXT, s4 TEXT,"
    " s5 TEXT, tflags INTEGER, tcs INTEGER, thour INTEGER, tminsec INTEGER, tsep INTEGER, am TEXT, pm TEXT, h24 TEXT,"
    " graphic INTEGER, borders INTEGER, draw BLOB, altline BLOB)";

// The length is in bytes: three units give 6. SQLite does not copy the text, so it has to live
// until the row is stepped.
template <size_t N>
void BindUnits(sqlite3_stmt* s, int c, const UnicharArray<N>& text) {
    sqlite3_bind_text16(s, c, text.mUnits, int(2 * text.Length()), SQLITE_STATIC);
}

// Inverse of the bind: 6 bytes are 3 units. Set receives the text before the next step, which ends
// the validity of SQLite's pointer.
template <size_t N>
void ColumnUnits(sqlite3_stmt* s, int c, UnicharArray<N>& text) {
    text.Set(static_cast<const char16_t*>(sqlite3_column_text16(s, c)), size_t(sqlite3_column_bytes16(s, c)) / 2);
}

// The rows repeat the same attributes yet bind them again, so the cost of 51 binds per row is in
// the time.
void InsertAttrs(sqlite3* db) {
    const TLayoutObjectAttrs& a = FieldAttrs();
    // Converted once; the arrays live to the end of the function, so the rows can bind them in
    // place.
    unsigned char draw[DrawStyle::kHeldSize], line[LineStyle::kHeldSize];
    a.drawFormat.ToHeld(draw);
    a.altLineStyle.ToHeld(line);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    std::string sql = "INSERT INTO attrs VALUES(?";
    // One placeholder is already in the text, and 50 more make 51, the table's column count.
    for (int i = 1; i < 51; ++i) sql += ",?";
    sql += ")";
    sqlite3_stmt* s = Prepare(db, sql.c_str());
    for (int row = 0; row < kAttrs; ++row) {
        int c = 1;
        const CharacterStyle& t = a.textFormat;
        // Widened to 64 bits so that one list can hold signed and unsigned members; a 32-bit
        // colour above 0x7FFFFFFF would turn negative as an int.
        for (int64_t v : {int64_t(t.mFont), int64_t(t.mSize), int64_t(t.mFace), int64_t(t.mColor.mPixel),
                          int64_t(t.mDirection), int64_t(t.mMask.mBits), int64_t(a.fontHeight)})
            sqlite3_bind_int64(s, c++, v);
        const ParagraphStyle& p = a.paraStyle;
        // List order is column order here and in the lists that follow; swapping two entries would
        // put values under the wrong column without an error.
        for (const Coord& v : {p.mLeftMargin, p.mIndent, p.mRightMargin, p.mSpaceLeading, p.mSpaceBefore, p.mSpaceAfter})
            sqlite3_bind_double(s, c++, v.mValue);
        sqlite3_bind_int(s, c++, p.mJustification);
        sqlite3_bind_int(s, c++, p.mMask.mBits);
        const TNumericStyle& n = a.numFormat;
        for (int v : {int(n.flags), int(n.charStyle), int(n.negativeStyle)}) sqlite3_bind_int(s, c++, v);
        BindUnits(s, c++, n.currencySymbol);
        for (int64_t v : {int64_t(n.thousandsSep), int64_t(n.decimalPoint), int64_t(n.negativeColor), int64_t(n.decimalDigits)})
            sqlite3_bind_int64(s, c++, v);
        BindUnits(s, c++, n.trueString);
        BindUnits(s, c++, n.falseString);
        const TDateStyle& d = a.dateFormat;
        for (int v : {int(d.format), int(d.charStyle), int(d.monthStyle), int(d.dayStyle), int(d.separator),
                      d.element[0], d.element[1], d.element[2], d.element[3]})
            sqlite3_bind_int(s, c++, v);
        // Has to supply five texts for s1 to s5, or the columns after them would shift.
        for (const auto& sep : d.elementSep) BindUnits(s, c++, sep);
        const TTimeStyle& tm = a.timeFormat;
        for (int v : {int(tm.flags), int(tm.charStyle), int(tm.hourStyle), int(tm.minsecStyle), int(tm.separator)})
            sqlite3_bind_int(s, c++, v);
        BindUnits(s, c++, tm.amString);
        BindUnits(s, c++, tm.pmString);
        BindUnits(s, c++, tm.ampmString);
        sqlite3_bind_int(s, c++, a.graphicFormat);
        sqlite3_bind_int(s, c++, a.fieldBorders);
        sqlite3_bind_blob(s, c++, draw, sizeof draw, SQLITE_STATIC);
        sqlite3_bind_blob(s, c++, line, sizeof line, SQLITE_STATIC);
        if (sqlite3_step(s) != SQLITE_DONE) std::abort();
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_FieldAttrsWrite_SQLite(benchmark::State& state) {
    for (auto _ : state) {
        sqlite3* db = OpenPeer(kAttrsTable);
        InsertAttrs(db);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kAttrs);
}

void BM_FieldAttrsRead_SQLite(benchmark::State& state) {
    sqlite3* db = OpenPeer(kAttrsTable);
    InsertAttrs(db);
    TLayoutObjectAttrs a;
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* s = Prepare(db, "SELECT * FROM attrs");
        for (int row = 0; row < kAttrs; ++row) {
            if (sqlite3_step(s) != SQLITE_ROW) std::abort();
            // Starts at 0 where the binding counter started at 1. It advances with each fetch, so
            // leaving one out would shift the rest.
            int c = 0;
            a.textFormat.mFont = int16_t(sqlite3_column_int(s, c++));
            a.textFormat.mSize = int16_t(sqlite3_column_int(s, c++));
            a.textFormat.mFace = uint16_t(sqlite3_column_int(s, c++));
            a.textFormat.mColor.mPixel = uint32_t(sqlite3_column_int64(s, c++));
            a.textFormat.mDirection = sqlite3_column_int(s, c++);
            a.textFormat.mMask.mBits = uint16_t(sqlite3_column_int(s, c++));
            a.fontHeight = int16_t(sqlite3_column_int(s, c++));
            for (Coord* v : {&a.paraStyle.mLeftMargin, &a.paraStyle.mIndent, &a.paraStyle.mRightMargin,
                             &a.paraStyle.mSpaceLeading, &a.paraStyle.mSpaceBefore, &a.paraStyle.mSpaceAfter})
                v->mValue = float(sqlite3_column_double(s, c++));
            a.paraStyle.mJustification = sqlite3_column_int(s, c++);
            a.paraStyle.mMask.mBits = uint16_t(sqlite3_column_int(s, c++));
            TNumericStyle& n = a.numFormat;
            n.flags = uint16_t(sqlite3_column_int(s, c++));
            n.charStyle = uint8_t(sqlite3_column_int(s, c++));
            n.negativeStyle = uint8_t(sqlite3_column_int(s, c++));
            ColumnUnits(s, c++, n.currencySymbol);
            n.thousandsSep = char16_t(sqlite3_column_int(s, c++));
            n.decimalPoint = char16_t(sqlite3_column_int(s, c++));
            n.negativeColor = uint32_t(sqlite3_column_int64(s, c++));
            n.decimalDigits = int16_t(sqlite3_column_int(s, c++));
            ColumnUnits(s, c++, n.trueString);
            ColumnUnits(s, c++, n.falseString);
            TDateStyle& d = a.dateFormat;
            for (uint8_t* v : {&d.format, &d.charStyle, &d.monthStyle, &d.dayStyle}) *v = uint8_t(sqlite3_column_int(s, c++));
            d.separator = char16_t(sqlite3_column_int(s, c++));
            for (int32_t& e : d.element) e = sqlite3_column_int(s, c++);
            for (auto& sep : d.elementSep) ColumnUnits(s, c++, sep);
            TTimeStyle& tm = a.timeFormat;
            tm.flags = uint16_t(sqlite3_column_int(s, c++));
            for (uint8_t* v : {&tm.charStyle, &tm.hourStyle, &tm.minsecStyle}) *v = uint8_t(sqlite3_column_int(s, c++));
            tm.separator = char16_t(sqlite3_column_int(s, c++));
            ColumnUnits(s, c++, tm.amString);
            ColumnUnits(s, c++, tm.pmString);
            ColumnUnits(s, c++, tm.ampmString);
            a.graphicFormat = uint16_t(sqlite3_column_int(s, c++));
            a.fieldBorders = uint8_t(sqlite3_column_int(s, c++));
            // The blob was bound with the held size, so FromHeld finds the full length; it is read
            // before the next step makes the pointer invalid.
            a.drawFormat.FromHeld(static_cast<const unsigned char*>(sqlite3_column_blob(s, c++)));
            a.altLineStyle.FromHeld(static_cast<const unsigned char*>(sqlite3_column_blob(s, c++)));
        }
        sqlite3_finalize(s);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(a);
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kAttrs);
}

}  // namespace

// Each benchmark is followed by its SQLite peer, so the two times stand together in the report.
BENCHMARK(BM_ObjectRecordsWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectRecordsWrite_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectRecordsRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectRecordsRead_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldAttrsWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldAttrsWrite_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldAttrsRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldAttrsRead_SQLite)->Unit(benchmark::kMillisecond);
