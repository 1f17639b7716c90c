/*
 * Checks DBBinaryData, a container of typed byte streams, at four levels: in memory, in the form
 * saved under an HBPosition, through a table's container library, and over the upload route to a
 * host. The library level runs on TestLibrary, which container code obtains from the maker that
 * SetUp installs. Those library objects are short-lived, so members, counts, the call log and
 * injected errors lie in the fixture's TestLibraryStore, reached through sStore. The upload level
 * plugs in ScriptedHost by the same pattern, a static function with a static pointer to its state.
 * Both pointers have to be set before a container calls back, and are cleared afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBContainerLibrary.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

// The size is passed along, so the key's bytes are exactly the text's characters, without the
// terminator. The tests name their nodes this way, also from a row's description, which therefore
// has to fit into 255 bytes.
HBKey<255> Key(const std::string& subKey) {
    HBKey<255> key{std::in_place, 0};
    key.Set(subKey.data(), static_cast<int>(subKey.size()));
    return key;
}

// Key words of the stored form, as key bytes.
const HBKey<3> kListKey(std::in_place, 2, 1, 0x02);
// Differs from the list's key in its last byte, so the digest lies beside the list under the same
// node. Tests delete or overwrite this entry to make a loaded container compute its digest.
const HBKey<3> kDigestKey(std::in_place, 2, 1, 0x04);

// Reads four characters whatever the length, so short type names need their padding, as in "PNG ".
// Without the space code[3] would be the string's terminating zero, which is another code.
QuadChar Q(const std::string& code) { return QuadChar(QuadChar::Pack(code[0], code[1], code[2], code[3])); }

std::string Hex(const unsigned char* bytes, size_t n) { return CRC::ConvertDataToBase16(bytes, n); }

// Failures come back as marker texts, so a comparison with the expected bytes fails visibly
// instead of ending the test. A code of 0 with a null buffer counts as a failure too. On a bound
// container this loads the stream, which changes what IsFullyUnloaded and the store's fetches
// report afterwards.
std::string Bytes(const DBBinaryData& c, int index) {
    ByteBuffer* buffer = nullptr;
    if (c.GetData(index, buffer) != 0 || !buffer) return "<error>";
    std::string s(buffer->GetLength(), '\0');
    if (!s.empty() && buffer->Get(s.data(), 0, uint32_t(s.size())) != 0) return "<unreadable>";
    return s;
}

// Asks for the list alone, in list order. Called on a bound container it leaves the streams
// unloaded, which the test of lazy reading depends on.
std::vector<std::string> Types(const DBBinaryData& c) {
    std::vector<std::string> types;
    for (unsigned long i = 0; i < c.CountStreams(); ++i) types.push_back(c.GetType(int(i)).AsString());
    return types;
}

// A stand-in for a table's container library: members are nodes below "lib" in one
// storage file, holding a container's stored form; reference counts are kept aside. It
// records what it is asked, and can be told to fail.
struct TestLibraryStore {
    // Library positions are built from this pointer at every call, so whoever replaces the HBFile
    // has to set it again, as Reopen does.
    HBFile* file = nullptr;
    // Serial of the next member: the first one created gets 0x81, the second 0x82. A creation
    // refused through createError uses up no serial, while one that fails in writing does.
    uint64_t nextSerial = 0x81;
    std::map<std::string, long> counts;   // member key bytes -> reference count
    std::vector<std::string> log;          // Open, Commit, Abort, Create, Adjust, Lookup
    std::map<std::string, int> fetches;   // stream type -> GetData calls
    // One entry for each library object made, so its length also tells how many times container
    // code asked for a library.
    std::vector<DBContainerLibrary::AccessMode> modes;
    // 0 lets the operation go ahead. Any other value is returned before the store changes, though
    // after the call is logged, so the log still shows the attempt.
    int adjustError = 0;
    int createError = 0;
    std::set<std::string> unreadable;     // types whose GetData fails with 20000

    // Takes one byte more than Length(), so that the name is the key's full byte form: Lookup
    // assigns these bytes back to a key and has to arrive at the same member.
    static std::string Name(const HBAbstractKey& key) { return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1); }
};
// The maker is a plain function without a context argument, so it finds the running test's store
// here. Null outside the fixture's tests, in which case Make gives no library.
TestLibraryStore* sStore = nullptr;

// Keeps the file user by reference, so the user has to outlive the object. All state that must
// last from one call to the next is in the store.
class TestLibrary : public DBContainerLibrary {
public:
    TestLibrary(const DBFileUser& fileUser, const HBSerialKey<5>& table) : mFileUser(fileUser) { mTable = table; }

    // Open, Commit and Abort do nothing but log. Creating and adjusting change the store at once,
    // so Abort undoes nothing here and the tests judge it by its place in the log.
    DBError Open() override { return Log("Open"), DBError(); }
    DBError Commit() override { return Log("Commit"), DBError(); }
    void Abort() override { Log("Abort"); }
    // Searches the members one after another, narrowing by digest, then types, then bytes, so that
    // equal digests alone never make two containers share a member. A container stream that cannot
    // be read yields a marker text from Bytes and so normally matches nothing. The key is set only
    // on a match.
    bool Lookup(const DBBinaryData& container, HBSerialKey<5>& key) const override {
        Log("Lookup");
        for (const auto& [name, count] : sStore->counts) {
            HBSerialKey<5> member;
            member = reinterpret_cast<const unsigned char*>(name.data());
            HBPosition at;
            // Counts and nodes are kept apart, so a counted name may have no node below "lib"; it
            // is passed over.
            if (!at.GetAnchor(Library(), member)) continue;
            DBBinaryData stored;
            if (stored.Load(at, true) != 0 || stored.GetCRC() != container.GetCRC()) continue;
            // Equal type lists also mean equal stream counts, which lets the loop below use one
            // index for both containers.
            if (Types(stored) != Types(container)) continue;
            bool same = true;
            for (unsigned long i = 0; i < stored.CountStreams() && same; ++i)
                same = Bytes(stored, int(i)) == Bytes(container, int(i));
            if (same) {
                key = member;
                return true;
            }
        }
        return false;
    }
    // A member that has no count yet starts from 0, as the map creates the entry on access.
    // Sharing a member that was just created takes its count from 1 to 2.
    DBError AdjustReferenceCount(const HBAbstractKey& member, long delta) override {
        Log("Adjust");
        if (sStore->adjustError) return sStore->adjustError;
        sStore->counts[TestLibraryStore::Name(member)] += delta;
        return DBError();
    }
    // The node has to exist before the container can be saved under it, so a save that fails
    // deletes the node again and no partly written member is left for Lookup to find. The count of
    // 1 is entered last, so counts lists only members whose bytes were written.
    DBError CreateMember(const DBBinaryData& container, HBSerialKey<5>& key) override {
        Log("Create");
        if (sStore->createError) return sStore->createError;
        key = HBSerialKey<5>(sStore->nextSerial++);
        HBPosition library = Library();
        HBPosition at;
        if (!at.PutAnchor(library, key)) return 20410;
        if (DBError e = container.Save(at); e != 0) {
            library.Delete(key);
            return e;
        }
        sStore->counts[TestLibraryStore::Name(key)] = 1;
        return DBError();
    }
    // Binds the container to the member while reading its list; the streams' bytes are fetched
    // later through GetData. A member without a node gives 10.
    DBError GetList(const HBAbstractKey& member, DBBinaryData& container) const override {
        HBPosition at;
        if (!at.GetAnchor(Library(), member)) return 10;
        return container.Load(mFileUser, mTable, member, at);
    }
    DBError GetData(const HBAbstractKey& member, QuadChar type, ByteBuffer& buffer, bool spool) const override {
        // Counted before anything can fail, so refused fetches show up as well. Tests read this to
        // prove that a stream was fetched once, or not at all.
        ++sStore->fetches[type.AsString()];
        if (sStore->unreadable.count(type.AsString())) return 20000;
        HBPosition at;
        if (!at.GetAnchor(Library(), member)) return 10;
        auto reader = std::make_unique<HBCharIStream>(at, DBBinaryData::StreamKey(type));
        // An empty stream is saved without an entry and would also end here with 10. The container
        // has to present it as empty all the same, which AnEmptyStreamOfAMemberReadsAsEmpty
        // checks.
        if (reader->Kind() == HBCharIStreamBuffer::kAbsent) return 10;
        // The buffer gets the reader as a raw pointer, and release() gives up this function's hold
        // on it at the call. With spool the buffer keeps reading from the stream; without it the
        // bytes are brought into memory before returning.
        if (Error e = buffer.Reset(reader.release(), 0); e != 0) return e;
        return spool ? Error() : buffer.LoadFromStream();
    }
    void NotifyListChange() override { Log("Notify"); }

    // Has the signature SetContainerLibraryMaker expects. The mode is recorded here and has no
    // other effect, so direct, temporary and hosted access all reach the same members and differ
    // only in what the tests see in modes.
    static std::unique_ptr<DBContainerLibrary> Make(const DBFileUser& fileUser, const HBSerialKey<5>& table,
                                                    AccessMode mode) {
        if (!sStore) return nullptr;
        sStore->modes.push_back(mode);
        return std::make_unique<TestLibrary>(fileUser, table);
    }

private:
    void Log(const char* what) const { sStore->log.push_back(what); }
    // Built anew at every call rather than kept, so it follows the store to the new HBFile after
    // Reopen.
    HBPosition Library() const { return HBPosition(sStore->file, Key("lib")); }

    const DBFileUser& mFileUser;
    HBSerialKey<5> mTable;
};

class DBBinaryDataTest : public HBTest::EngineTest {
protected:
    // Built from the bottom up, as the DBFile takes the HBFile's pointer and the file user takes
    // the DBFile's. The maker is installed last, when sStore already leads to a store with an open
    // file.
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        mFile = std::make_unique<HBFile>(PathOf("containers.qx7"));
        ASSERT_TRUE(mFile->CreateOpen(nullptr));
        mDBFile = std::make_unique<DBFile>(mFile.get());
        mUser = std::make_unique<DBFileUser>(Locale(Locale::kEnglish), nullptr, mDBFile.get());
        mStore.file = mFile.get();
        sStore = &mStore;
        SetContainerLibraryMaker(&TestLibrary::Make);
    }
    // The maker goes first, so no library can be made on a store that is being dismantled. The
    // rest is released in the reverse of the order in SetUp, each object before the one it points
    // to. mFile may be null or closed if SetUp or Reopen stopped halfway, hence the test before
    // Close.
    void TearDown() override {
        SetContainerLibraryMaker(nullptr);
        sStore = nullptr;
        mUser.reset();
        mDBFile.reset();
        if (mFile && mFile->IsOpen()) mFile->Close();
        mFile.reset();
        HBTest::EngineTest::TearDown();
    }
    // Every container reading the file must be gone first.
    void Reopen() {
        mUser.reset();
        mDBFile.reset();
        ASSERT_TRUE(mFile->Close());
        // Opens the same path with a new object, so what is read afterwards comes from the closed
        // file and not from the old object's memory. The store's counts, log and fetches live
        // outside the file and carry over.
        mFile = std::make_unique<HBFile>(PathOf("containers.qx7"));
        ASSERT_TRUE(mFile->Open(File::kReadWritePermission));
        mDBFile = std::make_unique<DBFile>(mFile.get());
        mUser = std::make_unique<DBFileUser>(Locale(Locale::kEnglish), nullptr, mDBFile.get());
        // Without this the store would still point to the HBFile just destroyed, and the next
        // library call would build its position on it.
        mStore.file = mFile.get();
    }
    // Reads an entry directly, bypassing DBBinaryData, and tells a missing entry ("<absent>") from
    // one of zero length, which gives an empty string.
    std::string Stored(HBPosition& at, const HBAbstractKey& key) {
        HBCharIStream in(at, key);
        if (in.Kind() == HBCharIStreamBuffer::kAbsent) return "<absent>";
        std::string s(in.SizeOf(), '\0');
        in.read(s.data(), std::streamsize(s.size()));
        return s;
    }
    void PutRaw(HBPosition& at, const HBAbstractKey& key, const std::string& bytes) {
        ASSERT_TRUE(at.Put(key, bytes.data(), uint32_t(bytes.size())));
    }

    const HBSerialKey<5> mTable{std::in_place, 1, 0x80};
    TestLibraryStore mStore;
    std::unique_ptr<HBFile> mFile;
    std::unique_ptr<DBFile> mDBFile;
    std::unique_ptr<DBFileUser> mUser;
};

// ---- streams in memory ----

TEST(DBBinaryData, StreamsKeepByteOrderOfTypeCodesAndANewStreamGoesBeforeItsEquals) {
    // The indexes are those at the moment of adding and shift later. In the third row "snd " gets
    // 0, the code with the high byte 1, "MooV" 0 before both, and "moov" 1, between "MooV" and
    // "snd ". The literal "\xFF" "abc" is split because a hex escape would otherwise take a, b and
    // c as further digits.
    struct Row {
        std::vector<std::string> added;
        std::vector<unsigned long> indexes;  // reported by AddStream
        std::vector<std::string> order;
    } rows[] = {
        {{"SIZE", "JPEG", "FNAM"}, {0, 0, 0}, {"FNAM", "JPEG", "SIZE"}},
        {{"FNAM", "JPEG", "PNG ", "SIZE"}, {0, 1, 2, 3}, {"FNAM", "JPEG", "PNG ", "SIZE"}},
        // Lower case after upper case, a high byte last: unsigned byte order.
        {{"snd ", "\xFF" "abc", "MooV", "moov"}, {0, 1, 0, 1}, {"MooV", "moov", "snd ", "\xFF" "abc"}},
    };
    for (const Row& row : rows) {
        DBBinaryData c;
        for (size_t i = 0; i < row.added.size(); ++i) {
            // No row expects 99, so an AddStream that left the index unset would show.
            unsigned long index = 99;
            c.AddStream(Q(row.added[i]), &index);
            EXPECT_EQ(index, row.indexes[i]) << row.added[i];
        }
        EXPECT_EQ(Types(c), row.order);
    }
    // A second "JPEG" lands before the first and is the one GetIndex finds.
    DBBinaryData c;
    // "old" first lies at 0; "new" then takes 0 and pushes it to 1. Had the new stream gone behind
    // its equal, Bytes(c, 0) would still give "old".
    ASSERT_EQ(c.Add(Q("JPEG"), 3, "old"), 0);
    ASSERT_EQ(c.Add(Q("JPEG"), 3, "new"), 0);
    EXPECT_EQ(c.GetIndex(Q("JPEG")), 0);
    EXPECT_EQ(Bytes(c, 0), "new");
}

// Model: streams sorted by code as unsigned bytes (std::string's order), later additions
// of one code first.
TEST(DBBinaryData, StreamOrderAgreesWithASortedModelOnRandomCodes) {
    // A fixed seed makes mt19937 give the same sequence on every run, so the seed and round in a
    // failure message are enough to repeat it.
    const unsigned seed = 3405;
    std::mt19937 random(seed);
    for (int round = 0; round < 50; ++round) {
        DBBinaryData c;
        std::vector<std::pair<std::string, int>> model;
        const int n = int(random() % 30);
        for (int i = 0; i < n; ++i) {
            std::string code(4, '\0');
            for (char& ch : code) ch = char("AJPZaz\x80\xFF"[random() % 8]);
            unsigned long index = 0;
            c.AddStream(Q(code), &index);
            // The negated number makes the later of two equal codes sort first: a code added at
            // steps 2 and 5 gives -2 and -5, and -5 comes first. std::string compares its
            // characters as unsigned, so 0x80 and 0xFF sort after 'z'.
            model.emplace_back(code, -i);
            std::sort(model.begin(), model.end());
            // The pair is unique through its step number, so its place after sorting is the index
            // AddStream has to report, even when the code was added before.
            const auto at = std::find(model.begin(), model.end(), std::make_pair(code, -i));
            ASSERT_EQ(index, static_cast<unsigned long>(at - model.begin())) << "seed " << seed << " round " << round;
        }
        std::vector<std::string> expected;
        for (const auto& m : model) expected.push_back(m.first);
        ASSERT_EQ(Types(c), expected) << "seed " << seed << " round " << round;
    }
}

TEST(DBBinaryData, PositionsOutsideTheListGiveNullCodeZeroSizeAndDataMissing) {
    DBBinaryData c;
    ASSERT_EQ(c.Add(Q("JPEG"), 4, "abcd"), 0);
    // With one stream at 0 these are the index just below the list, the one just past its end, and
    // one far beyond.
    for (int index : {-1, 1, 1000}) {
        EXPECT_EQ(c.GetType(index), QuadChar()) << index;
        EXPECT_EQ(c.GetSize(index), 0ul) << index;
        // Starts as a non-null pointer that is never followed, so the check for null proves that
        // GetData clears it on failure.
        ByteBuffer* buffer = reinterpret_cast<ByteBuffer*>(&c);
        EXPECT_EQ(c.GetData(index, buffer), 10) << index;
        EXPECT_EQ(buffer, nullptr) << index;
    }
    ByteBuffer* buffer = nullptr;
    EXPECT_EQ(c.GetData(Q("PNG "), buffer), 10);
}

TEST(DBBinaryData, RangedReadsCopyWithinTheStreamAndRefuseBeyondIt) {
    DBBinaryData c;
    ASSERT_EQ(c.Add(Q("JPEG"), 6, "abcdef"), 0);
    // A length of 0 succeeds at any offset, even 100 in a stream of 6 bytes. 4+3 is 7 and goes one
    // byte past the end. 1+0xFFFFFFFF wraps to 0 in 32 bits, so a range check that simply added
    // the two could let it through.
    struct Row {
        unsigned long offset, length;
        int code;
        std::string copied;
    } rows[] = {
        {0, 6, 0, "abcdef"}, {2, 3, 0, "cde"}, {6, 0, 0, ""}, {100, 0, 0, ""},
        {4, 3, 14, ""},      {7, 1, 14, ""},   {1, 0xFFFFFFFFul, 14, ""},
    };
    for (const Row& row : rows) {
        // Two bytes longer than the stream and filled with stars, so a copy that runs too far is
        // seen. For a refused read copied is empty, and all eight stars have to remain: nothing
        // may be written before the range is checked.
        std::string dest(8, '*');
        EXPECT_EQ(c.GetData(0, row.offset, row.length, dest.data()), row.code) << row.offset << "+" << row.length;
        if (row.code == 0) {
            EXPECT_EQ(dest.substr(0, row.copied.size()), row.copied);
        }
        EXPECT_EQ(dest.substr(row.copied.size()), std::string(8 - row.copied.size(), '*'));
    }
}

// Digests as Python's hashlib.md5 gives them for the type codes and bytes run together.
TEST(DBBinaryData, DigestIsMD5OfTypesAndBytesInListOrder) {
    // The second row adds JPEG before FNAM, but the list puts FNAM first, so the digest runs over
    // FNAM, its bytes, JPEG and its bytes. Digesting in the order of adding would give another
    // value.
    struct Row {
        std::vector<std::pair<std::string, std::string>> streams;
        const char* md5;
    };
    std::string long3000;
    // 7 and 256 share no factor, so the bytes run through all 256 values, zero included, before
    // they repeat.
    for (int i = 0; i < 3000; ++i) long3000 += char((i * 7) % 256);
    const Row rows[] = {
        {{}, "D41D8CD98F00B204E9800998ECF8427E"},
        {{{"JPEG", "\xFF\xD8\xFF"}, {"FNAM", "a.jpg"}}, "B850497CB1F62B29489499A7148F31D7"},
        {{{"SIZE", long3000}}, "752AA537D3D4ED77ECE124AB510567CB"},
    };
    for (const Row& row : rows) {
        DBBinaryData c;
        for (const auto& [type, bytes] : row.streams) ASSERT_EQ(c.Add(Q(type), bytes.size(), bytes.data()), 0);
        const CRC& digest = c.GetCRC();
        EXPECT_EQ(Hex(digest.mBytes, 16), row.md5);
        EXPECT_TRUE(c.IsCRCValid());
        unsigned long total = 0;
        for (const auto& s : row.streams) total += s.second.size();
        EXPECT_EQ(c.GetTotalSize(), total);
    }
}

TEST(DBBinaryData, ComparesByTotalSizeOnly) {
    DBBinaryData a, b, c, empty1, empty2;
    ASSERT_EQ(a.Add(Q("JPEG"), 3, "abc"), 0);
    ASSERT_EQ(b.Add(Q("PNG "), 3, "xyz"), 0);
    ASSERT_EQ(c.Add(Q("PNG "), 4, "wxyz"), 0);
    // Different types and bytes of the same total length compare as 0, so a 0 from Compare does
    // not mean identical contents. Sharing a member needs the digest, type and byte comparison
    // that Lookup makes.
    EXPECT_EQ(DBBinaryData::Compare(a, b), 0);
    EXPECT_EQ(DBBinaryData::Compare(a, c), -1);
    EXPECT_EQ(DBBinaryData::Compare(c, a), 1);
    EXPECT_EQ(DBBinaryData::Compare(empty1, empty2), 0);
}

TEST(DBBinaryData, StorableOnlyWithinTheCountAndWithOneStreamPerType) {
    DBBinaryData many;
    // Codes 1 to kMaxStreams are all distinct, so the count alone is tested. The extra code is a
    // new one as well, so the 14 that follows comes from the count and not from a repeated type.
    for (uint32_t i = 0; i < DBBinaryData::kMaxStreams; ++i) many.AddStream(QuadChar(i + 1), nullptr);
    EXPECT_EQ(many.CheckStorable(), 0);
    many.AddStream(QuadChar(0x7FFFFFFF), nullptr);
    EXPECT_EQ(many.CheckStorable(), 14);

    DBBinaryData twice;
    ASSERT_EQ(twice.Add(Q("JPEG"), 1, "a"), 0);
    ASSERT_EQ(twice.Add(Q("SIZE"), 1, "b"), 0);
    ASSERT_EQ(twice.Add(Q("JPEG"), 1, "c"), 0);
    EXPECT_EQ(twice.CheckStorable(), 14);
}

// ---- the stored form ----

TEST_F(DBBinaryDataTest, StoredFormIsTheListTheBytesAndTheDigest) {
    DBBinaryData c;
    // SIZE is added first, yet the saved list begins with JPEG, since streams are kept in type
    // order. The lengths are given explicitly because the bytes contain zeros.
    ASSERT_EQ(c.Add(Q("SIZE"), 8, "\0\0\0\x10\0\0\0\x20"), 0);
    ASSERT_EQ(c.Add(Q("JPEG"), 3, "\xFF\xD8\xFF"), 0);
    HBPosition at(mFile.get(), Key("value"));
    // 18 bytes: 2 for the count and 8 for each of the two entries, a type code of 4 and a size of
    // 4.
    ASSERT_EQ(c.Save(at), 0);
    // Count 2, then "JPEG" 3 and "SIZE" 8, most significant byte first.
    EXPECT_EQ(Stored(at, kListKey), std::string("\x00\x02" "JPEG\x00\x00\x00\x03" "SIZE\x00\x00\x00\x08", 18));
    // A stream's key is a 4 followed by the four bytes of its type code. It is spelled out here
    // instead of calling StreamKey, so a change there that would make saved containers unreadable
    // fails this test.
    EXPECT_EQ(Stored(at, HBKey<6>(std::in_place, 5, 4, 'J', 'P', 'E', 'G')), "\xFF\xD8\xFF");
    EXPECT_EQ(Stored(at, HBKey<6>(std::in_place, 5, 4, 'S', 'I', 'Z', 'E')), std::string("\0\0\0\x10\0\0\0\x20", 8));
    const std::string digest = Stored(at, kDigestKey);
    EXPECT_EQ(Hex(reinterpret_cast<const unsigned char*>(digest.data()), digest.size()),
              Hex(c.GetCRC().mBytes, 16));
}

TEST_F(DBBinaryDataTest, WrittenContainerReadsBackAlsoAfterReopening) {
    std::string big;
    // 251 is prime, so the pattern does not line up with blocks of a power of two, and a block
    // that is lost, repeated or misplaced changes the result.
    for (int i = 0; i < 200000; ++i) big += char(i % 251);
    {
        DBBinaryData c;
        ASSERT_EQ(c.Add(Q("JPEG"), big.size(), big.data()), 0);
        ASSERT_EQ(c.Add(Q("FNAM"), 5, "a.jpg"), 0);
        ASSERT_EQ(c.Add(Q("EMPT"), 0, ""), 0);
        HBPosition at(mFile.get(), Key("value"));
        ASSERT_EQ(c.Save(at), 0);
    }
    // The first pass reads through the file object that wrote the data, the second after closing
    // and reopening. The containers are declared inside the loop so that they are gone before
    // Reopen replaces the file.
    for (bool reopen : {false, true}) {
        if (reopen) Reopen();
        HBPosition at(mFile.get(), Key("value"));
        DBBinaryData back;
        ASSERT_EQ(back.Load(at, true), 0);
        EXPECT_FALSE(back.IsBound());
        EXPECT_TRUE(back.IsCRCValid());
        // The empty stream stays in the list with size 0, which puts JPEG at 2 and makes the total
        // 200000 + 5.
        EXPECT_EQ(Types(back), (std::vector<std::string>{"EMPT", "FNAM", "JPEG"}));
        EXPECT_EQ(back.GetSize(2), big.size());
        EXPECT_EQ(back.GetTotalSize(), big.size() + 5);
        EXPECT_EQ(Bytes(back, 0), "");
        EXPECT_EQ(Bytes(back, 1), "a.jpg");
        EXPECT_EQ(Bytes(back, 2), big);
        // This digest came from the file, as IsCRCValid was true before it was asked for.
        // Comparing it with one computed from fresh streams proves that the value saved was right.
        const CRC stored = back.GetCRC();
        DBBinaryData copy(back);  // deep: its bytes no longer need the file
        DBBinaryData fresh;
        ASSERT_EQ(fresh.Add(Q("JPEG"), big.size(), big.data()), 0);
        ASSERT_EQ(fresh.Add(Q("FNAM"), 5, "a.jpg"), 0);
        ASSERT_EQ(fresh.Add(Q("EMPT"), 0, ""), 0);
        EXPECT_EQ(stored, fresh.GetCRC());
        EXPECT_EQ(Bytes(copy, 2), big);
    }
}

TEST_F(DBBinaryDataTest, SavingDropsEntriesOfTypesNoLongerHeldAndKeepsTheRest) {
    HBPosition at(mFile.get(), Key("value"));
    DBBinaryData c;
    ASSERT_EQ(c.Add(Q("JPEG"), 3, "abc"), 0);
    ASSERT_EQ(c.Add(Q("PNG "), 3, "def"), 0);
    ASSERT_EQ(c.Save(at), 0);
    // Has no stream's key, so the clearing done by the next Save has to leave it alone: other
    // values may be stored under the same node.
    PutRaw(at, Key("other"), "kept");
    c.RemoveAll();
    ASSERT_EQ(c.Add(Q("PNG "), 0, ""), 0);  // now empty: its old bytes must go too
    ASSERT_EQ(c.Add(Q("TIFF"), 2, "gh"), 0);
    ASSERT_EQ(c.Save(at), 0);
    EXPECT_EQ(Stored(at, DBBinaryData::StreamKey(Q("JPEG"))), "<absent>");
    // An empty stream leaves no entry, and the list alone records that it exists, which is why
    // Types below still shows "PNG ".
    EXPECT_EQ(Stored(at, DBBinaryData::StreamKey(Q("PNG "))), "<absent>");
    EXPECT_EQ(Stored(at, DBBinaryData::StreamKey(Q("TIFF"))), "gh");
    EXPECT_EQ(Stored(at, Key("other")), "kept");
    EXPECT_EQ(Stored(at, kDigestKey).size(), 16u);
    DBBinaryData back;
    ASSERT_EQ(back.Load(at, true), 0);
    EXPECT_EQ(Types(back), (std::vector<std::string>{"PNG ", "TIFF"}));
    EXPECT_EQ(Bytes(back, 1), "gh");
}

TEST_F(DBBinaryDataTest, ContainersTheStoredFormCannotHoldAreRefusedBeforeAnythingIsWritten) {
    HBPosition at(mFile.get(), Key("value"));
    DBBinaryData twice;
    ASSERT_EQ(twice.Add(Q("JPEG"), 1, "a"), 0);
    ASSERT_EQ(twice.Add(Q("JPEG"), 1, "b"), 0);
    EXPECT_EQ(twice.Save(at), 14);
    // Neither the list nor a stream may be there: the check comes before the first write, so a
    // refused container does not damage what the node held.
    EXPECT_EQ(at.Get(kListKey), HBPosition::kNoEntry);
    EXPECT_EQ(at.Get(DBBinaryData::StreamKey(Q("JPEG"))), HBPosition::kNoEntry);
}

TEST_F(DBBinaryDataTest, MissingOrMisSizedDigestIsComputedFromTheBytes) {
    // No digest, then one of 17 bytes and one of 15, either side of the 16 a digest has. The text
    // doubles as the node's name, so the cases do not touch each other.
    for (const char* digest : {"<absent>", "0123456789abcdef!", "0123456789abcde"}) {
        HBPosition at(mFile.get(), Key(digest));
        DBBinaryData c;
        ASSERT_EQ(c.Add(Q("FNAM"), 5, "a.jpg"), 0);
        ASSERT_EQ(c.Add(Q("JPEG"), 3, "\xFF\xD8\xFF"), 0);
        ASSERT_EQ(c.Save(at), 0);
        if (std::string(digest) == "<absent>") {
            ASSERT_TRUE(at.Delete(kDigestKey));
        } else {
            PutRaw(at, kDigestKey, digest);
        }
        DBBinaryData back;
        ASSERT_EQ(back.Load(at, true), 0);
        // The wrong entry is ignored without an error. GetCRC then computes the digest from the
        // bytes and keeps it, so IsCRCValid turns true.
        EXPECT_FALSE(back.IsCRCValid()) << digest;
        EXPECT_EQ(Hex(back.GetCRC().mBytes, 16), "B850497CB1F62B29489499A7148F31D7") << digest;
        EXPECT_TRUE(back.IsCRCValid()) << digest;
    }
}

TEST_F(DBBinaryDataTest, DamagedListsAreRefusedAndAddNothing) {
    const std::string jpeg("JPEG\x00\x00\x00\x03", 8);
    // A list has to be exactly 2 + 8 * count bytes long. The cut entry has 2 + 6 where 10 are
    // needed, and a count of 65535 would need 524282 bytes but has 10. Sizes that disagree with
    // the stored bytes pass when only the list is read and give 14 when the bytes are attached.
    struct Row {
        const char* what;
        std::string list;  // absent when "<absent>"
        std::string jpegBytes;
        int code;          // the list alone
        int attachedCode;  // the list with the bytes
    } rows[] = {
        {"no list", "<absent>", "abc", 10, 10},
        {"one byte", std::string("\x00", 1), "abc", 14, 14},
        {"count above the entries", std::string("\x00\x02", 2) + jpeg, "abc", 14, 14},
        {"entries beyond the count", std::string("\x00\x00", 2) + jpeg, "abc", 14, 14},
        {"a cut entry", std::string("\x00\x01", 2) + jpeg.substr(0, 6), "abc", 14, 14},
        {"a type twice", std::string("\x00\x02", 2) + jpeg + jpeg, "abc", 14, 14},
        {"count of 65535 with one entry", std::string("\xFF\xFF", 2) + jpeg, "abc", 14, 14},
        // Bound to a member, the bytes are checked when they are read; attached, at once.
        {"size above the stored bytes", std::string("\x00\x01", 2) + jpeg, "ab", 0, 14},
        {"size below the stored bytes", std::string("\x00\x01", 2) + jpeg, "abcd", 0, 14},
        {"bytes missing", std::string("\x00\x01", 2) + jpeg, "<absent>", 0, 14},
        {"sound", std::string("\x00\x01", 2) + jpeg, "abc", 0, 0},
    };
    for (const Row& row : rows) {
        HBPosition at(mFile.get(), Key(row.what));
        if (row.list != "<absent>") PutRaw(at, kListKey, row.list);
        if (row.jpegBytes != "<absent>") PutRaw(at, DBBinaryData::StreamKey(Q("JPEG")), row.jpegBytes);
        DBBinaryData c;
        // Load appends to what the container holds, so this stream shows both outcomes: 2 streams
        // after a sound list, 1 after a refused one, which must not leave part of its entries
        // behind.
        ASSERT_EQ(c.Add(Q("FNAM"), 1, "x"), 0);
        EXPECT_EQ(c.Load(at, false), row.code) << row.what;
        EXPECT_EQ(c.CountStreams(), row.code == 0 ? 2ul : 1ul) << row.what;
        DBBinaryData attached;
        EXPECT_EQ(attached.Load(at, true), row.attachedCode) << row.what;
        if (row.attachedCode == 0) {
            EXPECT_EQ(Bytes(attached, 0), "abc");
        } else {
            EXPECT_EQ(attached.CountStreams(), 0ul) << row.what;
        }
    }
}

// ---- through the table's library ----

TEST_F(DBBinaryDataTest, IdenticalContainersShareOneMemberAndEmptyOnesStoreNothing) {
    DBBinaryData picture;
    ASSERT_EQ(picture.Add(Q("JPEG"), 3, "\xFF\xD8\xFF"), 0);
    ASSERT_EQ(picture.Add(Q("FNAM"), 5, "a.jpg"), 0);
    // Copied before the first save and therefore unbound, so the second save has to find the
    // member by content.
    DBBinaryData again(picture);
    bool created = false;
    ASSERT_EQ(picture.Save(*mUser, mTable, DBBinaryData::kAccessLocal, created), 0);
    EXPECT_TRUE(created);
    EXPECT_TRUE(picture.IsBound());
    EXPECT_EQ(picture.GetFileUser(), mUser.get());
    ASSERT_EQ(again.Save(*mUser, mTable, DBBinaryData::kAccessLocal, created), 0);
    EXPECT_FALSE(created);
    EXPECT_TRUE(again.GetLibraryKey() == picture.GetLibraryKey());
    EXPECT_EQ(mStore.counts[TestLibraryStore::Name(picture.GetLibraryKey())], 2);
    EXPECT_EQ(mStore.counts.size(), 1u);

    DBBinaryData empty;
    ASSERT_EQ(empty.Save(*mUser, mTable, DBBinaryData::kAccessLocal, created), 0);
    EXPECT_FALSE(created);
    EXPECT_TRUE(empty.GetLibraryKey() == KUnknown);
    EXPECT_EQ(mStore.counts.size(), 1u);
    // Three saves in a row: the first creates, the second finds the member and raises its count,
    // and the empty one looks but neither creates nor adjusts. All three still open and commit.
    EXPECT_EQ(mStore.log, (std::vector<std::string>{"Open", "Lookup", "Create", "Commit", "Open", "Lookup", "Adjust",
                                                    "Commit", "Open", "Lookup", "Commit"}));
}

TEST_F(DBBinaryDataTest, AccessTypeChoosesHowTheLibraryIsOpened) {
    struct Row {
        DBBinaryData::AccessType access;
        DBContainerLibrary::AccessMode mode;
        std::vector<std::string> log;
    } rows[] = {
        {DBBinaryData::kAccessHosted, DBContainerLibrary::kAccessNone, {"Lookup", "Create"}},
        {DBBinaryData::kAccessLocal, DBContainerLibrary::kAccessDirect, {"Open", "Lookup", "Create", "Commit"}},
        {DBBinaryData::kAccessExternal, DBContainerLibrary::kAccessTemporary, {"Open", "Lookup", "Create", "Commit"}},
    };
    char n = 'a';
    for (const Row& row : rows) {
        mStore.log.clear();
        mStore.modes.clear();
        DBBinaryData c;
        // The byte changes from row to row, "a", "b", "c". With equal contents Lookup would find
        // the earlier member, and the log would show Adjust instead of Create.
        ASSERT_EQ(c.Add(Q("TEXT"), 1, &n), 0);
        ++n;
        bool created = false;
        ASSERT_EQ(c.Save(*mUser, mTable, row.access, created), 0);
        EXPECT_EQ(mStore.log, row.log);
        EXPECT_EQ(mStore.modes, std::vector<DBContainerLibrary::AccessMode>{row.mode});
    }
    // A file on the device takes the local route.
    mStore.log.clear();
    mStore.modes.clear();
    DBBinaryData c;
    ASSERT_EQ(c.Add(Q("TEXT"), 1, "z"), 0);
    ASSERT_EQ(c.Save(*mUser, mTable), 0);
    EXPECT_EQ(mStore.modes, std::vector<DBContainerLibrary::AccessMode>{DBContainerLibrary::kAccessDirect});
}

TEST_F(DBBinaryDataTest, FailedSavesAbortAndLeaveTheContainerUnbound) {
    struct Row {
        const char* what;
        int adjustError, createError;
        bool stored;  // an identical member exists already
        std::vector<std::string> log;
    } rows[] = {
        {"count refused", 8002, 0, true, {"Open", "Lookup", "Adjust", "Abort"}},
        {"member not made", 0, 20410, false, {"Open", "Lookup", "Create", "Abort"}},
    };
    for (const Row& row : rows) {
        DBBinaryData c;
        // The two rows use different bytes, so the member stored for the first is not found in the
        // second, which has to reach Create.
        ASSERT_EQ(c.Add(Q("JPEG"), 2, row.stored ? "st" : "ns"), 0);
        bool created = false;
        if (row.stored) {
            DBBinaryData first(c);
            ASSERT_EQ(first.Save(*mUser, mTable, DBBinaryData::kAccessLocal, created), 0);
        }
        mStore.log.clear();
        mStore.adjustError = row.adjustError;
        mStore.createError = row.createError;
        // At most one of the two errors is set in a row, so their sum is the code expected, such
        // as 8002 + 0.
        EXPECT_EQ(c.Save(*mUser, mTable, DBBinaryData::kAccessLocal, created), row.adjustError + row.createError)
            << row.what;
        // In the first row the preceding save left created true, so a failing Save has to reset it
        // itself.
        EXPECT_FALSE(created) << row.what;
        EXPECT_FALSE(c.IsBound()) << row.what;
        EXPECT_EQ(mStore.log, row.log) << row.what;
        mStore.adjustError = mStore.createError = 0;
    }
}

TEST_F(DBBinaryDataTest, BoundContainersReadTheListAtOnceAndBytesOnlyWhenAsked) {
    std::string big(100000, 'j');
    HBSerialKey<5> member;
    {
        DBBinaryData c;
        ASSERT_EQ(c.Add(Q("JPEG"), big.size(), big.data()), 0);
        ASSERT_EQ(c.Add(Q("FNAM"), 5, "a.jpg"), 0);
        ASSERT_EQ(c.Add(Q("SIZE"), 2, "\x01\x02"), 0);
        bool created = false;
        ASSERT_EQ(c.Save(*mUser, mTable, DBBinaryData::kAccessLocal, created), 0);
        member = c.GetLibraryKey();
    }
    Reopen();
    mStore.fetches.clear();
    DBBinaryData bound(mUser.get(), mTable, member);
    EXPECT_EQ(Types(bound), (std::vector<std::string>{"FNAM", "JPEG", "SIZE"}));
    EXPECT_EQ(bound.GetSize(1), big.size());
    EXPECT_TRUE(bound.IsFullyUnloaded());
    EXPECT_TRUE(bound.IsCRCValid());  // the stored digest, read with the list
    // The list, sizes and digest were all answered without fetching a stream, and so is the total
    // below: 100000 + 5 + 2, added up from the list's sizes.
    EXPECT_TRUE(mStore.fetches.empty());
    EXPECT_EQ(bound.GetTotalSize(), big.size() + 7);
    EXPECT_EQ(Bytes(bound, 0), "a.jpg");
    EXPECT_EQ(mStore.fetches, (std::map<std::string, int>{{"FNAM", 1}}));
    // One of three streams is loaded, so the container is neither fully unloaded nor fully loaded;
    // callers cannot treat the two as opposites.
    EXPECT_FALSE(bound.IsFullyUnloaded());
    EXPECT_FALSE(bound.IsFullyLoaded());
    EXPECT_EQ(Bytes(bound, 0), "a.jpg");  // loaded once
    EXPECT_EQ(mStore.fetches["FNAM"], 1);
    ASSERT_EQ(bound.LoadAll(), 0);
    EXPECT_TRUE(bound.IsFullyLoaded());
    EXPECT_EQ(mStore.fetches, (std::map<std::string, int>{{"FNAM", 1}, {"JPEG", 1}, {"SIZE", 1}}));

    // With spooling the bytes stay in the file and are read through a window.
    DBBinaryData spooled(mUser.get(), mTable, member);
    spooled.SetSpooling(true);
    ByteBuffer* buffer = nullptr;
    ASSERT_EQ(spooled.GetData(Q("JPEG"), buffer), 0);
    EXPECT_TRUE(buffer->HasStream());
    EXPECT_LT(buffer->GetLoadedSize(), big.size());
    EXPECT_EQ(Bytes(spooled, 1), big);

    // Out of the library: bytes in memory, unbound, still whole without the file.
    ASSERT_EQ(spooled.LoadAllAndDisconnect(), 0);
    EXPECT_FALSE(spooled.IsBound());
    EXPECT_FALSE(spooled.IsSpooling());
    EXPECT_TRUE(spooled.GetFileUser() == nullptr);
    Reopen();
    HBPosition library(mFile.get(), Key("lib"));
    ASSERT_TRUE(library.Delete(member));
    EXPECT_EQ(Bytes(spooled, 1), big);
    EXPECT_EQ(Bytes(spooled, 2), "\x01\x02");
}

TEST_F(DBBinaryDataTest, AMemberWhoseBytesDisagreeWithItsListIsRefusedAndStaysUnloaded) {
    HBSerialKey<5> member;
    {
        DBBinaryData c;
        ASSERT_EQ(c.Add(Q("JPEG"), 4, "abcd"), 0);
        bool created = false;
        ASSERT_EQ(c.Save(*mUser, mTable, DBBinaryData::kAccessLocal, created), 0);
        member = c.GetLibraryKey();
    }
    HBPosition library(mFile.get(), Key("lib"));
    HBPosition at;
    ASSERT_TRUE(at.GetAnchor(library, member));
    // Replaces the 4 bytes by 8 while the list still says 4. Binding reads the list alone and
    // succeeds; the disagreement appears when the bytes are asked for, and the size reported stays
    // the list's 4.
    ASSERT_TRUE(at.Put(DBBinaryData::StreamKey(Q("JPEG")), "abcdefgh", 8));
    DBBinaryData bound(mUser.get(), mTable, member);
    ASSERT_EQ(bound.CountStreams(), 1ul);
    ByteBuffer* buffer = nullptr;
    EXPECT_EQ(bound.GetData(0, buffer), 14);
    EXPECT_EQ(bound.GetSize(0), 4ul);
    EXPECT_TRUE(bound.IsFullyUnloaded());
    std::string dest(4, '*');
    EXPECT_EQ(bound.GetData(0, 0, 4, dest.data()), 14);
    EXPECT_EQ(dest, "****");
}

TEST_F(DBBinaryDataTest, ANewMemberIsWrittenOnlyOnceEveryStreamIsLoaded) {
    HBSerialKey<5> member;
    {
        DBBinaryData c;
        ASSERT_EQ(c.Add(Q("JPEG"), 4, "abcd"), 0);
        ASSERT_EQ(c.Add(Q("PNG "), 4, "efgh"), 0);
        bool created = false;
        ASSERT_EQ(c.Save(*mUser, mTable, DBBinaryData::kAccessLocal, created), 0);
        member = c.GetLibraryKey();
    }
    const HBSerialKey<5> other{std::in_place, 1, 0x81};
    // A stream that cannot be fetched: the copy into another table's library fails and
    // makes no member with that stream missing; the digest is not cached either.
    {
        DBBinaryData bound(mUser.get(), mTable, member);
        bound.GetCRC();  // the stored one
        DBBinaryData fresh(mUser.get(), mTable, member);
        ASSERT_TRUE(fresh.IsCRCValid());
        // Set after the containers are bound, as reading the list does not go through GetData.
        // From here on fetching "PNG " fails with 20000 while JPEG can still be read.
        mStore.unreadable = {"PNG "};
        DBBinaryData copy;
        copy = fresh;
        const size_t members = mStore.counts.size();
        // Make the copy look like edited content so that no member matches it.
        ASSERT_EQ(copy.Add(Q("TEXT"), 1, "t"), 0);
        EXPECT_FALSE(copy.IsCRCValid());
        // Computing needs the bytes of "PNG ", which cannot be had. A digest kept from the
        // remaining streams would file the container under a wrong value, so it has to stay
        // invalid.
        copy.GetCRC();
        EXPECT_FALSE(copy.IsCRCValid());
        // Starts as true, so the check below proves that the failed Save cleared it.
        bool created = true;
        EXPECT_EQ(copy.Save(*mUser, other, DBBinaryData::kAccessLocal, created), 20000);
        EXPECT_FALSE(created);
        EXPECT_EQ(mStore.counts.size(), members);
        mStore.unreadable.clear();
        // The same container is saved again: the failure has to leave it intact, still able to
        // fetch its streams from the old member and then be bound to the new one in the other
        // table.
        ASSERT_EQ(copy.Save(*mUser, other, DBBinaryData::kAccessLocal, created), 0);
        EXPECT_TRUE(created);
        EXPECT_TRUE(copy.GetTableKey() == other);
        DBBinaryData back(mUser.get(), other, copy.GetLibraryKey());
        EXPECT_EQ(Types(back), (std::vector<std::string>{"JPEG", "PNG ", "TEXT"}));
        EXPECT_EQ(Bytes(back, 1), "efgh");
    }
}

// An empty stream is stored without an entry; bound, it reads as empty, not as missing.
TEST_F(DBBinaryDataTest, AnEmptyStreamOfAMemberReadsAsEmpty) {
    DBBinaryData c;
    ASSERT_EQ(c.Add(Q("FNAM"), 0, ""), 0);
    ASSERT_EQ(c.Add(Q("JPEG"), 2, "jj"), 0);
    bool created = false;
    ASSERT_EQ(c.Save(*mUser, mTable, DBBinaryData::kAccessLocal, created), 0);
    HBPosition library(mFile.get(), Key("lib"));
    HBPosition at;
    ASSERT_TRUE(at.GetAnchor(library, c.GetLibraryKey()));
    // Without the stored digest the container has to compute one, which takes the bytes of all its
    // streams. Were the empty stream treated as missing, the digest could not be completed and
    // would stay invalid.
    ASSERT_TRUE(at.Delete(kDigestKey));
    DBBinaryData bound(mUser.get(), mTable, c.GetLibraryKey());
    ASSERT_EQ(bound.CountStreams(), 2ul);
    EXPECT_EQ(Bytes(bound, 0), "");
    EXPECT_EQ(bound.LoadAll(), 0);
    bound.GetCRC();
    EXPECT_TRUE(bound.IsCRCValid());
    // Whole, it is found identical to its own member and shares it.
    ASSERT_EQ(bound.Save(*mUser, mTable, DBBinaryData::kAccessLocal, created), 0);
    EXPECT_FALSE(created);
    EXPECT_EQ(mStore.counts[TestLibraryStore::Name(c.GetLibraryKey())], 2);
}

TEST_F(DBBinaryDataTest, StoredValuesPutTheirContainerIntoTheLibraryWithoutASaver) {
    SetContainerSaver(nullptr);
    DBData value;
    // The value is still empty, so true asks for a container to be made. The call below without
    // the argument takes what Load put there and is checked for null first.
    ASSERT_EQ(value.GetBinaryData(true)->Add(Q("JPEG"), 3, "abc"), 0);
    HBPosition record(mFile.get(), Key("record"));
    const HBKey<3> field(std::in_place, 2, 1, 0x81);
    ASSERT_EQ(value.Save(*mUser, record, field, kDBContainer, mTable), 0);
    EXPECT_EQ(mStore.counts.size(), 1u);
    DBData back;
    ASSERT_EQ(back.Load(*mUser, record, field, kDBContainer, 0xFFFF, mTable), 0);
    ASSERT_TRUE(back.GetBinaryData() != nullptr);
    EXPECT_EQ(Bytes(*back.GetBinaryData(), 0), "abc");
}

// ---- routes by the kind of table and host ----

// A table whose records come from an external data source, and a file user that has it.
// Only whether there is a source is asked; the source itself is never touched.
class ExternalTableProxy : public DBTableProxy {
public:
    ExternalTableProxy(const DBFileUser& user, const HBSerialKey<5>& table) : mUser(user) { mTable = table; }
    const DBFileUser& GetFileUser() const override { return mUser; }
    const HBSerialKey<5>& GetTableKey() const override { return mTable; }
    int GetRowAccessLevel(int) const override { return 1; }
    void ProcessNotifications() const override {}
    DBFieldCatalog* PeekFieldCatalog() const override { return nullptr; }
    DBForeignDataSource* GetForeignDataSource() const override {
        static char source;
        return reinterpret_cast<DBForeignDataSource*>(&source);
    }

    const DBFileUser& mUser;
    HBSerialKey<5> mTable;
};

class ExternalFileUser : public DBFileUser {
public:
    ExternalFileUser(DBFile* file, const HBSerialKey<5>& table)
        : DBFileUser(Locale(Locale::kEnglish), nullptr, file), mProxy(*this, table) {}
    // Gives the same proxy for any table key, so to this user all tables are external. The cast is
    // needed because the method is const while its result is not.
    DBTableProxy* GetTableProxy(const HBSerialKey<5>&) const override { return const_cast<ExternalTableProxy*>(&mProxy); }

    ExternalTableProxy mProxy;
};

TEST_F(DBBinaryDataTest, TablesOfExternalSourcesReadFromTheWorkingFileAndRefuseToStore) {
    ExternalFileUser external(mDBFile.get(), mTable);
    DBBinaryData c;
    ASSERT_EQ(c.Add(Q("JPEG"), 3, "ext"), 0);
    bool created = false;
    // Naming the access type stores into the library directly. The Save without one, further down,
    // picks the route from the table and refuses, so this is how the test gets a member to read
    // back.
    ASSERT_EQ(c.Save(external, mTable, DBBinaryData::kAccessExternal, created), 0);
    ASSERT_TRUE(created);
    // The list and the bytes come from the library in the working file.
    mStore.modes.clear();
    DBBinaryData bound(&external, mTable, c.GetLibraryKey());
    EXPECT_EQ(Bytes(bound, 0), "ext");
    // Two libraries were made, one to read the list when binding and one to fetch the bytes; both
    // have to use the temporary mode.
    EXPECT_EQ(mStore.modes, (std::vector<DBContainerLibrary::AccessMode>{DBContainerLibrary::kAccessTemporary,
                                                                          DBContainerLibrary::kAccessTemporary}));
    // Storing a value is refused before any library is asked: nothing the source would not
    // send is kept.
    mStore.log.clear();
    DBBinaryData fresh;
    ASSERT_EQ(fresh.Add(Q("JPEG"), 3, "new"), 0);
    EXPECT_EQ(fresh.Save(external, mTable), DBError(DBTableProxy::kUnavailable));
    EXPECT_FALSE(fresh.IsBound());
    EXPECT_TRUE(mStore.log.empty());
    EXPECT_EQ(mStore.counts.size(), 1u);
}

// What the host answers to an upload, and what it was sent.
struct ScriptedHost {
    DBError answer;
    HBSerialKey<5> key;
    std::vector<DBBinaryData::UploadKind> kinds;
    std::vector<std::string> sent;  // the first stream's bytes

    static DBError Upload(DBBinaryData::UploadKind kind, const DBBinaryData& container, const DBFileUser&,
                          const HBSerialKey<5>&, HBSerialKey<5>& libraryKey) {
        sHost->kinds.push_back(kind);
        // A member upload is made for a container whose bytes were not loaded, so they are not
        // asked for here and an empty text is recorded instead.
        sHost->sent.push_back(kind == DBBinaryData::kUploadData ? Bytes(container, 0) : "");
        // The key is handed out whatever the answer is. In the 8003 case the caller therefore
        // receives a valid key with an error and has to ignore it.
        libraryKey = sHost->key;
        return sHost->answer;
    }
    static ScriptedHost* sHost;
};
ScriptedHost* ScriptedHost::sHost = nullptr;

TEST_F(DBBinaryDataTest, UploadsBindToTheHostsMemberAlsoWhenItAlreadyHeldTheData) {
    // A member of this file's library, for containers whose bytes are all still in it.
    DBBinaryData stored;
    ASSERT_EQ(stored.Add(Q("JPEG"), 3, "lib"), 0);
    bool created = false;
    const HBSerialKey<5> base(129);
    const HBSerialKey<5> occurrence(1065089);
    // The cases below depend on the first key being a base table and the second not. These checks
    // stop the test if the key ranges no longer agree with that.
    ASSERT_TRUE(DBTableAlias::IsBaseTable(base));
    ASSERT_TRUE(DBTableAlias::IsTableAlias(occurrence));
    ASSERT_EQ(stored.Save(*mUser, base, DBBinaryData::kAccessLocal, created), 0);
    const HBSerialKey<5> member = stored.GetLibraryKey();
    const HBSerialKey<5> hostMember(std::in_place, 1, 0x99);
    HBSerialKey<5> none;
    none = KUnknown;

    enum Source { kInMemory, kUnloaded, kUnloadedFromAnOccurrence, kUnloadedWithoutFileUser };
    // answer is what the host returns, result what Upload has to make of it: 4102 with a key
    // becomes 0, as sharing a member counts as stored, while 0 without a key becomes 14. Empty
    // kinds mean the uploader must not be called at all, as for a member of no base table, which
    // gives 100 beforehand.
    struct Case {
        const char* what;
        Source source;
        bool uploader;
        int answer;
        bool answersKey;
        int result;
        std::vector<DBBinaryData::UploadKind> kinds;
    } cases[] = {
        {"stored", kInMemory, true, 0, true, 0, {DBBinaryData::kUploadData}},
        {"already held", kInMemory, true, 4102, true, 0, {DBBinaryData::kUploadData}},
        {"refused by the host", kInMemory, true, 8003, true, 8003, {DBBinaryData::kUploadData}},
        {"answered without a member", kInMemory, true, 0, false, 14, {DBBinaryData::kUploadData}},
        {"copied from its member", kUnloaded, true, 0, true, 0, {DBBinaryData::kUploadMember}},
        {"member of no base table", kUnloadedFromAnOccurrence, true, 0, true, 100, {}},
        {"member of no file", kUnloadedWithoutFileUser, true, 0, true, 100, {}},
        {"nothing to send with", kInMemory, false, 0, true, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHost host{c.answer, c.answersKey ? hostMember : none, {}, {}};
        ScriptedHost::sHost = &host;
        // The uploader is one setting for the whole process, so the previous one is kept and put
        // back at the end of each case.
        const DBBinaryData::Uploader previous = DBBinaryData::SetUploader(c.uploader ? &ScriptedHost::Upload : nullptr);
        DBBinaryData value;
        if (c.source == kInMemory) {
            ASSERT_EQ(value.Add(Q("JPEG"), 3, "mem"), 0);
        }
        if (c.source == kUnloaded) value.Reset(mUser.get(), base, member);
        if (c.source == kUnloadedFromAnOccurrence) value.Reset(mUser.get(), occurrence, member);
        if (c.source == kUnloadedWithoutFileUser) value.Reset(nullptr, base, member);
        // Taken after the reset, so in a failing case the comparison covers both a container that
        // was never bound and one bound to a member.
        const HBSerialKey<5> keyBefore = value.GetLibraryKey();
        const DBFileUser* userBefore = value.GetFileUser();
        mStore.log.clear();
        EXPECT_EQ(value.Upload(*mUser, mTable), DBError(c.result));
        EXPECT_EQ(host.kinds, c.kinds);
        if (c.source == kInMemory && !c.kinds.empty()) {
            EXPECT_EQ(host.sent, std::vector<std::string>{"mem"});
        }
        if (c.result == 0) {
            EXPECT_EQ(value.GetLibraryKey(), hostMember);
            EXPECT_EQ(value.GetFileUser(), mUser.get());
            EXPECT_EQ(value.GetTableKey(), mTable);
            // The member lies with the host, so nothing is created, counted or opened on this
            // side; the library is merely told that its list changed. The container is now bound
            // to the target table and the host's key, not to the member it was copied from.
            EXPECT_EQ(mStore.log, std::vector<std::string>{"Notify"});
        } else {
            // The binding stays as it was.
            EXPECT_EQ(value.GetLibraryKey(), keyBefore);
            EXPECT_EQ(value.GetFileUser(), userBefore);
            EXPECT_TRUE(mStore.log.empty());
        }
        DBBinaryData::SetUploader(previous);
        ScriptedHost::sHost = nullptr;
    }
}

}  // namespace
}  // namespace Quarn
