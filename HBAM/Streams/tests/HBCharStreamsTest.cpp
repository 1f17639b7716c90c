#include "HBAM/Streams/HBCharStreams.h"

#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "HBAM/Streams/tests/StreamTestSupport.h"

namespace Quarn::StreamTest {
namespace {

using Strings = std::vector<std::string>;
using Lengths = std::vector<uint32_t>;

class HBCharStreamsTest : public StreamFileTest {
protected:
    // Everything the stream yields from where it stands.
    static std::string ReadAll(std::istream& in) {
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The chunk keys 1..n in hex, after the header's key.
    static Strings ChunkKeys(size_t n) {
        Strings keys{"0100"};
        for (size_t i = 1; i <= n; ++i) {
            const HBSerialKey<11> k(i);
            std::string name;
            static const char* hex = "0123456789ABCDEF";
            for (unsigned b = 1; b <= k.Length(); ++b) {
                name += hex[k.Bytes()[b] >> 4];
                name += hex[k.Bytes()[b] & 15];
            }
            keys.push_back(name);
        }
        return keys;
    }
    // The lengths a value of n bytes has stored: the header, then full chunks and the rest.
    Lengths ChunkLengths(uint32_t n, uint32_t headerBytes = 4) const {
        Lengths out{headerBytes};
        for (uint32_t done = 0; done < n; done += mQ) out.push_back(n - done < mQ ? n - done : mQ);
        return out;
    }
};

// Values one byte under, at and over the threshold and its multiples, written by Put and by
// the output stream, have the stored form of their size and read back whole both ways.
TEST_F(HBCharStreamsTest, ValuesAtTheThresholdBordersRoundTrip) {
    HBPosition root(mFile.get(), KNull);
    const uint32_t Q = mQ;
    const uint32_t sizes[] = {0, 1, Q - 1, Q, Q + 1, 2 * Q - 1, 2 * Q, 2 * Q + 1, 5 * Q / 2, 7 * Q + 1};
    for (bool viaStream : {false, true}) {
        for (uint32_t size : sizes) {
            SCOPED_TRACE((viaStream ? "stream, " : "Put, ") + std::to_string(size));
            const HBKey<255> key = Key({viaStream ? "s" : "p", std::to_string(size)});
            const std::string value = Bytes(size, size);
            if (viaStream) {
                HBCharOStream out(root, key);
                out.write(value.data(), std::streamsize(value.size()));
                EXPECT_TRUE(out.Flush());
            } else {
                ASSERT_TRUE(Put(root, key, value));
            }
            const Stored stored = Look(root, key);
            if (size <= Q) {
                EXPECT_EQ(stored.kind, HBPosition::kValue);
            } else {
                ASSERT_EQ(stored.kind, HBPosition::kNode);
                EXPECT_EQ(stored.header, Word(size));
                EXPECT_EQ(stored.lengths, ChunkLengths(size));
                EXPECT_EQ(stored.keys, ChunkKeys(stored.lengths.size() - 1));
            }
            EXPECT_EQ(Get(root, key), value);
            HBCharIStream in(root, key);
            EXPECT_EQ(in.Kind(), size <= Q ? HBCharIStreamBuffer::kDirect : HBCharIStreamBuffer::kChunked);
            EXPECT_EQ(in.SizeOf(), size);
            EXPECT_EQ(ReadAll(in), value);
            EXPECT_EQ(in.get(), std::char_traits<char>::eof());
            EXPECT_EQ(in.GetError(), 0);
        }
    }
    ExpectSoundTree();
}

TEST_F(HBCharStreamsTest, TheChunkAfterSerial127TakesTheLongerSerialForm) {
    HBPosition root(mFile.get(), KNull);
    const std::string value = Bytes(128 * mQ + 1, 7);
    ASSERT_TRUE(Put(root, Key({"long"}), value));
    const Stored stored = Look(root, Key({"long"}));
    ASSERT_EQ(stored.keys.size(), 130u);
    EXPECT_EQ(stored.keys[127], "017F");
    EXPECT_EQ(stored.keys[128], "028000");
    EXPECT_EQ(stored.lengths[129], 1u);
    HBCharIStream in(root, Key({"long"}));
    in.seekg(std::streamoff(127) * mQ);
    char c = 0;
    EXPECT_TRUE(in.get(c));
    EXPECT_EQ(c, value[127 * mQ]);
}

// Every chunk border, and a place either side of it, reached by seeking from each end.
TEST_F(HBCharStreamsTest, SeekingToEveryChunkBorderReadsTheBytesThere) {
    HBPosition root(mFile.get(), KNull);
    const uint32_t size = 6 * mQ + 13;
    const std::string value = Bytes(size, 3);
    ASSERT_TRUE(Put(root, Key({"v"}), value));
    HBCharIStream in(root, Key({"v"}));
    std::vector<uint32_t> places;
    for (uint32_t border = 0; border <= size; border += mQ)
        for (uint32_t p : {border == 0 ? 0 : border - 1, border, border + 1})
            if (p < size) places.push_back(p);
    places.push_back(size - 1);
    // Forward, backward, and from the end.
    std::vector<uint32_t> order(places);
    order.insert(order.end(), places.rbegin(), places.rend());
    for (uint32_t p : order) {
        SCOPED_TRACE(p);
        in.clear();
        ASSERT_EQ(std::streamoff(in.seekg(p).tellg()), std::streamoff(p));
        char got[3] = {};
        in.read(got, 3);
        EXPECT_EQ(std::string(got, size_t(in.gcount())), value.substr(p, 3));
        in.clear();
        in.seekg(std::streamoff(p) - std::streamoff(size), std::ios_base::end);
        EXPECT_EQ(in.get(), static_cast<unsigned char>(value[p]));
    }
    // The end itself can be reached and reads nothing; past it cannot.
    in.clear();
    EXPECT_EQ(std::streamoff(in.seekg(0, std::ios_base::end).tellg()), std::streamoff(size));
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    in.clear();
    in.seekg(std::streamoff(size) + 1);
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(in.GetError(), 0);
}

// Random seeks and reads against the bytes themselves.
TEST_F(HBCharStreamsTest, RandomSeeksAndReadsMatchTheValue) {
    const unsigned seed = 20261216;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    const std::string value = Bytes(9 * mQ + 321, seed);
    ASSERT_TRUE(Put(root, Key({"v"}), value));
    HBCharIStream in(root, Key({"v"}));
    int64_t at = 0;
    for (int step = 0; step < 400; ++step) {
        const int64_t target = int64_t(random() % (value.size() + 1));
        switch (random() % 3) {
            case 0: in.seekg(target); break;
            case 1: in.seekg(target - at, std::ios_base::cur); break;
            default: in.seekg(target - int64_t(value.size()), std::ios_base::end); break;
        }
        ASSERT_FALSE(in.fail()) << step;
        at = target;
        std::string got(random() % (3 * mQ), '\0');
        in.read(got.data(), std::streamsize(got.size()));
        got.resize(size_t(in.gcount()));
        ASSERT_EQ(got, value.substr(size_t(at), got.size())) << step;
        at += int64_t(got.size());
        if (at == int64_t(value.size())) in.clear();
        ASSERT_EQ(int64_t(in.tellg()), at) << step;
    }
}

// Damaged stored forms: Get refuses them without touching the caller's data, and a stream
// fails with the damaged-file error instead of ending as if whole.
TEST_F(HBCharStreamsTest, ADamagedBigValueFailsEveryReader) {
    HBPosition root(mFile.get(), KNull);
    const uint32_t Q = mQ;
    const std::string value = Bytes(3 * Q + 10, 5);
    struct Case {
        const char* name;
        std::function<void(HBPosition& node)> damage;
    };
    const Case cases[] = {
        {"chunk 2 removed", [](HBPosition& n) { n.Delete(HBSerialKey<11>(2)); }},
        {"last chunk removed", [](HBPosition& n) { n.Delete(HBSerialKey<11>(4)); }},
        {"first chunk removed", [](HBPosition& n) { n.Delete(HBSerialKey<11>(1)); }},
        {"header removed", [](HBPosition& n) { n.Delete(KBegin); }},
        {"total too large", [](HBPosition& n) { n.Put(KBegin, Word(3 * 1000 + 11).data(), 4); }},
        {"total too small", [](HBPosition& n) { n.Put(KBegin, Word(3 * 1000 + 9).data(), 4); }},
        {"total beyond all memory", [](HBPosition& n) { n.Put(KBegin, Word(0xFFFFFFFF).data(), 4); }},
        {"header of five bytes", [](HBPosition& n) { n.Put(KBegin, (Word(3010) + "x").data(), 5); }},
        {"chunk longer than the threshold",
         [Q](HBPosition& n) { PutRaw(n, HBSerialKey<11>(2), std::string(Q + 1, 'x')); }},
        {"a surplus chunk", [](HBPosition& n) { n.Put(HBSerialKey<11>(5), "z", 1); }},
        {"a gap in the serial keys",
         [](HBPosition& n) {
             std::string four(10, 'q');
             n.Delete(HBSerialKey<11>(4));
             n.Put(HBSerialKey<11>(6), four.data(), 10);
         }},
        {"a chunk that is a node", [](HBPosition& n) { n.PutNode(HBSerialKey<11>(2)); }},
        {"a foreign entry", [](HBPosition& n) { n.Put(Key({"zz"}), "z", 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HBKey<255> key = Key({c.name});
        ASSERT_TRUE(Put(root, key, value));
        {
            HBPosition node;
            ASSERT_TRUE(node.GetAnchor(root, key));
            c.damage(node);
        }
        std::string out = "kept";
        StringProxy<char> proxy(out);
        ASSERT_TRUE(proxy.SetPosition(4));
        EXPECT_EQ(root.Get(key, proxy), HBPosition::kNoEntry);
        EXPECT_EQ(out, "kept");
        EXPECT_EQ(proxy.GetPosition(), 4u);

        HBCharIStream in(root, key);
        const std::string read = ReadAll(in);
        EXPECT_TRUE(in.fail());
        EXPECT_EQ(in.GetError(), 805);
        EXPECT_LE(read.size(), value.size());
        EXPECT_EQ(read, value.substr(0, read.size()));
        // Read from its last byte to the end, a damaged value fails too.
        HBCharIStream seeking(root, key);
        seeking.seekg(-1, std::ios_base::end);
        ReadAll(seeking);
        EXPECT_TRUE(seeking.fail());
        EXPECT_EQ(seeking.GetError(), 805);
    }
    ExpectSoundTree();
}

TEST_F(HBCharStreamsTest, AStreamOnAMissingKeyFailsAndLeavesTheCallersPositionAlone) {
    HBPosition root(mFile.get(), KNull);
    ASSERT_TRUE(Put(root, Key({"a"}), "value"));
    ASSERT_EQ(Get(root, Key({"a"})), "value");  // the current entry is now "a"
    HBCharIStream in(root, Key({"missing"}));
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(in.SizeOf(), 0u);
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_EQ(in.GetError(), 0);
    HBKey<255> next;
    NullBlobProxy none;
    root.GetBegin();
    EXPECT_EQ(root.GetNext(next, none), HBPosition::kValue);
    EXPECT_EQ(next, Key({"a"}));
    // A node that holds no value is no value either.
    ASSERT_TRUE(root.PutNode(Key({"n"})));
    HBCharIStream node(root, Key({"n"}));
    EXPECT_TRUE(node.fail());
    EXPECT_EQ(node.GetError(), 805);
}

// Overwrites in every direction leave exactly the new value and no stale chunks.
TEST_F(HBCharStreamsTest, OverwritingChangesTheStoredForm) {
    HBPosition root(mFile.get(), KNull);
    const HBKey<255> key = Key({"k"});
    const uint32_t sizes[] = {5 * mQ + 1, 2 * mQ, 10, 3 * mQ + 7, 0, mQ + 1};
    for (uint32_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string value = Bytes(size, size + 1);
        ASSERT_TRUE(Put(root, key, value));
        const Stored stored = Look(root, key);
        if (size > mQ) EXPECT_EQ(stored.lengths, ChunkLengths(size));
        else EXPECT_EQ(stored.kind, HBPosition::kValue);
        EXPECT_EQ(Get(root, key), value);
    }
    // The same through the output stream.
    for (uint32_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string value = Bytes(size, size + 2);
        {
            HBCharOStream out(root, key);
            out << value;
        }
        const Stored stored = Look(root, key);
        if (size > mQ) EXPECT_EQ(stored.lengths, ChunkLengths(size));
        else EXPECT_EQ(stored.kind, HBPosition::kValue);
        EXPECT_EQ(Get(root, key), value);
    }
    ExpectSoundTree();
}

// The header words of a writer that counts items or sets flags, and the direct form for
// one that does not need them.
TEST_F(HBCharStreamsTest, TheOutputStreamWritesTheHeaderWordsItNeeds) {
    HBPosition root(mFile.get(), KNull);
    struct Case {
        uint32_t size, items, flags;
        int kind;
        std::string header;
    };
    const uint32_t Q = mQ;
    const Case cases[] = {
        {10, 0, 0, HBPosition::kValue, ""},
        {10, 10, 4, HBPosition::kValue, ""},
        {10, 7, 0, HBPosition::kNode, Word(10) + Word(7)},
        {10, 0, 2, HBPosition::kNode, Word(10) + Word(0) + Word(2)},
        {2 * Q, 0, 0, HBPosition::kNode, Word(2 * Q)},
        {2 * Q, 2 * Q, 0, HBPosition::kNode, Word(2 * Q)},
        {2 * Q, 1500, 4, HBPosition::kNode, Word(2 * Q) + Word(1500) + Word(4)},
        {0, 3, 0, HBPosition::kNode, Word(0) + Word(3)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const HBKey<255> key = Key({std::to_string(n++)});
        const std::string value = Bytes(c.size, c.size);
        {
            HBCharOStream out(root, key);
            out.SetItemCount(c.items);
            out.SetFlags(c.flags);
            out << value;
        }
        const Stored stored = Look(root, key);
        EXPECT_EQ(stored.kind, c.kind);
        EXPECT_EQ(stored.header, c.header);
        HBCharIStream in(root, key);
        EXPECT_EQ(ReadAll(in), value);
        EXPECT_EQ(in.SizeOf(), c.size);
        const uint32_t items = c.items ? c.items : c.size;
        EXPECT_EQ(in.ItemCount(), c.kind == HBPosition::kValue ? c.size : items);
        EXPECT_EQ(in.Flags(), c.kind == HBPosition::kValue ? 4u : c.flags);
    }
}

TEST_F(HBCharStreamsTest, AStreamThroughTheCallersPositionBringsItBackToItsAnchor) {
    HBPosition root(mFile.get(), KNull);
    HBPosition pos(root, Key({"folder"}));
    const HBPosition before(pos);
    const HBKey<255> key = Key({"a", "b"});
    for (uint32_t size : {mQ / 2, 3 * mQ}) {
        SCOPED_TRACE(size);
        const std::string value = Bytes(size, size);
        {
            HBCharOStream out(&pos, key);
            out << value;
            EXPECT_TRUE(out.Flush());
            EXPECT_TRUE(pos.SameAnchor(before));
        }
        EXPECT_EQ(Get(pos, key), value);
        // Without Flush, the stream's end brings it back too.
        {
            HBCharOStream out(&pos, key);
            out << value;
        }
        EXPECT_TRUE(pos.SameAnchor(before));
        // Repositioned to the next value through the same position.
        {
            HBCharOStream out(&pos, key);
            out << value;
            out.Reposition(pos, Key({"c"}));
            out << "next";
        }
        EXPECT_TRUE(pos.SameAnchor(before));
        EXPECT_EQ(Get(pos, Key({"c"})), "next");
    }
}

// While a stream reads a big value the value cannot be safely deleted; a stream that failed,
// read a plain value or was written through its own position does not block. The flag of
// a failed stream exempts only that stream's position, never another live one.
TEST_F(HBCharStreamsTest, SafeDeletesRespectLiveStreamsAndOnlyThem) {
    HBPosition root(mFile.get(), KNull);
    const HBKey<255> big = Key({"dir", "big"}), small = Key({"dir", "small"});
    ASSERT_TRUE(Put(root, big, Bytes(3 * mQ, 1)));
    ASSERT_TRUE(Put(root, small, "tiny"));
    {
        HBCharIStream reading(root, big);
        EXPECT_FALSE(root.SafeDelete(big));
        EXPECT_FALSE(root.SafeDelete(Key({"dir"})));
        reading.ForceFailure();
        EXPECT_TRUE(root.SafeDelete(big));
        EXPECT_EQ(root.Get(big), HBPosition::kNoEntry);
    }
    ASSERT_TRUE(Put(root, big, Bytes(3 * mQ, 1)));
    {
        HBCharIStream plain(root, small);
        HBCharIStream missing(root, Key({"dir", "none"}));
        // Another live position inside the folder keeps blocking, failed streams or not.
        HBPosition inside(root, Key({"dir", "sub"}));
        HBCharIStream damaged(root, Key({"dir"}));  // a node without header: fails
        EXPECT_TRUE(damaged.fail());
        EXPECT_FALSE(root.SafeDelete(Key({"dir"})));
        inside.Disassociate();
        EXPECT_TRUE(root.SafeDelete(small));
        HBCharIStream reading(root, big);
        EXPECT_FALSE(root.SafeDelete(Key({"dir"})));
        reading.Reposition(root, Key({"dir", "missing"}));  // the failed stream stops blocking
        EXPECT_TRUE(root.SafeDelete(Key({"dir"})));
    }
    {
        ASSERT_TRUE(Put(root, big, Bytes(3 * mQ, 1)));
        HBCharOStream out(root, Key({"dir", "written"}));
        out << Bytes(2 * mQ, 2);
        EXPECT_TRUE(out.Flush());
        EXPECT_TRUE(root.SafeDelete(Key({"dir"})));
    }
    ExpectSoundTree();
}

TEST_F(HBCharStreamsTest, RepositioningReadsTheNextValue) {
    HBPosition root(mFile.get(), KNull);
    const std::string a = Bytes(4 * mQ + 2, 1), b = "short", c = Bytes(mQ + 1, 3);
    ASSERT_TRUE(Put(root, Key({"a"}), a));
    ASSERT_TRUE(Put(root, Key({"b"}), b));
    ASSERT_TRUE(Put(root, Key({"c"}), c));
    HBCharIStream in(root, Key({"a"}));
    in.seekg(2 * mQ + 1);
    EXPECT_EQ(in.get(), static_cast<unsigned char>(a[2 * mQ + 1]));
    for (const auto& [name, value] : {std::pair{"b", b}, {"c", c}, {"a", a}, {"b", b}}) {
        in.Reposition(root, Key({name}));
        EXPECT_EQ(in.SizeOf(), value.size());
        EXPECT_EQ(ReadAll(in), value) << name;
    }
    in.Reposition(root, Key({"none"}));
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(in.SizeOf(), 0u);
}

TEST_F(HBCharStreamsTest, StackStreamsCarrySmallRecordsAndRefuseLongerOnes) {
    HBPosition root(mFile.get(), KNull);
    {
        HBStackOStream<char[12]> out(root, Key({"rec"}));
        out.PutSwapped(uint32_t(1)).write("ab", 2);
        out.PutSwapped(uint32_t(0x01020304)).write("cd", 2);
    }
    EXPECT_EQ(Get(root, Key({"rec"})), Word(1) + "ab" + Word(0x01020304) + "cd");
    HBStackIStream<char[12]> in(root, Key({"rec"}));
    uint32_t first = 0, second = 0;
    char two[2];
    in.GetSwapped(first).read(two, 2);
    in.GetSwapped(second);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 0x01020304u);
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.SizeOf(), 12u);
    // Thirteen bytes are more than the record holds: the stream fails instead of cutting.
    ASSERT_TRUE(Put(root, Key({"long"}), std::string(13, 'x')));
    HBStackIStream<char[12]> longer(root, Key({"long"}));
    EXPECT_EQ(longer.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(longer.fail());
}

}  // namespace
}  // namespace Quarn::StreamTest
