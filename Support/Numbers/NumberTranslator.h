#pragma once
// Rewrites the separators of a number's text in place from one locale's conventions to
// another's: the decimal point and the thousands separators after the first digit.

namespace Quarn {

class Locale;

template <typename Iterator>
class DBNumberTranslator {
public:
    // Translates [it, end) in place; it ends at end. Returns the number of characters
    // removed (thousands separators, when the target has none); the caller drops that many
    // from the end of the text.
    int Translate(Iterator& it, Iterator end, const Locale& source, const Locale& target);
    // The same with the separators given (0: the target has no thousands separator).
    int Translate(Iterator& it, Iterator end, unsigned short sourceDecimal, unsigned short sourceThousands,
                  unsigned short targetDecimal, unsigned short targetThousands);
};

extern template class DBNumberTranslator<unsigned short*>;

}  // namespace Quarn
