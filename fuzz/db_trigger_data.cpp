// Damaged trigger lists and relational entries: every entry of a list is read once, in key
// order; a node reads as a sub-tree and a value that is no sound entry as the neutral
// entry, and a sound one writes back to the bytes it was read from. Undoing the
// relational entries leaves no flush entry and no flush flag in a sound entry, keeps only
// the occurrence keys under the relational node, and never touches a damaged value.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "DBEngine/Depend/DBDepend.h"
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
