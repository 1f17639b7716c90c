// The list download (code 292) from both ends.
//
// Host side (first byte even): the rest of the input is a request's arguments after its
// header, performed through a registry on an incoming connection. A second reader in
// this file reads the same bytes from the end (the additions, then the base fields);
// checked: the host reaches its start of a transfer exactly when that reader accepts the
// request, with the same anchor, file id and flag, and the reply carries no data: a request
// read is answered finished with status 9 (no logged-in guest of this host sent it), one
// that is not is refused with status 0; nothing more.
//
// Guest side (first byte odd): a list download from a hosted file whose host is a script
// driven by the input: it reads each request with the host's reader (the request must be
// what the caller asked for: anchor, file id, flag for a host of version 12 or later, and
// the list's keys in the uploaded run), and answers with the list as a host would return
// it, records copied, values, records refused, records nobody asked for, a run cut or
// damaged, or raw bytes. Checked: the caller's list is unchanged; apart from new records
// at destination key + k for listed keys k that had nothing there, the destination is
// byte for byte as it was; each new record is a node; for an intact answer the new
// records are exactly the listed nodes of the returned list, with their contents; an id
// naming no file sends nothing; the files pass the checker.
//
// Guest input: control byte (bit 1 lock whole, bits 2-3 host version, bit 4 id 1, bit 5
// a destination key), anchor components, listed keys, destination records, then per
// exchange a reply kind and per listed key what the host does with it.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Cursors/RCDownloadList.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBAMSlotCopy.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/RCUploadDownload.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "HBAM/Tree/HBChecker.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"
#include "fuzz/RemoteFuzz.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using Bytes = std::vector<uint8_t>;
using Key = HBKey<255>;
using RemoteFuzz::Check;
using RemoteFuzz::PackedBelow;
using RemoteFuzz::ReadKey;
using RemoteFuzz::Word;
using StorageFuzz::Reader;
using WireBytes::Push16;

// What the host's reader took from the last request it read up to the start of a transfer.
struct Seen {
    bool reached = false;
    RCDownloadList::Request request;
};
Seen gSeen;

// The host's list download, noting the request it read before answering it as it does.
class ProbeDownloadList : public RCDownloadList {
public:
    using RCDownloadList::RCDownloadList;
    static RCTransaction* Create(RCConnection& connection, uint32_t capacity, void* buffer, uint32_t length) {
        return new ProbeDownloadList(connection, capacity, buffer, length);
    }

protected:
    RCTransfer* PerformBeforeUpload(bool& done) override {
        gSeen.reached = true;
        gSeen.request = GetRequest();
        return RCDownloadList::PerformBeforeUpload(done);
    }
};

const RCTransactionMap& HostCalls() {
    static RCTransactionMap* map = [] {
        auto* m = new RCTransactionMap;
        if (m->RegisterTransactionClass(RCDownloadList::kOpCode, ProbeDownloadList::Create, RCDownloadList::kName) != 0)
            std::abort();
        return m;
    }();
    return *map;
}

// Performs request bytes (header included) on a host connection; the reply.
Bytes PerformOnHost(const Bytes& request) {
    static RCConnection* host = new RCConnection(1, CRC{});
    const uint32_t capacity = std::max<uint32_t>(RCDownloadList::kCapacity, uint32_t(request.size()));
    Bytes buffer = request;
    buffer.resize(capacity);
    gSeen = Seen{};
    const auto result =
        HostCalls().DispatchTransaction(*host, capacity, buffer.data(), uint32_t(request.size()), false);
    Check(result.mReplyLength <= capacity);
    buffer.resize(result.mReplyLength);
    return buffer;
}

