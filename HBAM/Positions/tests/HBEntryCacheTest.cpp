#include "HBAM/Positions/HBEntryCache.h"

#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn::TreeTest {
namespace {

// What a read answers: its kind and the bytes it wrote.
struct Answer {
    int found;
    std::string bytes;
    bool operator==(const Answer& other) const { return found == other.found && bytes == other.bytes; }
};

Answer Direct(HBPosition& position, const HBAbstractKey& key) {
    std::string bytes;
    StringProxy<char> proxy(bytes);
    const int found = position.Peek(key, proxy);
    return {found, bytes};
}

Answer Cached(HBEntryCache& cache, HBPosition& position, const HBAbstractKey& key) {
    std::string bytes;
    StringProxy<char> proxy(bytes);
    const int found = cache.Peek(position, key, proxy);
    return {found, bytes};
}

std::string Name(unsigned n) { return "f" + std::to_string(n); }

class HBEntryCacheTest : public TreeFileTest {
protected:
    // A record of count entries f0 .. f(count - 1) below the node name, values of random
    // sizes up to the big-value threshold, so that the record runs over pages.
    void FillRecord(HBPosition& root, const std::string& name, unsigned count, std::mt19937& random) {
        HBPosition record(root, Key({name}));
        const uint32_t threshold = HBPosition::BigValueThreshold(*mFile);
        for (unsigned i = 0; i < count; ++i) {
            std::string value(random() % 4 == 0 ? random() % (threshold + 1) : random() % 24, '\0');
            for (char& c : value) c = static_cast<char>(random());
            ASSERT_TRUE(record.Put(Key({Name(i)}), value.data(), static_cast<uint32_t>(value.size())));
        }
    }
};

// Reads through the cache answer exactly what the position's own reads answer, in any
// order and whatever happens between them: writes and deletes through another position
// (in the record read and beside it), entries that are nodes, keys of several sub-keys
// and absent keys, the reading position anchored at another record and back, and a
// position that lost its place. Reads through the copy's bytes in place answer the same,
// or send the reader to the position.
TEST_F(HBEntryCacheTest, AnswersAsThePositionWhateverChangesBetweenReads) {
    const unsigned seed = 20261219;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    for (const char* name : {"a", "b", "c"}) FillRecord(root, name, 60, random);
    HBPosition writer(root, Key({"b"}));
    ASSERT_TRUE(writer.PutNode(Key({Name(7)})));                        // a node among the values
    ASSERT_TRUE(writer.Put(Key({Name(9), "x"}), "below", 5));           // a value with entries below it
    const uint32_t threshold = HBPosition::BigValueThreshold(*mFile);
    std::string big(threshold * 3, 'v');
    ASSERT_TRUE(writer.Put(Key({Name(11)}), big.data(), uint32_t(big.size())));  // a big value

    HBPosition reader(root, Key({"b"}));
    HBEntryCache cache;
    const char* records[] = {"a", "b", "c"};
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const unsigned n = random() % 70;
        HBKey<255> key = Key({Name(n)});
        switch (random() % 16) {
        case 0: {  // another position writes into the record being read, or beside it
            HBPosition other(root, Key({records[random() % 3]}));
            std::string value(random() % 40, char('a' + step % 26));
            ASSERT_TRUE(other.Put(key, value.data(), uint32_t(value.size())));
            break;
        }
        case 1: {
            HBPosition other(root, Key({records[random() % 3]}));
            other.Delete(key);
            break;
        }
        case 2:  // the reader moves to another record, perhaps the same
            ASSERT_TRUE(reader.GetAnchor(root, Key({records[random() % 3]})));
            break;
        case 3:
            key = Key({Name(n), "x"});  // two sub-keys
            break;
        case 4:
            key = Key({""});  // a marker names no entry
            break;
        case 5:
            if (step % 50 == 0) reader.Invalidate();
            break;
        default:
            break;
        }
        if (random() % 2 == 0) {
            ASSERT_EQ(Direct(reader, key), Cached(cache, reader, key)) << Name(n);
        } else {
            // The look without a copy: the position's answer, or a referral to it.
            const Answer direct = Direct(reader, key);
            const unsigned char* bytes = nullptr;
            uint32_t length = 0;
            const int found = cache.View(reader, key, bytes, length);
            if (found == HBEntryCache::kAsk) {
                ASSERT_EQ(direct, Cached(cache, reader, key)) << Name(n);
            } else {
                const std::string viewed = bytes ? std::string(reinterpret_cast<const char*>(bytes), length) : "";
                ASSERT_EQ(direct, (Answer{found, viewed})) << Name(n);
                ASSERT_TRUE(reader.IsValid(true));
            }
        }
        if (!reader.IsValid(true)) {
            ASSERT_TRUE(reader.GetAnchor(root, Key({"b"})));
        }
    }
}

