// Call 273 on the host: requests with the file id, sessions and table key taken from the
// input (sound or not), from a session logged in or not, on a file writable or not, over a
// deferred-operation list and records whose entries the input writes (flags of any value,
// entries of other sizes, keys that name no field). Checked: the reply is always empty; a
// request the host must refuse leaves the list and the records as they were; no lock is
// left held; a list without record work is gone after a granted update of its table, and
// one with record work is gone once the pass has walked the records, or stays as it was.
//
// Input: a seed byte for the fields, a byte of list entries (each a field byte, a size byte
// and up to 5 flag bytes), a byte of record values, then per step a control byte (bit 0
// logged in, bit 1 read-only, bit 2 raw request, bit 3 another file id, bit 4 another
// header session, bit 5 another request session, bit 6 the temporary table, bit 7 a
// refused upgrade) and what the step takes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DBEngine/Fields/RCUpdateTable.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBData.h"
#include "fuzz/FieldCallsFuzz.h"

using namespace Quarn;
using namespace Quarn::FieldCallsFuzz;

namespace {

using StorageFuzz::Reader;
using Bytes = std::vector<uint8_t>;

Path ListPath(const HBAbstractKey& table) {
    Path path{std::in_place, 0};
    path.Concat(table, KCatalog, KIndex, KDeferred);
    return path;
}

std::string List(Setting& s, const HBAbstractKey& table) {
    HBPosition root, list;
    Check(root.SetAnchorToRoot(s.file.get()));
    if (!list.GetAnchor(root, ListPath(table))) return "<none>";
    std::string out;
    Path key;
    uint8_t bytes[16];
    uint32_t size = 0;
    list.GetBegin();
    for (int found; (found = list.GetNext(key, bytes, size, sizeof bytes)) != HBPosition::kNoEntry;) {
        out.append(reinterpret_cast<const char*>(key.Bytes()), size_t(key.Length()) + 1);
        out += char(found);
        out.append(reinterpret_cast<const char*>(bytes), std::min<uint32_t>(size, sizeof bytes));
    }
    return out;
}

// Everything below the table's node that the update may change: the list and the records,
// as raw entries in key order.
std::string Snapshot(Setting& s, const HBAbstractKey& table) {
    std::string out;
    HBPosition root, node;
    Check(root.SetAnchorToRoot(s.file.get()));
    const HBAbstractKey* words[] = {&KItems, &KGlobal};
    for (const HBAbstractKey* word : words) {
        Path path{std::in_place, 0};
        path.Concat(table, *word);
        if (!node.GetAnchor(root, path)) continue;
        Path key;
        uint8_t bytes[64];
        uint32_t size = 0;
        node.GetBegin();
        for (int found; (found = node.GetNext(key, bytes, size, sizeof bytes)) != HBPosition::kNoEntry;) {
            out.append(reinterpret_cast<const char*>(key.Bytes()), size_t(key.Length()) + 1);
            if (found == HBPosition::kNode) {
                HBPosition record;
                Check(record.GetAnchor(node, key));
                Path inner;
                record.GetBegin();
                while (record.GetNext(inner, bytes, size, sizeof bytes) != HBPosition::kNoEntry) {
                    out.append(reinterpret_cast<const char*>(inner.Bytes()), size_t(inner.Length()) + 1);
                    out.append(reinterpret_cast<const char*>(bytes), std::min<uint32_t>(size, sizeof bytes));
                }
            } else {
                out.append(reinterpret_cast<const char*>(bytes), std::min<uint32_t>(size, sizeof bytes));
            }
        }
    }
    return out + "|" + List(s, table);
}

// Whether the list as the updater reads it (4-byte entries in key order up to the first
// of another size) asks for work on the records.
bool HasRecordWork(Setting& s, const HBAbstractKey& table) {
    HBPosition root, list;
    Check(root.SetAnchorToRoot(s.file.get()));
    if (!list.GetAnchor(root, ListPath(table))) return false;
    Path key;
    uint8_t bytes[5];
    uint32_t size = 0;
    list.GetBegin();
    while (list.GetNext(key, bytes, size, sizeof bytes) == HBPosition::kValue && size == 4) {
        if (key.Length() > 5) continue;
        const uint32_t flags = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
        // A global field's value goes before any record work; its other bits still count.
        if (flags & 0x0050) return true;
        if (!(flags & 0x0002) && (flags & 0x0C1D)) return true;
    }
    return false;
}

void WriteList(Setting& s, Reader& in, const HBAbstractKey& table) {
    HBPosition root, list;
    Check(root.SetAnchorToRoot(s.file.get()));
    list.SetAnchor(root, ListPath(table));
    for (int n = in.Byte() % 6; n > 0; --n) {
        const uint8_t field = in.Byte();
        const uint8_t size = in.Byte() % 6;
        uint8_t bytes[5];
        for (uint8_t i = 0; i < size; ++i) bytes[i] = in.Byte();
        if (field & 0x80) {
            // A key that is not a field's.
            const HBKey<7> odd{std::in_place, 6, 1, 2, 3, 4, 5, field};
            list.Put(odd, bytes, size);
        } else {
            list.Put(FieldKey(uint8_t(1 + field % kFields)), bytes, size);
        }
    }
    list.Disassociate();
    s.user->NotifyCatalogChange(ListPath(table), true);
}

void WriteRecords(Setting& s, Reader& in) {
    HBPosition root;
    Check(root.SetAnchorToRoot(s.file.get()));
    DBData value;
    for (int n = in.Byte() % 8; n > 0; --n) {
        const uint8_t id = uint8_t(1 + in.Byte() % 4), field = uint8_t(1 + in.Byte() % kFields);
        const short repetition = short(1 + in.Byte() % 6);
        Path path{std::in_place, 0};
        if (id == 4) {
            path.Concat(kTable, KGlobal);
        } else {
            path.Concat(kTable, KItems, HBSerialKey<9>(id));
        }
        HBPosition record(root, path);
        Path key{std::in_place, 0};
        DBFieldSpec(kTable, FieldKey(field), repetition).GetFieldRepetitionKey(key);
        const std::string text(size_t(in.Byte() % 12), char('0' + in.Byte() % 10));
        if (value.SetAsText(text, s.user->GetLocale(), kDBText) == 0)
            (void)value.Save(*s.user, record, key, kDBText, kTable);
    }
}

void Step(Setting& s, Reader& in, uint8_t control) {
    const bool loggedIn = control & 1, readOnly = control & 2, raw = control & 4;
    s.Prepare(loggedIn, readOnly);
    const uint32_t fileId = control & 8 ? in.Word() : s.fileId;
    const uint32_t headerSession = control & 16 ? in.Word() : kSession;
    const uint32_t session = control & 32 ? in.Word() : kSession;
    const HBSerialKey<5>& table = control & 64 ? kTempTable : kTable;
    s.locks.mRefuseUpgrade = [refuse = (control & 128) != 0](const HBAbstractKey&) { return refuse; };

    Bytes request = {0x01, 0x11};
    Push32(request, headerSession);
    if (raw) {
        for (int n = in.Byte() % 20; n > 0; --n) request.push_back(in.Byte());
    } else {
        PushKey(request, table);
        Push32(request, session);
        Push32(request, fileId);
    }
    const std::string before = Snapshot(s, kTable);
    const bool recordWork = HasRecordWork(s, kTable);
    const std::string listBefore = List(s, kTable);
    const bool hadList = listBefore != "<none>";
    Check(s.Dispatch(request, RCUpdateTable::kCapacity).empty());
    Check(s.locks.mHeld == 0);
    s.locks.mRefuseUpgrade = nullptr;
    if (raw) return;
    const bool refused =
        !loggedIn || !s.NamesTheFile(fileId) || headerSession != kSession || session != kSession;
    if (refused || table != kTable || readOnly) {
        Check(Snapshot(s, kTable) == before);
        return;
    }
    // Granted: without record work the list goes; with it the pass walks the records and
    // the list goes, unless the upgrade for the pass was refused or the pass failed, when
    // it stays as it was.
    const std::string listAfter = List(s, kTable);
    if (hadList && !recordWork) Check(listAfter == "<none>");
    if (recordWork) Check(listAfter == "<none>" || listAfter == listBefore);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 600) return 0;
    Reader in{data, size};
    Setting s(in.Byte());
    RegisterUpdateTableCall(s.calls);
    WriteList(s, in, kTable);
    WriteRecords(s, in);
    for (int step = 0; step < 10 && in.More(); ++step) {
        const uint8_t control = in.Byte();
        Step(s, in, control);
        if (control & 4) WriteList(s, in, kTable);
    }
    s.database.SetReadOnly(false);
    return 0;
}