// The second reader: a request's additions and base fields from the end, as a host that
// starts a new transfer takes them. The chunk's count too.
struct Parsed {
    RCDownloadList::Request request;
    uint16_t count = 0;
    size_t rest = 0;  // the bytes before the base fields
};
bool ReadRequest(const Bytes& b, Parsed& parsed) {
    size_t end = b.size();
    auto room = [&](size_t n) { return end >= RCTransaction::kHeaderLength + n; };
    if (!room(4)) return false;
    const uint32_t last = Word(b, end - 4);
    end -= 4;
    if (last == 0) {
        if (!room(5)) return false;
        parsed.request.mFileId = Word(b, end - 4);
        parsed.request.mLockWhole = b[end - 5] != 0;
        end -= 5;
    } else {
        parsed.request.mFileId = last;
        parsed.request.mLockWhole = false;
    }
    if (!ReadKey(b, end, parsed.request.mAnchor)) return false;
    Key path{std::in_place, 0};
    if (!ReadKey(b, end, path) || !room(12)) return false;
    const int16_t state = int16_t(b[end - 2] << 8 | b[end - 1]);
    const uint32_t hostId = Word(b, end - 6), handle = Word(b, end - 10);
    const uint16_t count = uint16_t(b[end - 12] << 8 | b[end - 11]);
    end -= 12;
    if (count > uint16_t(RCUploadDownload::kChunkBytes) || count > end - RCTransaction::kHeaderLength) return false;
    parsed.count = count;
    parsed.rest = end;
    return handle == 0 && hostId == HBAM::kNoSlot && state < 0 && path.IsEmpty();
}

bool SameRequest(const RCDownloadList::Request& a, const RCDownloadList::Request& b) {
    return a.mAnchor == b.mAnchor && a.mFileId == b.mFileId && a.mLockWhole == b.mLockWhole;
}

void HostSide(Reader& in) {
    Bytes request = {uint8_t(uint16_t(RCDownloadList::kOpCode) >> 8), uint8_t(RCDownloadList::kOpCode), 0, 0, 0, 7};
    while (in.More()) request.push_back(in.Byte());
    Parsed parsed;
    const bool readable = ReadRequest(request, parsed);
    const Bytes reply = PerformOnHost(request);
    Check(gSeen.reached == readable);
    if (readable) Check(SameRequest(gSeen.request, parsed.request));
    // No chunk, no handle, no slot, empty path: a request read is answered finished with 9
    // (no guest of this host sent it), one that is not is refused with no status.
    const int16_t status = readable ? 9 : 0;
    const uint8_t state = readable ? 0xFF : 0xFE;
    const Bytes expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, state, 0, uint8_t(status >> 8), uint8_t(status)};
    Check(reply == expected);
}

// ---- guest side

class VersionedHostedFile : public HBFile {
public:
    using HBFile::HBFile;
    uint32_t GetRemoteHostVersion() const override { return mVersion; }
    uint32_t mVersion = 12;
};

const Key kValueKey{std::in_place, 2, 1, 'v'};

std::vector<Key> KeysOf(HBPosition& node) {
    std::vector<Key> keys;
    HBPosition walk(node);
    walk.GetBegin();
    Key key{std::in_place, 0};
    NullBlobProxy nothing;
    while (walk.GetNext(key, nothing) != HBPosition::kNoEntry) keys.push_back(key);
    return keys;
}

// The script of the host: answers each exchange from the input.
struct Script {
    Reader* in = nullptr;
    RCDownloadList::Request asked;  // what the request must carry
    std::vector<Key> listed;
    int exchanges = 0;
    bool modelled = false;          // one intact answer that ends the transfer
    std::set<std::string> nodesAt;  // the keys (bytes) the returned list holds nodes at
    std::vector<std::pair<Key, std::string>> returnedNodes;

    Bytes Answer(const Bytes& request) {
        Reader& input = *in;
        ++exchanges;
        modelled = false;
        if (exchanges == 1) {
            // The host's reader and the second reader agree with what the caller asked.
            Parsed parsed;
            Check(ReadRequest(request, parsed));
            Check(SameRequest(parsed.request, asked));
            PerformOnHost(request);
            Check(gSeen.reached && SameRequest(gSeen.request, asked));
            Check(RCTransaction::kHeaderLength + parsed.count == parsed.rest);  // the chunk fills the rest
            return Reply(request, parsed.count, input);
        }
        // Later exchanges (the guest follows a handle the answer gave): raw bytes.
        Bytes raw;
        const unsigned n = input.Byte() % 40;
        for (unsigned i = 0; i < n; ++i) raw.push_back(input.Byte());
        return raw;
    }

