// Container stream lists and stream bytes as a file or host hands them over, built from
// the input: a list of any bytes (or none), entries under four-byte keys of any length,
// a digest of any size. Loading agrees with a plain reading of the list: it succeeds
// exactly when the list is whole for its count and names no type twice (and, attached,
// every entry holds the bytes listed), else it answers 10 or 14 and adds nothing. A
// container bound to a member reads a stream exactly when its entry holds the listed
// bytes. What loads saves and loads back with the same types and bytes.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBContainerLibrary.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using StorageFuzz::Reader;

const HBKey<3> kListKey(std::in_place, 2, 1, 0x02);
const HBKey<3> kDigestKey(std::in_place, 2, 1, 0x04);

HBKey<255> Key(const char* name) {
    HBKey<255> key{std::in_place, 0};
    key.Set(name, int(std::char_traits<char>::length(name)));
    return key;
}

std::string TakeBytes(Reader& in, size_t n) {
    std::string s;
    for (size_t i = 0; i < n && in.More(); ++i) s.push_back(char(in.Byte()));
    return s;
}

// The entry under the key, or nothing when absent.
bool Stored(const HBPosition& at, const HBAbstractKey& key, std::string& bytes) {
    HBCharIStream in(at, key);
    if (in.Kind() == HBCharIStreamBuffer::kAbsent) return false;
    bytes.assign(in.SizeOf(), '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    if (size_t(in.gcount()) != bytes.size()) std::abort();
    return true;
}

// The member the bound container reads: the stored entries at the position.
HBPosition* sMember = nullptr;

class EntryLibrary : public DBContainerLibrary {
public:
    DBError Open() override { return DBError(); }
    DBError Commit() override { return DBError(); }
    void Abort() override {}
    bool Lookup(const DBBinaryData&, HBSerialKey<5>&) const override { return false; }
    DBError AdjustReferenceCount(const HBAbstractKey&, long) override { return 8002; }
    DBError CreateMember(const DBBinaryData&, HBSerialKey<5>&) override { return 8002; }
    DBError GetList(const HBAbstractKey&, DBBinaryData&) const override { return 10; }
    DBError GetData(const HBAbstractKey&, QuadChar type, ByteBuffer& buffer, bool spool) const override {
        auto reader = std::make_unique<HBCharIStream>(*sMember, DBBinaryData::StreamKey(type));
        if (reader->Kind() == HBCharIStreamBuffer::kAbsent) return 10;
        if (Error e = buffer.Reset(reader.release(), 0); e != 0) return e;
        return spool ? Error() : buffer.LoadFromStream();
    }
    void NotifyListChange() override {}
};

std::unique_ptr<DBContainerLibrary> MakeEntryLibrary(const DBFileUser&, const HBSerialKey<5>&,
                                                     DBContainerLibrary::AccessMode) {
    return std::make_unique<EntryLibrary>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::unique_ptr<HBFile> file = StorageFuzz::FreshFile("containers.qx7");
    static DBFileUser user{Locale(Locale::kEnglish)};
    static const HBSerialKey<5> table{std::in_place, 1, 0x80};
    static const HBSerialKey<5> member{std::in_place, 1, 0x81};
    static bool once = [] { return SetContainerLibraryMaker(&MakeEntryLibrary), true; }();
    (void)once;

    Reader in{data, size};
    const uint8_t flags = in.Byte();
    HBPosition root(file.get(), Key("c"));
    root.DeleteBelow();
    HBPosition at(root, Key("v"));
    sMember = &at;

    // The list: absent, or up to 0x3FF bytes as given.
    if (flags & 1) {
        const size_t length = size_t(in.Byte()) << 8 | in.Byte();
        const std::string list = TakeBytes(in, length & 0x3FF);
        if (!at.Put(kListKey, list.data(), uint32_t(list.size()))) std::abort();
    }
    // Entries: type code, length (a long one now and then goes into a big value), bytes.
    const int entries = in.Byte() % 8;
    for (int i = 0; i < entries && in.More(); ++i) {
        const std::string code = TakeBytes(in, 4) + std::string(4, ' ');
        const QuadChar type(QuadChar::Pack(code[0], code[1], code[2], code[3]));
        const uint8_t lengthByte = in.Byte();
        std::string bytes = TakeBytes(in, lengthByte & 0x7F);
        if (lengthByte & 0x80) bytes = std::string(20000 + bytes.size() * 97, bytes.empty() ? 'z' : bytes[0]);
        HBCharOStream out(at, DBBinaryData::StreamKey(type));
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out.Flush()) std::abort();
    }
    if (flags & 2) {
        const std::string digest = TakeBytes(in, in.Byte() % 20);
        if (!at.Put(kDigestKey, digest.data(), uint32_t(digest.size()))) std::abort();
    }

    // A plain reading of what was stored.
    std::string list;
    const bool hasList = Stored(at, kListKey, list);
    struct Entry {
        QuadChar type;
        uint32_t size;
    };
    std::vector<Entry> model;
    int listCode = hasList ? 0 : 10;
    if (hasList) {
        const size_t count = list.size() >= 2 ? size_t(uint8_t(list[0])) << 8 | uint8_t(list[1]) : 0;
        if (list.size() < 2 || list.size() != 2 + 8 * count) listCode = 14;
        std::set<uint32_t> seen;
        for (size_t i = 0; listCode == 0 && i < count; ++i) {
            const char* e = list.data() + 2 + 8 * i;
            const QuadChar type(QuadChar::Pack(e[0], e[1], e[2], e[3]));
            const uint32_t sz = uint32_t(uint8_t(e[4])) << 24 | uint32_t(uint8_t(e[5])) << 16 |
                                uint32_t(uint8_t(e[6])) << 8 | uint8_t(e[7]);
            if (!seen.insert(type.mValue).second) listCode = 14;
            model.push_back({type, sz});
        }
    }
    auto entryHolds = [&](const Entry& e) {
        std::string bytes;
        return Stored(at, DBBinaryData::StreamKey(e.type), bytes) ? bytes.size() == e.size : e.size == 0;
    };
    int attachedCode = listCode;
    if (listCode == 0)
        for (const Entry& e : model)
            if (!entryHolds(e)) attachedCode = 14;

    // Bound to a member: the list alone; each stream read only when its entry is sound.
    {
        DBBinaryData bound;
        const int code = bound.Load(user, table, member, at);
        if (code != listCode) std::abort();
        if (code != 0) {
            if (bound.CountStreams() != 0) std::abort();
        } else {
            if (bound.CountStreams() != model.size() || !bound.IsFullyUnloaded()) std::abort();
            bound.SetSpooling(flags & 4);
            for (const Entry& e : model) {
                const int index = bound.GetIndex(e.type);
                if (index < 0 || bound.GetSize(index) != e.size) std::abort();
                ByteBuffer* buffer = nullptr;
                const int read = bound.GetData(index, buffer);
                if (!buffer) std::abort();
                if ((read == 0) != entryHolds(e)) std::abort();
                if (read == 0 && buffer->GetLength() != e.size) std::abort();
                if (read != 0 && (bound.GetSize(index) != e.size || buffer->GetLength() != 0)) std::abort();
            }
            // Cached only from the stored digest or when every stream could be read.
            bool allSound = true;
            for (const Entry& e : model) allSound = allSound && entryHolds(e);
            std::string d;
            const bool storedDigest = Stored(at, kDigestKey, d) && d.size() == 16;
            bound.GetCRC();
            if (bound.IsCRCValid() != (storedDigest || allSound)) std::abort();
        }
    }

    // Attached: the bytes are checked against the list at once.
    DBBinaryData attached;
    const int code = attached.Load(at, true);
    if (code != attachedCode) std::abort();
    if (code != 0) {
        if (attached.CountStreams() != 0) std::abort();
        return 0;
    }
    if (attached.CountStreams() != model.size() || attached.IsBound()) std::abort();

    // What loaded saves and loads back alike.
    HBPosition copy(root, Key("w"));
    if (attached.Save(copy) != 0) std::abort();
    DBBinaryData back;
    if (back.Load(copy, true) != 0 || back.CountStreams() != attached.CountStreams()) std::abort();
    for (unsigned long i = 0; i < back.CountStreams(); ++i) {
        const int index = int(i);
        if (back.GetType(index) != attached.GetType(index) || back.GetSize(index) != attached.GetSize(index))
            std::abort();
        ByteBuffer* a = nullptr;
        ByteBuffer* b = nullptr;
        if (attached.GetData(index, a) != 0 || back.GetData(index, b) != 0) std::abort();
        std::string x(a->GetLength(), '\0'), y(b->GetLength(), '\0');
        if (!x.empty() && (a->Get(x.data(), 0, uint32_t(x.size())) != 0 || b->Get(y.data(), 0, uint32_t(y.size())) != 0))
            std::abort();
        if (x != y) std::abort();
    }
    if (!(back.GetCRC() == attached.GetCRC())) std::abort();
    return 0;
}
