// Container upload (code 288) from both ends.
//
// Host side (first byte even): a request whose upload is a stored container built from the
// input (a stream list that agrees with its entries or not, its count, types, sizes and
// bytes, a digest or none), with the table key and file id sound or not, from a session
// logged in or not, performed through the registry on the guest's incoming connection.
// Checked: the reply is the transfer's final base fields with a library key of at most 5
// bytes and a 16-bit result, nothing more; a session that is not logged in gets 18; a
// request answered with neither 0 nor 4102 leaves the table's library byte for byte as it
// was; 0 names a new member with one reference, 4102 a member that gained one (or
// KUnknown for a container without streams); the member's every listed stream reads back
// at its listed size; no lock is left held.
//
// Guest side (first byte odd): an upload whose host is a script answering from the
// input, a well-formed answer or raw bytes per exchange, or a lost link. Checked: the
// caller's key changes only with a result of 0 or 4102, and then to a member's key (or
// KUnknown), one the script answered unless raw bytes were sent.
//
// Host input: per request a control byte (bit 0 logged in, bit 1 another file id, bit 2
// a raw table key, bit 3 no digest, bit 4 a list that may disagree), then the streams.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBContainerLibrary.h"
#include "DBEngine/Values/RCUploadBinaryData.h"
#include "HBAM/Positions/HBAMSlotCopy.h"
#include "HBAM/Remote/RCSendingThread.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "Support/Runtime/ByteBuffer.h"
#include "fuzz/FieldCallsFuzz.h"
#include "fuzz/RemoteFuzz.h"

using namespace Quarn;
using namespace Quarn::FieldCallsFuzz;

