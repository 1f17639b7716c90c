#pragma once
// Building XML trees with names given as 8-bit strings, and four-character codes as
// attribute text.

#include "Support/Numbers/Types.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace Quarn {

class QX_XML_Translation {
public:
    // Sets the element's attribute (an existing one of that name, ignoring case, takes the
    // value); a null element does nothing. The flag has no effect.
    static void SetAttribute(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* element, const char* name,
                             const unistring& value, bool flag);
    // A new last child of the parent, or a new top-level element for a null parent.
    static QX_XML_Result* AppendChild(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* parent,
                                      const char* name, const unistring& value);
};

class XMLScriptUtils {
public:
    // The code whose byte i is the low byte of character i (missing characters 0; the bits
    // of a character above 0xFF run into the next byte, as the code was always formed); an
    // empty text gives "????".
    static QuadChar GetAsQuadChar(const unistring& text);
    // The code's non-zero bytes as characters, in order.
    static unistring GetAttribAsUnistring(const QuadChar& code);
    static QX_XML_Result* SetAttribAsQuad(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* element,
                                          const char* name, const QuadChar& code);
};

// An 8-bit name as a text.
unistring XMLName(const char* name);

}  // namespace Quarn
