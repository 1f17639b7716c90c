#pragma once
// Text operations used at the engine's edges: message templates with numbered
// placeholders and the test for plain ASCII names.

#include "Support/Runtime/Errors.h"
#include "Support/Text/unistring.h"

namespace Quarn::Unicode {

// Fills the placeholders U+E005 "0" to "3" (U+007F is accepted for U+E005) with the four
// parameters in order; a placeholder that arrives inside an earlier parameter's text is
// filled by its own later pass. True when a placeholder was filled.
bool ParamText(unistring& text, unistring p0, unistring p1, unistring p2, unistring p3);

// 0 when every unit is an ASCII letter or digit (also for an empty string), else 19.
Error ASCIIAlphaNumeric(const unistring& s);

}  // namespace Quarn::Unicode
