// A stored request set from the input, loaded into a window's set, parsed into a find and
// run over a small table: requests with omit markers, criteria typed as text into fields
// of every type (and into a field that does not exist), and criteria whose stored bytes are
// the input's own. A damaged criterion ends the parse with an error value; a find that
// parses finds ids of the table only.
//
// Input: chunks of [request byte][kind byte][length byte][length bytes]; the request byte
// names one of eight requests, the kind's low two bits pick an omit marker (0), a typed
// criterion (1) or raw stored bytes (2, and 3 under a key without the table), its other
// bits the field.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;
using CatalogFuzz::Path;

namespace {

const HBSerialKey<5> kTable(129);
constexpr uint8_t kFields = 5;  // the fifth is never defined

class Proxy : public DBTableProxy {
public:
    explicit Proxy(const DBFileUser& user) : DBTableProxy(user, kTable) {}
    const DBAbstractRidList* GetMasterRecList() const override { return mMaster.get(); }
    std::unique_ptr<DBRidList> mMaster;
};

class User : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    DBTableProxy* GetTableProxy(const HBSerialKey<5>&) const override { return mProxy; }
    DBTableProxy* mProxy = nullptr;
};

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

DBDataType TypeOf(uint8_t field) {
    switch (field) {
    case 2: return kDBNumber;
    case 4: return kDBDate;
    default: return kDBText;
    }
}

void Store(User& user, HBPosition& root, uint64_t id, uint8_t n, const char* text) {
    Path path{std::in_place, 0};
    path.Concat(kTable, KItems, HBSerialKey<9>(id));
    HBPosition record(root, path);
    DBData value;
    unistring u;
    u.AppendAscii(text);
    (void)value.SetAsText(u, user.GetLocale(), TypeOf(n));
    HBKey<HBAbstractKey::kMaxLength> key;
    DBFieldSpec(kTable, HBSerialKey<5>(n), 1).GetFieldRepetitionKey(key);
    Check(value.Save(user, record, key, TypeOf(n), kTable) == 0);
    record.Put(KModCount, HBSerialKey<9>(1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("request_set.qx7");
    static User* const user = [] {
        User* made = new User(Locale(Locale::kEnglish), &setting.session, &setting.database);
        made->AddReference();
        return made;
    }();
    static Proxy& proxy = *[] {
        Proxy* made = new Proxy(*user);
        user->mProxy = made;
        HBPosition root;
        Check(root.SetAnchorToRoot(setting.file.get()));
        CatalogFuzz::StartTable(root, kTable);
        Define(root, 1, kDBText, DBField::kIndexKind0 | DBField::kIndexKind1);
        Define(root, 2, kDBNumber, DBField::kIndexKind0);
        Define(root, 3, kDBText, DBField::kNotIndexable);
        Define(root, 4, kDBDate, DBField::kIndexKind0);
        const char* texts[] = {"apple pear", "Apple", "", "plum\rfig, figs", "12", "caf\xC3\xA9", "say \"hi\""};
        const char* numbers[] = {"1", "2", "2", "", "x", "30", "2.5"};
        const char* dates[] = {"3/15/2020", "2/29/2020", "", "12/31/1999", "x", "1/1/2100", "3/15/2021"};
        Path listKey{std::in_place, 0};
        listKey.Concat(kTable, KMasterList);
        HBPosition temp;
        Check(temp.SetAnchorToRoot(user->GetTempFile()));
        made->mMaster = std::make_unique<DBRidList>(temp, listKey, true);
        for (uint64_t id = 1; id <= 7; ++id) {
            Store(*user, root, id, 1, texts[id - 1]);
            Store(*user, root, id, 2, numbers[id - 1]);
            Store(*user, root, id, 3, texts[(id + 2) % 7]);
            Store(*user, root, id, 4, dates[id - 1]);
            made->mMaster->Add(HBSerialKey<9>(id));
        }
        return made;
    }();

    // The saved form, written below a scratch node: KItems (the ids) and KRequests.
    HBTempPosition saved(user->GetTempFile());
    {
        DBRidList items(saved, KItems, true);
        HBPosition requests;
        Check(saved.PutNode(KRequests) && requests.GetAnchor(saved, KRequests));
        size_t at = 0;
        while (at + 3 <= size) {
            const HBSerialKey<9> id(uint64_t(1 + data[at] % 8));
            const uint8_t kind = data[at + 1] & 3, field = uint8_t(1 + (data[at + 1] >> 2) % kFields);
            const size_t length = data[at + 2];
            at += 3;
            const size_t take = length < size - at ? length : size - at;
            const char* bytes = reinterpret_cast<const char*>(data + at);
            at += take;
            HBPosition request;
            Check(requests.PutNode(id) && request.GetAnchor(requests, id));
            items.Add(id);
            // Criteria are keyed by table and field as a request cursor keys them; raw bytes
            // of kind 3 go under the bare field key, which no criterion of the set answers.
            HBKey<15> key{std::in_place, 0};
            HBSerialKey<5> bare;
            bare = KUnknown;
            DBFieldSpec(kind == 3 ? bare : kTable, HBSerialKey<5>(field), 1).GetFieldSpecKey(key);
            if (kind == 0) {
                Check(request.Put(KBegin, nullptr, 0));
            } else if (kind == 1) {
                DBData value;
                if (value.SetAsText(std::string(bytes, take), user->GetLocale(), TypeOf(field)) == 0)
                    (void)value.Save(*user, request, key, TypeOf(field), kTable);
            } else {
                Check(request.Put(key, bytes, uint32_t(take)));
            }
        }
    }

    DBRequestSetPtr set;
    const HBKey<1> fresh{std::in_place, 0};
    Check(set.Reset(*user, kTable, fresh) == 0);
    set->LoadSet(saved, KNull, false);
    DBFind find;
    if (find.Parse(set) != 0) return 0;
    Check(!find.mRows.empty());
    HBTempPosition node(user->GetTempFile());
    DBRidList result(node, KBegin, false);
    (void)find.Find(result);
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    while (result.NextAfter(rid, rid)) Check(proxy.mMaster->IsSet(rid));
    return 0;
}
