// Damaged trigger lists and relational entries: every entry of a list is read once, in key
// order; a node reads as a sub-tree and a value that is no sound entry as the neutral
// entry, and a sound one writes back to the bytes it was read from. Writing the flush
// entries gives each match field under a table's relational node its flush entry and
// flags exactly the sound entries naming one, changes nothing else and a second time
// nothing at all. Undoing the relational entries leaves no flush entry and no flush flag
// in a sound entry, keeps only the occurrence keys under the relational node, and never
// touches a damaged value.

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>
#include <string>

#include "DBEngine/Depend/DBDepend.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using namespace Quarn::CatalogFuzz;

namespace {

std::string Bytes(const HBAbstractKey& key) { return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1); }

// What a reader of at most 14 bytes makes of a stored value: a sound entry or not.
bool Sound(const std::string& stored) {
    const std::string bytes = stored.substr(0, DBDepend::DBTriggerRec::kMaxRead);
    if (bytes.size() < 4) return false;
    const unsigned n = uint8_t(bytes[2]);
    if (n == 0 || n > 5 || 3 + n > bytes.size()) return false;
    HBKey<8> key{std::in_place, 0};
    key.Append(reinterpret_cast<const unsigned char*>(bytes.data()) + 3, int(n));
    return key.IsValidSerialKey();
}

struct Entry {
    bool node = false;
    std::string value;
};

// Every node and value below a position: the path's key bytes -> value, "<node>" for a node.
void Snapshot(HBPosition& node, const std::string& prefix, std::map<std::string, std::string>& out) {
    std::vector<std::string> nodes;
    HBKey<64> key;
    unsigned char bytes[64];
    uint32_t length = 0;
    int found;
    node.GetBegin();
    while ((found = node.GetNext(key, bytes, length, sizeof bytes)) != HBPosition::kNoEntry) {
        out[prefix + Bytes(key)] =
            found == HBPosition::kNode ? std::string("<node>") : std::string(reinterpret_cast<char*>(bytes), length);
        if (found == HBPosition::kNode) nodes.push_back(Bytes(key));
    }
    for (const std::string& child : nodes) {
        key = reinterpret_cast<const unsigned char*>(child.data());
        HBPosition below;
        if (below.GetAnchor(node, key)) Snapshot(below, prefix + child, out);
        below.Disassociate();
    }
}

