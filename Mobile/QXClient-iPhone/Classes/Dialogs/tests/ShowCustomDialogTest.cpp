// The custom dialog's parts that need no program: the alert form's buttons for the labels
// and the cuts of its texts, whose cluster boundaries ICU's character break rules check.
#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

#include "Mobile/QXClient-iPhone/Classes/Dialogs/ShowCustomDialogController.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/ShowCustomDialogModel.h"

namespace Quarn {
namespace {

// The first label that is not empty becomes the cancel button, and later ones follow in others.
// For "", "B", "C" that is cancel B, others C and numbers 2 and 3. With no label at all the alert
// still gets an "OK" that counts as button 1.
TEST(ShowCustomDialogTest, TheAlertFormsButtonsForTheLabels) {
    using Buttons = ShowCustomDialogController::AlertButtons;
    struct Case {
        std::array<std::string, 3> labels;
        std::string cancel;
        std::vector<std::string> others;
        // The cancel button's number comes first, then one for each of the others, counted from 1
        // by place in labels, so an empty label leaves a gap.
        std::vector<int> numbers;
    };
    const Case cases[] = {
        {{"A", "B", "C"}, "A", {"B", "C"}, {1, 2, 3}},
        {{"A", "B", ""}, "A", {"B"}, {1, 2}},
        {{"A", "", "C"}, "A", {"C"}, {1, 3}},
        {{"A", "", ""}, "A", {}, {1}},
        {{"", "B", "C"}, "B", {"C"}, {2, 3}},
        {{"", "B", ""}, "B", {}, {2}},
        {{"", "", "C"}, "C", {}, {3}},
        {{"", "", ""}, "OK", {}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.labels[0] + "|" + c.labels[1] + "|" + c.labels[2]);
        const Buttons got = ShowCustomDialogController::alertButtons(c.labels);
        EXPECT_EQ(got.cancel, c.cancel);
        EXPECT_EQ(got.others, c.others);
        EXPECT_EQ(got.numbers, c.numbers);
    }
}

unistring Units(const std::u16string& text) {
    return unistring(reinterpret_cast<const unsigned short*>(text.data()), text.size());
}

// The number of clusters ICU finds in the text, and whether every cut lies on one of its
// boundaries.
int Clusters(const unistring& text) {
    // ICU calls do nothing when the status passed in already holds a failure, so it has to start
    // as U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    EXPECT_TRUE(U_SUCCESS(status));
    // The iterator reads from s without taking a copy, so s must stay alive and unchanged while
    // the iterator is used.
    const icu::UnicodeString s(reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()));
    it->setText(s);
    int n = 0;
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) ++n;
    return n;
}
bool IsBoundary(const unistring& text, unsigned long at) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    const icu::UnicodeString s(reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()));
    it->setText(s);
    return it->isBoundary(int32_t(at)) != 0;
}

TEST(ShowCustomDialogTest, CutsKeepClustersWhole) {
    struct Case {
        const char* name;
        void (*cut)(unistring&);
        std::u16string text;
        int clusters;  // after the cut, the ellipsis not counted; -1: unchanged
        bool ellipsis;
    };
    // 244 letters and 28 clusters of two units make 300 units in 272 clusters. Keeping 254
    // clusters keeps 264 units, so a cut by units would fail here.
    std::u16string label(244, u'a');
    for (int i = 0; i < 28; ++i) label += i % 2 ? std::u16string(u"\U0001F600") : std::u16string(u"e\u0301");
    std::u16string message(998, u'x');
    for (int i = 0; i < 101; ++i) message += u"\U0001F600";
    // 29,999 letters and one stacked cluster make the 30,000 kept, which is 30,002 units.
    std::u16string field(29999, u'f');
    for (int i = 0; i < 6000; ++i) field += u"e\u0301\u0301";  // three units a cluster
    // The ellipsis counts towards the limit: 255 letters stay whole, while 256 become 254 and an
    // ellipsis. Field text gets no ellipsis.
    const Case cases[] = {
        {"label of 300 units", ShowCustomDialogModel::CutLabel, label, 254, true},
        {"label of 255 units", ShowCustomDialogModel::CutLabel, std::u16string(255, u'a'), -1, false},
        {"label of 256 units", ShowCustomDialogModel::CutLabel, std::u16string(256, u'a'), 254, true},
        // Long in units, short in clusters: whole.
        {"label of 128 emoji", ShowCustomDialogModel::CutLabel, [] {
             std::u16string s;
             for (int i = 0; i < 128; ++i) s += u"\U0001F600";
             return s;
         }(), -1, false},
        {"message of 1,200 units", ShowCustomDialogModel::CutAlertMessage, message, 999, true},
        {"message of 1,000 units", ShowCustomDialogModel::CutAlertMessage, std::u16string(1000, u'm'), -1, false},
        {"field of 40,000 units", ShowCustomDialogModel::CutFieldText, std::u16string(40000, u'f'), 30000, false},
        {"field of stacked marks", ShowCustomDialogModel::CutFieldText, field, 30000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unistring before = Units(c.text);
        unistring text = before;
        c.cut(text);
        if (c.clusters < 0) {
            EXPECT_TRUE(text == before);
            continue;
        }
        // None of the inputs ends in an ellipsis, so one found here was added by the cut and is
        // left out of kept.
        const bool ends = !text.empty() && text[text.size() - 1] == 0x2026;
        EXPECT_EQ(ends, c.ellipsis);
        const unsigned long kept = text.size() - (ends ? 1 : 0);
        ASSERT_LE(kept, before.size());
        EXPECT_TRUE(unistring(text, 0, kept) == unistring(before, 0, kept));
        // The boundary is looked up in the uncut text. In the cut text the end is a boundary even
        // when an accent was split from its letter.
        EXPECT_TRUE(IsBoundary(before, kept)) << kept;
        EXPECT_EQ(Clusters(unistring(before, 0, kept)), c.clusters);
    }
}

}  // namespace
}  // namespace Quarn
