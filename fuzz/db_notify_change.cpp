// Change notices walked from a subtree the input writes: records of tables with and
// without a proxy, catalogs announced whole, gone-member markers, values of any bytes,
// odd record ids, deep paths and a prefix of any bytes that the walk's keys are named
// below (up to the longest key). The walk ends, every message it queues names a whole key
// with a change code, record changes are no more than the entries written, and announcing
// any of the keys to a file user on the device, with its cached node dropped, leaves the
// database file's nodes in place.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBMesg.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Locks/DBRecordNotifications.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBFileUserNotify.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;
using CatalogFuzz::Path;

namespace {

const HBSerialKey<5> kTable(129);      // has a proxy
const HBSerialKey<5> kBare(140);       // a base table without one
const HBSerialKey<5> kAlias(1065088);  // an occurrence
const HBKey<3> kArea(std::in_place, 2, 1, 0x7A);

// One sub-key: a word of the schema's paths, a table, a record id, or bytes of the input.
Path SubKey(StorageFuzz::Reader& in) {
    const uint8_t b = in.Byte();
    Path key{std::in_place, 0};
    switch (b % 12) {
        case 0: key = kTable; break;
        case 1: key = kBare; break;
        case 2: key = kAlias; break;
        case 3: key = KItems; break;
        case 4: key = KCatalog; break;
        case 5: key = KTables; break;
        case 6: key = KAliases; break;
        case 7: key = KRelations; break;
        case 8: key = KAccess; break;
        case 9: key = HBSerialKey<9>(b / 12 + in.Byte() * 256u); break;
        case 10: key = HBKey<3>(std::in_place, 2, 1, uint8_t(b / 12)); break;
        default: {
            // Raw sub-key bytes: a record id that is no serial key, an empty sub-key.
            const std::string bytes = CatalogFuzz::Bytes(in, 12);
            unsigned char raw[2 + 12] = {uint8_t(bytes.size() + 1), uint8_t(bytes.size())};
            for (size_t i = 0; i < bytes.size(); ++i) raw[2 + i] = uint8_t(bytes[i]);
            key = raw;
            break;
        }
    }
    return key;
}

struct Counter {
    int messages = 0;
    bool bad = false;
    uint32_t fileId = 0;
};
Counter* gCounter = nullptr;

bool Inspect(DBSession*, DBMesg* m) {
    Counter& c = *gCounter;
    ++c.messages;
    const uint32_t id = m->GetMesgId();
    HBKey<255> key;
    uint32_t file = 0;
    if ((id != kNotifyNodeChanged && id != kNotifyNodeGone) || !m->GetFileId(file) || file != c.fileId ||
        !m->GetKeyPath(key) || key.IsEmpty() || !key.IsValid())
        c.bad = true;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("notify_change.qx7");
    static DBNotifications service(setting.session);
    static DBFileUser* const user = [] {
        auto* made = new DBFileUser(Locale(Locale::kEnglish), &setting.session, &setting.database);
        made->AddReference();
        setting.session.AddFileUser(*made);
        HBPosition root;
        Check(root.SetAnchorToRoot(setting.file.get()));
        Check(root.PutNode(CatalogFuzz::Join({&kTable, &KCatalog})));
        return made;
    }();
    static DBTableProxy* const proxy = user->GetTableProxy(kTable);
    Check(proxy && proxy->GetTableKey() == kTable && proxy->GetNotifications());

    StorageFuzz::Reader in{data, size};
    HBPosition root;
    Check(root.SetAnchorToRoot(setting.file.get()));
    root.Delete(kArea);
    Check(root.PutNode(kArea));
    HBPosition area;
    Check(area.GetAnchor(root, kArea));

    // The subtree: entries of up to six sub-keys, as values or nodes.
    int written = 0;
    const int entries = in.Byte() % 48;
    for (int e = 0; e < entries && in.More(); ++e) {
        Path key{std::in_place, 0};
        for (int n = 1 + in.Byte() % 6; n > 0; --n) key.Append(SubKey(in));
        const uint8_t kind = in.Byte();
        bool stored = false;
        if (kind % 4 == 0) {
            stored = area.PutNode(key);
        } else if (kind % 4 == 1) {
            stored = area.Put(key, KUnknown);
        } else {
            const std::string bytes = CatalogFuzz::Bytes(in, 8);
            stored = area.Put(key, bytes.data(), uint32_t(bytes.size()));
        }
        written += stored;
    }

    // The prefix the keys are named below: words, or bytes of the input of any length.
    Path prefix{std::in_place, 0};
    if (in.Byte() & 1) {
        unsigned char raw[1 + HBAbstractKey::kMaxLength] = {0};
        const int length = in.Byte();
        for (int i = 0; i < length && in.More(); ++i) raw[++raw[0]] = in.Byte();
        prefix = raw;
    } else {
        for (int n = in.Byte() % 4; n > 0; --n) prefix.Append(SubKey(in));
    }

    proxy->GetNotifications()->Clear();
    (void)RecusiveNotifyChange(*user, area, prefix);

    Counter counter;
    counter.fileId = DBTransaction::GetFileId(*user);
    gCounter = &counter;
    for (uint16_t bit : {DBNotifications::kQueue1, DBNotifications::kQueue2, DBNotifications::kQueue4})
        service.GetQueue(bit).ProcessMessages(Inspect, &setting.session);
    gCounter = nullptr;
    Check(!counter.bad);
    Check(counter.messages <= written);
    DBNotifyLists& lists = proxy->GetNotifications()->SwapLists();
    Check(lists.mModified->GetCount() + lists.mAdded->GetCount() + lists.mDeleted->GetCount() +
              lists.mOther->GetCount() <=
          written);
    proxy->GetNotifications()->Clear();
    proxy->GetNotifications()->SwapLists();
    proxy->GetNotifications()->Clear();

    // A file on the device keeps its nodes whatever is announced.
    Path announced{std::in_place, 0};
    announced.Concat(kArea, SubKey(in));
    Check(user->NotifyCatalogChange(announced, true));
    Check(user->NotifyCatalogChange(kArea, true));
    Check(root.Get(kArea) == HBPosition::kNode);
    area.Disassociate();
    root.Disassociate();
    return 0;
}
