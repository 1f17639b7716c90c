#pragma once
// The XML vocabulary shared by the engine's XML forms: the yes/no words, the opening
// marker of a CDATA section and the element that holds a calculation's text.

#include "Support/Text/unistring.h"

namespace Quarn {

extern const unistring kQXXML_True;         // "True"
extern const unistring kQXXML_False;        // "False"
extern const unistring kQXXML_BeginCDATA;   // "<![CDATA["
extern const unistring kQXXML_Calculation;  // "Calculation"

}  // namespace Quarn
