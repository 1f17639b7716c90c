// Text evaluated at run time, as Evaluate receives it from a field or a script, over a small
// file (the occurrence Invoices with the fields Total and Unit Price and the summary Sum):
// the evaluation ends with a result and a code, a parse error carries its scan error with
// the range 0 to 0, and whatever the nested solver made is freed (the leak check sees the
// rest). Nested Evaluate calls end at the stack's limit.
//
// Input: a flags byte (bit 0 the aggregate context, bit 1 the cursor mode), then UTF-16
// units, least significant byte first.
#include <cstdint>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/DBScanError.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Text/Text.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;

namespace {

using CatalogFuzz::Check;

unistring Ascii(const char* text) {
    unistring out;
    for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
    return out;
}

struct Catalog {
    Catalog()
        : setting("calcevaluate.qx7"),
          user(*new DBFileUser(Locale(Locale::kEnglish), &setting.session, &setting.database)) {
        HBSerialKey<5> table(0x80);
        DBSchema schema(user);
        Check(schema.Open() == 0);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        if (!occurrences.IsOpen()) Check(occurrences.Open() == 0);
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
        HBSerialKey<5> total;
        for (const char* name : {"Total", "Unit Price", "Sum"}) {
            DBField field(*fields, KNull);
            Check(field.Create(nullptr) == 0);
            field.SetName(Ascii(name));
            field.SetDataType(DBDataType(2));
            if (name[0] == 'S') {
                field.SetFieldType(DBField::kSummary);
                DBField::SummaryDef summary;
                HBSerialKey<5> unknown;
                unknown = KUnknown;
                summary.mSummarized = DBFieldSpec(unknown, total, 1);
                summary.mAuxiliary = DBFieldSpec(unknown, unknown, 1);
                field.SetMemberData(KSummary, &summary, sizeof summary);
            } else {
                field.SetFieldType(DBField::kNormal);
            }
            Check(field.Commit(true, nullptr) == 0);
            if (name[0] == 'T') total = field.GetKey();
        }
        Check(schema.Commit(nullptr) == 0);
    }
    CatalogFuzz::Setting setting;
    DBFileUser& user;
    HBSerialKey<5> context;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Catalog& catalog = *new Catalog;
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    unistring units;
    for (size_t i = 1; i + 1 < size && units.size() < 4096; i += 2) units.push_back(uint16_t(data[i] | data[i + 1] << 8));
    const DBConstantArg text(&catalog.user, units);
    DBExpressionEnv env(&catalog.user);
    env.mTable = catalog.context;
    env.mHasContextTable = true;
    DBConstantArg result(&catalog.user, uint16_t(DBDataArg::kTextOp));
    const DBError error = text.Evaluate(env, result, (flags & 1) != 0, (flags & 2) != 0);
    DBScanError scan(0);
    if (scan.Retrieve(error)) Check(scan.mStart == 0 && scan.mEnd == 0 && result.Value().GetAsNumber().IsNaN());
    return 0;
}
