// The input as UTF-16 text (two bytes a unit, low byte first) given to the custom dialog's
// cuts: a label, a message of the alert form and an input's field contents. Each cut is a
// prefix of the text (with an ellipsis where the cut asks for one), at most as long as
// its limit in clusters, and never splits a cluster: not inside a surrogate pair, not
// between CR and LF, not before a mark that extends the cluster before it, not between the
// two regional indicators of a flag.
#include <unicode/uchar.h>

#include <cstdint>
#include <cstdlib>

#include "Mobile/QXClient-iPhone/Classes/Dialogs/ShowCustomDialogModel.h"

using namespace Quarn;

namespace {

char32_t CodePointAt(const unistring& text, unsigned long at) {
    const unsigned short c = text[at];
    if (c >= 0xD800 && c < 0xDC00 && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] < 0xE000)
        return 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[at + 1] - 0xDC00);
    return c;
}

void Check(const unistring& before, void (*cut)(unistring&), unsigned long limit, bool ellipsis) {
    unistring text = before;
    cut(text);
    if (before.size() <= limit) {
        if (!(text == before)) std::abort();
        return;
    }
    if (text == before) return;  // fewer clusters than the limit
    const bool ends = ellipsis && !text.empty() && text[text.size() - 1] == 0x2026;
    if (ellipsis && !ends) std::abort();
    const unsigned long kept = text.size() - (ends ? 1 : 0);
    if (kept > before.size()) std::abort();
    for (unsigned long i = 0; i < kept; ++i)
        if (text[i] != before[i]) std::abort();
    if (kept == 0 || kept >= before.size()) return;
    const unsigned short last = before[kept - 1], next = before[kept];
    if (last >= 0xD800 && last < 0xDC00 && next >= 0xDC00 && next < 0xE000) std::abort();
    if (last == 0x0D && next == 0x0A) std::abort();
    if (u_hasBinaryProperty(UChar32(CodePointAt(before, kept)), UCHAR_GRAPHEME_EXTEND)) std::abort();
    // Regional indicators pair up from the start of their run: an odd count before the cut
    // leaves a flag's second half after it.
    const auto indicator = [&](unsigned long at) {
        const char32_t c = CodePointAt(before, at);
        return c >= 0x1F1E6 && c <= 0x1F1FF;
    };
    if (kept >= 2 && indicator(kept)) {
        unsigned long run = 0;
        for (unsigned long at = kept; at >= 2 && indicator(at - 2); at -= 2) ++run;
        if (run % 2 == 1) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    unistring text;
    for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<unsigned short>(data[i] | data[i + 1] << 8));
    // Short inputs are stretched past the limits, so that every cut is reached.
    unistring longer;
    while (!text.empty() && longer.size() < 30001) longer += text;
    Check(text, ShowCustomDialogModel::CutLabel, ShowCustomDialogModel::kMaxLabelLength, true);
    Check(longer, ShowCustomDialogModel::CutLabel, ShowCustomDialogModel::kMaxLabelLength, true);
    Check(longer, ShowCustomDialogModel::CutAlertMessage, ShowCustomDialogModel::kMaxAlertMessageLength, true);
    Check(longer, ShowCustomDialogModel::CutFieldText, ShowCustomDialogModel::kMaxFieldTextLength, false);
    return 0;
}
