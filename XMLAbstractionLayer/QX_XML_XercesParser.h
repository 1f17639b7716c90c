#pragma once
// The parser library behind the XML service. Only the service and the parser's own source
// include this; the library's headers stay in that source.

#include "Support/Runtime/RefCountedObj.h"
#include "XMLAbstractionLayer/QX_XML_Parser.h"

namespace Quarn {

struct QX_XML_Result;

// Starts the library once per process; false when it cannot start.
bool QX_XML_XercesStartup();
// A parser of the kind; none for an unknown kind or when the library cannot start.
RefCountedObjPtr<QX_XML_Parser> QX_XML_MakeXercesParser(QX_XML_Parser::ParserType type);

// What the tree builder may do to a tree beyond its public operations: attributes are
// added in document order, and names differing only in case stay two attributes.
struct QX_XML_TreeAccess {
    static QX_XML_Result* AppendAttribute(QX_XML_Results& tree, QX_XML_Result* element, QX_XML_Result* after,
                                          const unistring& name, const unistring& value);
};

}  // namespace Quarn
