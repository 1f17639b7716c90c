// The walk along a table's records that reads fields straight from the file: over records
// close together and far apart, fields present, absent and too long to take, records
// missing, one field of each record or several in turn, alone or not, with the holds let go
// at random and the records ahead rewritten while let go, every read answers what a reader
// made for that one read answers.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Sets/DBFieldWalkReader.h"
#include "DBEngine/Sets/tests/SortTestSupport.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn::SortTest {
namespace {

class FieldWalks : public SortFile {
protected:
    // A random value for a column: mostly short, some empty (the field absent), some too
    // long for the walk to take.
    Value RandomValue(Column c, std::mt19937& random) {
        const unsigned roll = random() % 12;
        if (roll == 0) return Empty();
        if (c == kText) {
            const size_t length = roll == 1 ? 300 + random() % 50 : 1 + random() % 40;
            return Word(std::u16string(length, char16_t(u'a' + random() % 26)));
        }
        if (c == kNumber) {
            const int n = int(random() % 100000) - 50000;
            return Number(n + 0.25, std::to_string(n) + ".25");
        }
        return Number(0, "1/" + std::to_string(1 + random() % 28) + "/2026");
    }
    void Write(uint64_t id, std::mt19937& random) {
        Record(id, RandomValue(kNumber, random), RandomValue(kText, random), RandomValue(kDate, random));
    }
};

// One read of a walk: the record, the fields read of it in turn, alone or not, and whether
// the walk is given the record's id.
struct Read {
    uint64_t id;
    std::vector<Column> fields;
    bool lone;
    bool idGiven;
};

// What a read answers: its kind and, for a value taken whole, its bytes.
struct Answer {
    int found;
    std::string bytes;
    bool operator==(const Answer&) const = default;
};

Answer ReadWith(DBFieldWalkReader& walk, uint64_t id, const HBAbstractKey& field, bool lone, bool idGiven) {
    unsigned char bytes[DBFieldWalkReader::kShort];
    uint32_t size = 0;
    const HBSerialKey<9> rid = Rid(id);
    const int found = idGiven ? walk.Read(rid, id, field, bytes, size, lone) : walk.Read(rid, field, bytes, size, lone);
    return {found, found == DBFieldWalkReader::kWhole ? std::string(reinterpret_cast<char*>(bytes), size) : ""};
}

TEST_F(FieldWalks, EveryReadOfTheWalkIsWhatAReaderOfThatReadAloneAnswers) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Runs of records of ids without gaps, with gaps and lone records between them.
    std::vector<uint64_t> ids;
    for (uint64_t id = 1; ids.size() < 900;) {
        const uint64_t run = 1 + random() % 120;
        for (uint64_t i = 0; i < run; ++i) ids.push_back(id++);
        id += random() % 4 == 0 ? 1 + random() % 40 : 1 + random() % 3;
    }
    for (uint64_t id : ids) Write(id, random);
    ASSERT_EQ(0, int(mSet.Reset(*mUser, Table(), *mProxy)));
    uint64_t last = ids.back() + 5;
    HBKey<HBAbstractKey::kMaxLength> keys[3];
    for (Column c : {kNumber, kText, kDate}) Spec(c).GetFieldRepetitionKey(keys[c]);

    std::unique_ptr<DBCursor> cursor = mSet->MakeCursor();
    size_t reads = 0, whole = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A walk of the round's kind over ascending records, most of them in runs.
        const int kind = int(random() % 4);
        const Column one = Column(random() % 3);
        std::vector<Read> walkReads;
        for (uint64_t id = 1 + random() % 20; id <= last;) {
            Read read{id, {one}, kind == 3, random() % 2 == 0};
            if (kind == 2) read.fields = {kNumber, Column(1 + random() % 2)};  // several of a record in turn
            walkReads.push_back(read);
            const unsigned step = random() % 10;
            id += step < 7 ? 1 : step < 9 ? 2 + random() % 5 : 10 + random() % 60;
        }
        // What readers of one read each answer, with nothing held, from the read at on.
        std::vector<std::vector<Answer>> expected(walkReads.size());
        auto expect = [&](size_t at) {
            for (size_t r = at; r < walkReads.size(); ++r) {
                expected[r].clear();
                for (Column c : walkReads[r].fields) {
                    DBFieldWalkReader alone(*cursor);
                    alone.SetSearchGap(1);
                    expected[r].push_back(ReadWith(alone, walkReads[r].id, keys[c], walkReads[r].lone,
                                                   walkReads[r].idGiven));
                    alone.Let();
                }
            }
        };
        expect(0);
        DBFieldWalkReader walk(*cursor);
        ASSERT_TRUE(walk.IsUsable());
        if (random() % 2 == 0) walk.SetSearchGap(16);
        // Once records were rewritten while it was let go, the walk may leave a read to the
        // cursor (kAsk) where it no longer knows its place; what it answers itself is the
        // reader's alone.
        bool rewritten = false;
        for (size_t r = 0; r < walkReads.size(); ++r) {
            const Read& read = walkReads[r];
            for (size_t f = 0; f < read.fields.size(); ++f) {
                SCOPED_TRACE("record " + std::to_string(read.id) + " field " + std::to_string(int(read.fields[f])));
                const Answer answer = ReadWith(walk, read.id, keys[read.fields[f]], read.lone, read.idGiven);
                ++reads;
                whole += answer.found == DBFieldWalkReader::kWhole;
                if (rewritten && answer.found == DBFieldWalkReader::kAsk) continue;
                EXPECT_EQ(answer.found, expected[r][f].found);
                EXPECT_TRUE(answer.bytes == expected[r][f].bytes);
            }
            // The hold let go now and then: the walk goes on from where it stood, and reads
            // the records ahead of it as they stand once rewritten while it was let go.
            if (random() % 25 == 0) {
                walk.Let();
                if (random() % 2 == 0) {
                    for (uint64_t id : ids)
                        if (id >= read.id && id < read.id + 30 && random() % 2 == 0) Write(id, random);
                    expect(r + 1);
                    rewritten = true;
                }
            }
        }
        walk.Let();
        // Between walks some records are rewritten (their values growing and shrinking, so
        // that their pages split and merge), some new ones written.
        for (int i = 0; i < 60; ++i) Write(ids[random() % ids.size()], random);
        for (int i = 0; i < 5; ++i) {
            const uint64_t id = last + 1 + random() % 10;
            Write(id, random);
            ids.push_back(id);
        }
        last += 12;
    }
    EXPECT_GT(whole, reads / 2);
}

}  // namespace
}  // namespace Quarn::SortTest