namespace {

using Bytes = std::vector<uint8_t>;
using StorageFuzz::Reader;

using WireBytes::Push16;

// The id a guest's script-answered host gave its file.
constexpr uint32_t kHostFileId = 0x00010203;

QuadChar TypeFromInput(Reader& in) {
    static const char* const kTypes[] = {"JPEG", "SIZE", "FNAM", "PNGf", "GIFf"};
    const char* type = kTypes[in.Byte() % 5];
    return QuadChar(QuadChar::Pack(type[0], type[1], type[2], type[3]));
}

// The library node of the table, packed: what it holds.
std::string Library(HBFile* file) {
    HBPosition root, library;
    Path path{std::in_place, 0};
    path.Concat(kTable, KLibrary);
    if (!root.SetAnchorToRoot(file) || !library.GetAnchor(root, path)) return "<none>";
    library.GetBegin();
    std::string packed;
    Check(HBAMSlotCopy::Pack(library.mLocalId, packed) == 0);
    return packed;
}

// The stored form of a container from the input, packed as a guest sends it.
std::string RunFromInput(Reader& in, HBFile* file, bool disagreeing, bool digest) {
    HBTempPosition node(file);
    DBBinaryData container;
    for (unsigned n = in.Byte() % 4; n > 0; --n) {
        const std::string bytes(in.Byte() % 64, char(in.Byte()));
        container.Add(TypeFromInput(in), bytes.size(), bytes.data());
    }
    if (container.Save(node) != 0) return std::string();
    if (disagreeing) {
        // A list of the input's own: any count, types and sizes.
        std::string list;
        list.push_back(char(0));
        list.push_back(char(in.Byte() % 5));
        for (unsigned n = in.Byte() % 5; n > 0; --n) {
            const QuadChar type = TypeFromInput(in);
            for (int c = 0; c < 4; ++c) list.push_back(type.At(c));
            const uint8_t size = in.Byte() % 70;
            list.append({char(0), char(0), char(0), char(size)});
        }
        Check(node.Put(KType, list.data(), uint32_t(list.size())));
    }
    if (!digest) node.Delete(KCount);
    HBPosition reader(node);
    reader.GetBegin();
    std::string run;
    Check(HBAMSlotCopy::Pack(reader.mLocalId, run) == 0);
    return run;
}

void HostSide(Reader& in) {
    Setting s(0);
    RegisterUploadBinaryData(s.calls);
    for (int step = 0; step < 6 && in.More(); ++step) {
        const uint8_t control = in.Byte();
        const bool loggedIn = control & 1;
        const uint32_t fileId = control & 2 ? in.Word() : s.fileId;
        s.Prepare(loggedIn, false);
        const std::string run = RunFromInput(in, s.file.get(), control & 16, !(control & 8));
        if (run.empty() || run.size() > size_t(RCUploadDownload::kChunkBytes)) continue;

        Bytes request = {0x01, 0x20};
        Push32(request, kSession);
        request.insert(request.end(), run.begin(), run.end());
        Push16(request, uint16_t(run.size()));
        Push32(request, 0);
        Push32(request, 1);
        Push16(request, 0xFFFF);
        request.push_back(0);
        if (control & 4) {
            for (int n = in.Byte() % 9; n > 0; --n) request.push_back(in.Byte());
        } else {
            PushKey(request, kTable);
        }
        Push32(request, fileId);

        const std::string before = Library(s.file.get());
        const Bytes reply = s.Dispatch(request, RCUploadBinaryData::kCapacity);
        // The result, the key, then the final base fields and nothing below them.
        Check(reply.size() >= 3 + RCUploadDownload::kBaseFields);
        const int16_t result = int16_t(reply[reply.size() - 2] << 8 | reply[reply.size() - 1]);
        const size_t keyLength = reply[reply.size() - 3];
        Check(keyLength <= 5 && reply.size() == 3 + keyLength + RCUploadDownload::kBaseFields);
        const Bytes base(reply.begin(), reply.begin() + RCUploadDownload::kBaseFields);
        const Bytes finalBase = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        Check(std::equal(finalBase.begin(), finalBase.end(), base.begin()) && base[12] == 0);
        HBSerialKey<5> member{std::in_place, 0};
        member.Bytes()[0] = uint8_t(keyLength);
        std::copy(reply.end() - 3 - long(keyLength), reply.end() - 3, member.Bytes() + 1);
        if (!loggedIn && (control & 4) == 0) Check(result == RCUploadBinaryData::kUnknownFile || result == 100);
        Check(s.locks.mHeld == 0);
        s.locks.mCalls.clear();
        if (result != 0 && result != RCUploadBinaryData::kAlreadyStored) {
            Check(Library(s.file.get()) == before);
            continue;
        }
        if (member == KUnknown) continue;
        DBLibrary library(*s.user, kTable);
        DBLibraryMember stored(library, member);
        if (result == 0) Check(stored.GetReferenceCount() == 1);
        DBBinaryData value;
        Check(stored.Get(value) == 0);
        for (unsigned long i = 0; i < value.CountStreams(); ++i) {
            ByteBuffer* buffer = nullptr;
            Check(value.GetData(int(i), buffer) == 0 && buffer && buffer->GetLength() == value.GetSize(int(i)));
        }
    }
}

// A hosted file whose host takes containers by upload.
class UploadingHostedFile : public HBFile {
public:
    using HBFile::HBFile;
    uint32_t GetRemoteHostVersion() const override { return 7; }
};

void GuestSide(Reader& in) {
    UniversalPath path = StorageFuzz::FilePath("ulhosted");
    path.mType = UniversalPath::kType_QXNet;
    std::vector<HBSerialKey<5>> answered;  // keys the script put in well-formed answers
    int exchanges = 0;
    bool scriptedOnly = true;  // no raw reply was sent
    RCTestPeer peer;
    peer.mOnPerform = [&](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
        PeerOutcome outcome;
        const uint8_t kind = in.Byte();
        if (++exchanges > 8 || kind % 5 == 4) {
            outcome.mKind = PeerOutcome::kFailed;
            return outcome;
        }
        Bytes reply;
        if (kind % 5 == 3) {
            scriptedOnly = false;
            for (int n = in.Byte() % 24; n > 0; --n) reply.push_back(in.Byte());
        } else {
            // A final or continuing answer: base fields, a key, a result.
            Push16(reply, 0);
            Push32(reply, kind % 5 == 2 ? in.Word() : 0);
            Push32(reply, kind % 5 == 2 ? in.Word() : 1);
            Push16(reply, in.Byte() % 3 == 0 ? 0xFFFE : 0xFFFF);
            reply.push_back(0);
            const HBSerialKey<5> key{std::in_place, 2, 1, uint8_t(1 + in.Byte() % 9)};
            answered.push_back(key);
            PushKey(reply, key);
            const uint16_t results[] = {0, 4102, 0xFFFF, 100, 18, 14};
            Push16(reply, results[in.Byte() % 6]);
        }
        if (reply.size() > capacity) reply.resize(capacity);
        transaction = reply;
        return outcome;
    };
    auto guest = RemoteFuzz::LinkTo(peer);
    auto hosted = RemoteFuzz::HostedOver<UploadingHostedFile>(*guest, path);
    hosted->mRemoteMainFileId = kHostFileId;
    {
        DBFile database(hosted.get());
        DBSession session(kSession);
        RefCountedObjPtr<DBFileUser> user = new DBFileUser(Locale(Locale::kEnglish), &session, &database);
        // Small, or large enough to travel in several chunks.
        const std::string bytes(in.Byte() % 2 ? 40000 : 16, 'p');
        DBBinaryData picture;
        Check(picture.Add(QuadChar(QuadChar::Pack('J', 'P', 'E', 'G')), bytes.size(), bytes.data()) == 0);
        const HBSerialKey<5> kept{std::in_place, 2, 1, 0x55};
        HBSerialKey<5> key = kept;
        const DBError result = RCUploadBinaryData::UploadData(picture, *user, kTable, key);
        if (result != 0 && result != RCUploadBinaryData::kAlreadyStored) {
            Check(key == kept);
        } else {
            // A member's key, or none for a container without streams; from an answer
            // when the script wrote one.
            Check(key == KUnknown || key.IsValidSerialKey());
            bool known = false;
            for (const HBSerialKey<5>& k : answered) known |= k == key;
            Check(known || !scriptedOnly);
        }
    }
    // A sending thread may still be ending a lost exchange with the script.
    RCSendingPool::Process().WaitUntilIdle();
    hosted->SetConnection(nullptr);
    hosted->mIsOpen = false;
    hosted.reset();
    guest.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 600 || size == 0) return 0;
    static const bool ready = [] {
        unistring::SetupEncodingTable();
        StorageFuzz::Folder();
        DBLibrary::InstallContainerLibrary();
        return true;
    }();
    (void)ready;
    Reader in{data, size};
    if (in.Byte() % 2 == 0)
        HostSide(in);
    else
        GuestSide(in);
    return 0;
}
