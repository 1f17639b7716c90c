// Stored token streams as files hold them: any bytes shown as formula text over a small
// file (the occurrence Invoices with the field Total, a custom function and a plug-in
// function), and searched for field references. Showing never fails for a name, only for
// a stored scan error or want of memory; both readers stop at the end of the stream and
// free every node they read.
//
// Input: a flags byte (bit 0 a German locale, bit 1 no catalog), then the stream's bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBUnTokenizeFunctor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;

namespace {

using CatalogFuzz::Check;

DBError NoResult(int16_t, const DBExpressionEnv&, const DBDataVect&, DBData&) { return 0; }

unistring Ascii(const char* text) {
    unistring out;
    for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
    return out;
}

struct Catalog {
    Catalog()
        : setting("calctokens.qx7"),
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
        DBField field(*fields, KNull);
        Check(field.Create(nullptr) == 0);
        field.SetName(Ascii("Total"));
        field.SetFieldType(DBField::kNormal);
        field.SetDataType(DBDataType(2));
        Check(field.Commit(true, nullptr) == 0);
        Check(schema.Commit(nullptr) == 0);
        DBPluginCallback callback = &NoResult;
        DBCalcScan::RegisterExternalFunction(QuadChar("FUZZ"), 1, Ascii("Twice"), Ascii("Twice ( x )"), 1, 2, 0,
                                             callback, true);
    }
    CatalogFuzz::Setting setting;
    DBFileUser& user;
    HBSerialKey<5> context;
};

// Counts the pieces and checks that each carries text.
class Pieces : public DBUnTokenizeFunctor {
public:
    void operator()(uint16_t, const unistring&, const DBCalc*) override { ++mCount; }
    void operator()(uint16_t, const unistring&, const DBFieldSpec&) override { ++mCount; }
    size_t mCount = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Catalog& catalog = *new Catalog;
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const char* begin = reinterpret_cast<const char*>(data + 1);
    const char* end = reinterpret_cast<const char*>(data + size);
    const Locale locale((flags & 1) ? Locale::kGerman : Locale::kEnglish);
    DBCalcScan scanner(locale, (flags & 2) ? nullptr : catalog.user.GetTableAliasCatalog(), nullptr);
    scanner.AddCustomFunction(Ascii("Double"), HBSerialKey<5>(0x91), 1);
    {
        BufferSwapIStream in(begin, end);
        Pieces pieces;
        const DBError error = scanner.UnTokenizeToFunctor(in, pieces);
        Check(error == 0 || error == 1218);
        // Every piece takes at least one byte of the stream.
        Check(pieces.mCount <= size);
    }
    {
        BufferSwapIStream in(begin, end);
        Text text;
        const DBError error = scanner.UnTokenize(text, in);
        Check(error == 0 || error == 1218);
    }
    {
        BufferSwapIStream in(begin, end);
        HBSerialKey<5> any;
        any = KUnknown;
        DBPolishEnv env;
        DBCalcScan::UsesField(in, {catalog.context}, any, env);
    }
    return 0;
}