    Bytes Reply(const Bytes& request, uint16_t count, Reader& input) {
        const uint8_t kind = input.Byte();
        if (kind % 8 == 7) {  // raw bytes
            Bytes raw;
            const unsigned n = input.Byte() % 64;
            for (unsigned i = 0; i < n; ++i) raw.push_back(input.Byte());
            return raw;
        }
        // The uploaded list, as the host unpacks it: the caller's keys, in order.
        HBTempPosition list;
        const std::string chunk(request.begin() + RCTransaction::kHeaderLength,
                                request.begin() + RCTransaction::kHeaderLength + count);
        Check(HBAMSlotCopy::Unpack(chunk, list.mLocalId) == 0);
        Check(KeysOf(list) == listed);
        for (const Key& k : listed) {
            const uint8_t what = input.Byte() % 5;
            if (what == 4) break;  // a lock refused: the host stops
            if (what == 1 || what == 2) {
                Check(list.Delete(k));
                HBPosition record(list, k);
                const std::string text = "host " + std::to_string(input.Byte());
                Check(record.Put(kValueKey, text.data(), uint32_t(text.size())));
                if (what == 2) Check(record.PutNode(Key{std::in_place, 2, 1, 'n'}));
            } else if (what == 3) {
                Check(list.Put(k, "x", 1));  // a value where a record was asked for
            }
        }
        for (unsigned extra = input.Byte() % 3; extra > 0; --extra) {  // records nobody asked for
            const HBSerialKey<5> k(100 + input.Byte() % 4);
            HBPosition record(list, k);
            Check(record.Put(kValueKey, "smuggled", 8));
        }
        std::string packed;
        Check(HBAMSlotCopy::Pack(list.mLocalId, packed) == 0);
        bool intact = true;
        const uint8_t damage = input.Byte();
        if (damage % 8 == 1 && !packed.empty()) {
            packed.resize(input.Byte() % packed.size());
            intact = false;
        } else if (damage % 8 == 2 && !packed.empty()) {
            packed[input.Byte() % packed.size()] ^= char(1 + input.Byte() % 255);
            intact = false;
        }
        uint32_t handle = 0;
        if (damage % 8 == 3) {
            handle = input.Word() | 1;
            intact = false;
        }
        if (intact) {
            modelled = true;
            nodesAt.clear();
            returnedNodes.clear();
            for (const Key& k : listed) {
                if (list.Get(k) != HBPosition::kNode) continue;
                nodesAt.insert(std::string(reinterpret_cast<const char*>(k.Bytes()), k.Length() + 1));
                returnedNodes.emplace_back(k, PackedBelow(list, k));
            }
        }
        Bytes reply(packed.begin(), packed.end());
        Push16(reply, uint16_t(packed.size()));
        RemoteFuzz::Push32(reply, handle);
        RemoteFuzz::Push32(reply, handle ? 2 : HBAM::kNoSlot);
        Push16(reply, 0xFFFF);
        reply.push_back(0);
        Push16(reply, damage & 0x80 ? 8003 : 0);
        return reply;
    }
};

Key KeyFromInput(Reader& in, unsigned most) {
    Key key{std::in_place, 0};
    for (unsigned n = in.Byte() % (most + 1); n > 0; --n) {
        const uint8_t piece[2] = {1, uint8_t('a' + in.Byte() % 4)};
        key.Append(piece, 2);
    }
    return key;
}

