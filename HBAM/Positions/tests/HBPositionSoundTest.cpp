// A place found sound at the file's present change count is trusted without a look at its
// pages: by the position itself (IsValid) and, for its anchor, through another position
// resting on the same anchor (AnchorVouchedBy). Both are checked against the full look,
// after writes by put and by transform alike.

#include <random>
#include <string>
#include <vector>

#include "HBAM/Keys/HBTransformer.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn::TreeTest {
namespace {

std::string Record(unsigned n) { return "r" + std::to_string(n); }
std::string Field(unsigned n) { return "f" + std::to_string(n); }

// What the full look answers for the position's place, asked on a copy of its slot so that
// the position itself is left as it is.
bool FullLook(const HBPosition& position) {
    const HBAMSlot* slot = HBAM::SlotOf(position.mLocalId);
    if (!slot || !position.IsValid(true)) return false;
    HBAMSlot copy = *slot;
    return copy.S_IsValid(false);
}

std::string Read(HBPosition& position, const HBAbstractKey& key) {
    std::string bytes;
    StringProxy<char> proxy(bytes);
    return position.Get(key, proxy) == HBPosition::kValue ? bytes : std::string("<none>");
}

// Writes the value in place of whatever value the entry holds, or makes the entry.
class ValueWrite : public HBTransformer {
public:
    explicit ValueWrite(std::string value) : mValue(std::move(value)) {}
    bool operator()(bool) override {
        mProxy.Point(mValue);
        return true;
    }
    BlobProxy& Blob() override { return mProxy; }

private:
    // Onto nothing while the old value is read, then onto the value to write.
    class Proxy final : public BlobProxy {
    public:
        void Point(std::string& bytes) {
            mData = reinterpret_cast<unsigned char*>(bytes.data());
            mSize = uint32_t(bytes.size());
            mPosition = 0;
        }
    };
    std::string mValue;
    Proxy mProxy;
};

// The writer's write of the value at key, by a put or by a transform.
bool Write(HBPosition& writer, const HBAbstractKey& key, const std::string& value, bool transform) {
    if (!transform) return writer.Put(key, value.data(), uint32_t(value.size()));
    ValueWrite write(value);
    return writer.Transform(key, write);
}

using HBPositionSoundTest = TreeFileTest;

// Writers put values into records while another position edits between the writes (values
// and nodes in the same records and beside them, whole records deleted and made again,
// values long enough to split pages), and record positions lose their place or are anchored
// again. Whenever a record position's place is vouched for, by itself or by the writer on
// its anchor, the full look agrees, the record exists, and a read through the position sees
// the writer's last value; a deleted record is never vouched for.
TEST_F(HBPositionSoundTest, AVouchedPlaceIsOneTheFullLookFindsSound) {
    const unsigned seed = 20261230;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    constexpr unsigned kRecords = 4;
    HBPosition root(mFile.get(), KNull);
    std::vector<std::unique_ptr<HBPosition>> records, writers;
    std::vector<bool> exists(kRecords, true);
    // The record's node was deleted since its positions were anchored: they rest on a place
    // that is no longer theirs until anchored again, and neither writes nor is read.
    std::vector<bool> stale(kRecords, false);
    std::vector<std::string> last(kRecords);
    for (unsigned r = 0; r < kRecords; ++r) {
        records.push_back(std::make_unique<HBPosition>(root, Key({Record(r)})));
        ASSERT_TRUE(records[r]->Put(Key({Field(0)}), "start", 5));
        last[r] = "start";
        writers.push_back(std::make_unique<HBPosition>(*records[r]));
    }
    HBPosition other(root, KNull);
    size_t vouched = 0, selfVouched = 0, refusedAfterDelete = 0;
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const unsigned r = random() % kRecords;
        const std::string name = Record(r);
        switch (random() % 8) {
        case 0:
        case 1:
        case 2: {  // the writer's own write into its record
            if (!exists[r] || stale[r]) break;
            const std::string value = "w" + std::to_string(step) + std::string(random() % 3 == 0 ? 600 : 4, 'x');
            // Transforms write values short enough for one entry.
            const bool transform = value.size() < 100 && random() % 2 == 0;
            if (Write(*writers[r], Key({Field(random() % 6)}), value, transform)) {
                ASSERT_TRUE(Write(*writers[r], Key({Field(0)}), value, transform));
                last[r] = value;
            }
            break;
        }
        case 3: {  // another position writes a value, or a node, into a record or beside it
            const std::string value(random() % 2 ? 700 : 3, 'o');
            if (random() % 2) {
                if (other.Put(Key({name, Field(1 + random() % 5)}), value.data(), uint32_t(value.size())) &&
                    !exists[r]) {
                    exists[r] = true;  // made again, without the first field
                    last[r] = "<none>";
                }
            } else {
                ASSERT_TRUE(other.PutNode(Key({"beside" + std::to_string(random() % 9)})));
            }
            break;
        }
        case 4:  // another position takes the record away, and perhaps makes it again
            if (!exists[r] || random() % 3 != 0) break;
            ASSERT_TRUE(other.Delete(Key({name})));
            exists[r] = false;
            stale[r] = true;
            if (random() % 2) {
                ASSERT_TRUE(other.Put(Key({name, Field(0)}), "again", 5));
                exists[r] = true;
                last[r] = "again";
            }
            break;
        case 5:  // a record position anchored again at its record, or made to lose its place
            if (random() % 2 && exists[r]) {
                ASSERT_TRUE(records[r]->GetAnchor(root, Key({name})));
                *writers[r] = *records[r];
                stale[r] = false;
            } else {
                records[r]->Invalidate();
            }
            break;
        case 6:  // the record position reads (its own look)
            if (!stale[r]) (void)Read(*records[r], Key({Field(0)}));
            break;
        default:
            break;
        }
        for (unsigned i = 0; i < kRecords; ++i) {
            HBPosition& record = *records[i];
            const bool full = FullLook(record);
            const bool byWriter = record.AnchorVouchedBy(*writers[i]);
            const bool own = record.IsValid(false);
            if (stale[i]) {
                ASSERT_FALSE(byWriter) << "record " << i;
            }
            if (byWriter) {
                ++vouched;
                ASSERT_TRUE(full) << "record " << i;
                ASSERT_TRUE(exists[i]) << "record " << i;
                ASSERT_EQ(Read(record, Key({Field(0)})), last[i]) << "record " << i;
            }
            ASSERT_EQ(own, FullLook(record)) << "record " << i;
            if (!stale[i]) {
                ASSERT_EQ(writers[i]->IsValid(false), FullLook(*writers[i])) << "writer " << i;
            }
            if (own && exists[i] && !stale[i]) {
                ++selfVouched;
                ASSERT_EQ(Read(record, Key({Field(0)})), last[i]) << "record " << i;
            }
            if (!exists[i]) {
                ASSERT_FALSE(byWriter) << "record " << i;
                ++refusedAfterDelete;
            }
        }
    }
    // The vouches were taken, and refused where a record went.
    EXPECT_GT(vouched, 100u);
    EXPECT_GT(selfVouched, 100u);
    EXPECT_GT(refusedAfterDelete, 10u);
}

}  // namespace
}  // namespace Quarn::TreeTest
