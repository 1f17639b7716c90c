/*
 * Maps font ids from a source file's font table to a destination's while styled text is carried
 * over. Translate passes a set font to MapFontID, which searches the destination and adds the font
 * when the search fails. Ids are not cached here, so each call reads the source entry again.
 */
#include "DBEngine/Schema/DBFontStyleTranslator.h"

#include "DBEngine/Schema/DBFontCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"

namespace Quarn {

DBFontStyleTranslator::DBFontStyleTranslator(const DBFileUser& source, const DBFileUser& destination)
    : mSource(source.GetFontCatalog()), mDestination(destination.GetFontCatalog()) {}

DBFontStyleTranslator::~DBFontStyleTranslator() = default;

void DBFontStyleTranslator::Translate(CharacterStyle& style) {
    if (!(style.mMask.mBits & CharacterStyle::kMaskFont)) return;
    // The casts keep the 16 bits as they are: id 0x8001 is held as a negative mFont and still
    // reaches MapFontID as 0x8001.
    style.mFont = static_cast<int16_t>(MapFontID(static_cast<uint16_t>(style.mFont)));
}

void DBFontStyleTranslator::Translate(ParagraphStyle&) {}

uint16_t DBFontStyleTranslator::MapFontID(uint16_t sourceId) {
    if (!mSource || !mDestination) return sourceId;
    DBFontEntry source(*mSource, sourceId);
    // An id the source does not have names no font: nothing to look for or to add.
    if (!source.Exists()) return sourceId;
    const unistring name = source.GetName();
    uint8_t stored = 0;
    const uint16_t codeSet = source.GetCodeSet(stored) ? stored : DBFontCatalog::kNoCodeSet;
    uint16_t id = 0;
    if (mDestination->SearchForNameAndCodeSet(name, codeSet, id)) return id;
    // The empty key asks the destination for its next id.
    DBFontEntry added(*mDestination, KNull);
    if (added.CreateNewEntry(name, codeSet) != 0) return sourceId;
    return added.GetFontId();
}

}  // namespace Quarn
