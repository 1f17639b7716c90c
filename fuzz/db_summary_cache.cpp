// Summary values over a table's record set with a cache given by the input: numbers in
// their stored form (sound or damaged) at the whole set's, the groups', the running values'
// and the automatic sums' keys, a summary definition from the input's bytes beside a sound
// total, sort-tree parent links that may loop, and a script of requests (levels,
// operations, repetitions, automatic sums) and flushes. Requests answer one of their codes;
// once the cache is dropped, the sound total equals the sum of the values stored.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRecordSet.h"
#include "DBEngine/Sets/DBSummary.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Numbers/FixPt.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;
using CatalogFuzz::Path;

namespace {

const HBSerialKey<5> kTable(129);
// Fields 1 and 2 hold plain numbers, field 3 is the sound summary whose result is checked at the
// end, and field 4 is the summary whose definition the input shapes.
constexpr uint64_t kAmount = 1, kWeight = 2, kTotal = 3, kFuzzed = 4;
constexpr int kRecords = 24;

// Gives the table a master record list kept in the user's temporary file, so an input can refill
// it directly. The list is opened once in the constructor and outlives a single input.
class Proxy : public DBTableProxy {
public:
    explicit Proxy(const DBFileUser& user) : DBTableProxy(user, kTable) {
        HBPosition root;
        Check(root.SetAnchorToRoot(user.GetTempFile()));
        Path key{std::in_place, 0};
        key.Concat(kTable, KMasterList);
        mMaster = std::make_unique<DBRidList>(root, key, true);
    }
    const DBAbstractRidList* GetMasterRecList() const override { return mMaster.get(); }
    std::unique_ptr<DBRidList> mMaster;
};

class User : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    // The key is ignored: whatever table is asked for, the answer is the one proxy. It is null
    // until the proxy, which needs the user for its own constructor, has been made and assigned.
    DBTableProxy* GetTableProxy(const HBSerialKey<5>&) const override { return mProxy; }
    DBTableProxy* mProxy = nullptr;
};