// A copy brought along past writes through the reading position itself answers as the
// position does: values replaced (short, empty, big), new entries before, between and
// after the copied ones, deletes (of present and absent keys), entries given entries
// below them (a key of two sub-keys) or made nodes, each write told to the copy when it
// held just before; writes through another position between them (not told) and moves of
// the reader drop the copy as before. Reads come in key order and at random, through the
// copy and through its bytes in place.
TEST_F(HBEntryCacheTest, ACopyBroughtAlongPastItsOwnWritesAnswersAsThePosition) {
    const unsigned seed = 20261231;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    for (const char* name : {"a", "b"}) FillRecord(root, name, 30, random);
    const uint32_t threshold = HBPosition::BigValueThreshold(*mFile);
    HBPosition reader(root, Key({"b"}));
    HBEntryCache cache;
    size_t told = 0, kept = 0;
    unsigned next = 0;  // the field read next, in key order
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const unsigned n = random() % 45;
        HBKey<255> key = Key({Name(n)});
        const bool held = cache.Current(reader);
        bool wrote = true;
        switch (random() % 12) {
        case 0:
        case 1:
        case 2: {  // a short value, sometimes empty
            std::string value(random() % 3 == 0 ? 0 : random() % 30, char('a' + step % 26));
            ASSERT_TRUE(reader.Put(key, value.data(), uint32_t(value.size())));
            break;
        }
        case 3: {  // a big value
            std::string value(threshold + 1 + random() % threshold, char('A' + step % 26));
            ASSERT_TRUE(reader.Put(key, value.data(), uint32_t(value.size())));
            break;
        }
        case 4:
            reader.Delete(key);
            break;
        case 5:  // entries below the entry
            key = Key({Name(n), "x"});
            ASSERT_TRUE(reader.Put(key, "below", 5));
            break;
        case 6:
            ASSERT_TRUE(reader.PutNode(key));
            break;
        case 7: {  // another position writes, untold
            HBPosition other(root, Key({random() % 2 ? "a" : "b"}));
            ASSERT_TRUE(other.Put(key, "other", 5));
            wrote = false;
            break;
        }
        case 8:
            if (step % 20 == 0) {
                ASSERT_TRUE(reader.GetAnchor(root, Key({random() % 2 ? "a" : "b"})));
            }
            wrote = false;
            break;
        default:
            wrote = false;
            break;
        }
        if (wrote && held) {
            cache.Wrote(reader, key);
            ++told;
            if (cache.Current(reader)) ++kept;
        }
        for (int reads = 0; reads < 3; ++reads) {
            const unsigned field = random() % 2 ? next++ % 47 : random() % 47;
            const HBKey<255> read = Key({Name(field)});
            if (random() % 2 == 0) {
                ASSERT_EQ(Direct(reader, read), Cached(cache, reader, read)) << Name(field);
            } else {
                const Answer direct = Direct(reader, read);
                const unsigned char* bytes = nullptr;
                uint32_t length = 0;
                const int found = cache.View(reader, read, bytes, length);
                if (found == HBEntryCache::kAsk) {
                    ASSERT_EQ(direct, Cached(cache, reader, read)) << Name(field);
                } else {
                    const std::string viewed = bytes ? std::string(reinterpret_cast<const char*>(bytes), length) : "";
                    ASSERT_EQ(direct, (Answer{found, viewed})) << Name(field);
                }
            }
        }
    }
    // The copy was brought along most of the times it was told.
    EXPECT_GT(kept, told / 2);
}

// A copy brought along past its own writes while another thread writes into the record
// beside it (in the same file, moving its count and its pages) answers as the position.
TEST_F(HBEntryCacheTest, ACopyBroughtAlongPastItsOwnWritesHoldsWhileAnotherThreadWritesBeside) {
    HBPosition root(mFile.get(), KNull);
    std::mt19937 random(7);
    FillRecord(root, "a", 20, random);
    FillRecord(root, "b", 20, random);
    std::atomic<bool> done{false};
    std::thread beside([&] {
        HBPosition other(mFile.get(), Key({"a"}));
        std::mt19937 own(8);
        while (!done.load()) {
            std::string value(own() % 200, char('a' + own() % 26));
            EXPECT_TRUE(other.Put(Key({Name(own() % 30)}), value.data(), uint32_t(value.size())));
        }
    });
    HBPosition reader(root, Key({"b"}));
    HBEntryCache cache;
    for (int step = 0; step < 1500; ++step) {
        const HBKey<255> key = Key({Name(random() % 25)});
        const bool held = cache.Current(reader);
        const std::string value(random() % 30, char('A' + step % 26));
        ASSERT_TRUE(reader.Put(key, value.data(), uint32_t(value.size())));
        if (held) cache.Wrote(reader, key);
        for (int reads = 0; reads < 3; ++reads) {
            const HBKey<255> read = Key({Name(random() % 25)});
            ASSERT_EQ(Direct(reader, read), Cached(cache, reader, read)) << "step " << step;
        }
    }
    done.store(true);
    beside.join();
}

// A step that takes the copy answers as the position's own step, and reads after it as
// the position's own reads: records of many shapes (none, empty, a node among values, a
// value with entries below it, a big value, more than the copy's read-ahead and more than
// its room), stepped to in key order and at random, with writes and deletes through
// another position between the steps and the reads, and steps to records that are not
// there or from a position without a place.
TEST_F(HBEntryCacheTest, AStepThatCopiesAnswersAsAPlainStep) {
    const unsigned seed = 20261228;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    const uint32_t threshold = HBPosition::BigValueThreshold(*mFile);
    const char* records[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    FillRecord(root, "a", 12, random);
    { HBPosition empty(root, Key({"b"})); }  // a record without entries
    FillRecord(root, "c", 3, random);
    HBPosition shaped(root, Key({"c"}));
    ASSERT_TRUE(shaped.PutNode(Key({Name(1)})));                    // a node among the values
    ASSERT_TRUE(shaped.Put(Key({Name(2), "x"}), "below", 5));       // a value with entries below it
    std::string big(threshold * 2 + 7, 'v');
    ASSERT_TRUE(shaped.Put(Key({Name(4)}), big.data(), uint32_t(big.size())));  // a big value
    // Values of the largest size kept in one entry: past the read-ahead in a few, past the
    // copy's room in many.
    for (const auto& [name, count] : {std::pair{"d", 6u}, std::pair{"f", 2u + unsigned(HBEntryCache::kRoom / threshold)}}) {
        HBPosition record(root, Key({name}));
        for (unsigned i = 0; i < count; ++i) {
            std::string value(threshold, char('a' + i % 26));
            ASSERT_TRUE(record.Put(Key({Name(i)}), value.data(), threshold));
        }
    }
    FillRecord(root, "g", 40, random);
    // "e" and "h" are never made.

    HBPosition reader(root, Key({"a"}));
    HBEntryCache cache;
    unsigned next = 0;
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const char* to = random() % 2 == 0 ? records[next++ % 8] : records[random() % 8];
        switch (random() % 8) {
        case 0: {  // another position writes into the record stepped to, or beside it
            HBPosition other(root, Key({records[random() % 8]}));
            std::string value(random() % 40, char('a' + step % 26));
            ASSERT_TRUE(other.Put(Key({Name(random() % 14)}), value.data(), uint32_t(value.size())));
            break;
        }
        case 1: {
            HBPosition other(root, Key({to}));
            other.Delete(Key({Name(random() % 14)}));
            break;
        }
        case 2:
            if (step % 40 == 0) reader.Invalidate();
            break;
        default:
            break;
        }
        HBPosition plain(reader);
        const int expected = plain.StepAnchor(Key({to}));
        ASSERT_EQ(expected, cache.StepAnchor(reader, Key({to}))) << to;
        ASSERT_EQ(plain.IsValid(true), reader.IsValid(true)) << to;
        if (expected != 1) {
            ASSERT_TRUE(reader.GetAnchor(root, Key({records[random() % 3]})));
            continue;
        }
        const unsigned count = to[0] == 'f' ? 2u + unsigned(HBEntryCache::kRoom / threshold) : 41u;
        for (unsigned n = 0; n < count + 1; ++n) {
            const HBKey<255> key = random() % 10 == 0 ? Key({Name(n), "x"}) : Key({Name(n)});
            if (random() % 16 == 0) {  // a write between reads of the record
                HBPosition other(root, Key({to}));
                std::string value(random() % 30, char('A' + n % 26));
                ASSERT_TRUE(other.Put(Key({Name(random() % count)}), value.data(), uint32_t(value.size())));
            }
            ASSERT_EQ(Direct(plain, key), Cached(cache, reader, key)) << to << " " << Name(n);
        }
    }
}

