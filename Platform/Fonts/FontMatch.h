#pragma once
// The installed font family that best stands for a family name, by fontconfig's own
// matching (substitutions, aliases and defaults applied), so that a layout's font name
// the machine lacks is drawn with the face fontconfig would choose for it.

#include <string>

namespace Quarn::Platform::Fonts {

// The family of fontconfig's best match for the name; "sans-serif"'s match for an empty
// name; the name itself when fontconfig cannot answer.
std::string BestFamily(const std::string& name);

}  // namespace Quarn::Platform::Fonts
