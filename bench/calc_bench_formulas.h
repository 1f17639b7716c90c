/*
 * Builds matching inputs for a calculation engine and for SQLite. A seeded generator grows each
 * formula term by term and writes both spellings from the same draws, so the two strings of an
 * entry stay equivalent. The fixture then starts the engine, gives a table the fields those
 * formulas name, converts the formula texts and opens the in-memory peer. Callers share one
 * instance, and a failed check during setup aborts the process, so no benchmark runs on a
 * half-built fixture.
 */
#pragma once
// The formulas of the calculation benchmarks: 10,000 formulas of about 200 characters
// naming the fields of a 50-field table (arithmetic, Abs and Round, numbers), each with the
// same expression in SQL (which is also Lua's syntax for it), over a file with the table's
// occurrence "t" and its fields, and an SQLite database with the same columns.

#include "bench/db_bench_fixture.h"

#include <random>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBResource.h"
#include "Support/Text/Text.h"

#include <sqlite3.h>

namespace Quarn::CalcBench {

inline constexpr int kFormulas = 10000;
inline constexpr int kFields = 50;

inline unistring Ascii(const std::string& text) {
    unistring out;
    out.ConvertFromStdString(text, 1);
    return out;
}

// The same expression in the formula language and in SQL.
struct Formula {
    std::string calc, sql;
};

// Appends one term to both strings, recursing for a function's argument. Once depth exceeds 2 a
// field is the sole choice left, which ends the recursion: at most three calls nest around a
// field.
inline void Term(std::mt19937& rng, Formula& f, int depth) {
    std::uniform_int_distribution<int> kind(0, depth > 2 ? 1 : 4), field(1, kFields), digits(1, 999);
    switch (kind(rng)) {
        case 0:
        case 1: {
            const std::string name = "Price" + std::to_string(field(rng));
            f.calc += name;
            f.sql += name;
            break;
        }
        case 2: {
            // The fraction is a remainder printed without leading zeros: a draw of 305 gives 5, so
            // the text ends in ".5", not ".05".
            const std::string number = std::to_string(digits(rng)) + "." + std::to_string(digits(rng) % 100);
            f.calc += number;
            f.sql += number;
            break;
        }
        case 3:
            f.calc += "Abs ( ";
            f.sql += "abs ( ";
            Term(rng, f, depth + 1);
            f.calc += " )";
            f.sql += " )";
            break;
        default:
            f.calc += "Round ( ";
            f.sql += "round ( ";
            Term(rng, f, depth + 1);
            f.calc += " ; 2 )";
            f.sql += " , 2 )";
            break;
    }
}

inline std::vector<Formula> MakeFormulas() {
    // The fixed seed makes repeated runs of one build measure the same formulas.
    std::mt19937 rng(80);
    std::uniform_int_distribution<int> op(0, 3);
    static const char* const kOps[] = {" + ", " - ", " * ", " / "};
    std::vector<Formula> formulas(kFormulas);
    for (Formula& f : formulas) {
        Term(rng, f, 0);
        // Both spellings of a term have equal length, so testing one is enough. The last term may
        // overshoot: from 199 characters, an operator of 3 and a longest term of 49 give 251.
        while (f.calc.size() < 200) {
            const char* o = kOps[op(rng)];
            f.calc += o;
            f.sql += o;
            Term(rng, f, 0);
        }
    }
    return formulas;
}

struct Fixture {
    Fixture() : formulas(MakeFormulas()) {
        const std::string folder = DBBench::MakeFolder("qxcalcscanbenchXXXXXX");
        DBBench::StartEngine(8192);
        DBLockManager::Install(&locks);
        UniversalPath strings;
        strings.SetCommandLineFormat(Ascii(QX_STRS_FILE));
        if (!DBResource::OpenResource(strings)) std::abort();
        DBCalcScan::Setup();
        database.CreateDatabase(folder);

        DBSchema schema(*database.user);
        if (schema.Open() != 0) std::abort();
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        if (!occurrences.IsOpen() && occurrences.Open() != 0) std::abort();
        const HBSerialKey<5> table(0x80);
        DBTableAlias occurrence(occurrences, KNull);
        if (occurrence.Create(nullptr) != 0) std::abort();
        occurrence.SetName(Ascii("t"));
        HBSerialKey<5> local;
        local = KLocalToFile;
        occurrence.SetDefinition(local, table);
        if (occurrence.Commit(true, nullptr) != 0) std::abort();
        // The occurrence's own key, not the key of the table it points to.
        context = occurrence.GetKey();
        DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
        if (!fields || (!fields->Exists() && fields->Create() != 0) || (!fields->IsOpen() && fields->Open() != 0))
            std::abort();
        for (int i = 1; i <= kFields; ++i) {
            DBField field(*fields, KNull);
            if (field.Create(nullptr) != 0) std::abort();
            // These names must match the ones Term writes, Price1 to Price50, or the formulas
            // would name fields the table lacks.
            if (field.SetName(Ascii("Price" + std::to_string(i))) != 0) std::abort();
            field.SetFieldType(DBField::kNormal);
            field.SetDataType(DBDataType(2));
            if (field.Commit(true, nullptr) != 0) std::abort();
        }
        if (schema.Commit(nullptr) != 0) std::abort();
        // Parallel to formulas: texts[i] is the engine's form of formulas[i].calc.
        for (const Formula& f : formulas) texts.emplace_back(Ascii(f.calc));

        if (sqlite3_open(":memory:", &peer) != SQLITE_OK) std::abort();
        std::string create = "CREATE TABLE t (";
        // Yields "Price1 REAL, Price2 REAL" and so on. No rows are inserted here.
        for (int i = 1; i <= kFields; ++i) create += (i > 1 ? ", Price" : "Price") + std::to_string(i) + " REAL";
        create += ")";
        if (sqlite3_exec(peer, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }

    std::vector<Formula> formulas;
    std::vector<Text> texts;
    DBBench::GrantingLockManager locks;
    DBBench::Database database;
    HBSerialKey<5> context;
    sqlite3* peer = nullptr;
};

// Built on the first call, so that call bears the whole setup cost.
inline Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

}  // namespace Quarn::CalcBench