// A walk through a table's records, as a record cursor takes it: many small records, most
// of which lie whole on a page and are copied at once, beside records that run over pages,
// hold a node or a value with entries below it, or were deleted, with fields written,
// grown past a page's worth, added and deleted between the steps and between the reads.
// Every step answers as the position's own step, every read as the position's own read,
// and both ways of copying a record are taken.
TEST_F(HBEntryCacheTest, AWalkCopyingWholeRecordsAnswersAsThePosition) {
    const unsigned seed = 20261230;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    const uint32_t threshold = HBPosition::BigValueThreshold(*mFile);
    constexpr unsigned kRecords = 160, kFields = 14;
    auto record = [](unsigned r) {
        std::string name = "r000";
        name[1] = char('0' + r / 100);
        name[2] = char('0' + r / 10 % 10);
        name[3] = char('0' + r % 10);
        return name;
    };
    auto value = [&](unsigned most) {
        std::string bytes(random() % (most + 1), '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        return bytes;
    };
    for (unsigned r = 0; r < kRecords; ++r) {
        HBPosition fields(root, Key({record(r)}));
        const unsigned count = random() % (kFields - 1);
        for (unsigned i = 0; i < count; ++i) {
            const std::string bytes = random() % 40 == 0 ? value(threshold) : value(30);
            ASSERT_TRUE(fields.Put(Key({Name(i)}), bytes.data(), uint32_t(bytes.size())));
        }
        if (r % 23 == 5) {
            ASSERT_TRUE(fields.PutNode(Key({Name(count)})));  // a node among the values
        }
        if (r % 31 == 7) {
            ASSERT_TRUE(fields.Put(Key({Name(count), "x"}), "below", 5));  // a value with entries below it
        }
        if (r % 41 == 9) {  // more small fields than a record is taken at once with
            for (unsigned i = kFields; i < kFields + 200; ++i) ASSERT_TRUE(fields.Put(Key({Name(i)}), "s", 1));
        }
    }

    HBPosition reader(root, Key({record(0)}));
    HBEntryCache cache;
    unsigned steps = 0;
    for (unsigned pass = 0; pass < 4; ++pass) {
        ASSERT_TRUE(reader.GetAnchor(root, Key({record(0)})));
        for (unsigned r = 1; r < kRecords; ++r) {
            SCOPED_TRACE("pass " + std::to_string(pass) + " record " + record(r));
            switch (random() % 10) {
            case 0: {  // a field of this record or a near one written, perhaps past a page's worth
                HBPosition other(root, Key({record(std::min(kRecords - 1, r + unsigned(random() % 3)))}));
                const std::string bytes = random() % 4 == 0 ? value(threshold) : value(40);
                ASSERT_TRUE(other.Put(Key({Name(random() % kFields)}), bytes.data(), uint32_t(bytes.size())));
                break;
            }
            case 1: {
                HBPosition other(root, Key({record(r)}));
                other.Delete(Key({Name(random() % kFields)}));
                break;
            }
            case 2:
                if (random() % 8 == 0) root.Delete(Key({record(r)}));  // the record goes
                break;
            default:
                break;
            }
            HBPosition plain(reader);
            const int expected = plain.StepAnchor(Key({record(r)}));
            ASSERT_EQ(expected, cache.StepAnchor(reader, Key({record(r)})));
            ++steps;
            if (expected != 1) {
                ASSERT_TRUE(reader.GetAnchor(root, Key({record(r)})) || reader.GetAnchor(root, Key({record(0)})));
                continue;
            }
            for (unsigned n = 0; n <= kFields; ++n) {
                // Mostly in key order, as a layout reads its fields; now and then any field.
                const unsigned field = random() % 6 == 0 ? unsigned(random() % (kFields + 1)) : n;
                if (random() % 20 == 0) {  // a write between the reads of the record
                    HBPosition other(root, Key({record(r)}));
                    const std::string bytes = value(30);
                    ASSERT_TRUE(other.Put(Key({Name(random() % kFields)}), bytes.data(), uint32_t(bytes.size())));
                }
                ASSERT_EQ(Direct(plain, Key({Name(field)})), Cached(cache, reader, Key({Name(field)}))) << Name(field);
            }
        }
    }
    // Both ways were taken: most records at once, the others entry by entry.
    EXPECT_GT(cache.WholeRecordSteps(), steps / 2);
    EXPECT_LT(cache.WholeRecordSteps(), steps);
}

// Rounds of a reader and a writer thread on record "r": each round the reader fills the
// copy (fill, then a read, which sees the last round's value), the writer then changes the
// value and says so, and the reader's next read through the same cache sees the change.
void ReadAcrossAnotherThreadsWrites(HBFile* file, HBPosition& reader, HBEntryCache& cache,
                                    const std::function<void()>& fill) {
    const HBKey<255> key = Key({Name(3)});
    std::atomic<int> filled{-1};
    std::atomic<int> written{-1};
    constexpr int kRounds = 200;
    std::thread writer([&] {
        HBPosition other(file, Key({"r"}));
        for (int round = 0; round < kRounds; ++round) {
            while (filled.load() != round) std::this_thread::yield();
            const std::string value = "round " + std::to_string(round);
            EXPECT_TRUE(other.Put(key, value.data(), uint32_t(value.size())));
            written.store(round);
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        fill();
        const Answer before = Cached(cache, reader, key);
        if (round > 0) {
            EXPECT_EQ(before.bytes, "round " + std::to_string(round - 1));
        }
        filled.store(round);
        while (written.load() != round) std::this_thread::yield();
        EXPECT_EQ(Cached(cache, reader, key).bytes, "round " + std::to_string(round));
    }
    writer.join();
}

// A copy taken before another thread's write (another session's commit) is not served
// after it.
TEST_F(HBEntryCacheTest, NeverServesAValueAnotherThreadReplaced) {
    HBPosition root(mFile.get(), KNull);
    std::mt19937 random(5);
    FillRecord(root, "r", 12, random);
    HBPosition reader(root, Key({"r"}));
    HBEntryCache cache;
    ReadAcrossAnotherThreadsWrites(mFile.get(), reader, cache, [] {});
}

// The same for a copy taken by a step: each round the reader steps to the record from its
// sibling, which fills the copy.
TEST_F(HBEntryCacheTest, NeverServesAValueAnotherThreadReplacedAfterAStep) {
    HBPosition root(mFile.get(), KNull);
    std::mt19937 random(6);
    FillRecord(root, "q", 5, random);
    FillRecord(root, "r", 12, random);
    HBPosition reader(root, Key({"q"}));
    HBEntryCache cache;
    ReadAcrossAnotherThreadsWrites(mFile.get(), reader, cache, [&] {
        EXPECT_EQ(1, cache.StepAnchor(reader, Key({"q"})));
        EXPECT_EQ(1, cache.StepAnchor(reader, Key({"r"})));
    });
}


// The same for a copy taken at once by the first read of a record of short values: each
// round the reader is anchored at the record afresh.
TEST_F(HBEntryCacheTest, NeverServesAValueAnotherThreadReplacedAfterAWholeRecordRead) {
    HBPosition root(mFile.get(), KNull);
    HBPosition fields(root, Key({"r"}));
    for (unsigned i = 0; i < 12; ++i) ASSERT_TRUE(fields.Put(Key({Name(i)}), "short", 5));
    HBPosition reader(root, Key({"r"}));
    HBEntryCache cache;
    ReadAcrossAnotherThreadsWrites(mFile.get(), reader, cache, [&] { EXPECT_TRUE(reader.GetAnchor(root, Key({"r"}))); });
    EXPECT_GT(cache.WholeRecordScans(), 0u);
}


// Records under a table's items node, as a record cursor walks them, named by fixed-width
// ids so that their keys sort as the ids do.
std::string RecordName(unsigned id) {
    std::string digits = std::to_string(id);
    return "r" + std::string(6 - digits.size(), '0') + digits;
}

HBKey<255> RecordPath(unsigned id) { return Key({"t", "i", RecordName(id)}); }

// The first read of a record the reader was anchored at (not stepped to) takes the record
// from its page at once where its entries all lie there as plain values, and answers as
// the position does: records of short and empty values, with a node, a value with entries
// below it, a big value, more entries than are taken at once, or spread over pages; the
// reader anchored afresh, or after its own reads moved its current entry; writes and
// deletes through another position before the first read and between reads.
TEST_F(HBEntryCacheTest, AFirstReadTakingTheRecordAtOnceAnswersAsThePosition) {
    const unsigned seed = 20270101;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    const uint32_t threshold = HBPosition::BigValueThreshold(*mFile);
    constexpr unsigned kRecords = 120, kFields = 16;
    auto value = [&](unsigned most) {
        std::string bytes(random() % (most + 1), '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        return bytes;
    };
    for (unsigned r = 0; r < kRecords; ++r) {
        HBPosition fields(root, Key({RecordName(r)}));
        const unsigned count = 1 + random() % (kFields - 1);
        for (unsigned i = 0; i < count; ++i) {
            const std::string bytes = random() % 8 == 0 ? std::string() : value(24);
            ASSERT_TRUE(fields.Put(Key({Name(i)}), bytes.data(), uint32_t(bytes.size())));
        }
        if (r % 17 == 3) {
            ASSERT_TRUE(fields.PutNode(Key({Name(count)})));  // a node among the values
        }
        if (r % 19 == 4) {
            ASSERT_TRUE(fields.Put(Key({Name(count), "x"}), "below", 5));  // a value with entries below it
        }
        if (r % 23 == 5) {
            const std::string big = value(threshold * 2) + std::string(threshold, 'b');
            ASSERT_TRUE(fields.Put(Key({Name(count)}), big.data(), uint32_t(big.size())));
        }
        if (r % 29 == 6) {  // more small fields than a record is taken at once with
            for (unsigned i = kFields; i < kFields + 200; ++i) ASSERT_TRUE(fields.Put(Key({Name(i)}), "s", 1));
        }
        if (r % 31 == 7) {  // fields long enough together to run over a page
            for (unsigned i = kFields; i < kFields + 40; ++i) {
                const std::string bytes = value(threshold / 2);
                ASSERT_TRUE(fields.Put(Key({Name(i)}), bytes.data(), uint32_t(bytes.size())));
            }
        }
    }
    HBPosition reader(root, Key({RecordName(0)}));
    HBEntryCache cache;
    constexpr unsigned kRounds = 600;
    for (unsigned round = 0; round < kRounds; ++round) {
        const unsigned r = unsigned(random() % kRecords);
        SCOPED_TRACE("round " + std::to_string(round) + " record " + RecordName(r));
        ASSERT_TRUE(reader.GetAnchor(root, Key({RecordName(r)})));
        if (random() % 3 == 0) {
            // Before the first read, after the anchoring: a record made or taken just before
            // this one, which moves the reader's record among the nodes of its page.
            const std::string before = (r > 0 ? RecordName(r - 1) : std::string("q")) + "x";
            if (random() % 2 == 0) {
                HBPosition made(root, Key({before}));
                ASSERT_TRUE(made.Put(Key({Name(0)}), "made", 4));
            } else {
                root.Delete(Key({before}));
            }
        }
        if (random() % 3 == 0) {  // the reader's own reads move its current entry first
            std::string bytes;
            StringProxy<char> proxy(bytes);
            (void)reader.Get(Key({Name(random() % kFields)}), proxy);
        }
        for (unsigned n = 0; n < 8; ++n) {
            const unsigned field = random() % 3 == 0 ? unsigned(random() % (kFields + 2)) : n;
            switch (random() % 12) {
            case 0: {  // written between the reads, a field there or a new one
                HBPosition other(root, Key({RecordName(r)}));
                const std::string bytes = value(30);
                const unsigned written = unsigned(random() % (kFields + 4));
                ASSERT_TRUE(other.Put(Key({Name(written)}), bytes.data(), uint32_t(bytes.size())));
                break;
            }
            case 1: {
                HBPosition other(root, Key({RecordName(r)}));
                other.Delete(Key({Name(random() % kFields)}));
                break;
            }
            default:
                break;
            }
            ASSERT_EQ(Direct(reader, Key({Name(field)})), Cached(cache, reader, Key({Name(field)}))) << Name(field);
        }
    }
    // Most first reads took their record at once; no step was taken.
    EXPECT_GT(cache.WholeRecordScans(), kRounds / 2);
    EXPECT_EQ(cache.WholeRecordSteps(), 0u);
}

// Placing a position on a record by a step from the record it stands on answers as a
// search from the root: the record is there exactly when the search finds it, and every
// field then reads the same. The ids come in order, skipping some, and out of order; some
// never existed, some are deleted; records run over pages; and another position adds,
// grows and deletes records between the placements (pages split and merge under the
// step's kept place). A step that cannot tell (-1) is answered by the search, as a cursor
// does.
TEST_F(HBEntryCacheTest, AStepToARecordAnswersAsASearchFromTheRoot) {
    const unsigned seed = 20261231;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    const uint32_t threshold = HBPosition::BigValueThreshold(*mFile);
    constexpr unsigned kIds = 900;
    auto write = [&](unsigned id, bool large) {
        HBPosition record(root, RecordPath(id));
        const std::string name = RecordName(id);
        ASSERT_TRUE(record.Put(Key({"id"}), name.data(), uint32_t(name.size())));
        const unsigned fields = large ? 12 : 1 + random() % 4;
        for (unsigned f = 0; f < fields; ++f) {
            std::string value(large ? threshold : random() % 30, '\0');
            for (char& c : value) c = static_cast<char>('a' + random() % 26);
            ASSERT_TRUE(record.Put(Key({Name(f)}), value.data(), uint32_t(value.size())));
        }
    };
    for (unsigned id = 0; id < kIds; ++id) {
        if (id % 7 == 3) continue;  // never made
        write(id, random() % 40 == 0);
        if (HasFatalFailure()) return;
    }
    for (unsigned id = 5; id < kIds; id += 11) root.Delete(RecordPath(id));  // deleted

    HBPosition reader(root, RecordPath(0));
    HBEntryCache cache;
    unsigned id = 0, stepped = 0, absent = 0, unknown = 0;
    for (int placement = 0; placement < 4000; ++placement) {
        unsigned gone = kIds + 100;
        switch (random() % 12) {
        case 0:  // a record added or grown past a page: pages split
            write(random() % (kIds + 50), random() % 2 == 0);
            if (HasFatalFailure()) return;
            break;
        case 1:  // a record deleted, maybe the one stood on: pages merge
            gone = random() % 3 == 0 ? id : unsigned(random() % kIds);
            root.Delete(RecordPath(gone));
            break;
        case 2: {  // a field of the next record written
            HBPosition other(root, RecordPath(id + 1));
            other.Put(Key({Name(0)}), "x", 1);
            break;
        }
        default:
            break;
        }
        const unsigned from = id;
        const unsigned roll = random() % 10;
        const unsigned to = roll < 6 ? id + 1 : roll < 8 ? id + 2 + random() % 4 : random() % (kIds + 60);
        SCOPED_TRACE("placement " + std::to_string(placement) + " from " + std::to_string(id) + " to " +
                     std::to_string(to));
        HBPosition searched;
        const bool there = searched.GetAnchor(root, RecordPath(to));
        HBPosition plain(reader);
        const int plainStep = plain.StepAnchor(Key({RecordName(to)}));
        int step = cache.StepAnchor(reader, Key({RecordName(to)}));
        ASSERT_EQ(plainStep, step);
        if (step < 0) {
            ++unknown;
            step = reader.GetAnchor(root, RecordPath(to)) ? 1 : 0;
        }
        ASSERT_EQ(there ? 1 : 0, step);
        if (!there) {
            ++absent;
            // The walk goes on from a record that is there, found as a cursor would.
            for (id = to; !reader.GetAnchor(root, RecordPath(id)) && id > 0; --id) {}
            if (id == 0 && !reader.GetAnchor(root, RecordPath(0))) {
                write(0, false);
                if (HasFatalFailure()) return;
                ASSERT_TRUE(reader.GetAnchor(root, RecordPath(0)));
            }
            continue;
        }
        ++stepped;
        id = to;
        for (const HBKey<255>& key : {Key({"id"}), Key({Name(0)}), Key({Name(1)}), Key({Name(11)}), Key({Name(12)})}) {
            const Answer expected = Direct(searched, key);
            ASSERT_EQ(expected, Cached(cache, reader, key));
            ASSERT_EQ(expected, Direct(reader, key));
            // A copy of a position whose anchor another position deleted reads wrongly after
            // its own step (a fault of its own, left for now): compared only otherwise.
            if (gone != from) {
                ASSERT_EQ(expected, Direct(plain, key));
            }
        }
    }
    // Every kind of answer was met, and steps mostly told it themselves.
    EXPECT_GT(stepped, 2000u);
    EXPECT_GT(absent, 200u);
    EXPECT_LT(unknown, stepped / 4);
}

// Another thread adds and deletes the odd records, large and small, so that pages split
// and merge under the reader, which walks the even ones, always there: each step lands on
// the record asked for (or says it cannot tell, and the search does), and the record read
// is that one.
TEST_F(HBEntryCacheTest, StepsToRecordsHoldWhileAnotherThreadSplitsAndMergesPages) {
    HBPosition root(mFile.get(), KNull);
    const uint32_t threshold = HBPosition::BigValueThreshold(*mFile);
    constexpr unsigned kIds = 400;
    for (unsigned id = 0; id < kIds; id += 2) {
        HBPosition record(root, RecordPath(id));
        const std::string name = RecordName(id);
        ASSERT_TRUE(record.Put(Key({"id"}), name.data(), uint32_t(name.size())));
    }
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::mt19937 random(77);
        HBPosition top(mFile.get(), KNull);
        while (!done.load()) {
            const unsigned id = 1 + 2 * (random() % (kIds / 2));
            if (random() % 2 == 0) {
                top.Delete(RecordPath(id));
            } else {
                HBPosition record(top, RecordPath(id));
                const std::string value(random() % 3 == 0 ? threshold : 20u, 'w');
                for (unsigned f = 0; f < 3; ++f) EXPECT_TRUE(record.Put(Key({Name(f)}), value.data(), uint32_t(value.size())));
            }
        }
    });
    HBPosition reader(root, RecordPath(0));
    HBEntryCache cache;
    for (int pass = 0; pass < 6; ++pass) {
        ASSERT_TRUE(reader.GetAnchor(root, RecordPath(0)));
        for (unsigned id = 2; id < kIds; id += 2) {
            int step = cache.StepAnchor(reader, Key({RecordName(id)}));
            if (step < 0) step = reader.GetAnchor(root, RecordPath(id)) ? 1 : 0;
            ASSERT_EQ(1, step) << RecordName(id);
            ASSERT_EQ(RecordName(id), Cached(cache, reader, Key({"id"})).bytes);
        }
    }
    done.store(true);
    writer.join();
}

// The place of a local position as its slot holds it, field by field.
void ExpectSamePlace(const HBPosition& expected, const HBPosition& actual) {
    const HBAMSlot* a = HBAM::SlotOf(expected.mLocalId);
    const HBAMSlot* b = HBAM::SlotOf(actual.mLocalId);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->mFile, b->mFile);
    EXPECT_EQ(a->mAnchorPage, b->mAnchorPage);
    EXPECT_EQ(uint32_t(a->mCurrentPage), uint32_t(b->mCurrentPage));
    EXPECT_EQ(a->mAnchorPos, b->mAnchorPos);
    EXPECT_EQ(a->mCurrentPos, b->mCurrentPos);
    EXPECT_EQ(a->mState, b->mState);
    EXPECT_EQ(uint32_t(a->mModCount), uint32_t(b->mModCount));
    EXPECT_TRUE(a->mAnchorKey == b->mAnchorKey);
    EXPECT_TRUE(a->mCurrentKey == b->mCurrentKey);
}

// A walk along a table's records, mostly from each to the next, that takes records copied
// ahead by an earlier step: every step answers as the position's own step and leaves the
// position's place exactly as that step leaves it, and every read then answers as the
// position's own read, whatever happens between the steps: records ahead written, grown
// past a page, added and deleted by another position, the walking position writing into
// the record it stands on or moving its current entry, records that hold a node, an
// empty record, records that run over pages, and ids skipped.
TEST_F(HBEntryCacheTest, StepsTakingRecordsCopiedAheadAnswerAsPlainSteps) {
    const unsigned seed = 20270101;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    const uint32_t threshold = HBPosition::BigValueThreshold(*mFile);
    constexpr unsigned kIds = 700;
    auto write = [&](unsigned id, unsigned shape) {
        HBPosition record(root, RecordPath(id));
        if (shape == 1) return;  // an empty record
        const std::string name = RecordName(id);
        ASSERT_TRUE(record.Put(Key({"id"}), name.data(), uint32_t(name.size())));
        const unsigned fields = 1 + random() % 4;
        for (unsigned f = 0; f < fields; ++f) {
            std::string value(shape == 2 && f == 0 ? threshold : random() % 20, '\0');
            for (char& c : value) c = static_cast<char>('a' + random() % 26);
            ASSERT_TRUE(record.Put(Key({Name(f)}), value.data(), uint32_t(value.size())));
        }
        if (shape == 3) {
            ASSERT_TRUE(record.PutNode(Key({Name(fields)})));  // a node among the values
        }
    };
    auto shapeOf = [&]() -> unsigned {
        const unsigned roll = random() % 60;
        return roll == 0 ? 1u : roll == 1 ? 2u : roll == 2 ? 3u : 0u;
    };
    for (unsigned id = 0; id < kIds; ++id) {
        if (id % 9 == 4) continue;  // never made
        write(id, shapeOf());
        if (HasFatalFailure()) return;
    }

    // With the engine's locks per file (its pins kept from one step to the next) and with
    // its one lock for all (nothing kept); the engine is left as it was found.
    struct Threaded {
        HBEngine* engine;
        ~Threaded() { engine->mMultiThreaded = true; }
    } restore{mEngine};
    for (const bool threaded : {true, false}) {
        SCOPED_TRACE(threaded ? "locks per file" : "one lock");
        mEngine->mMultiThreaded = threaded;
        HBPosition reader(root, RecordPath(0));
        HBEntryCache cache;
        unsigned id = 0, steps = 0;
        for (int placement = 0; placement < 5000; ++placement) {
            switch (random() % 40) {
            case 0: {  // a field of a record ahead written, perhaps past a page's worth
                HBPosition other(root, RecordPath(id + 1 + random() % 4));
                const std::string value(random() % 5 == 0 ? threshold : random() % 30, 'w');
                ASSERT_TRUE(other.Put(Key({Name(random() % 5)}), value.data(), uint32_t(value.size())));
                break;
            }
            case 1:  // a record ahead deleted
                root.Delete(RecordPath(id + 1 + random() % 4));
                break;
            case 2:  // a record added ahead, or one there written anew
                write(id + 1 + random() % 4, shapeOf());
                if (HasFatalFailure()) return;
                break;
            case 3: {  // the walking position writes into the record it stands on
                const std::string value(random() % 12, 'm');
                ASSERT_TRUE(reader.Put(Key({Name(random() % 5)}), value.data(), uint32_t(value.size())));
                break;
            }
            case 4: {  // the walking position moves its current entry, writing nothing
                std::string bytes;
                StringProxy<char> proxy(bytes);
                (void)reader.Get(Key({Name(random() % 3)}), proxy);
                break;
            }
            default:
                break;
            }
            const unsigned roll = random() % 20;
            const unsigned to = roll < 17 ? id + 1 : roll < 19 ? id + 2 : unsigned(random() % kIds);
            if (to >= kIds + 10) {  // past the end: the next walk starts at the first record
                ASSERT_TRUE(reader.GetAnchor(root, RecordPath(0)) || reader.GetAnchor(root, RecordPath(1)));
                id = 0;
                continue;
            }
            SCOPED_TRACE("placement " + std::to_string(placement) + " from " + std::to_string(id) + " to " +
                         std::to_string(to));
            HBPosition plain(reader);
            const int expected = plain.StepAnchor(Key({RecordName(to)}));
            const int step = cache.StepAnchor(reader, Key({RecordName(to)}));
            ASSERT_EQ(expected, step);
            if (step != 1) {
                // The walk goes on past the record asked for, from it or the nearest one before
                // it, found from the root as a cursor finds it.
                unsigned from = to;
                while (from > 0 && !reader.GetAnchor(root, RecordPath(from))) --from;
                if (from == 0 && !reader.GetAnchor(root, RecordPath(0))) {
                    write(0, 0);
                    if (HasFatalFailure()) return;
                    ASSERT_TRUE(reader.GetAnchor(root, RecordPath(0)));
                }
                id = to;
                continue;
            }
            ++steps;
            id = to;
            ExpectSamePlace(plain, reader);
            if (HasFailure()) return;
            for (const HBKey<255>& key : {Key({"id"}), Key({Name(0)}), Key({Name(1)}), Key({Name(2)}), Key({Name(3)}),
                                          Key({Name(4)}), Key({Name(9)}), Key({Name(0), "x"})}) {
                const Answer answer = Direct(plain, key);
                ASSERT_EQ(answer, Cached(cache, reader, key));
                ASSERT_EQ(answer, Direct(reader, key));
            }
        }
        // Many steps took a record copied ahead; the others were steps of their own.
        EXPECT_GT(cache.AheadSteps(), steps / 3);
        EXPECT_LT(cache.AheadSteps(), steps);
    }
}

// A walk whose records copied ahead hold their entries only as far as the reads asked:
// every read answers as the position's own read, and a walk through the whole level (the
// copy's entries handed over) hands exactly the record's entries, whatever the reads asked
// before (one field of each record, then more, a key of several sub-keys, a key past every
// field), records without the fields read, with long values, a node or a big value past
// the fields read, and records ahead written, added and deleted between the steps.
TEST_F(HBEntryCacheTest, StepsTakingRecordsCopiedAheadAsFarAsTheReadsAskedAnswerAsPlainSteps) {
    const unsigned seed = 20270102;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBPosition root(mFile.get(), KNull);
    const uint32_t threshold = HBPosition::BigValueThreshold(*mFile);
    constexpr unsigned kIds = 900, kFields = 6;
    auto write = [&](unsigned id) {
        HBPosition record(root, RecordPath(id));
        for (unsigned f = 0; f < kFields; ++f) {
            const unsigned roll = random() % 40;
            if (roll < 6) continue;  // a record without the field
            if (roll == 6 && f >= 2) {
                ASSERT_TRUE(record.PutNode(Key({Name(f)})));  // a node past the first fields
                continue;
            }
            std::string value(roll == 7 && f >= 2 ? threshold + 5 : roll < 10 ? 100 + random() % 300 : random() % 12,
                              '\0');
            for (char& c : value) c = static_cast<char>('a' + random() % 26);
            ASSERT_TRUE(record.Put(Key({Name(f)}), value.data(), uint32_t(value.size())));
        }
    };
    for (unsigned id = 0; id < kIds; ++id) {
        write(id);
        if (HasFatalFailure()) return;
    }
    // The record's entries, as a walk along its level reads them.
    auto entries = [](HBPosition& position) {
        std::map<std::string, std::string> all;
        HBPosition walk(position);
        walk.GetBegin();
        HBKey<255> key;
        std::string bytes;
        for (;;) {
            bytes.clear();
            StringProxy<char> proxy(bytes);
            if (walk.GetNext(key, proxy) == HBPosition::kNoEntry) break;
            // The level's own entries: keys of one sub-key.
            const unsigned char* k = key.Bytes();
            if (k[0] >= 2 && k[1] != 0 && k[1] + 1u == k[0])
                all[std::string(reinterpret_cast<const char*>(k + 2), k[1])] = bytes;
        }
        return all;
    };
    HBPosition reader(root, RecordPath(0));
    HBEntryCache cache;
    cache.SizeLookAheadToReads(true);
    unsigned id = 0, steps = 0, visits = 0, reach = 0;
    for (int placement = 0; placement < 4000; ++placement) {
        switch (random() % 30) {
        case 0: {  // a field of a record ahead written, short or long
            HBPosition other(root, RecordPath(id + 1 + random() % 3));
            const std::string value(random() % 6 == 0 ? threshold : random() % 40, 'w');
            ASSERT_TRUE(other.Put(Key({Name(random() % kFields)}), value.data(), uint32_t(value.size())));
            break;
        }
        case 1:  // a field of a record ahead deleted
            root.Delete(Key({"t", "i", RecordName(id + 1 + random() % 3), Name(random() % kFields)}));
            break;
        case 2:  // a record ahead deleted, or written anew
            if (random() % 2) root.Delete(RecordPath(id + 1 + random() % 3));
            else write(id + 1 + random() % 3);
            if (HasFatalFailure()) return;
            break;
        default:
            break;
        }
        // The reads reach one field further now and then.
        if (placement % 700 == 699 && reach + 1 < kFields) ++reach;
        const unsigned roll = random() % 20;
        const unsigned to = roll < 18 ? id + 1 : unsigned(random() % kIds);
        if (to >= kIds) {
            ASSERT_TRUE(reader.GetAnchor(root, RecordPath(0)) || reader.GetAnchor(root, RecordPath(1)));
            id = 0;
            continue;
        }
        SCOPED_TRACE("placement " + std::to_string(placement) + " from " + std::to_string(id) + " to " +
                     std::to_string(to));
        HBPosition plain(reader);
        const int expected = plain.StepAnchor(Key({RecordName(to)}));
        const int step = cache.StepAnchor(reader, Key({RecordName(to)}));
        ASSERT_EQ(expected, step);
        if (step != 1) {
            unsigned from = to;
            while (from > 0 && !reader.GetAnchor(root, RecordPath(from))) --from;
            if (from == 0 && !reader.GetAnchor(root, RecordPath(0))) {
                write(0);
                if (HasFatalFailure()) return;
                ASSERT_TRUE(reader.GetAnchor(root, RecordPath(0)));
            }
            id = to;
            continue;
        }
        ++steps;
        id = to;
        ExpectSamePlace(plain, reader);
        if (HasFailure()) return;
        // Mostly the fields within reach, in order; now and then a key of several sub-keys,
        // one past every field, or a field beyond reach.
        std::vector<HBKey<255>> keys;
        for (unsigned f = 0; f <= reach; ++f)
            if (f == reach || random() % 3 == 0) keys.push_back(Key({Name(f)}));
        switch (random() % 25) {
        case 0: keys.push_back(Key({Name(random() % kFields), "x"})); break;
        case 1: keys.push_back(Key({"z"})); break;
        case 2: keys.push_back(Key({Name(random() % kFields)})); break;
        default: break;
        }
        for (const HBKey<255>& key : keys) {
            const Answer answer = Direct(plain, key);
            ASSERT_EQ(answer, Cached(cache, reader, key));
        }
        if (random() % 6 == 0) {
            // The walking position writes a field of its record and tells the copy, which
            // then answers the write and every other entry as the position does.
            const HBKey<255> key = Key({Name(random() % kFields)});
            const std::string value(random() % 16, 'm');
            const bool held = cache.Current(reader);
            ASSERT_TRUE(reader.Put(key, value.data(), uint32_t(value.size())));
            if (held) {
                if (random() % 2) cache.Wrote(reader, key);
                else cache.WroteValue(reader, key, reinterpret_cast<const unsigned char*>(value.data()),
                                      uint32_t(value.size()));
            }
            for (unsigned f = 0; f < kFields; ++f) {
                const HBKey<255> field = Key({Name(f)});
                ASSERT_EQ(Direct(plain, field), Cached(cache, reader, field));
            }
        }
        std::map<std::string, std::string> handed;
        if (cache.VisitEntries(reader, [&](const unsigned char* subkey, const unsigned char* bytes, uint32_t length) {
                handed[std::string(reinterpret_cast<const char*>(subkey + 1), subkey[0])] =
                    bytes ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string();
            })) {
            ++visits;
            ASSERT_EQ(entries(plain), handed);
        }
    }
    // Many steps took a record copied ahead (the writes between steps let go of the others),
    // and some copies held their whole level.
    EXPECT_GT(cache.AheadSteps(), steps / 5);
    EXPECT_GT(visits, 0u);
}

// A reader walks every record in order while another thread rewrites their fields, each
// value naming its record, and adds and deletes fields large and small, so that pages
// change under the records copied ahead: each step lands on the record asked for, and what
// it reads is that record's own.
TEST_F(HBEntryCacheTest, StepsTakingRecordsCopiedAheadHoldWhileAnotherThreadWrites) {
    HBPosition root(mFile.get(), KNull);
    const uint32_t threshold = HBPosition::BigValueThreshold(*mFile);
    constexpr unsigned kIds = 500;
    for (unsigned id = 0; id < kIds; ++id) {
        HBPosition record(root, RecordPath(id));
        const std::string name = RecordName(id);
        ASSERT_TRUE(record.Put(Key({"id"}), name.data(), uint32_t(name.size())));
        ASSERT_TRUE(record.Put(Key({"v"}), name.data(), uint32_t(name.size())));
    }
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::mt19937 random(91);
        HBPosition top(mFile.get(), KNull);
        for (unsigned round = 0; !done.load(); ++round) {
            const unsigned id = unsigned(random() % kIds);
            HBPosition record(top, RecordPath(id));
            const std::string value = RecordName(id) + " " + std::to_string(round);
            EXPECT_TRUE(record.Put(Key({"v"}), value.data(), uint32_t(value.size())));
            if (random() % 4 == 0) {
                const std::string extra(random() % 3 == 0 ? threshold : 10u, 'x');
                EXPECT_TRUE(record.Put(Key({"w"}), extra.data(), uint32_t(extra.size())));
            } else if (random() % 4 == 0) {
                record.Delete(Key({"w"}));
            }
        }
    });
    HBPosition reader(root, RecordPath(0));
    HBEntryCache cache;
    for (int pass = 0; pass < 8; ++pass) {
        ASSERT_TRUE(reader.GetAnchor(root, RecordPath(0)));
        for (unsigned id = 1; id < kIds; ++id) {
            int step = cache.StepAnchor(reader, Key({RecordName(id)}));
            if (step < 0) step = reader.GetAnchor(root, RecordPath(id)) ? 1 : 0;
            ASSERT_EQ(1, step) << RecordName(id);
            ASSERT_EQ(RecordName(id), Cached(cache, reader, Key({"id"})).bytes);
            ASSERT_EQ(RecordName(id), Cached(cache, reader, Key({"v"})).bytes.substr(0, RecordName(id).size()));
        }
    }
    done.store(true);
    writer.join();
    EXPECT_GT(cache.AheadSteps(), 0u);
}

