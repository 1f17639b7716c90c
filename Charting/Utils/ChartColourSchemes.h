#pragma once
// The colours of the chart colour schemes, as the chart XML names them.

namespace QXChart {

enum ColorScheme : int {
    kFirstColorScheme = 0,
    kLastColorScheme = 19,
};

// The count and the red, green and blue components (0 to 255) of the scheme's colours. A
// scheme outside 0 to 19 answers scheme 0: stored forms carry any 32-bit value.
void GetColourSchemeColours(ColorScheme scheme, int& count, unsigned int const*& reds, unsigned int const*& greens,
                            unsigned int const*& blues);

}  // namespace QXChart