std::string Definition(DBField::FieldType type) {
    DBField::FieldDefinition definition;
    definition.mFieldType = type;
    definition.mDataType = kDBNumber;
    definition.mMaxRepetitions = 2;
    uint8_t bytes[DBField::FieldDefinition::kSize];
    definition.Write(bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Builds a 14-byte field reference. Each key is copied with its leading length byte, hence
// Length() + 1: KUnknown from byte 0, the field's key from byte 6. Gaps stay zero and the last
// byte is 1.
std::string Spec(uint64_t field) {
    std::string bytes(14, '\0');
    const HBSerialKey<5> key(field);
    std::memcpy(&bytes[0], KUnknown.Bytes(), size_t(KUnknown.Length()) + 1);
    std::memcpy(&bytes[6], key.Bytes(), size_t(key.Length()) + 1);
    bytes[13] = 1;
    return bytes;
}

// Writes a field's catalog node. Normal fields pass a null summary and get no KSummary entry.
void PutField(HBPosition& root, uint64_t field, const std::string& type, const std::string* summary) {
    Path path{std::in_place, 0};
    path.Concat(kTable, KCatalog, KItems, HBSerialKey<5>(field));
    HBPosition node(root, path);
    node.Put(KType, type.data(), uint32_t(type.size()));
    if (summary) node.Put(KSummary, summary->data(), uint32_t(summary->size()));
}

// A number in its stored form, or the input's bytes.
std::string StoredNumber(StorageFuzz::Reader& in) {
    const uint8_t choice = in.Byte();
    // Half of the choices plant arbitrary bytes, the other half a well-formed number that may then
    // be cut short.
    if (choice < 0x80) return CatalogFuzz::Bytes(in, 20);
    std::vector<uint8_t> bytes;
    // A signed byte times 1000 plus an unsigned byte gives -128000 to 127255; -1 and 5 make -995.
    FixPt(long(int8_t(in.Byte())) * 1000 + in.Byte(), FixPt::kMinPrecision).WriteAsPolish(bytes);
    // An odd choice keeps only the first half of the encoding, so the reader meets a number that
    // breaks off.
    if (choice & 1) bytes.resize(bytes.size() / 2);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Each input rewrites the catalog and the records, then runs its script of two-byte steps against
// the cache, and last compares the sound total with a sum kept alongside. Setting, user and proxy
// are static, so whatever one input changes in them must be reset before the next one starts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("summary_cache.qx7");
    // The file user and proxy live as long as the process: nothing of them is torn down
    // after the runtime's own objects at exit.
    static User* const user = [] {
        User* made = new User(Locale(Locale::kEnglish), &setting.session, &setting.database);
        // This extra reference is never released, so counted pointers taken and dropped later
        // cannot delete the user.
        made->AddReference();
        return made;
    }();
    static Proxy* const proxy = [] {
        Proxy* made = new Proxy(*user);
        user->mProxy = made;
        return made;
    }();
    StorageFuzz::Reader in{data, size};
    {
        HBPosition root;
        Check(root.SetAnchorToRoot(setting.file.get()));
        CatalogFuzz::StartTable(root, kTable);
        PutField(root, kAmount, Definition(DBField::kNormal), nullptr);
        PutField(root, kWeight, Definition(DBField::kNormal), nullptr);
        // The explicit length 2 keeps the zero byte, which would otherwise end the literal. With
        // two 14-byte references the definition is 30 bytes.
        std::string total = std::string("\x01\x00", 2) + Spec(kAmount) + Spec(kWeight);
        PutField(root, kTotal, Definition(DBField::kSummary), &total);
        // The other summary: a sound reference with the input's kind and options, or raw bytes.
        std::string fuzzed;
        if (in.Byte() & 1) {
            fuzzed = CatalogFuzz::Bytes(in, 40);
        } else {
            fuzzed.push_back(char(in.Byte() % 10));
            fuzzed.push_back(char(in.Byte()));
            fuzzed += Spec(kAmount) + Spec(kWeight);
        }
        PutField(root, kFuzzed, Definition(DBField::kSummary), &fuzzed);
    }
    Path catalog{std::in_place, 0};
    catalog.Concat(kTable, KCatalog);
    // The same user served earlier inputs, so it has to be told that the field definitions under
    // this catalog were rewritten.
    user->NotifyCatalogChange(catalog, true);
    proxy->mMaster->Clear();
    // An earlier script may have ended with the permission switched off.
    setting.session.SetSummaryPermission(true);
    setting.session.SetSummaryOperation(1);
    {
        // The records and their values.
        HBPosition root;
        Check(root.SetAnchorToRoot(setting.file.get()));
        FixPt sum(0, FixPt::kMinPrecision);
        bool any = false;
        for (int id = 1; id <= kRecords; ++id) {
            const uint8_t pick = in.Byte();
            // The top bit leaves the record out altogether; bits 0 and 1 leave out its amount or
            // its weight. A pick of 0x02 stores an amount alone, and 0x03 lists a record with
            // neither value.
            if (pick & 0x80) continue;
            proxy->mMaster->Add(HBSerialKey<9>(uint64_t(id)));
            Path path{std::in_place, 0};
            path.Concat(kTable, KItems, HBSerialKey<9>(uint64_t(id)));
            HBPosition record(root, path);
            for (uint64_t field : {kAmount, kWeight}) {
                if (pick & (field == kAmount ? 1 : 2)) continue;
                const long value = long(int8_t(in.Byte()));
                DBData number;
                number.SetAsNumber(FixPt(value, FixPt::kMinPrecision), kDBNumber);
                HBKey<HBAbstractKey::kMaxLength> key;
                DBFieldSpec(kTable, HBSerialKey<5>(field), 1).GetFieldRepetitionKey(key);
                number.Save(*user, record, key, kDBNumber, kTable);
                if (field == kAmount) {
                    sum += FixPt(value, FixPt::kMinPrecision);
                    // Tells a sum of zero from no values at all: 5 and -5 add up to 0, yet the
                    // total is not empty.
                    any = true;
                }
            }
        }

        DBRecordSetPtr all;
        Check(all.Reset(*user, kTable, *proxy) == 0 && all);
        // What an earlier input left in the set's storage goes.
        HBPosition stored(all->GetPosition());
        stored.Delete(KSummary);
        HBPosition cache;
        // Anchored only after the delete above, so the script's planted numbers go into a fresh
        // KSummary node.
        Check(cache.PutAnchor(all->GetPosition(), KSummary));
        HBTempPosition tree(user->GetTempFile());
        DBField total(*user, kTable, HBSerialKey<5>(kTotal));
        DBField fuzzed(*user, kTable, HBSerialKey<5>(kFuzzed));
        DBField amount(*user, kTable, HBSerialKey<5>(kAmount));

        while (in.More()) {
            const uint8_t op = in.Byte();
            const uint8_t arg = in.Byte();
            // One byte steers several choices: the low three bits pick the action, bit 4 the
            // summary, and bits 5 and 6 the operation of a request. 0x31 asks for the sound total
            // with operation 1.
            const HBSerialKey<5> field(op & 0x10 ? kTotal : kFuzzed);
            switch (op % 8) {
                case 0: {
                    // A stored number somewhere below KSummary.
                    Path key{std::in_place, 0};
                    switch (arg % 4) {
                        // The four shapes are the whole set's value, a running value at a record
                        // (ids 0 to 29, some beyond the last record), a group's value under
                        // sort-tree nodes 500 to 503, and an automatic sum of the amount.
                        case 0: key.Concat(KBegin, field); break;
                        case 1: key.Concat(KEnd, field, HBSerialKey<9>(uint64_t(in.Byte() % 30))); break;
                        case 2: key.Concat(HBSerialKey<5>(uint64_t(500 + in.Byte() % 4)), HBKey<3>(0x41), field); break;
                        default: key.Concat(KAutoSummary, HBSerialKey<5>(kAmount), KSum); break;
                    }
                    const std::string bytes = StoredNumber(in);
                    cache.Put(key, bytes.data(), uint32_t(bytes.size()));
                    break;
                }
                case 1:
                case 2: {
                    // Ids run from 1 to 26, so the cursor may name a record that was skipped, or
                    // 25 and 26, which never exist.
                    DBRecordCursor cursor(all, HBSerialKey<9>(uint64_t(1 + arg % (kRecords + 2))));
                    const unsigned short levels[] = {0, 1, 2, 65535};
                    DBData result;
                    // Repetitions 0 to 3 reach both below and above the two the definition allows.
                    const DBError error = DBSummary::GetData(result, cursor, DBFieldSpec(kTable, field, short(in.Byte() % 4)),
                                                             op & 0x10 ? total : fuzzed, levels[(arg >> 5) & 3],
                                                             DBSummary::SumOp((op >> 5) & 3));
                    Check(error == 0 || error == DBSummary::kNotFinished || error == DBSummary::kDivideByZero ||
                          error == DBSummary::kTooDeep);
                    break;
                }
                case 3: {
                    DBRecordCursor cursor(all, HBSerialKey<9>(uint64_t(1 + arg % kRecords)));
                    DBData result;
                    bool found = false;
                    const DBError error = DBSummary::GetAutoSummedData(
                        result, cursor, DBFieldSpec(kTable, HBSerialKey<5>(kAmount), 1), amount,
                        DBField::SummaryDef::SummaryType(arg % 10), found);
                    Check(error == 0 || error == DBSummary::kNotFinished || error == DBSummary::kNoSuchSum);
                    break;
                }
                case 4: {
                    // A parent link of the sort tree, then the flush of one placed record.
                    Path link{std::in_place, 0};
                    // Links and starting paths share nodes 500 to 503, so links can lead back to a
                    // node already passed. With arg 6 the link is written at 502 and the flush
                    // starts from 501.
                    link.Concat(HBSerialKey<5>(uint64_t(500 + arg % 4)), KEnd);
                    const std::string bytes = CatalogFuzz::Bytes(in, 12);
                    tree.Put(link, bytes.data(), uint32_t(bytes.size()));
                    Path path{std::in_place, 0};
                    path.Concat(HBSerialKey<5>(uint64_t(500 + (arg >> 2) % 4)), HBKey<3>(0x41));
                    DBSummary::FlushSubSummaries(*all, tree, path);
                    break;
                }
                case 5:
                    // Odd arguments flush the group values, 2 modulo 4 the running ones, and
                    // multiples of 4 the chosen field.
                    if (arg & 1) DBSummary::FlushSubSummaries(*all);
                    else if (arg & 2) DBSummary::FlushRunning(*all);
                    else DBSummary::Flush(*all, field);
                    break;
                case 6: setting.session.SetSummaryPermission(arg & 1); break;
                default: all->SetSummariesStale(true); break;
            }
        }

        // With the cache dropped the sound total is the sum of the stored values.
        setting.session.SetSummaryPermission(true);
        // Needed before the comparison: the script may have planted a number at the sound total's
        // own key, and that could be answered instead of a computed sum.
        DBSummary::FlushAll(*all);
        if (!proxy->mMaster->IsClear()) {
            // Starts from the KBegin key and is overwritten with the first listed record. An empty
            // list has none, hence the test above.
            HBSerialKey<9> first = DBRow::MakeKey(KBegin);
            Check(proxy->mMaster->NextAfter(first, first));
            DBRecordCursor cursor(all, first);
            DBData result;
            Check(DBSummary::GetData(result, cursor, DBFieldSpec(kTable, HBSerialKey<5>(kTotal), 1), total, 0,
                                     DBSummary::kSumOpCompute) == 0);
            Check(any ? result.GetAsNumber() == sum : result.IsEmpty());
        }
    }
    return 0;
}
