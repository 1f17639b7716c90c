// The session's registration of a file's table occurrences with the proxies of their
// tables, over occurrence records as the file holds them. Main references Other (open in
// the session) and Missing (never there). Whatever the records: registering every
// reference puts exactly the occurrences whose sound definition names a base table of
// Main or of Other on the proxy the table manager gives that table, owned by Main;
// registering for Other alone does the same for Other's tables only; removing leaves no
// entry on any proxy.
//
// Input: records until the input ends: a byte choosing the member key (of 8; two are no
// occurrence keys), then a byte whose low two bits choose the definition: the file key
// (this file, Other, Missing) with the table key chosen by the next byte (A, B, unknown,
// an occurrence), or (3) raw record bytes after a count byte.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "fuzz/CatalogFuzz.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using CatalogFuzz::Check;
using CatalogFuzz::Join;
using StorageFuzz::Reader;

HBSerialKey<5> Serial(uint64_t value) {
    HBSerialKey<5> key{std::in_place, 0};
    key.SetSerialKeyValue(value);
    return key;
}

std::string Bytes(const HBAbstractKey& key) {
    return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1);
}

const HBSerialKey<5> kTableA = Serial(129);  // Main's table
const HBSerialKey<5> kTableB = Serial(130);  // Other's table

// A table's node, which shows the table exists.
void MakeTable(HBFile& file, const HBSerialKey<5>& table) {
    HBPosition fields(&file, Join({&table, &KCatalog}));
    fields.Disassociate();
    HBPosition member(&file, Join({&KTableCatalog, &KItems, &table}));
    member.Disassociate();
}

HBSerialKey<5> AddReference(DBFileUser& user, const char* name, const UniversalPath& path) {
    DBFileReference reference(*user.GetFileRefCatalog());
    Check(reference.Create(nullptr) == 0);
    unistring text;
    text.ConvertFromStdString(name, 1);
    Check(reference.SetName(text) == 0);
    Check(reference.SetUniversalPathList({path}));
    Check(reference.Commit(true, nullptr) == 0);
    HBSerialKey<5> key{std::in_place, 0};
    key = reference.GetKey();
    return key;
}

struct Files {
    Files()
        : main(StorageFuzz::FreshFile("table_refs_main.qx7")),
          other(StorageFuzz::FreshFile("table_refs_other.qx7")),
          mainDatabase(main.get()),
          otherDatabase(other.get()),
          session(1) {
        DBLockManager::Install(&locks);
        MakeTable(*main, kTableA);
        MakeTable(*other, kTableB);
        mainUser = new DBFileUser(Locale(Locale::kEnglish), &session, &mainDatabase);
        otherUser = new DBFileUser(Locale(Locale::kEnglish), &session, &otherDatabase);
        session.AddFileUser(*mainUser);
        session.AddFileUser(*otherUser);
        toOther = AddReference(*mainUser, "Other", other->GetUniversalPath());
        toMissing = AddReference(*mainUser, "Missing", StorageFuzz::FilePath("table_refs_missing.qx7"));
    }
    std::unique_ptr<HBFile> main, other;
    CatalogFuzz::GrantingLockManager locks;
    DBFile mainDatabase, otherDatabase;
    DBSession session;
    RefCountedObjPtr<DBFileUser> mainUser, otherUser;
    HBSerialKey<5> toOther{std::in_place, 0}, toMissing{std::in_place, 0};
};

// (proxy, occurrence, owner, value) of every entry on the proxies of both file users.
using Entry = std::tuple<const DBTableProxy*, std::string, const void*, uint32_t>;

std::multimap<const DBTableProxy*, Entry> Listed(const Files& files) {
    std::multimap<const DBTableProxy*, Entry> listed;
    for (const DBFileUser* user : {files.mainUser.Get(), files.otherUser.Get()}) {
        user->ForEachTableProxy(
            [](const DBTableProxy& proxy, void* context) {
                auto* out = static_cast<std::multimap<const DBTableProxy*, Entry>*>(context);
                for (const auto& entry : proxy.GetFileReferences().Copy())
                    out->emplace(&proxy, Entry{&proxy, Bytes(entry.mOccurrence), entry.mOwner, entry.mValue});
            },
            &listed);
    }
    return listed;
}

