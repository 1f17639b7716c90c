// A stored finder from the input (sound or damaged) read back and run over a small table:
// a text field and a number field in value and word indexes, a field that is never
// indexed, a date field, and records of words, numbers, lines and empty values. Reading never fails
// but through the stream and keeps its pattern bounded; what a sound finder writes reads
// back the same; running it ends with an error value or ids of the table only.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Task.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;
using CatalogFuzz::Path;

namespace {

const HBSerialKey<5> kTable(129);
// Matches the Define calls, which number the fields 1 to 4. The entry point takes a serial key
// modulo this count, so a fifth field needs both its own Define and a higher value here.
constexpr uint8_t kFields = 4;

// Both Write calls get this same key, so their outputs can be compared byte for byte.
HBSerialKey<5> UnknownTable() {
    HBSerialKey<5> key;
    key = KUnknown;
    return key;
}

// Hands the engine a master list that the fixture fills itself. The list is null until the static
// initializer in the entry point creates it, which happens before any finder runs.
class Proxy : public DBTableProxy {
public:
    explicit Proxy(const DBFileUser& user) : DBTableProxy(user, kTable) {}
    const DBAbstractRidList* GetMasterRecList() const override { return mMaster.get(); }
    std::unique_ptr<DBRidList> mMaster;
};

// Answers each table lookup with the one proxy, whatever key is asked for, so a finder naming
// another table still lands on the fixture. The pointer is not owned and stays null until the
// proxy initializer sets it.
class User : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    DBTableProxy* GetTableProxy(const HBSerialKey<5>&) const override { return mProxy; }
    DBTableProxy* mProxy = nullptr;
};

// Writes a field definition straight into the catalog. The chain creates the node, anchors to it
// and only then stores the bytes under KType; a failure at any step stops the run.
void Define(HBPosition& root, uint8_t n, DBDataType type, uint32_t options) {
    DBField::FieldDefinition definition;
    definition.mFieldType = uint8_t(DBField::kNormal);
    definition.mDataType = uint8_t(type);
    definition.mOptions = options;
    definition.mMaxRepetitions = 2;
    definition.mIndexLanguage = Locale::kEnglish;
    uint8_t bytes[DBField::FieldDefinition::kSize];
    definition.Write(bytes);
    Path path{std::in_place, 0};
    path.Concat(kTable, KCatalog, KItems, HBSerialKey<5>(n));
    HBPosition field;
    Check(root.PutNode(path) && field.GetAnchor(root, path) && field.Put(KType, bytes, sizeof bytes));
}

// Stores one value in repetition 1 of field n. The conversion result is dropped on purpose of the
// data: "x" offered as a number or date still goes on to Save, which must return 0.
void Store(User& user, HBPosition& root, uint64_t id, uint8_t n, DBDataType type, const char* text) {
    Path path{std::in_place, 0};
    path.Concat(kTable, KItems, HBSerialKey<9>(id));
    HBPosition record(root, path);
    DBData value;
    unistring u;
    u.AppendAscii(text);
    (void)value.SetAsText(u, user.GetLocale(), type);
    HBKey<HBAbstractKey::kMaxLength> key;
    DBFieldSpec(kTable, HBSerialKey<5>(n), 1).GetFieldRepetitionKey(key);
    Check(value.Save(user, record, key, type, kTable) == 0);
    record.Put(KModCount, HBSerialKey<9>(1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("finder_stored.qx7");
    // Built once per process and never deleted; the added reference is held for good, so later
    // inputs reuse the same user and table.
    static User* const user = [] {
        User* made = new User(Locale(Locale::kEnglish), &setting.session, &setting.database);
        made->AddReference();
        return made;
    }();
    static Proxy& proxy = *[] {
        Proxy* made = new Proxy(*user);
        // Set before the records are stored, since until then a table lookup through the user
        // returns null.
        user->mProxy = made;
        HBPosition root;
        Check(root.SetAnchorToRoot(setting.file.get()));
        CatalogFuzz::StartTable(root, kTable);
        Define(root, 1, kDBText, DBField::kIndexKind0 | DBField::kIndexKind1);
        Define(root, 2, kDBNumber, DBField::kIndexKind0);
        Define(root, 3, kDBText, DBField::kNotIndexable);
        Define(root, 4, kDBDate, DBField::kIndexKind0);
        // Each array holds seven values, one for each record id 1 to 7. The loop bound and the
        // modulo below depend on that length.
        const char* texts[] = {"apple pear", "Apple", "", "plum\rfig, figs", "12", "caf\xC3\xA9", "zzzzzzzz"};
        const char* numbers[] = {"1", "2", "2", "", "x", "30", "2.5"};
        const char* dates[] = {"3/15/2020", "2/29/2020", "", "12/31/1999", "x", "1/1/2100", "3/15/2021"};
        Path listKey{std::in_place, 0};
        listKey.Concat(kTable, KMasterList);
        HBPosition temp;
        Check(temp.SetAnchorToRoot(user->GetTempFile()));
        made->mMaster = std::make_unique<DBRidList>(temp, listKey, true);
        for (uint64_t id = 1; id <= 7; ++id) {
            Store(*user, root, id, 1, kDBText, texts[id - 1]);
            Store(*user, root, id, 2, kDBNumber, numbers[id - 1]);
            // Shifts the texts by three places so that fields 1 and 3 differ in each record: id 1
            // gets texts[3], and id 5 wraps round to texts[0].
            Store(*user, root, id, 3, kDBText, texts[(id + 2) % 7]);
            Store(*user, root, id, 4, kDBDate, dates[id - 1]);
            made->mMaster->Add(HBSerialKey<9>(id));
        }
        return made;
    }();

    const std::string bytes(reinterpret_cast<const char*>(data), size);
    BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
    DBFinder finder(DBFieldSpec(), DBFinder::kKeyMatch);
    const bool read = finder.Read(in);
    // Checked before the read result is looked at, so the bound must hold after a failed read too.
    Check(finder.mRegexTypes.size() <= DBFinder::kMaxElements);
    if (!read || !in.good()) return 0;
    // What a sound form writes reads back to the same form.
    StringSwapStream out;
    // The second writing is compared with this one, not with the input, so only the finder's own
    // output has to be stable.
    finder.Write(out, UnknownTable());
    const std::string again = out.str();
    BufferSwapIStream back(again.data(), again.data() + again.size());
    DBFinder copy(DBFieldSpec(), DBFinder::kKeyMatch);
    Check(copy.Read(back));
    StringSwapStream twice;
    copy.Write(twice, UnknownTable());
    Check(twice.str() == again);

    // Run on the table's fields only, whatever table the input names.
    const uint8_t field = uint8_t(1 + finder.mFieldSpec.GetFieldKey().GetSerialKeyValue() % kFields);
    // Replaced only after the round trip, which therefore covers the field spec as read. A serial
    // key of 6 gives 1 + 6 % 4 = 3, the field that is not indexable.
    finder.mFieldSpec = DBFieldSpec(kTable, HBSerialKey<5>(field), 1);
    Task task(137, 1, 0, 0);
    HBTempPosition node(user->GetTempFile());
    DBRidList result(node, KBegin, false);
    const DBError error = finder.Find(*user, result, *proxy.mMaster, true, task);
    (void)error;
    // Starts before the first record, and NextAfter then moves the same key forward. The walk also
    // runs when Find returned an error, so leftover ids must belong to the table as well.
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    while (result.NextAfter(rid, rid)) Check(proxy.mMaster->IsSet(rid));
    return 0;
}