// The match fields of each table: keys under its relational node that a trigger entry can
// name and that are no occurrence.
std::map<std::string, std::set<std::string>> MatchFields(const std::map<std::string, std::string>& tree) {
    std::map<std::string, std::set<std::string>> matches;
    const std::string relational = Bytes(KRelationDepend);
    for (const auto& [path, value] : tree) {
        const size_t table = size_t(uint8_t(path[0])) + 1;
        if (path.compare(table, relational.size(), relational) != 0) continue;
        const size_t at = table + relational.size();
        if (path.size() <= at || path.size() != at + uint8_t(path[at]) + 1) continue;
        const std::string key = path.substr(at);
        if (key.size() > 7) continue;
        HBKey<8> dependent;
        dependent = reinterpret_cast<const unsigned char*>(key.data());
        const DBDepend::DBTriggerRec probe(3, 0, dependent);
        unsigned char bytes[DBDepend::DBTriggerRec::kMaxRead];
        const bool occurrence = uint8_t(key[0]) >= 2 && uint8_t(key[2]) >= 0xD0 && uint8_t(key[2]) <= 0xDF;
        if (probe.Write(bytes) != 0 && !occurrence && dependent != KUnknown) matches[path.substr(0, table)].insert(key);
    }
    return matches;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setting setting("db_trigger_data.qx7");
    HBFile& file = *setting.file;
    StorageFuzz::Reader in{data, size};

    // A trigger list: order keys with values or nodes.
    std::map<std::string, Entry> model;
    HBTempPosition list(&file);
    for (int i = in.Byte() % 25; i > 0 && in.More(); --i) {
        const uint8_t head = in.Byte();
        const HBSerialKey<11> key(head & 0x3F);
        if (head & 0x80) {
            Check(list.PutNode(key));
            model[Bytes(key)] = Entry{true, ""};
        } else {
            const std::string value = Bytes(in, 20);
            Check(list.Put(key, value.data(), uint32_t(value.size())));
            model[Bytes(key)] = Entry{false, value};
        }
    }
    DBDepend::DBTriggerRec record;
    HBSerialKey<11> key;
    list.GetBegin();
    auto expected = model.begin();
    for (int found; (found = record.ReadNext(list, key)) != DBDepend::DBTriggerRec::kEnd; ++expected) {
        Check(expected != model.end() && Bytes(key) == expected->first);
        const Entry& entry = expected->second;
        const bool neutral = record.mDependType == 4 && record.mFlags == 0 && record.mDependent == KUnknown;
        if (entry.node) {
            Check(found == DBDepend::DBTriggerRec::kSubTree && neutral);
            continue;
        }
        Check(found == DBDepend::DBTriggerRec::kEntry);
        if (!Sound(entry.value)) {
            Check(neutral);
            continue;
        }
        unsigned char written[DBDepend::DBTriggerRec::kMaxRead];
        const uint32_t length = record.Write(written);
        Check(length > 0 && entry.value.compare(0, length, reinterpret_cast<char*>(written), length) == 0);
    }
    Check(expected == model.end());
    list.Disassociate();

    // A file's trigger node: tables with lists, the relational node and damaged values.
    HBTempPosition triggers(&file);
    std::map<std::string, std::string> values;  // path bytes of damaged values -> bytes
    while (in.More()) {
        const HBSerialKey<5> table(0x80 + in.Byte() % 3);
        const uint8_t head = in.Byte();
        HBPosition node(triggers, table);
        if (head & 0x80) {
            // A key under the relational node: an occurrence or anything else.
            const HBSerialKey<9> child((head & 0x40) ? 1065089 + in.Byte() : in.Byte());
            HBPosition relational(node, KRelationDepend);
            Check(relational.PutNode(child));
            relational.Disassociate();
        } else {
            // An entry of the list of field 1..8: a sound entry or damaged bytes.
            const HBSerialKey<5> field(1 + head % 8);
            const HBSerialKey<11> order(2 + in.Byte() % 8);
            HBPosition fieldList(node, field);
            std::string value;
            if (head & 0x40) {
                value = Bytes(in, 12);
            } else {
                const HBSerialKey<5> dependent(1 + in.Byte() % 200);
                DBDepend::DBTriggerRec sound(in.Byte() % 4, in.Byte(), dependent);
                unsigned char bytes[DBDepend::DBTriggerRec::kMaxRead];
                value.assign(reinterpret_cast<char*>(bytes), sound.Write(bytes));
            }
            Check(fieldList.Put(order, value.data(), uint32_t(value.size())));
            fieldList.Disassociate();
            if (!Sound(value)) values[Bytes(Join({&table, &field, &order}))] = value;
        }
        node.Disassociate();
    }
    {
        std::map<std::string, std::string> before;
        Snapshot(triggers, "", before);
        const auto matches = MatchFields(before);
        DBFileUser user(Locale(Locale::kEnglish), &setting.session, &setting.database);
        DBSchema schema(user);
        Check(DBDepend::WriteRelationalEntries(schema, triggers, nullptr) == 0);
        std::map<std::string, std::string> after;
        Snapshot(triggers, "", after);
        const std::string relational = Bytes(KRelationDepend), begin = Bytes(KBegin);
        for (const auto& [path, value] : after) {
            const size_t table = size_t(uint8_t(path[0])) + 1;
            const auto tableMatches = matches.find(path.substr(0, table));
            auto isMatch = [&](const std::string& key) {
                return tableMatches != matches.end() && tableMatches->second.count(key) != 0;
            };
            auto was = before.find(path);
            if (was == before.end()) {
                // New: a match field's list (node) or its flush entry.
                const size_t at = table;
                const std::string list = path.substr(at, size_t(uint8_t(path[at])) + 1);
                Check(isMatch(list));
                if (path.size() == at + list.size()) {
                    Check(value == "<node>");
                    continue;
                }
                Check(path.substr(at + list.size()) == begin);
                DBDepend::DBTriggerRec flush;
                Check(flush.Read(reinterpret_cast<const unsigned char*>(value.data()), uint32_t(value.size())));
                Check(flush.mDependType == 3 && (flush.mFlags & 0x20) && Bytes(flush.mDependent) == list);
                continue;
            }
            if (value == was->second) {
                // Unchanged: no sound list entry that names a match field is left unflagged.
                DBDepend::DBTriggerRec record;
                const bool inList = path.compare(table, relational.size(), relational) != 0;
                if (inList && value != "<node>" && Sound(value) &&
                    record.Read(reinterpret_cast<const unsigned char*>(value.data()), uint32_t(value.size())))
                    Check(!isMatch(Bytes(record.mDependent)) || (record.mFlags & 0x20));
                continue;
            }
            // Changed: a sound entry naming a match field, flagged and otherwise the same.
            DBDepend::DBTriggerRec old, now;
            Check(Sound(was->second) && Sound(value));
            Check(old.Read(reinterpret_cast<const unsigned char*>(was->second.data()), uint32_t(was->second.size())));
            Check(now.Read(reinterpret_cast<const unsigned char*>(value.data()), uint32_t(value.size())));
            Check(isMatch(Bytes(old.mDependent)) && now.mFlags == (old.mFlags | 0x20) &&
                  now.mDependType == old.mDependType && now.mDependent == old.mDependent);
        }
        for (const auto& [path, value] : before) Check(after.count(path) != 0);
        // A second time changes nothing.
        Check(DBDepend::WriteRelationalEntries(schema, triggers, nullptr) == 0);
        std::map<std::string, std::string> again;
        Snapshot(triggers, "", again);
        Check(again == after);
    }
    DBDepend::DeleteRelationalDependents(triggers);
    // Walk what is left.
    HBKey<64> tableKey;
    NullBlobProxy nothing;
    triggers.GetBegin();
    while (triggers.GetNext(tableKey, nothing) != HBPosition::kNoEntry) {
        HBPosition node;
        Check(node.GetAnchor(triggers, tableKey));
        HBPosition relational;
        if (relational.GetAnchor(node, KRelationDepend)) {
            HBKey<64> child;
            relational.GetBegin();
            while (relational.GetNext(child, nothing) != HBPosition::kNoEntry)
                Check(child.Length() >= 2 && child.Bytes()[2] >= 0xD0 && child.Bytes()[2] <= 0xDF);
        }
        relational.Disassociate();
        HBKey<64> fieldKey;
        node.GetBegin();
        while (node.GetNext(fieldKey, nothing) != HBPosition::kNoEntry) {
            if (fieldKey == KRelationDepend) continue;
            HBPosition fieldList;
            Check(fieldList.GetAnchor(node, fieldKey));
            HBKey<64> order;
            unsigned char bytes[32];
            uint32_t length = 0;
            int found;
            bool any = false;
            fieldList.GetBegin();
            while ((found = fieldList.GetNext(order, bytes, length, sizeof bytes)) != HBPosition::kNoEntry) {
                any = true;
                const std::string value(reinterpret_cast<char*>(bytes), length);
                if (Sound(value)) {
                    Check(bytes[0] != 3 && (bytes[1] & 0x20) == 0);
                } else {
                    auto kept = values.find(Bytes(Join({&tableKey, &fieldKey, &order})));
                    Check(kept != values.end() && kept->second == value);
                }
            }
            Check(any);  // emptied lists go
            fieldList.Disassociate();
        }
        node.Disassociate();
    }
    triggers.Disassociate();
    return 0;
}
