#pragma once
// A tree file with slots on it: one made at set-up (mId), each freed at tear-down.

#include <cstdint>
#include <string>
#include <vector>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBAM.h"
#include "Support/Runtime/BlobProxy.h"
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

    // Stores value under key below mId's place.
    bool PutValue(const HBKey<255>& key, const std::string& value) {
        BlobProxy proxy(const_cast<char*>(value.data()), uint32_t(value.size()));
        return HBAM::SlotOf(mId)->S_Put(key.Bytes(), uint16_t(value.size()), proxy, false);
    }
    // The entry under key below mId's place: its value, "<node>" or "<none>".
    std::string StoredValue(const HBKey<255>& key) {
        std::string out;
        StringProxy<char> proxy(out);
        bool isValue = false;
        if (!HBAM::SlotOf(mId)->S_Get(key.Bytes(), proxy, &isValue, false)) return "<none>";
        return isValue ? out : "<node>";
    }

    uint32_t mId = 0;
    std::vector<uint32_t> mIds;
};

}  // namespace Quarn::TreeTest
