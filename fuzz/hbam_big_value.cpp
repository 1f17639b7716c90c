// Big values built byte by byte from the input: a header of 0 to 13 bytes and entries
// under the value's node that may be chunks in order, missing, out of order, longer than
// the threshold, nodes or foreign keys. A model says whether the form is sound and what
// its bytes are. Get and the byte stream must both take a sound form whole and refuse a
// damaged one; the stream never reads past what is stored, and its seeks in a sound
// value land on the model's bytes. Last, the model's bytes written by Put and by the
// output stream read back the same.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Runtime/BlobProxy.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using StorageFuzz::Reader;

struct Entry {
    bool node = false;
    std::string bytes;
};

std::string Pattern(size_t count, uint32_t seed) {
    std::string out(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<char>(seed >> 16);
    }
    return out;
}

// Everything the stream yields from where it stands.
std::string ReadRest(std::istream& in) {
    std::string out;
    char buffer[700];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) out.append(buffer, size_t(in.gcount()));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    auto file = StorageFuzz::FreshFile("big_value.qx7");
    HBPosition root(file.get(), KNull);
    const uint32_t Q = HBPosition::BigValueThreshold(*file);
    const HBKey<3> key(std::in_place, 2, 1, 'v');
    if (!root.PutNode(key)) std::abort();
    HBPosition node;
    if (!node.GetAnchor(root, key)) std::abort();

    // The header.
    const unsigned headerSize = in.Byte() % 14;
    std::string header;
    for (unsigned i = 0; i < headerSize; ++i) header.push_back(static_cast<char>(in.Byte()));
    if (headerSize > 0 && !node.Put(KBegin, header.data(), headerSize)) std::abort();

    // The entries, by serial number; the model keeps what is stored.
    std::map<uint64_t, Entry> entries;
    bool foreign = false;
    const unsigned count = in.Byte() % 12;
    for (unsigned i = 1; i <= count; ++i) {
        const uint8_t how = in.Byte();
        uint64_t serial = i;
        if (how % 16 == 1) continue;                     // missing
        if (how % 16 == 2) serial = i + 1 + in.Byte() % 3;  // out of order
        const HBSerialKey<11> chunkKey(serial);
        if (how % 16 == 3) {
            if (!node.PutNode(chunkKey)) std::abort();
            entries[serial] = Entry{true, ""};
            continue;
        }
        uint32_t length = Q;
        switch ((how >> 4) % 4) {
            case 0: length = Q; break;
            case 1: length = in.Byte() % (Q + 1); break;
            case 2: length = Q + 1 + in.Byte() % 8; break;  // longer than a chunk may be
            default: length = Q - in.Byte() % 4; break;
        }
        const std::string bytes = Pattern(length, uint32_t(i * 7919 + how));
        BlobProxy proxy(const_cast<char*>(bytes.data()), length);
        HBAMSlot* slot = HBAM::SlotOf(node.mLocalId);
        if (!slot || !slot->S_Put(chunkKey.Bytes(), static_cast<unsigned short>(length), proxy, false)) std::abort();
        entries[serial] = Entry{false, bytes};
    }
    if (in.Byte() % 8 == 7) {
        const HBKey<4> other(std::in_place, 3, 2, 0x7F, 0x00);  // no serial key's form
        if (!node.Put(other, "x", 1)) std::abort();
        foreign = true;
    }
    node.Disassociate();

    // The model: sound when the header is one to three words and the entries are chunks
    // 1..n of at most Q bytes whose lengths add up to the header's first word.
    std::string stored;  // the entries' bytes in key order, as far as they are values
    bool sound = (headerSize == 4 || headerSize == 8 || headerSize == 12) && !foreign;
    uint64_t expectSerial = 1;
    for (const auto& [serial, entry] : entries) {
        if (serial != expectSerial++ || entry.node || entry.bytes.size() > Q) sound = false;
        if (!entry.node) stored += entry.bytes;
    }
    uint32_t total = 0;
    for (unsigned i = 0; i < 4 && i < headerSize; ++i) total = total << 8 | uint8_t(header[i]);
    if (sound && stored.size() != total) sound = false;

    // Get takes it whole or not at all.
    std::string got = "kept";
    {
        StringProxy<char> proxy(got);
        proxy.SetPosition(4);
        const int found = root.Get(key, proxy);
        if (sound != (found == HBPosition::kNode)) std::abort();  // a big value answers 2
        if (sound ? got != "kept" + stored : got != "kept") std::abort();
    }

    // The stream agrees, fails on damage, and never reads past what is stored.
    {
        HBCharIStream stream(root, key);
        const std::string read = ReadRest(stream);
        if (sound) {
            if (read != stored || stream.GetError() != 0 || stream.SizeOf() != total) std::abort();
        } else {
            if (stream.GetError() != 805 || !stream.fail()) std::abort();
            if (read.size() > stored.size()) std::abort();
        }
    }
    // Seeks from the input.
    {
        HBCharIStream stream(root, key);
        for (int step = 0; step < 6 && in.More(); ++step) {
            stream.clear();
            const uint64_t target = (uint64_t(in.Byte()) << 8 | in.Byte()) % (uint64_t(total) + 2);
            stream.seekg(std::streamoff(target));
            if (target > total) {
                if (!stream.fail()) std::abort();
                continue;
            }
            std::string part(in.Byte() * 17u, '\0');
            stream.read(part.data(), std::streamsize(part.size()));
            part.resize(size_t(stream.gcount()));
            if (sound && part != stored.substr(size_t(target), part.size())) std::abort();
            if (!sound && !part.empty() && target + part.size() > stored.size()) std::abort();
        }
        if (!sound && total > 0) {
            // Read from the start to the end, after any seeks: the damage shows.
            stream.clear();
            stream.seekg(0);
            ReadRest(stream);
            if (stream.GetError() != 805) std::abort();
        }
    }

    // The model's bytes round-trip through Put and through the output stream.
    if (!stored.empty() && stored.size() <= 16 * Q) {
        const HBKey<3> put(std::in_place, 2, 1, 'p'), streamed(std::in_place, 2, 1, 's');
        if (!root.Put(put, stored.data(), uint32_t(stored.size()))) std::abort();
        {
            HBCharOStream out(root, streamed);
            out.write(stored.data(), std::streamsize(stored.size()));
            if (!out.Flush()) std::abort();
        }
        for (const HBKey<3>* k : {&put, &streamed}) {
            std::string back;
            StringProxy<char> proxy(back);
            if (!root.IsWholeValue(root.Get(*k, proxy)) || back != stored) std::abort();
            HBCharIStream again(root, *k);
            if (ReadRest(again) != stored || again.GetError() != 0) std::abort();
        }
    }
    root.Disassociate();
    file->Close();
    return 0;
}
