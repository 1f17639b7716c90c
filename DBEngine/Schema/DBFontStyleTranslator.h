#pragma once
// Rewrites the font ids of styled text moving from one file to another: each font is
// looked up in the destination's font table by name and code set, and added there when
// it is missing.

#include <cstdint>

#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/TextStyle.h"

namespace Quarn {

class DBFileUser;
class DBFontCatalog;

class DBFontStyleTranslator : public StyleTranslator {
public:
    DBFontStyleTranslator(const DBFileUser& source, const DBFileUser& destination);
    ~DBFontStyleTranslator() override;

    // A style whose font is set gets the destination's id for it.
    void Translate(CharacterStyle& style) override;
    void Translate(ParagraphStyle& style) override;

    // The destination's id of the source font: an entry of the same name and code set,
    // or one added for it. The source id stays when the source has no such font or the
    // destination cannot take it.
    uint16_t MapFontID(uint16_t sourceId);

private:
    RefCountedObjPtr<DBFontCatalog> mSource;
    RefCountedObjPtr<DBFontCatalog> mDestination;
};

}  // namespace Quarn
