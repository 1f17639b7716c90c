#include "XMLEngine/XMLConstants.h"

namespace Quarn {

const unistring kQXXML_True(L"True");
const unistring kQXXML_False(L"False");
const unistring kQXXML_BeginCDATA(L"<![CDATA[");
const unistring kQXXML_Calculation(L"Calculation");

}  // namespace Quarn
