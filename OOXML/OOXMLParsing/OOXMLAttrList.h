#pragma once
// The attributes of an element being started, with the service that reads them.
#include "OOXML/OOXMLParsing/OOXMLTokenService.h"

class OOXMLAttrList {
public:
    OOXMLAttrList(OOXMLTokenService* service, OpaqueTextTokenList* list) : fService(service), fList(list) {}
    // The index of the item holding the attribute name equal to the token, or -1; the value
    // is the item after it. Values are never compared.
    long GetEffectiveIndexForAttributeNamed(OpaqueTextToken* name) const;

    OOXMLTokenService* fService;
    OpaqueTextTokenList* fList;
};
