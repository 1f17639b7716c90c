// A container library member whose stored node is damaged from the input: any bytes as
// its count, modification count, stream list, stream bytes and digest, and any keys in
// the digest index. Reading it never fails hard; the count reads as the stored 4 bytes
// (capped at 2^31-1) or 0; a digest match is returned only for a member whose streams
// read back as the searched value's; a count change agrees with a model of the count and
// never passes 2^31-1, and a member is gone once its count reaches 0.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBContainerLibrary.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/ByteBuffer.h"
#include "Support/Runtime/SwapStreams.h"
#include "fuzz/CatalogFuzz.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using CatalogFuzz::Check;
using CatalogFuzz::Join;
using CatalogFuzz::Path;
using StorageFuzz::Reader;

const HBSerialKey<5> kTable(300);

std::string Bytes(Reader& in) { return CatalogFuzz::Bytes(in, 40); }

QuadChar Type(Reader& in) {
    static const char* const kTypes[] = {"JPEG", "SIZE", "FNAM", "PNGf"};
    const char* t = kTypes[in.Byte() % 4];
    return QuadChar(QuadChar::Pack(t[0], t[1], t[2], t[3]));
}

std::string Read(const ByteBuffer& buffer) {
    std::string bytes(buffer.GetLength(), '\0');
    if (!bytes.empty() && buffer.Get(bytes.data(), 0, uint32_t(bytes.size())) != 0) return "<unreadable>";
    return bytes;
}

// The count the stored bytes stand for.
int32_t ModelCount(HBPosition& node) {
    unsigned char b[5];
    uint32_t size = 0;
    if (node.Get(KRefCount, b, size, sizeof b) != HBPosition::kValue || size != 4) return 0;
    const uint32_t v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return v > uint32_t(DBLibrary::kMaxCount) ? DBLibrary::kMaxCount : int32_t(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("library.qx7");
    // Kept for the process's life: destroyed at exit it would outlive the text converters.
    static DBFileUser& user = *new DBFileUser(Locale(Locale::kEnglish), &setting.session, &setting.database);
    static const bool installed = (DBLibrary::InstallContainerLibrary(), true);
    (void)installed;
    HBFile* const file = setting.file.get();
    HBPosition root;
    Check(root.SetAnchorToRoot(file));
    root.Delete(Join({&kTable}));
    user.NotifyCatalogChange(KNull, true);

    Reader in{data, size};
    // A sound member first, made from the input's first streams.
    DBBinaryData value;
    for (int n = in.Byte() % 4; n > 0; --n) {
        const QuadChar type = Type(in);
        const std::string bytes = Bytes(in);
        if (value.GetIndex(type) < 0) value.Add(type, bytes.size(), bytes.data());
    }
    if (value.CountStreams() == 0) value.Add(QuadChar("JPEG"), 1, "x");
    Check(value.Save(user, kTable) == 0);
    HBSerialKey<7> key;
    key = value.GetLibraryKey();
    const Path node = Join({&kTable, &KLibrary, &KItems, &key});

    // Then the damage.
    while (in.More()) {
        const uint8_t op = in.Byte() % 6;
        const std::string bytes = Bytes(in);
        const uint32_t length = uint32_t(bytes.size());
        switch (op) {
            case 0: root.Put(Join({&node, &KRefCount}), bytes.data(), length); break;
            case 1: root.Put(Join({&node, &KModCount}), bytes.data(), length); break;
            case 2: root.Put(Join({&node, &KType}), bytes.data(), length); break;
            case 3: {
                const HBKey<6> stream = DBBinaryData::StreamKey(Type(in));
                root.Put(Join({&node, &stream}), bytes.data(), length);
                break;
            }
            case 4: root.Put(Join({&node, &KCount}), bytes.data(), length); break;
            case 5: {
                // An index entry naming a key from the input under the value's digest.
                unsigned char raw[18] = {17, 16};
                std::memcpy(raw + 2, value.GetCRC().mBytes, 16);
                HBKey<18> digest;
                digest = raw;
                HBKey<16> other{std::in_place, 0};
                other.Append(reinterpret_cast<const unsigned char*>(bytes.data()), int(std::min<size_t>(length, 12)));
                root.Put(Join({&kTable, &KLibrary, &KIndex, &KGlobal, &digest, &other}), "", 0);
                break;
            }
        }
    }
    user.NotifyCatalogChange(KNull, true);

    DBLibrary library(user, kTable);
    DBLibraryMember member(library, key);
    HBPosition stored;
    const bool exists = stored.GetAnchor(root, node);
    const int32_t model = exists ? ModelCount(stored) : 0;
    stored.Disassociate();
    Check(member.GetReferenceCount() == model);

    // A member given out by a lookup holds the value's streams, byte for byte.
    HBSerialKey<7> found;
    if (library.Lookup(value, found)) {
        DBLibraryMember match(library, found);
        for (unsigned long i = 0; i < value.CountStreams(); ++i) {
            ByteBuffer* ours = nullptr;
            ByteBuffer theirs;
            Check(value.GetData(int(i), ours) == 0 && ours);
            Check(match.GetData(value.GetType(int(i)), theirs, false) == 0);
            Check(Read(*ours) == Read(theirs));
        }
    }

    // Whatever list reads back, its streams read as listed or are refused.
    DBBinaryData bound;
    if (member.Get(bound) == 0) {
        for (unsigned long i = 0; i < bound.CountStreams(); ++i) {
            ByteBuffer* buffer = nullptr;
            const unsigned long listed = bound.GetSize(int(i));
            if (bound.GetData(int(i), buffer) == 0) Check(buffer && buffer->GetLength() == listed);
        }
    }

    // Count changes follow the model and stop at the largest count.
    if (exists) {
        const int32_t up = member.AdjustReferenceCount(1);
        Check(model == DBLibrary::kMaxCount ? up == -1 : up == model + 1);
        const int32_t now = model == DBLibrary::kMaxCount ? model : model + 1;
        Check(member.GetReferenceCount() == now);
        Check(member.AdjustReferenceCount(-now) == 0);
        HBPosition gone;
        Check(!gone.GetAnchor(root, node));
    }
    return 0;
}
