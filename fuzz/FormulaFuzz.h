/*
 * Builds a schema through the catalogs' own create and commit calls, so that formulas resolve
 * names against stored definitions. The constructor opens the schema, commits the occurrence, then
 * the number fields, then the optional summary, and commits the schema last. A failed step aborts
 * the process, so a target never works on a half-built file. The occurrence's key is kept as the
 * context for formulas. Plug-in functions are registered separately with DBCalcScan and belong to
 * no one file.
 */
#pragma once
// What the formula fuzz targets share: a small file with the occurrence Invoices of a local
// table and its number fields, which formulas are scanned, parsed and shown against, and a
// plug-in callback that answers nothing.

#include <cstdint>
#include <initializer_list>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Text/Text.h"
#include "fuzz/CatalogFuzz.h"

namespace Quarn::FormulaFuzz {

using CatalogFuzz::Check;

// Widens byte by byte. The cast keeps a byte above 0x7F from turning negative where char is
// signed: 0xE9 becomes 0x00E9. The text must be non-null and end in a zero.
inline unistring Ascii(const char* text) {
    unistring out;
    for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
    return out;
}

// Returns 0, the success code, and leaves the result argument as the caller passed it.
inline DBError NoResult(int16_t, const DBExpressionEnv&, const DBDataVect&, DBData&) { return 0; }

inline void RegisterPlugin(QuadChar plugin, int16_t id, const char* name, const char* prototype, int16_t least,
                           int16_t most) {
    DBPluginCallback callback = &NoResult;
    DBCalcScan::RegisterExternalFunction(plugin, id, Ascii(name), Ascii(prototype), least, most, 0, callback, true);
}

// The file: Invoices on table 0x80, with a number field for each name; a name given as a
// summary is a total of the first field.
struct Invoices {
    Invoices(const char* fileName, std::initializer_list<const char*> numbers, const char* summary = nullptr)
        : setting(fileName), user(*new DBFileUser(Locale(Locale::kEnglish), &setting.session, &setting.database)) {
        const HBSerialKey<5> table(0x80);
        DBSchema schema(user);
        Check(schema.Open() == 0);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        if (!occurrences.IsOpen()) Check(occurrences.Open() == 0);
        // Starts from the null key; the key the occurrence ends up with is read back only after
        // its commit.
        DBTableAlias occurrence(occurrences, KNull);
        Check(occurrence.Create(nullptr) == 0);
        occurrence.SetName(Ascii("Invoices"));
        HBSerialKey<5> local;
        local = KLocalToFile;
        occurrence.SetDefinition(local, table);
        Check(occurrence.Commit(true, nullptr) == 0);
        context = occurrence.GetKey();
        DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
        Check(fields != nullptr);
        if (!fields->Exists()) Check(fields->Create() == 0);
        if (!fields->IsOpen()) Check(fields->Open() == 0);
        HBSerialKey<5> first;
        bool named = false;
        for (const char* name : numbers) {
            DBField field(*fields, KNull);
            Check(field.Create(nullptr) == 0);
            field.SetName(Ascii(name));
            field.SetFieldType(DBField::kNormal);
            field.SetDataType(DBDataType(2));
            Check(field.Commit(true, nullptr) == 0);
            // Remembers the key of the first field only: for the names A and B it stays A's key,
            // which the summary then totals.
            if (!named) first = field.GetKey();
            named = true;
        }
        // A summary needs at least one name in numbers, or there is no first field for it to refer
        // to.
        if (summary) {
            DBField field(*fields, KNull);
            Check(field.Create(nullptr) == 0);
            field.SetName(Ascii(summary));
            field.SetDataType(DBDataType(2));
            field.SetFieldType(DBField::kSummary);
            DBField::SummaryDef definition;
            HBSerialKey<5> unknown;
            unknown = KUnknown;
            definition.mSummarized = DBFieldSpec(unknown, first, 1);
            definition.mAuxiliary = DBFieldSpec(unknown, unknown, 1);
            field.SetMemberData(KSummary, &definition, sizeof definition);
            Check(field.Commit(true, nullptr) == 0);
        }
        Check(schema.Commit(nullptr) == 0);
    }
    // Has to stay declared before user, whose initializer takes the addresses of the session and
    // database inside it; members are initialized in declaration order.
    CatalogFuzz::Setting setting;
    DBFileUser& user;
    HBSerialKey<5> context;
};

}  // namespace Quarn::FormulaFuzz
