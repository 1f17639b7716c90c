// The guest's side of Download With Lock (code 290): the hosted node copied below a local
// destination from the replies of a host that is a script driven by the input. The script
// packs a sub-tree the input describes (values, nodes, nodes within nodes) into chunks of
// a size the input picks, as a host packs a node whole under the lock, and sends them one
// a reply, each reply whole or damaged: cut, a byte changed, raw bytes, a failing status,
// a handle that lies, or a value in place of the node. Checked: each request names what
// the guest asked for, a follow-up the handle and slot the last reply gave; when every
// reply was whole the call answers 0 and the destination holds the run exactly (or the
// value, which fails without a destination key to go to); a failed call leaves nothing at
// a named destination key; the entry beside the destination is untouched and the file
// passes the checker.
//
// Input: control byte (bit 0 a destination key, bits 1-2 the chunk size, bit 3 a value in
// place of the node), the sub-tree's entries, then a damage byte per reply.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/RCDownloadWithLock.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBAMSlotCopy.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCUploadDownload.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "HBAM/Tree/HBChecker.h"
#include "Support/Runtime/BlobProxy.h"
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

// A request as the host reads it from its end: the source's slot and key, then the base
// fields (the key path, state, slot, handle and chunk count).
struct Request {
    uint32_t sourceId = 0;
    Key source{std::in_place, 0};
    int16_t state = 0;
    uint32_t hostId = 0, handle = 0;
    uint16_t count = 0;
};
bool ReadRequest(const Bytes& b, Request& request) {
    size_t end = b.size();
    if (end < RCTransaction::kHeaderLength + 4) return false;
    request.sourceId = Word(b, end - 4);
    end -= 4;
    Key path{std::in_place, 0};
    if (!ReadKey(b, end, request.source) || !ReadKey(b, end, path) || end < RCTransaction::kHeaderLength + 12)
        return false;
    request.state = int16_t(b[end - 2] << 8 | b[end - 1]);
    request.hostId = Word(b, end - 6);
    request.handle = Word(b, end - 10);
    request.count = uint16_t(b[end - 12] << 8 | b[end - 11]);
    return path.IsEmpty() && request.count == 0 && end - 12 == RCTransaction::kHeaderLength;
}

constexpr uint32_t kIssuedHandle = 0x51, kIssuedSlot = 0x2A;

// The host: the run cut into chunks, sent one a reply from the input's damage bytes.
struct Script {
    Reader* in = nullptr;
    uint32_t fileId = 0;
    Key source{std::in_place, 0};
    std::vector<std::string> chunks;
    std::vector<short> depths;
    bool value = false;  // the source is a value: its bytes in the first reply
    std::string valueBytes;
    size_t next = 0;
    int exchanges = 0;
    bool intact = true;  // every reply so far sent whole
    int16_t state = -1;  // the state the last reply gave
    bool raw = false;    // the last reply was raw bytes

    Bytes Answer(const Bytes& request) {
        Reader& input = *in;
        Request asked;
        Check(ReadRequest(request, asked));
        Check(asked.sourceId == fileId && asked.source == source);
        if (exchanges == 0) {
            Check(asked.handle == 0 && asked.hostId == HBAM::kNoSlot && asked.state < 0);
        } else if (!raw) {
            // Only a reply that named a handle is followed (raw bytes may name any).
            Check(asked.handle == kIssuedHandle && asked.hostId == kIssuedSlot);
            Check(asked.state == state);
        }
        ++exchanges;
        const uint8_t damage = input.Byte();
        raw = damage % 16 == 15;
        if (raw) {
            intact = false;
            Bytes raw;
            for (unsigned n = input.Byte() % 48; n > 0; --n) raw.push_back(input.Byte());
            return raw;
        }
        Bytes reply;
        uint8_t kind = 2;
        bool last = true;
        uint16_t count = 0;
        if (value) {
            kind = 1;
        } else if (next < chunks.size()) {
            std::string chunk = chunks[next];
            last = next + 1 == chunks.size();
            if (damage % 16 == 12 && !chunk.empty()) {
                chunk.resize(input.Byte() % chunk.size());
                intact = false;
            } else if (damage % 16 == 13 && !chunk.empty()) {
                chunk[input.Byte() % chunk.size()] ^= char(1 + input.Byte() % 255);
                intact = false;
            }
            reply.assign(chunk.begin(), chunk.end());
            count = uint16_t(chunk.size());
            ++next;
        }
        if (damage % 16 == 14) {  // a value in place of the node, or the other way round
            kind = value ? 2 : 1;
            intact = false;
        }
        // The base fields: a handle and a slot while chunks remain (or a lie about them).
        bool issue = !last;
        if (damage % 16 == 11) {
            issue = !issue;
            intact = false;
        }
        const short depth = next > 0 && !value ? depths[next - 1] : 0;
        state = issue ? int16_t(std::max<short>(depth, 0)) : int16_t(-1);
        Push16(reply, count);
        RemoteFuzz::Push32(reply, issue ? kIssuedHandle : 0);
        RemoteFuzz::Push32(reply, issue ? kIssuedSlot : HBAM::kNoSlot);
        Push16(reply, uint16_t(state));
        reply.push_back(0);  // the key path: empty
        // The additions: a value's bytes, their length and the kind, then the status.
        const std::string bytes = kind != 1 ? std::string() : value ? valueBytes : std::string("lie");
        reply.insert(reply.end(), bytes.begin(), bytes.end());
        Push16(reply, uint16_t(bytes.size()));
        reply.push_back(kind);
        int16_t status = 0;
        if (damage % 16 == 10) {
            status = int16_t(8003);
            intact = false;
        }
        Push16(reply, uint16_t(status));
        return reply;
    }
};