void GuestSide(Reader& in, uint8_t control) {
    // One local file for the whole run; each input works below a private node of it.
    static HBFile* file = StorageFuzz::FreshFile("dlguest.qx7").release();

    UniversalPath path = StorageFuzz::FilePath("dlhosted");
    path.mType = UniversalPath::kType_QXNet;
    Script script;
    script.in = &in;
    // The host: the script answers up to four exchanges, then the link fails.
    RCTestPeer peer;
    peer.mOnPerform = [&script](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
        PeerOutcome outcome;
        if (script.exchanges >= 4) {
            outcome.mKind = PeerOutcome::kFailed;
            return outcome;
        }
        transaction = script.Answer(transaction);
        if (transaction.size() > capacity) transaction.resize(capacity);
        return outcome;
    };
    auto guest = RemoteFuzz::LinkTo(peer);
    auto hosted = RemoteFuzz::HostedOver<VersionedHostedFile>(*guest, path);
    const uint32_t versions[4] = {0, 11, 12, 13};
    hosted->mVersion = versions[(control >> 2) & 3];
    hosted->mRemoteMainFileId = control & 16 ? 1 : 2 + in.Byte() % 200;
    {
        DBFile database(hosted.get());
        DBSession session(2);
        RefCountedObjPtr<DBFileUser> user = new DBFileUser(Locale(Locale::kEnglish), &session, &database);

        const bool lockWhole = control & 2;
        const Key anchor = KeyFromInput(in, 3);
        const Key destinationKey = control & 32 ? Key{std::in_place, 2, 1, 'r'} : Key{std::in_place, 0};

        // The list: serial keys with empty values.
        HBTempPosition list(file);
        std::set<uint64_t> ids;
        for (unsigned n = in.Byte() % 10; n > 0; --n) ids.insert(1 + in.Byte() % 12);
        for (uint64_t id : ids) Check(list.Put(HBSerialKey<5>(id), "", 0));
        script.listed = KeysOf(list);
        script.asked.mAnchor = anchor;
        script.asked.mFileId = hosted->mRemoteMainFileId;
        script.asked.mLockWhole = hosted->mVersion >= RCDownloadList::kLongFormVersion && lockWhole;

        // The destination: some records there already (nodes or values), and a neighbour.
        HBTempPosition root(file);
        const Key destinationPath{std::in_place, 2, 1, 'd'};
        Check(root.PutNode(destinationPath));
        HBPosition destination;
        Check(destination.GetAnchor(root, destinationPath));
        Check(destination.Put(Key{std::in_place, 2, 1, 'z'}, "neighbour", 9));
        for (unsigned n = in.Byte() % 4; n > 0; --n) {
            Key target{std::in_place, 0};
            Check(target.Concat(destinationKey, HBSerialKey<5>(1 + in.Byte() % 12)));
            if (in.Byte() % 2) {
                HBPosition record(destination, target);
                Check(record.Put(kValueKey, "old", 3));
            } else {
                Check(destination.Put(target, "value", 5));
            }
        }
        const bool destinationKeyWas = destinationKey.IsEmpty() || destination.Get(destinationKey) != HBPosition::kNoEntry;
        const std::string listBefore = PackedBelow(list, Key{std::in_place, 0});
        const std::string before = PackedBelow(destination, Key{std::in_place, 0});
        std::set<std::string> had;
        for (const Key& k : script.listed) {
            Key target{std::in_place, 0};
            Check(target.Concat(destinationKey, k));
            if (destination.Get(target) != HBPosition::kNoEntry) had.insert(std::string((const char*)k.Bytes(), k.Length() + 1));
        }

        const DBError result = RCDownloadList::Call(*user, anchor, list, destinationKey, destination, lockWhole);
        if (hosted->mRemoteMainFileId <= 1) Check(result == DBError::kFileMissing && script.exchanges == 0);

        // The caller's list is as it was; new records only at listed places that had none.
        Check(PackedBelow(list, Key{std::in_place, 0}) == listBefore);
        std::set<std::string> added;
        for (const Key& k : script.listed) {
            const std::string name((const char*)k.Bytes(), k.Length() + 1);
            if (had.count(name)) continue;
            Key target{std::in_place, 0};
            Check(target.Concat(destinationKey, k));
            const int kind = destination.Get(target);
            if (kind == HBPosition::kNoEntry) continue;
            Check(kind == HBPosition::kNode);
            added.insert(name);
            if (script.modelled && script.exchanges == 1) {
                bool found = false;
                for (const auto& [key, packed] : script.returnedNodes)
                    if (key == k) found = PackedBelow(destination, target) == packed;
                Check(found);
            }
            Check(destination.Delete(target));
        }
        if (script.modelled && script.exchanges == 1) {
            std::set<std::string> expected;
            for (const std::string& name : script.nodesAt)
                if (!had.count(name)) expected.insert(name);
            Check(added == expected);
        }
        // A copy makes the node of the destination key; left empty, it goes again.
        if (!destinationKeyWas && destination.Get(destinationKey) == HBPosition::kNode) {
            HBPosition below;
            Check(below.GetAnchor(destination, destinationKey));
            if (KeysOf(below).empty()) Check(destination.Delete(destinationKey));
        }
        Check(PackedBelow(destination, Key{std::in_place, 0}) == before);
    }
    hosted.reset();
    guest.reset();
    Check(HBChecker::VerifyAllPages(file, nullptr) == 0);
    if (HBEngine::sEngine && HBEngine::sEngine->mTempFile)
        Check(HBChecker::VerifyAllPages(HBEngine::sEngine->mTempFile.get(), nullptr) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 600 || size == 0) return 0;
    static const bool ready = [] {
        unistring::SetupEncodingTable();
        StorageFuzz::Folder();
        return true;
    }();
    (void)ready;
    Reader in{data, size};
    const uint8_t control = in.Byte();
    if (control % 2 == 0)
        HostSide(in);
    else
        GuestSide(in, control);
    return 0;
}
