// Call 272 as a host performs it: a sequence of requests, each with the file id, keys, text,
// increment and mode taken from the input (sound or not), from a session logged in or not,
// on a file writable or not, with a lock conflict when the input asks. Checked: the reply
// has the call's form and is decoded whole by the guest's pops; a session that is not
// logged in gets 18; a failure or a read changes no stored serial value; a value set is
// stored as sent; a number drawn is the stored one, and the stored one moves on by the
// increment exactly as a serial text advances; no lock is left held.
//
// Input: a seed byte for the fields, then per request a control byte (bit 0 logged in, bit
// 1 read-only, bit 2 raw keys, bit 3 a lock conflict, bit 4 another file id), the field,
// the mode, the increment and the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBDataArg.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/unistring.h"
#include "fuzz/FieldCallsFuzz.h"

using namespace Quarn;
using namespace Quarn::FieldCallsFuzz;

namespace {

using StorageFuzz::Reader;

// What a guest's pops make of the reply.
struct Reply {
    bool whole = false;
    int32_t result = 0;
    unistring text;
};

Reply Decode(Setting& s, const std::vector<uint8_t>& bytes) {
    Reply reply;
    RCSerialize call(*s.connection);
    if (call.AdoptReply(bytes.data(), uint32_t(bytes.size())) != 0) return reply;
    if (call.Pop(reply.text) != 0 || call.Pop(reply.result) != 0) return reply;
    if (reply.result == RCSerialize::kLockedByOther) {
        unistring name;
        uint8_t flag = 0;
        if (call.Pop(name) != 0 || call.Pop(flag) != 0 || name.size() > RCSerialize::kMaxHolderName || flag > 1)
            return reply;
    }
    reply.whole = call.GetLength() == 0;
    return reply;
}

std::string Bytes(const unistring& text) {
    std::string out;
    for (unsigned short u : text) {
        out.push_back(char(u >> 8));
        out.push_back(char(u));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 600) return 0;
    Reader in{data, size};
    Setting s(in.Byte());
    for (int step = 0; step < 12 && in.More(); ++step) {
        const uint8_t control = in.Byte();
        const bool loggedIn = control & 1, readOnly = control & 2, raw = control & 4, conflict = control & 8;
        const uint32_t fileId = control & 16 ? in.Word() : s.fileId;
        s.Prepare(loggedIn, readOnly);
        s.locks.mConflicts = conflict ? 1 : 0;
        s.locks.mConflictHolder.clear();
        if (conflict) s.locks.mConflictHolder.assign(in.Byte() * 5u, static_cast<unsigned short>('h'));

        const HBSerialKey<5> field = FieldKey(uint8_t(in.Byte() % (kFields + 2)));
        const uint32_t mode = in.Byte() % 5 == 4 ? in.Word() : in.Byte() % 4;
        const int32_t increment = int32_t(in.Word());
        unistring text;
        for (int n = in.Byte() % 12; n > 0; --n) text.push_back(in.Byte() % 3 ? uint16_t('0' + in.Byte() % 10) : in.Byte());

        std::vector<uint8_t> request = {0x01, 0x10};
        Push32(request, kSession);
        Push32(request, fileId);
        if (raw) {
            for (int n = in.Byte() % 16; n > 0; --n) request.push_back(in.Byte());
        } else {
            PushKey(request, kTable);
            PushKey(request, field);
            // The text as a guest pushes it, then the increment and mode.
            RCSerialize pushed(*s.connection);
            Check(pushed.ResetCallPush() == 0 && pushed.Push(text) == 0);
            request.insert(request.end(), pushed.GetBuffer() + RCTransaction::kHeaderLength,
                           pushed.GetBuffer() + pushed.GetLength());
            Push32(request, uint32_t(increment));
            Push32(request, mode);
        }

        const std::string before = s.Stored(kTable, field, KSerialValue);
        const Reply reply = Decode(s, s.Dispatch(request, RCSerialize::kCapacity));
        const std::string after = s.Stored(kTable, field, KSerialValue);
        Check(reply.whole);
        Check(s.locks.mHeld == 0);
        s.locks.mCalls.clear();
        if (raw) continue;
        const bool sound = mode <= 3;
        if (!sound) Check(reply.result == RCTransaction::kBadBuffer);
        if (sound && (!loggedIn || !s.NamesTheFile(fileId))) Check(reply.result == RCSerialize::kUnknownFile);
        if (reply.result != 0 || mode == 0) {
            Check(after == before);
            continue;
        }
        // A success: what was stored follows from the mode.
        unistring stored;
        HBPosition root, node;
        Check(root.SetAnchorToRoot(s.file.get()) && node.GetAnchor(root, FieldPath(kTable, field)));
        Check(node.IsWholeValue(node.Get(KSerialValue, stored)));
        unistring expected = mode & RCSerialize::kUseCallerText ? text : reply.text;
        if (mode & RCSerialize::kUseCallerText) Check(reply.text == text);
        if (mode & RCSerialize::kAdvance)
            DBDataArg::IncrementSerialNumber(expected, FixPt(static_cast<long long>(increment), FixPt::kMinPrecision),
                                             Locale(Locale::kEnglish));
        Check(Bytes(stored) == Bytes(expected));
    }
    s.database.SetReadOnly(false);
    return 0;
}