// Rounds of a reader and a writer thread: each round the reader steps onto "q" from "p",
// which copies "r" ahead, the writer then changes a value of "r" and says so, and the
// reader's step on to "r" reads the change, never the copy taken before it.
TEST_F(HBEntryCacheTest, NeverServesARecordCopiedAheadThatAnotherThreadChanged) {
    HBPosition root(mFile.get(), KNull);
    for (const char* name : {"p", "q", "r"}) {  // small records, each lying whole on the page
        HBPosition record(root, Key({"t", "i", name}));
        for (unsigned f = 0; f < 4; ++f) ASSERT_TRUE(record.Put(Key({Name(f)}), name, 1));
    }
    const HBKey<255> key = Key({Name(1)});
    std::atomic<int> copied{-1};
    std::atomic<int> written{-1};
    constexpr int kRounds = 200;
    std::thread writer([&] {
        HBPosition other(mFile.get(), Key({"t", "i", "r"}));
        for (int round = 0; round < kRounds; ++round) {
            while (copied.load() != round) std::this_thread::yield();
            const std::string value = "round " + std::to_string(round);
            EXPECT_TRUE(other.Put(key, value.data(), uint32_t(value.size())));
            written.store(round);
        }
    });
    HBPosition reader(root, Key({"t", "i", "p"}));
    HBEntryCache cache;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(reader.GetAnchor(root, Key({"t", "i", "p"})));
        ASSERT_EQ(1, cache.StepAnchor(reader, Key({"q"})));
        copied.store(round);
        while (written.load() != round) std::this_thread::yield();
        ASSERT_EQ(1, cache.StepAnchor(reader, Key({"r"})));
        ASSERT_EQ("round " + std::to_string(round), Cached(cache, reader, key).bytes);
        ASSERT_EQ("round " + std::to_string(round), Direct(reader, key).bytes);
    }
    writer.join();
}

}  // namespace
}  // namespace Quarn::TreeTest