// What registering should list: for each stored occurrence of a sound definition naming a
// base table that a file it leads to has, an entry on that table's proxy.
std::multimap<const DBTableProxy*, Entry> Expected(const Files& files, const std::vector<HBSerialKey<5>>& written,
                                                  bool all) {
    std::multimap<const DBTableProxy*, Entry> expected;
    DBTableAliasCatalog& occurrences = *files.mainUser->GetTableAliasCatalog();
    for (const HBSerialKey<5>& key : written) {
        if (!DBTableAlias::IsTableAlias(key)) continue;
        const DBTableAlias occurrence(occurrences, key);
        HBSerialKey<5> file{std::in_place, 0}, table{std::in_place, 0};
        if (!occurrence.GetDefinition(file, table) || !DBTableAlias::IsBaseTable(table)) continue;
        const DBFileUser* owner = nullptr;
        if (Bytes(file) == Bytes(KLocalToFile) && all) owner = files.mainUser.Get();
        if (Bytes(file) == Bytes(files.toOther)) owner = files.otherUser.Get();
        if (!owner || !owner->TableExists(table)) continue;
        const DBTableProxy* proxy = owner->GetTableProxy(table);
        Check(proxy != nullptr);
        expected.emplace(proxy, Entry{proxy, Bytes(key), files.mainUser.Get(), 0});
    }
    return expected;
}

bool SameEntries(std::multimap<const DBTableProxy*, Entry> a, std::multimap<const DBTableProxy*, Entry> b) {
    std::vector<Entry> left, right;
    for (auto& [proxy, entry] : a) left.push_back(entry);
    for (auto& [proxy, entry] : b) right.push_back(entry);
    std::sort(left.begin(), left.end());
    std::sort(right.begin(), right.end());
    return left == right;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Kept for the process's life, as the engine is.
    static Files& files = *new Files;
    DBFileUser& main = *files.mainUser;
    Reader in{data, size};

    {
        HBPosition root(files.main.get(), KNull);
        root.Delete(KTableAliasCatalog);
        root.Disassociate();
    }
    const uint64_t keys[8] = {1065089, 1065090, 1065091, 1065200, 2113663, 0x1040FF, 129, 0x204080};
    std::vector<HBSerialKey<5>> written;
    while (in.More()) {
        const HBSerialKey<5> key = Serial(keys[in.Byte() % 8]);
        const uint8_t kind = in.Byte();
        std::string record;
        if ((kind & 3) == 3) {
            const int n = in.Byte() % 48;
            for (int i = 0; i < n; ++i) record.push_back(char(in.Byte()));
        } else {
            const HBAbstractKey* file[3] = {&KLocalToFile, &files.toOther, &files.toMissing};
            const HBSerialKey<5> tables[4] = {kTableA, kTableB, Serial(0), Serial(1065089)};
            HBSerialKey<5> table = tables[in.Byte() % 4];
            if (table.GetSerialKeyValue() == 0) table = KUnknown;
            record = Bytes(*file[kind & 3]) + Bytes(table) + std::string(28, '\0');
        }
        HBPosition node(files.main.get(), Join({&KTableAliasCatalog, &KItems, &key}));
        Check(node.Put(KType, record.data(), uint32_t(record.size())));
        node.Disassociate();
        if (std::find(written.begin(), written.end(), key) == written.end()) written.push_back(key);
    }
    // The catalog reads the records again; a change of everything registers them too.
    main.NotifyCatalogChange(KNull, false);

    const DBFileUser* const modes[] = {nullptr, files.otherUser.Get()};
    for (const DBFileUser* other : modes) {
        files.session.RemoveTableReferences(main);
        Check(Listed(files).empty());
        files.session.AddTableReferences(main, other);
        Check(SameEntries(Listed(files), Expected(files, written, other == nullptr)));
    }
    files.session.RemoveTableReferences(main);
    Check(Listed(files).empty());
    return 0;
}
