#pragma once
// A file of records with two text fields, shown in a window whose layout's parts the test
// chooses, composed into printed pages by the document print job; the stored page part
// records are read back as the renderer reads them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXDocPrintJob.h"
#include "QXUserModel/Windows/QXWindowPreview.h"
#include "QXUserModel/tests/ListViewFixture.h"

namespace Quarn::UserModelTest {

// One stored part record with its page and the kind of the part it shows.
struct Placed {
    int page;
    int type;  // the part's kind; -1 for a footer record without a part
    PagePartRecord rec;
};

// A part the test lays out: kind, height, option flags, break count, break field.
struct PartSpec {
    LayoutPart::PartType type;
    int height;
    uint16_t flags = 0;
    int16_t count = 0;
    const DBFieldSpec* breakField = nullptr;
};

class PrintFiles : public ListViewFiles {
protected:
    void Build(const std::vector<Rec>& records) {
        ListViewFiles::Build(records);
        ASSERT_EQ(int(mWindow->DataEntryView::SetViewStyle(DataEntryView::kFormView, true)), 0);
    }

    // Replaces every part by these, top to bottom.
    void Layout(const std::vector<PartSpec>& specs) {
        LayoutPartList& parts = Parts();
        for (short i = parts.GetPartCount() - 1; i >= 0; --i) parts.RemovePart(i);
        for (const PartSpec& spec : specs) {
            LayoutPart part(spec.type, Coord(float(spec.height)));
            part.mDef.mPartFlags = spec.flags;
            part.mDef.mStoredValue = spec.count;
            if (spec.breakField) {
                HBKey<15> key;
                spec.breakField->GetFieldSpecKey(key);
                part.SetBreakKey(key);
            }
            short index = short(parts.GetPartCount());
            ASSERT_TRUE(parts.AddPart(part, index));
        }
        parts.RecalcOffsets();
    }

    // A rectangle object in the part (layout coordinates).
    void AddBox(short part, CoordRect rect) {
        LayoutObject object(LayoutObject::kRectangle);
        object.mBoundsRect = rect;
        LayoutObjectList& objects = *mWindow->GetLayout().GetObjectList(false).GetList();
        const short index = objects.Add(object, nullptr);
        ASSERT_GE(index, 0);
        Parts().GetPart(part)->mPartObjects.mIndexes.push_back(index);
    }

    // Changes the layout's definition and stores it.
    void SetLayoutDef(const std::function<void(QXLayout::LayoutDef&)>& change) {
        QXLayout& layout = mWindow->GetLayout();
        auto& def = const_cast<QXLayout::LayoutDef&>(layout.GetLayoutDef());
        change(def);
        layout.SetFlags(long(def.mFlags), true);
    }

    void SortByA() {
        DBSortSpec order;
        DBSortSpec::Entry entry;
        entry.SetFieldSpec(mA);
        order.mVector.push_back(entry);
        ASSERT_EQ(int(Model().SortRecords(false, &order)), 0);
    }

    // Every stored part of every page, in page and placing order.
    std::vector<Placed> Stored(int pages) {
        std::vector<Placed> out;
        HBPosition root;
        if (!mWindow->GetFileUser().AnchorAtCacheRoot(root)) return out;
        const LayoutPartListIter parts = mWindow->GetLayout().GetPartList();
        for (int page = 1; page <= pages; ++page) {
            HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
            path.Concat(KPages, HBInt32Key(mWindow->GetWindowID()));
            path.Append(HBInt32Key(uint32_t(page)));
            HBPosition node;
            if (!node.GetAnchor(root, path)) continue;
            HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
            TPagePartRec stored;
            uint32_t size = 0;
            node.GetBegin();
            while (node.GetNext(key, stored.mBytes, size, TPagePartRec::kSize) != HBPosition::kNoEntry) {
                Placed placed{page, -1, {}};
                EXPECT_TRUE(placed.rec.Unpack(stored));
                if (placed.rec.mPartIndex >= 0) placed.type = parts[placed.rec.mPartIndex].GetType();
                out.push_back(placed);
            }
            node.Disassociate();
        }
        root.Disassociate();
        return out;
    }

    // A compact line per record: page, kind, record id, top, and the offset of a split.
    static std::string Show(const std::vector<Placed>& placed, bool withY = true) {
        std::string out;
        for (const Placed& p : placed) {
            out += std::to_string(p.page) + ":" + std::to_string(p.type) + ":" +
                   std::to_string(p.rec.mRecordKey.GetSerialKeyValue());
            if (withY) out += "@" + std::to_string(int(p.rec.mY.mValue));
            if (p.rec.mOffset.mValue != 0) out += "+" + std::to_string(int(p.rec.mOffset.mValue));
            out += " ";
        }
        return out;
    }

    // Composes the window's pages for a page area; the job is kept for the test.
    std::vector<Placed> Compose(float width, float height, uint16_t type = 1) {
        mJob = std::make_unique<QXDocPrintJob>(*mWindow, nullptr);
        mJob->mPrintType = type;
        mJob->LayoutPages(CoordRect(CoordPoint(0.0f, 0.0f), CoordSize(width, height)), 9999);
        return Stored(int(mJob->mLastPage));
    }

    void TearDown() override {
        mJob.reset();
        ListViewFiles::TearDown();
    }

    std::unique_ptr<QXDocPrintJob> mJob;
};

}  // namespace Quarn::UserModelTest
