/*
 * Swaps a number text's decimal point and thousands separators in place, in two passes over the
 * same buffer. The first rewrites the decimal point and remembers where it stands; the second
 * rewrites or squeezes out the separators before it. The text never grows, and the caller must cut
 * the returned count from its end.
 */
#include "Support/Numbers/NumberTranslator.h"

#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeFolding.h"

namespace Quarn {

namespace {
const International& RulesOf(const Locale& locale) {
    if (International* international = locale.GetInternational()) return *international;
    return *Locale::FixedInternationals(Locale::kUnicodeStandard);
}
}  // namespace

template <typename Iterator>
int DBNumberTranslator<Iterator>::Translate(Iterator& it, Iterator end, const Locale& source, const Locale& target) {
    const International& from = RulesOf(source);
    const International& to = RulesOf(target);
    return Translate(it, end, from.GetDecimalPoint(), from.GetThousandsSeparator(), to.GetDecimalPoint(),
                     to.GetThousandsSeparator());
}

template <typename Iterator>
int DBNumberTranslator<Iterator>::Translate(Iterator& it, Iterator end, unsigned short sourceDecimal,
                                            unsigned short sourceThousands, unsigned short targetDecimal,
                                            unsigned short targetThousands) {
    const unsigned short decimal = Unicode::ConvertToASCII(sourceDecimal);
    const unsigned short thousands = Unicode::ConvertToASCII(sourceThousands);

    // Stays at end when no decimal point is found, so the whole text counts as the integer part.
    Iterator point = end;
    for (Iterator p = it; p != end; ++p) {
        if (Unicode::ConvertToASCII(*p) == decimal) {
            *p = targetDecimal;
            point = p;
            break;
        }
    }

    int dropped = 0;
    bool digitSeen = false;
    bool beforePoint = true;
    Iterator write = it;
    for (Iterator p = it; p != end; ++p) {
        // The point is told by position, not by character, since it may now equal the source's
        // thousands separator: "1.234,5" becomes "1.234.5", then "1,234.5".
        if (p == point) beforePoint = false;
        const unsigned short ch = *p;
        if (!digitSeen) {
            digitSeen = Unicode::GetNumericValue(ch) >= 0;
            ++write;
            continue;
        }
        if (beforePoint && Unicode::ConvertToASCII(ch) == thousands) {
            if (targetThousands != 0) {
                *write++ = targetThousands;
            } else {
                // From here write trails p, which leaves stale units at the end: "1,234" becomes
                // "12344" with 1 returned.
                ++dropped;
            }
            continue;
        }
        *write++ = ch;
    }
    it = end;
    return dropped;
}

template class DBNumberTranslator<unsigned short*>;

}  // namespace Quarn
