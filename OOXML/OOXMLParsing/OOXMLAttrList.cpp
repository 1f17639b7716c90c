/*
 * Finds an attribute by comparing even-numbered items, the names; the odd-numbered ones are values
 * and are skipped.
 */
#include "OOXML/OOXMLParsing/OOXMLAttrList.h"

long OOXMLAttrList::GetEffectiveIndexForAttributeNamed(OpaqueTextToken* name) const {
    if (!fService) return -1;
    const unsigned long count = fService->CountItemsInList(fList);
    for (unsigned long i = 0; i < count; i += 2)
        if (fService->EqualTokenAtIndex(fList, i, name)) return static_cast<long>(i);
    return -1;
}
