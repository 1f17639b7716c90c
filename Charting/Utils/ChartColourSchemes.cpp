/*
 * Looks up the colours of a numbered chart colour scheme in constant tables and hands them out as
 * three parallel arrays with a shared count. The scheme's number indexes four outer tables: one
 * holds the count, the others point to the red, green and blue components. Colour n of a scheme is
 * put together from element n of each of its three arrays, so those arrays must agree in length
 * and order. Nothing is computed or copied: the caller receives pointers into the tables, and a
 * number outside the accepted range gets the first scheme's colours.
 */
#include "Charting/Utils/ChartColourSchemes.h"

namespace QXChart {
namespace {
// The digit that ends each array's name is its scheme's position in the outer tables. Scheme 0's
// first colour is red 62 here, green 118 from kGreens0 and blue 155 from kBlues0. Moving or
// removing an element here without doing the same in the other two arrays would mix components of
// different colours.
constexpr unsigned int kReds0[] = {62, 187, 165, 212, 121, 228, 195, 149, 197, 247};
constexpr unsigned int kReds1[] = {219, 1, 110, 0, 97, 2, 175, 0, 212, 246};
constexpr unsigned int kReds2[] = {57, 253, 0, 246, 102, 132, 237, 203, 184, 109};
constexpr unsigned int kReds3[] = {144, 189, 78, 202, 142, 122, 218, 77, 100, 96};
constexpr unsigned int kReds4[] = {34, 16, 193, 107, 41, 140, 141, 241, 225, 251};
constexpr unsigned int kReds5[] = {165, 243, 121, 191, 250, 157, 228, 132, 205, 199};
constexpr unsigned int kReds6[] = {119, 255, 70, 152, 238, 163, 113, 187, 121, 216};
// Nine elements, not ten, as in kGreens7 and kBlues7. The three arrays hold the same values in the
// same order, so each colour of this scheme is a grey: the first is 25, 25, 25.
constexpr unsigned int kReds7[] = {25, 155, 80, 205, 130, 50, 175, 225, 105};
constexpr unsigned int kReds8[] = {165, 106, 197, 137, 155, 156, 79, 128, 183, 199};
constexpr unsigned int kReds9[] = {245, 166, 249, 206, 232, 245, 137, 202, 242, 244};
constexpr unsigned int kReds10[] = {255, 183, 255, 225, 255, 255, 241, 212, 255, 255};
constexpr unsigned int kReds11[] = {184, 137, 137, 90, 225, 192, 115, 210, 246, 76};
constexpr unsigned int kReds12[] = {0, 156, 0, 16, 62, 52, 162, 42, 103, 24};
constexpr unsigned int kReds13[] = {68, 41, 165, 73, 80, 57, 217, 126, 115, 39};
constexpr unsigned int kReds14[] = {212, 235, 241, 205, 130, 24, 0, 0, 61, 126};
// The other scheme of nine colours. Its last is red 74, green 113, blue 167, at index 8; index 9
// would be past the end of all three arrays.
constexpr unsigned int kReds15[] = {151, 226, 204, 130, 102, 74, 132, 186, 74};
constexpr unsigned int kReds16[] = {238, 201, 147, 93, 86, 18, 0, 0, 89, 144};
constexpr unsigned int kReds17[] = {176, 163, 140, 112, 139, 127, 167, 196, 216, 232};
constexpr unsigned int kReds18[] = {232, 222, 187, 162, 152, 92, 48, 29, 0, 58};
constexpr unsigned int kReds19[] = {0, 12, 64, 88, 109, 150, 184, 228, 255, 255};
constexpr unsigned int kGreens0[] = {118, 208, 172, 145, 123, 200, 91, 185, 178, 215};
constexpr unsigned int kGreens1[] = {99, 168, 18, 113, 111, 68, 21, 104, 32, 147};
constexpr unsigned int kGreens2[] = {121, 185, 166, 139, 45, 186, 33, 219, 37, 200};
constexpr unsigned int kGreens3[] = {154, 157, 126, 164, 142, 120, 197, 125, 101, 171};
constexpr unsigned int kGreens4[] = {66, 130, 39, 61, 171, 198, 79, 90, 95, 176};
constexpr unsigned int kGreens5[] = {186, 223, 162, 156, 163, 199, 174, 196, 122, 221};
constexpr unsigned int kGreens6[] = {167, 202, 81, 159, 208, 92, 114, 136, 43, 127};
constexpr unsigned int kGreens7[] = {25, 155, 80, 205, 130, 50, 175, 225, 105};
constexpr unsigned int kGreens8[] = {139, 76, 167, 71, 107, 130, 64, 93, 143, 178};
constexpr unsigned int kGreens9[] = {76, 8, 125, 79, 22, 84, 31, 13, 82, 157};
constexpr unsigned int kGreens10[] = {183, 89, 214, 160, 125, 182, 224, 119, 171, 212};
constexpr unsigned int kGreens11[] = {127, 0, 34, 0, 162, 0, 91, 190, 14, 21};
constexpr unsigned int kGreens12[] = {92, 204, 175, 50, 146, 59, 228, 121, 210, 61};
constexpr unsigned int kGreens13[] = {205, 127, 230, 165, 102, 226, 237, 162, 255, 95};
constexpr unsigned int kGreens14[] = {0, 109, 203, 234, 201, 177, 167, 115, 73, 75};
constexpr unsigned int kGreens15[] = {98, 146, 223, 176, 144, 199, 190, 204, 113};
constexpr unsigned int kGreens16[] = {70, 25, 47, 52, 77, 88, 130, 165, 201, 229};
constexpr unsigned int kGreens17[] = {228, 190, 140, 71, 81, 23, 10, 26, 96, 149};
constexpr unsigned int kGreens18[] = {185, 164, 122, 116, 138, 139, 120, 146, 205, 222};
constexpr unsigned int kGreens19[] = {102, 127, 145, 151, 160, 176, 186, 200, 219, 228};
constexpr unsigned int kBlues0[] = {155, 223, 116, 71, 170, 129, 37, 196, 129, 117};
constexpr unsigned int kBlues1[] = {25, 170, 90, 189, 3, 111, 1, 55, 90, 29};
constexpr unsigned int kBlues2[] = {170, 18, 82, 31, 145, 210, 37, 41, 104, 191};
constexpr unsigned int kBlues3[] = {63, 125, 153, 101, 142, 65, 130, 152, 103, 179};
constexpr unsigned int kBlues4[] = {149, 73, 45, 152, 226, 63, 30, 36, 137, 59};
constexpr unsigned int kBlues5[] = {160, 154, 198, 195, 82, 210, 188, 188, 103, 110};
constexpr unsigned int kBlues6[] = {110, 95, 55, 131, 157, 53, 108, 45, 26, 39};
constexpr unsigned int kBlues7[] = {25, 155, 80, 205, 130, 50, 175, 225, 105};
constexpr unsigned int kBlues8[] = {92, 50, 100, 43, 23, 75, 44, 51, 103, 156};
constexpr unsigned int kBlues9[] = {43, 10, 85, 61, 28, 52, 21, 0, 79, 155};
constexpr unsigned int kBlues10[] = {48, 0, 95, 56, 11, 18, 0, 0, 82, 165};
constexpr unsigned int kBlues11[] = {210, 117, 180, 98, 219, 160, 186, 228, 225, 148};
constexpr unsigned int kBlues12[] = {169, 240, 239, 132, 222, 182, 249, 181, 255, 153};
constexpr unsigned int kBlues13[] = {127, 41, 165, 73, 46, 57, 159, 72, 189, 39};
constexpr unsigned int kBlues14[] = {25, 0, 0, 7, 0, 0, 166, 167, 164, 178};
constexpr unsigned int kBlues15[] = {30, 53, 25, 113, 115, 225, 220, 225, 167};
constexpr unsigned int kBlues16[] = {153, 142, 130, 132, 143, 150, 178, 205, 225, 242};
constexpr unsigned int kBlues17[] = {79, 35, 52, 50, 82, 96, 150, 188, 213, 235};
constexpr unsigned int kBlues18[] = {116, 61, 0, 0, 0, 61, 48, 128, 160, 214};
constexpr unsigned int kBlues19[] = {153, 161, 135, 111, 79, 95, 68, 45, 89, 148};

// The pointer tables below lose the arrays' lengths, so this is the sole record of how far each
// may be read. The 9s stand at positions 7 and 15, matching the shorter arrays. A count larger
// than its arrays would send a caller past their end.
constexpr int ap_colourSchemeNumColours[] = {10, 10, 10, 10, 10, 10, 10, 9, 10, 10, 10, 10, 10, 10, 10, 9, 10, 10, 10, 10};
// This table, the two after it and the counts must have their entries in the same order. Each
// takes its size from its own initialiser, so the compiler does not notice when one has fewer
// entries than the others.
constexpr const unsigned int* ap_colourSchemeReds[] = {kReds0, kReds1, kReds2, kReds3, kReds4, kReds5, kReds6, kReds7, kReds8, kReds9, kReds10, kReds11, kReds12, kReds13, kReds14, kReds15, kReds16, kReds17, kReds18, kReds19};
constexpr const unsigned int* ap_colourSchemeGreens[] = {kGreens0, kGreens1, kGreens2, kGreens3, kGreens4, kGreens5, kGreens6, kGreens7, kGreens8, kGreens9, kGreens10, kGreens11, kGreens12, kGreens13, kGreens14, kGreens15, kGreens16, kGreens17, kGreens18, kGreens19};
constexpr const unsigned int* ap_colourSchemeBlues[] = {kBlues0, kBlues1, kBlues2, kBlues3, kBlues4, kBlues5, kBlues6, kBlues7, kBlues8, kBlues9, kBlues10, kBlues11, kBlues12, kBlues13, kBlues14, kBlues15, kBlues16, kBlues17, kBlues18, kBlues19};

}  // namespace

// Sets all four outputs on every call. The pointers refer to constants that last as long as the
// program: the caller may keep them, must not free them, and reads indices 0 to count - 1.
void GetColourSchemeColours(ColorScheme scheme, int& count, unsigned int const*& reds, unsigned int const*& greens,
                            unsigned int const*& blues) {
    int i = static_cast<int>(scheme);
    // An unknown scheme falls back to the first one instead of failing. The tables have 20
    // entries, so both bounds must stay within 0 to 19 for the lookups below; adding a scheme
    // means extending all four tables along with the upper bound.
    if (i < kFirstColorScheme || i > kLastColorScheme) i = kFirstColorScheme;
    count = ap_colourSchemeNumColours[i];
    reds = ap_colourSchemeReds[i];
    greens = ap_colourSchemeGreens[i];
    blues = ap_colourSchemeBlues[i];
}

}  // namespace QXChart
