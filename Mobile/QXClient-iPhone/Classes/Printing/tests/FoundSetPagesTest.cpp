// Random found sets, sorted and unsorted, with random summary parts, body heights, splits
// and page heights, printed through the print controller and its renderer: every record's
// body comes once and in the sorted order with the summaries of its groups around it (as
// the nested groups of the same records sorted by std::stable_sort), every part lies
// inside its page without overlapping another, the pieces of a split part follow one
// another down to the page's end, and the page count is the one the renderer reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintPageRenderer.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/tests/PrintFixture.h"
#include "Platform/Settings/UserDefaults.h"

namespace Quarn::UserModelTest {
namespace {

using PT = LayoutPart;

class FoundSetPagesTest : public PrintFiles {};

TEST_F(FoundSetPagesTest, EveryRecordOnceInOrderInsideItsPage) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : std::random_device()();
    std::mt19937 random(seed);
    SCOPED_TRACE("QX_SEED=" + std::to_string(seed));
    std::printf("FoundSetPagesTest seed %u (QX_SEED repeats it)\n", seed);
    const char* const as[] = {"ant", "bee", "cat", "dog"};
    const char* const bs[] = {"elk", "fox", "gnu"};
    std::vector<Rec> records;
    for (uint64_t id = 1; id <= 30; ++id) records.push_back({id, as[random() % 4], bs[random() % 3]});
    Build(records);
    Platform::Settings::UserDefaults store(FullName("Preferences"));
    QXPrintController::SetDefaultsStore(&store);
    {
        auto controller = QXPrintController::FindOrAlloc(*mWindow);
        controller->SetRecordRange(QXPrintController::kFoundSet);
        QXPrintPageRenderer& renderer = controller->GetRenderer();
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const bool sorted = round >= 10;
            if (round == 10) SortByBoth();
            const PartChoice choice{bool(random() & 1), bool(random() & 1), bool(random() & 1),
                                    bool(random() & 1), bool(random() & 1), bool(random() & 1)};
            const int body = 10 + int(random() % 120);
            const uint16_t bodyFlags = (random() & 1) ? 0x40 : 0;
            std::vector<PartSpec> specs = {{PT::kHeader, 20}};
            if (choice.leadingGrand) specs.push_back({PT::kLeadingGrandSummary, 20});
            if (choice.leadingA) specs.push_back({PT::kLeadingSubSummary, 7, 0, 0, &mA});
            if (choice.leadingB) specs.push_back({PT::kLeadingSubSummary, 5, 0, 0, &mB});
            specs.push_back({PT::kBody, body, bodyFlags});
            if (choice.trailingB) specs.push_back({PT::kTrailingSubSummary, 3, 0, 0, &mB});
            if (choice.trailingA) specs.push_back({PT::kTrailingSubSummary, 11, 0x40, 0, &mA});
            if (choice.trailingGrand) specs.push_back({PT::kTrailingGrandSummary, 13});
            specs.push_back({PT::kFooter, 20});
            Layout(specs);
            const float pageHeight = float(100 + random() % 300);
            controller->SetPaperSize(CoordSize(300.0f, pageHeight));
            controller->SetPrintableRect(CoordRect(CoordPoint(0.0f, 0.0f), CoordSize(300.0f, pageHeight)));

            const int count = renderer.NumberOfPages();
            ASSERT_EQ(renderer.GetPageLayoutError().mErrorCode, 0);
            ASSERT_NE(renderer.GetJob(), nullptr);
            EXPECT_EQ(count, int(renderer.GetJob()->mLastPage));
            const std::vector<Placed> placed = Stored(count + 1);

            // The summaries and bodies, each once (continuations of a split left out).
            std::vector<Band> bands;
            for (const Placed& p : placed)
                if (p.type >= PT::kLeadingGrandSummary && p.type <= PT::kTrailingGrandSummary && p.rec.mOffset.mValue == 0)
                    bands.push_back({p.type, p.rec.mRecordKey.GetSerialKeyValue()});
            ASSERT_EQ(bands, Expected(choice, sorted)) << UserModelTest::Show(bands) << "\n" << PrintFiles::Show(placed);

            // Inside the page, one below the other; a split's pieces follow on.
            const LayoutPartListIter parts = mWindow->GetLayout().GetPartList();
            int page = 0;
            float bottom = 0;
            const float bodyBottom = pageHeight - 20;
            for (size_t i = 0; i < placed.size(); ++i) {
                const Placed& p = placed[i];
                ASSERT_GE(p.page, 1);
                ASSERT_LE(p.page, count);
                if (p.page != page) page = p.page, bottom = 0;
                const float height = p.type < 0 ? pageHeight - p.rec.mY.mValue
                                                : float(parts[p.rec.mPartIndex].mDef.mSize) - p.rec.mOffset.mValue;
                const float y = p.rec.mY.mValue;
                const bool isFooter = p.type == PT::kFooter || p.type < 0;
                const float end = isFooter ? y + height : std::min(y + height, bodyBottom);
                EXPECT_GE(y, bottom) << i << " " << PrintFiles::Show(placed);
                EXPECT_LE(end, pageHeight) << i;
                EXPECT_GT(end, y) << i;
                bottom = end;
                if (p.rec.mOffset.mValue > 0) {
                    // A continuation: at the body's top of a later page, after a piece of the
                    // same part and record that reached the body's end.
                    ASSERT_GT(i, 1u);
                    const Placed* before = nullptr;
                    for (size_t k = i; k-- > 0;)
                        if (placed[k].type == p.type && placed[k].rec.mPartIndex == p.rec.mPartIndex) {
                            before = &placed[k];
                            break;
                        }
                    ASSERT_NE(before, nullptr);
                    EXPECT_EQ(before->page, p.page - 1) << i;
                    EXPECT_EQ(before->rec.mRecordKey, p.rec.mRecordKey) << i;
                    EXPECT_LT(before->rec.mOffset.mValue, p.rec.mOffset.mValue) << i;
                    EXPECT_EQ(y, 20.0f) << i;
                    EXPECT_LE(before->rec.mY.mValue + (p.rec.mOffset - before->rec.mOffset).mValue, bodyBottom) << i;
                }
            }
            renderer.CleanupPrintJob();
        }
    }
    QXPrintController::SetDefaultsStore(nullptr);
}

}  // namespace
}  // namespace Quarn::UserModelTest
