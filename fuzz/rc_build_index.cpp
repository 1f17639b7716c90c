// Call 285 as a host performs it: a sequence of requests, each with the file id, keys and
// wanted flags taken from the input (sound or not), from a session logged in or not, on a
// file writable or not, with lock conflicts as the input asks and real index builds. Checked: the reply is a holder name and a 16-bit result, decoded whole by the
// guest's pops; a session that is not logged in gets 18; the field's stored options either
// stay as they were, gain exactly the wanted index flags on success, or lose every index
// flag after a failed build, and change only under the field's lock; no lock is left held.
//
// Input: a seed byte for the fields, then per request a control byte (bit 0 logged in, bit
// 1 read-only, bit 2 raw keys, bit 3 a conflict, bit 4 unused, bit 5 another file
// id, bit 6 the temporary table), the field, the conflict's place and the wanted flags.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DBEngine/Sets/DBIndexSet.h"
#include "fuzz/FieldCallsFuzz.h"

using namespace Quarn;
using namespace Quarn::FieldCallsFuzz;

namespace {

using StorageFuzz::Reader;

uint32_t Options(const std::string& definition) {
    DBField::FieldDefinition read;
    if (!read.Read(definition.data(), definition.size())) return 0xFFFFFFFF;
    return read.mOptions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 600) return 0;
    Reader in{data, size};
    Setting s(in.Byte());
    for (int step = 0; step < 12 && in.More(); ++step) {
        const uint8_t control = in.Byte();
        const bool loggedIn = control & 1, readOnly = control & 2, raw = control & 4, conflict = control & 8;
        const uint32_t fileId = control & 32 ? in.Word() : s.fileId;
        const HBSerialKey<5>& table = control & 64 ? kTempTable : kTable;
        s.Prepare(loggedIn, readOnly);
        const HBSerialKey<5> field = FieldKey(uint8_t(in.Byte() % (kFields + 2)));
        // A conflict on the field, the index or the master list.
        int seen = 0;
        const int conflictAt = conflict ? 1 + in.Byte() % 3 : 0;
        s.locks.mRefuseLock = [&](const HBAbstractKey&) { return ++seen == conflictAt; };
        s.locks.mConflictHolder.assign(conflict ? in.Byte() * 5u : 0u, static_cast<unsigned short>('h'));
        const uint32_t wanted = in.Byte() % 4 == 0 ? in.Word() : (uint32_t(in.Byte()) << 24);

        std::vector<uint8_t> request = {0x01, 0x1D};
        Push32(request, kSession);
        Push32(request, wanted);
        if (raw) {
            for (int n = in.Byte() % 16; n > 0; --n) request.push_back(in.Byte());
        } else {
            PushKey(request, field);
            PushKey(request, table);
        }
        Push32(request, fileId);

        const uint32_t before = Options(s.Stored(table, field, KType));
        const std::vector<uint8_t> bytes = s.Dispatch(request, RCBuildIndex::kCapacity);
        const uint32_t after = Options(s.Stored(table, field, KType));

        RCBuildIndex call(*s.connection);
        int16_t result = 0;
        unistring name;
        Check(call.AdoptReply(bytes.data(), uint32_t(bytes.size())) == 0);
        Check(call.Pop(result) == 0 && call.Pop(name) == 0 && call.GetLength() == 0);
        Check(name.size() <= RCBuildIndex::kMaxHolderName);
        Check(s.locks.mHeld == 0);
        bool fieldLocked = false;
        for (const auto& c : s.locks.mCalls) fieldLocked |= c.what == "lock" && c.type == 9;
        s.locks.mCalls.clear();
        s.locks.mRefuseLock = nullptr;
        if (raw) continue;
        if (!loggedIn || !s.NamesTheFile(fileId)) Check(result == RCBuildIndex::kUnknownFile);
        const uint32_t index = DBField::kIndexFlags;
        const bool same = after == before;
        const bool gained = result == 0 && after == (before | (wanted & index));
        const bool cleared = result != 0 && after == (before & ~index);
        Check(same || ((gained || cleared) && fieldLocked));
    }
    s.database.SetReadOnly(false);
    return 0;
}
