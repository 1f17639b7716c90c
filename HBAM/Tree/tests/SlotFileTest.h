#pragma once
// A tree file with slots on it: one made at set-up (mId), each freed at tear-down.

#include <cstdint>
#include <vector>

#include "HBAM/Positions/HBAM.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"

namespace Quarn::TreeTest {

class SlotFileTest : public TreeFileTest {
protected:
    void SetUp() override {
        TreeFileTest::SetUp();
        mId = NewSlot();
    }
    void TearDown() override {
        for (uint32_t id : mIds) HBAM::FreeLocalID(id);
        mIds.clear();
        TreeFileTest::TearDown();
    }

    // A slot on the file's root.
    uint32_t NewSlot() {
        const uint32_t id = HBAM::GetNewHBAM(mFile.get());
        HBAM::SlotOf(id)->S_SetupRootId(mFile.get());
        mIds.push_back(id);
        return id;
    }

    uint32_t mId = 0;
    std::vector<uint32_t> mIds;
};

}  // namespace Quarn::TreeTest