Key KeyOf(uint8_t c) { return Key{std::in_place, 2, 1, c}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 800 || size == 0) return 0;
    static HBFile* file = [] {
        unistring::SetupEncodingTable();
        return StorageFuzz::FreshFile("dlwlguest.qx7").release();
    }();
    Reader in{data, size};
    const uint8_t control = in.Byte();
    const Key destinationKey = control & 1 ? KeyOf('r') : Key{std::in_place, 0};
    const short limits[4] = {320, 700, 3000, short(RCUploadDownload::kChunkBytes)};
    const short limit = limits[(control >> 1) & 3];

    Script script;
    script.in = &in;
    script.source = Key{std::in_place, 4, 1, 's', 1, char('a' + in.Byte() % 4)};
    script.value = control & 8;
    {
        // The host's node: top entries that are values or nodes, nodes holding values and a
        // node of their own; values up to 255 bytes.
        HBTempPosition node(file);
        for (unsigned n = in.Byte() % 24; n > 0 && in.More(); --n) {
            const uint8_t what = in.Byte();
            const Key key = KeyOf(uint8_t('a' + what % 26));
            std::string bytes(in.Byte(), char('a' + what % 7));
            if (what & 0x80) {
                HBPosition below(node, key);
                const Key inner = KeyOf(uint8_t('a' + in.Byte() % 26));
                if (what & 0x40) {
                    HBPosition deeper(below, inner);
                    (void)deeper.Put(KeyOf('z'), bytes.data(), uint32_t(bytes.size()));
                } else {
                    (void)below.Put(inner, bytes.data(), uint32_t(bytes.size()));
                }
            } else {
                (void)node.Put(key, bytes.data(), uint32_t(bytes.size()));
            }
        }
        if (script.value) script.valueBytes.assign(in.Byte() % 64, 'v');
        // Packed as the host packs a node whole: chunk by chunk, each with the depth after it.
        const uint32_t walker = HBAM::GetNewHBAM(file);
        Check(walker && HBAM::CopyPtr(node.mLocalId, walker, false));
        HBAM::SlotOf(walker)->S_GetBegin(false);
        std::string buffer(size_t(limit), '\0');
        short depth = 0;
        for (;;) {
            short fill = 0;
            const int packed = HBAMSlot::S_SlotPack(reinterpret_cast<unsigned char*>(buffer.data()), &fill, limit,
                                                    &depth, walker);
            Check(packed >= 0 && (packed == 1 || fill > 0) && fill <= limit);
            script.chunks.emplace_back(buffer, 0, size_t(fill));
            script.depths.push_back(depth);
            if (packed == 1) break;
        }
        HBAM::FreeLocalID(walker);
    }
    std::string whole;
    for (const std::string& chunk : script.chunks) whole += chunk;
    if (whole.empty()) script.chunks.clear();

    UniversalPath path = StorageFuzz::FilePath("dlwlhosted");
    path.mType = UniversalPath::kType_QXNet;
    // The host answers up to 64 exchanges, then the link fails.
    RCTestPeer peer;
    peer.mOnPerform = [&script](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
        PeerOutcome outcome;
        if (script.exchanges >= 64) {
            outcome.mKind = PeerOutcome::kFailed;
            script.intact = false;
            return outcome;
        }
        transaction = script.Answer(transaction);
        Check(transaction.size() <= capacity);
        return outcome;
    };
    auto guest = RemoteFuzz::LinkTo(peer);
    auto hosted = RemoteFuzz::HostedOver(*guest, path);
    hosted->mRemoteMainFileId = 2 + in.Byte() % 200;
    script.fileId = hosted->mRemoteMainFileId;
    {
        DBFile database(hosted.get());
        DBSession session(2);
        // The destination, a fresh node, and an entry beside it.
        HBTempPosition root(file);
        Check(root.PutNode(KeyOf('d')));
        Check(root.Put(KeyOf('e'), "beside", 6));
        HBPosition destination;
        Check(destination.GetAnchor(root, KeyOf('d')));

        const DBError result = RCDownloadWithLock::Call(&session, &database, script.source, destinationKey, destination);
        const bool named = !destinationKey.IsEmpty();
        if (script.intact && script.value && !named) {
            // A value has no key to go to below the destination.
            Check(result == RCTransaction::kConnectionDown);
        } else if (script.intact && (script.value ? script.exchanges == 1 : script.next == script.chunks.size())) {
            Check(result == 0);
            if (script.value) {
                std::string stored;
                StringProxy<char> proxy(stored);
                Check(destination.Get(destinationKey, proxy) == HBPosition::kValue && stored == script.valueBytes);
            } else if (!script.value) {
                Check(PackedBelow(destination, destinationKey) == whole);
            }
        }
        if (named && result == RCTransaction::kConnectionDown)
            Check(destination.Get(destinationKey) == HBPosition::kNoEntry);
        std::string beside;
        StringProxy<char> proxy(beside);
        Check(root.Get(KeyOf('e'), proxy) == HBPosition::kValue && beside == "beside");
        destination.Disassociate();
    }
    hosted.reset();
    guest.reset();
    Check(HBChecker::VerifyAllPages(file, nullptr) == 0);
    if (HBEngine::sEngine && HBEngine::sEngine->mTempFile)
        Check(HBChecker::VerifyAllPages(HBEngine::sEngine->mTempFile.get(), nullptr) == 0);
    return 0;
}
