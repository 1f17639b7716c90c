/*
 * Holds one layout object as a few common fields plus a raw byte area, mArea, whose layout depends
 * on objType. Init sets that area up for a kind, Read fills it from a stream record, and Write
 * sends it back in the same field order, so a change to one of these two needs the matching change
 * in the other. Larger settings stay in the catalog under dataKey: extended attributes and
 * conditional formatting are loaded on first request and then answered from cached copies. Code
 * that changes what a cache was built from has to drop that cache.
 */
#include "QXLayout/Objects/LayoutObject.h"

#include <algorithm>
#include <cstring>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBCatalogItemList.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "QXLayout/Formatting/RuntimeCFCondition.h"
#include "QXLayout/Objects/ScriptTrigger.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

namespace {

constexpr size_t kKeySize = 6;        // a length byte and up to five key bytes
constexpr size_t kDrawStyleAt = 24;   // every draw style ends the area
constexpr size_t kTestWordAt = 22;    // the 16-bit word whose bit 3 gives text objects their styles
constexpr unsigned kTabExtension = 18;     // a tab control's payload, counted in L
constexpr unsigned kTabFieldsLength = 24;  // ... with its three extension fields
constexpr unsigned kCountedPayload = 20;   // tab panels and external objects count theirs in L
constexpr uint32_t kColorBit19 = 0x00080000;

// Four 4-byte edges, the kind byte, the L byte, 4 bytes of flags and two 16-bit numbers: 16 + 1 +
// 1 + 4 + 2 + 2 = 26.
constexpr size_t kHeadSize = 26;

// Shifts assemble the value high byte first, so the result is the same on hosts of either byte
// order.
uint32_t BigWord(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
void PutBigWord(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
// The bits go through memcpy because reading an integer through a float pointer would break the
// aliasing rules.
float BigFloat(const unsigned char* p) {
    const uint32_t bits = BigWord(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
void PutBigFloat(unsigned char* p, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutBigWord(p, bits);
}

using CondVector = std::vector<RefCountedObjPtr<RuntimeCFCondition>>;
using PathKey = HBKey<HBAbstractKey::kMaxLength>;

// Starts from the value already in the area, so if the stream leaves v unassigned the old bytes
// are put back unchanged.
void Get16(SwapIStream& in, unsigned char* at) {
    uint16_t v = LayoutBytes::Get16(at);
    in.GetSwapped(v);
    LayoutBytes::Put16(at, v);
}

void Put16(SwapOStream& out, const unsigned char* at) { out.PutSwapped(LayoutBytes::Get16(at)); }

// A key held at an area offset; a stored key of more than five bytes is cut and fails
// the stream.
void GetKey(SwapIStream& in, unsigned char* at) { in.Get(at, kKeySize); }

// Writes the length byte and then only that many key bytes, one to six in total. The clamp to five
// keeps a bad length byte from reading past the six-byte slot.
void PutKey(SwapOStream& out, const unsigned char* at) {
    const unsigned length = std::min<unsigned>(at[0], kKeySize - 1);
    out.PutSwapped(static_cast<uint8_t>(length));
    out.PutBytes(at + 1, length);
}

void ReadHeldDrawStyle(SwapIStream& in, unsigned char* area) { in.GetBytes(area + kDrawStyleAt, DrawStyle::kHeldSize); }

void WriteHeldDrawStyle(SwapOStream& out, const unsigned char* area) {
    out.PutBytes(area + kDrawStyleAt, DrawStyle::kHeldSize);
}

// Fields, groups, group ends and views are absent because their layouts use the bytes from
// kDrawStyleAt on for other data; a field, for example, has 16-bit data at 26 and a key at 30.
bool HasDrawStyleKind(unsigned char kind) {
    switch (kind) {
        case LayoutObject::kText:
        case LayoutObject::kGraphic:
        case LayoutObject::kLine:
        case LayoutObject::kRectangle:
        case LayoutObject::kRoundRect:
        case LayoutObject::kOval:
        case LayoutObject::kPortal:
        case LayoutObject::kTabControl:
        case LayoutObject::kTabPanel:
        case LayoutObject::kExternal:
        case LayoutObject::kExternalChart:
            return true;
        default:
            return false;
    }
}

}  // namespace

LayoutObject::LayoutObject(unsigned char kind) { Init(kind); }

LayoutObject::LayoutObject(const LayoutObject& other) { CopyFrom(other); }

// The self-check is needed because FreeCaches would destroy the scroll settings before CopyFrom
// could copy them. Freeing first also matters for other sources: CopyFrom sets scroll settings
// only when the source has some, so old ones would otherwise survive.
LayoutObject& LayoutObject::operator=(const LayoutObject& other) {
    if (this == &other) return *this;
    FreeCaches();
    CopyFrom(other);
    return *this;
}

// Moving hands over the cached objects with the data, whereas copying leaves them behind to be
// loaded again.
LayoutObject::LayoutObject(LayoutObject&& other) noexcept = default;
LayoutObject& LayoutObject::operator=(LayoutObject&& other) noexcept = default;

// Defined where the headers of the cached types are included, because a unique_ptr can delete only
// a complete type.
LayoutObject::~LayoutObject() = default;

// Copies the object's own state and none of the loaded caches. Scroll settings are state too, so
// they get a separate allocation and the two objects never share one.
void LayoutObject::CopyFrom(const LayoutObject& other) {
    mBoundsRect = other.mBoundsRect;
    mDisplayRect = other.mDisplayRect;
    mSavedExcessBytes = other.mSavedExcessBytes;
    objType = other.objType;
    flags = other.flags;
    volatileFlags = other.volatileFlags;
    portalIndex = other.portalIndex;
    rotation = other.rotation;
    dataKey = other.dataKey;
    std::memcpy(mArea, other.mArea, kAreaSize);
    if (other.mScrollSettings) mScrollSettings = std::make_unique<IndexedCoord>(*other.mScrollSettings);
}

// Scroll settings are dropped together with the caches, and nothing here loads them again; a
// caller that wants them afterwards has to keep its own copy.
void LayoutObject::FreeCaches() {
    mAttrsPtr.reset();
    mSortSpecPtr.reset();
    mFilterPtr.Set(nullptr);
    mFieldPtr.reset();
    mRuntimeCFVectorPtr.reset();
    mScrollSettings.reset();
    mTriggersCachePtr.reset();
}

// Nothing is written to the catalog; this only discards what is held in memory.
void LayoutObject::Flush() { FreeCaches(); }

// Returns the object to a blank state before applying the kind's defaults. The whole area is
// zeroed first because the setters below fill only their own bytes, and leftovers of an earlier
// kind would be read as data of the new one.
void LayoutObject::Init(unsigned char kind) {
    FreeCaches();
    mBoundsRect = CoordRect();
    mDisplayRect = CoordRect();
    mSavedExcessBytes = 0;
    objType = kind;
    flags = kAnchorLeft | kAnchorTop;
    volatileFlags = 0;
    portalIndex = -1;
    rotation = 0;
    dataKey = KNull;
    std::memset(mArea, 0, kAreaSize);

    const DrawStyle framed{kPatternSolid, 1, kColorBlack, kPatternNone, 0, kColorWhite};
    const DrawStyle framedFilled{kPatternSolid, 1, kColorBlack, kPatternSolid, 0, kColorWhite};
    switch (kind) {
        case kField: {
            SetNumOfReps(1);
            DBFieldSpec spec;
            spec.Set(KUnknown);
            SetFieldSpec(spec);
            SetFieldFlags(kFieldNew);
            break;
        }
        case kText:
            SetDrawStyle(DrawStyle{kPatternNone, 0, kColorWhite, kPatternNone, 0, kColorWhite});
            break;
        case kGraphic:
            SetDrawStyle(DrawStyle{kPatternNone, 0, kColorWhite, kPatternNone, 0, kColorWhite});
            SetMixColor(0);
            SetPictFormat(27);
            break;
        case kLine:
        case kRectangle:
        case kRoundRect:
        case kOval:
        case kTabControl:
            SetDrawStyle(framed);
            break;
        case kPortal:
            SetPortalReserved(KUnknown);
            SetPortalTableKey(KUnknown);
            SetNumOfRows(1);
            SetAltFillStyle(FillStyle{kPatternNone, 0, kColorWhite});
            break;
        // This kind exists only as a request to Init. The object becomes ordinary text with a grey
        // fill, so later switches on objType see kText.
        case kGreyText:
            objType = kText;
            SetDrawStyle(DrawStyle{kPatternSolid, 1, kColorBlack, kPatternSolid, 1, 0x00C0C0C0});
            break;
        case kTabPanel:
            SetDrawStyle(framedFilled);
            break;
        case kExternal:
        case kExternalChart:
            SetExternalFlags(1);
            SetDrawStyle(framedFilled);
            break;
        default:
            break;
    }
}

unsigned LayoutObject::MaxExcessBytes(unsigned char kind) {
    switch (kind) {
        case kField: return 10;
        case kText: return 22;
        case kGraphic: return 12;
        case kLine:
        case kRectangle:
        case kRoundRect:
        case kOval: return 24;
        case kGroup:
        case kGroupEnd: return 6;
        case kPortal: return 0;  // its extension is a key, not excess
        case kView: return 28;
        case kTabControl: return 12;
        case kTabPanel:
        case kExternal:
        case kExternalChart: return 16;
        default: return 36;
    }
}

// Gives the area position where a record's surplus bytes are kept, chosen to miss the bytes that
// Read and Write use for the kind's own fields.
unsigned LayoutObject::ExcessOffset(unsigned char kind) {
    switch (kind) {
        case kField: return 16;
        case kGraphic: return 6;
        case kGroup:
        case kGroupEnd: return 28;
        case kView:
        case kExternal:
        case kExternalChart: return 8;
        default: return 0;
    }
}

// Asks one question of every kind but fields, which answer true outright: is a particular flag bit
// set? Each case goes through whatever the kind keeps at that place. In the colour cases the mask
// 0x00080000 is bit 19, which is bit 3 of the upper 16-bit half (19 - 16 = 3).
bool LayoutObject::CarriesFormatStyles() const {
    constexpr unsigned char kBit3 = 0x08;
    switch (objType) {
        case kField: return true;
        case kText:
        case kTabPanel: return (GetTextFlags() & kTextMergeFields) != 0;
        case kTabControl: return (GetTabFlags() & 0x0008) != 0;
        case kGraphic: return (GetMixColor() & kColorBit19) != 0;
        case kPortal: return (GetAltFillStyle().fillColor & kColorBit19) != 0;
        case kGroup:
        case kGroupEnd: return (GroupReserved5()[0] & kBit3) != 0;
        // The excess bytes that overlay the test word: 1-based excess byte 15 behind the
        // flags of view and external objects, 23 from the start of the others.
        case kView:
        // With the offset of 8, index 8 + 14 = 22; the default case gets to the same byte as 0 +
        // 22.
        case kExternal:
        case kExternalChart: return (mArea[ExcessOffset(objType) + 14] & kBit3) != 0;
        default: return (mArea[ExcessOffset(objType) + 22] & kBit3) != 0;
    }
}

bool LayoutObject::HasDrawStyle() const { return HasDrawStyleKind(objType); }

DrawStyle LayoutObject::GetDrawStyle() const {
    DrawStyle style;
    style.FromHeld(mArea + kDrawStyleAt);
    return style;
}

void LayoutObject::SetDrawStyle(const DrawStyle& style) { style.ToHeld(mArea + kDrawStyleAt); }

FillStyle LayoutObject::GetAltFillStyle() const {
    FillStyle style;
    style.FromHeld(mArea + 18);
    return style;
}

void LayoutObject::SetAltFillStyle(const FillStyle& style) { style.ToHeld(mArea + 18); }

// The spec's bytes sit at the start of the area and are copied out, so no alignment is assumed.
// They must fit in 14 bytes, since the next value of a field object begins at offset 14.
DBFieldSpec LayoutObject::GetFieldSpec() const {
    DBFieldSpec spec;
    std::memcpy(static_cast<void*>(&spec), mArea, sizeof spec);
    return spec;
}

// The cached field was resolved from the old spec, so it is released before the new one goes in.
void LayoutObject::SetFieldSpec(const DBFieldSpec& spec) {
    mFieldPtr.reset();
    std::memcpy(mArea, static_cast<const void*>(&spec), sizeof spec);
}

// Works on a copy whose length byte is cut to five, so building the key cannot run past the six
// bytes taken. A stored length of 9, for instance, is treated as 5.
HBSerialKey<5> LayoutObject::KeyAt(size_t at) const {
    unsigned char raw[kKeySize];
    std::memcpy(raw, mArea + at, kKeySize);
    raw[0] = static_cast<unsigned char>(std::min<unsigned>(raw[0], kKeySize - 1));
    HBSerialKey<5> key;
    key = raw;
    return key;
}

// A key longer than five bytes is refused and the area stays as it was. Otherwise all six bytes
// are cleared first, so a two-byte key writes three bytes (length and data) and leaves three zeros
// instead of the tail of a longer predecessor.
bool LayoutObject::SetKeyAt(size_t at, const HBAbstractKey& key) {
    if (key.Length() > kKeySize - 1) return false;
    std::memset(mArea + at, 0, kKeySize);
    std::memcpy(mArea + at, key.Bytes(), key.Length() + 1u);
    return true;
}

// A key that does not fit is ignored without notice, so callers that depend on the change must
// check dataKey. The cached attributes belong to the old key and go with it.
void LayoutObject::SetDataKey(const HBAbstractKey& key) {
    if (key.Length() > kKeySize - 1) return;
    dataKey = key;
    mAttrsPtr.reset();
}

// Packs 28 bytes: the six-byte data key, 14 area bytes as they stand, two 16-bit numbers and a
// 32-bit one. The numbers go out high byte first whatever their form in the area, so an id of
// 0x0102 becomes 01 02.
void LayoutObject::GetButtonStep(unsigned char (&record)[kButtonStepSize]) const {
    std::memcpy(record, dataKey.mKeyString, kKeySize);
    std::memcpy(record + kKeySize, mArea, 14);
    const uint16_t id = U16(14), option = U16(16);
    const uint32_t stepFlags = LayoutBytes::Get32(mArea + 18);
    unsigned char* tail = record + kKeySize + 14;
    tail[0] = uint8_t(id >> 8);
    tail[1] = uint8_t(id);
    tail[2] = uint8_t(option >> 8);
    tail[3] = uint8_t(option);
    for (int i = 0; i < 4; ++i) tail[4 + i] = uint8_t(stepFlags >> (24 - 8 * i));
}

// Undoes GetButtonStep. A length byte above five cannot be a valid key here, so the data key
// becomes KNull; the rest of the record is still taken. The key is written directly instead of
// through SetDataKey, which is why the cached attributes are dropped here as well.
void LayoutObject::SetButtonStep(const unsigned char (&record)[kButtonStepSize]) {
    if (record[0] <= kKeySize - 1) std::memcpy(dataKey.mKeyString, record, kKeySize);
    else dataKey = KNull;
    mAttrsPtr.reset();
    std::memcpy(mArea, record + kKeySize, 14);
    const unsigned char* tail = record + kKeySize + 14;
    P16(14, uint16_t(tail[0] << 8 | tail[1]));
    P16(16, uint16_t(tail[2] << 8 | tail[3]));
    LayoutBytes::Put32(mArea + 18, uint32_t(tail[4]) << 24 | uint32_t(tail[5]) << 16 | uint32_t(tail[6]) << 8 | tail[7]);
}

// An existing key is kept, so data already stored under it stays reachable. The result can still
// be empty, when the list supplies no key or one longer than five bytes, and SetExtendedAttrs
// tests for that.
const HBSerialKey<5>& LayoutObject::MakeDataKey(const DBCatalogItemList& list) {
    if (!dataKey.IsEmpty()) return dataKey;
    PathKey key{std::in_place, 0};
    list.MakeDataKey(key);
    if (!key.IsEmpty()) SetDataKey(key);
    return dataKey;
}

// Null removes the settings. Otherwise the caller's value is copied, reusing the present
// allocation if there is one.
void LayoutObject::SetScrollSettings(const IndexedCoord* settings) {
    if (!settings) {
        mScrollSettings.reset();
    } else if (mScrollSettings) {
        *mScrollSettings = *settings;
    } else {
        mScrollSettings = std::make_unique<IndexedCoord>(*settings);
    }
}

// Takes over display state without touching stored data. A source without scroll settings clears
// them here too, and the panel index is copied only between two tab controls.
void LayoutObject::CopyVolatileSettings(const LayoutObject& from) {
    volatileFlags = from.volatileFlags;
    SetScrollSettings(from.mScrollSettings.get());
    if (objType == kTabControl && from.objType == kTabControl) SetCurVisPanelIndex(from.GetCurVisPanelIndex());
}

// Takes ownership and destroys any cache held before.
void LayoutObject::SetTriggerCache(std::unique_ptr<ScriptTriggerCache> cache) { mTriggersCachePtr = std::move(cache); }

// Reads the fixed head, the data key, the kind's own fields and finally the surplus announced by
// the length byte L. For most kinds L counts only bytes beyond the fixed fields, but for tab
// controls, tab panels and external objects it includes them. Area bytes that the record does not
// supply keep their earlier contents. On false the object may be partly overwritten.
bool LayoutObject::Read(SwapIStream& in, bool reset) {
    if (!in.GetIStream()) return false;
    mFieldPtr.reset();  // the field reference may change
    // The fixed head in one read: edges, kind, L, flags, portal index and rotation.
    unsigned char head[kHeadSize];
    if (!in.GetBytes(head, sizeof head)) return false;
    // The record stores edges while the object keeps origin and size: left 10 and right 110 become
    // x 10 and width 100.
    const float top = BigFloat(head), left = BigFloat(head + 4), bottom = BigFloat(head + 8),
                right = BigFloat(head + 12);
    mBoundsRect.mTopLeft.mX = Coord(left);
    mBoundsRect.mTopLeft.mY = Coord(top);
    mBoundsRect.mWidthHeight.mWidth = Coord(right - left);
    mBoundsRect.mWidthHeight.mHeight = Coord(bottom - top);
    objType = head[16];
    const uint8_t extension = head[17];
    mSavedExcessBytes = 0;
    // Stored flags differ from those in memory by a fixed XOR mask. Write applies the same mask,
    // and since XOR undoes itself the flags survive a round trip.
    flags = BigWord(head + 18) ^ kStoredFlagsFlip;
    if (reset) flags &= ~kSelected;
    // The cast to a signed 16-bit type turns the stored bytes FF FF back into -1, the value Init
    // uses.
    portalIndex = static_cast<int16_t>(head[22] << 8 | head[23]);
    rotation = static_cast<int16_t>(head[24] << 8 | head[25]);
    in.Get(dataKey.mKeyString, kKeySize);
    if (!in.GetIStream()) return false;

    unsigned remaining = extension;
    unsigned char* a = mArea;
    switch (objType) {
        case kField: {
            // The spec is put back into the area only when its read succeeds, so a failed read
            // leaves the old one in place.
            DBFieldSpec spec = GetFieldSpec();
            if (spec.Read(in)) SetFieldSpec(spec);
            Get16(in, a + 14);
            Get16(in, a + 26);
            in.GetSwapped(a[28]);
            in.GetSwapped(a[29]);
            GetKey(in, a + 30);
            break;
        }
        case kText:
            Get16(in, a + 22);
            ReadHeldDrawStyle(in, a);
            break;
        case kGraphic: {
            GetKey(in, a);
            Get16(in, a + 18);
            uint32_t mix = GetMixColor();
            in.GetSwapped(mix);
            SetMixColor(mix);
            ReadHeldDrawStyle(in, a);
            break;
        }
        case kLine:
        case kRectangle:
        case kRoundRect:
        case kOval:
            ReadHeldDrawStyle(in, a);
            break;
        case kGroup: {
            in.GetBytes(a, 14);
            Get16(in, a + 14);
            Get16(in, a + 16);
            uint32_t word = GetGroupReserved4();
            in.GetSwapped(word);
            SetGroupReserved4(word);
            in.GetBytes(a + 22, 6);
            Get16(in, a + 34);
            break;
        }
        case kGroupEnd:
            Get16(in, a + 34);
            break;
        case kPortal: {
            GetKey(in, a + 6);
            Get16(in, a + 12);
            Get16(in, a + 14);
            Get16(in, a + 16);
            in.GetBytes(a + 18, FillStyle::kHeldSize);
            ReadHeldDrawStyle(in, a);
            // The extension is the first key, whole; without one it is KUnknown.
            SetPortalReserved(KUnknown);
            // Up to six bytes form the key, and its length byte must agree with what was
            // delivered: if L is 3, the length byte may be at most 2, or the stream is failed.
            // Bytes beyond six stay in remaining and are skipped below, as portals have no room
            // for excess.
            const unsigned take = std::min<unsigned>(remaining, kKeySize);
            if (take > 0) {
                std::memset(a, 0, kKeySize);
                in.GetBytes(a, take);
                if (a[0] > take - 1) in.GetIStream().setstate(std::ios_base::failbit);
            }
            remaining -= take;
            break;
        }
        case kView:
            GetKey(in, a);
            Get16(in, a + 6);
            break;
        case kTabControl: {
            Get16(in, a + 16);
            Get16(in, a + 18);
            Get16(in, a + 22);
            ReadHeldDrawStyle(in, a);
            // The subtraction is guarded because an unsigned result below zero would wrap to a
            // huge count. With L = 24, six bytes remain and fill all three fields; with L = 22
            // only the first two are read; with L = 30 the last six become excess.
            remaining = extension < kTabExtension ? 0 : extension - kTabExtension;
            // The order is that of the record, not of the area, and Write uses the same one.
            unsigned char* fields[3] = {a + 20, a + 12, a + 14};
            for (unsigned char* field : fields) {
                if (remaining < 2) break;
                Get16(in, field);
                remaining -= 2;
            }
            if (reset) SetCurVisPanelIndex(GetDefaultVisPanelIndex());
            break;
        }
        case kTabPanel:
            Get16(in, a + 16);
            Get16(in, a + 18);
            Get16(in, a + 20);
            Get16(in, a + 22);
            ReadHeldDrawStyle(in, a);
            // At these two lengths the 20 or 36 bytes after the fixed part are passed over and not
            // kept as excess. Another length, such as 30, leaves 30 - 20 = 10 bytes to be kept.
            if (extension == 40 || extension == 56) {
                in.SkipBytes(extension - kCountedPayload);
                remaining = 0;
            } else {
                remaining = extension < kCountedPayload ? 0 : extension - kCountedPayload;
            }
            break;
        case kExternal:
        case kExternalChart:
            in.GetBytes(a, 4);
            Get16(in, a + 4);
            Get16(in, a + 6);
            ReadHeldDrawStyle(in, a);
            remaining = extension < kCountedPayload ? 0 : extension - kCountedPayload;
            break;
        default:
            break;
    }
    // Surplus that fits is kept so that Write can return it, and the rest is skipped to leave the
    // stream at the next record. A text object with L = 30 keeps 22 bytes and skips 8.
    const unsigned keep = std::min(remaining, MaxExcessBytes(objType));
    if (keep > 0) {
        in.GetBytes(a + ExcessOffset(objType), keep);
        mSavedExcessBytes = static_cast<uint8_t>(keep);
    }
    if (remaining > keep) in.SkipBytes(remaining - keep);
    return bool(in.GetIStream());
}

// L has to be known before the payload is written, so it is worked out first and must match what
// the switch below emits. The largest value is 36, as in 24 + 12 for a tab control, which fits its
// single byte.
bool LayoutObject::Write(SwapOStream& out) const {
    // Limited again by the current kind, so a count too large for it cannot send neighbouring
    // fields out as excess.
    const unsigned excess = std::min<unsigned>(mSavedExcessBytes, MaxExcessBytes(objType));
    unsigned extension = excess;
    switch (objType) {
        case kPortal: extension = std::min<unsigned>(mArea[0], kKeySize - 1) + 1; break;
        // The three extension fields are written even if the record once read lacked them, so the
        // fixed part counts 18 + 3 * 2 = 24.
        case kTabControl: extension = excess + kTabFieldsLength; break;
        case kTabPanel:
        case kExternal:
        case kExternalChart: extension = excess + kCountedPayload; break;
        default: break;
    }
    const float left = mBoundsRect.mTopLeft.mX.mValue, top = mBoundsRect.mTopLeft.mY.mValue;
    unsigned char head[kHeadSize];
    PutBigFloat(head, top);
    PutBigFloat(head + 4, left);
    // Turns origin and size back into the bottom and right edges that Read expects.
    PutBigFloat(head + 8, top + mBoundsRect.mWidthHeight.mHeight.mValue);
    PutBigFloat(head + 12, left + mBoundsRect.mWidthHeight.mWidth.mValue);
    head[16] = objType;
    head[17] = static_cast<unsigned char>(extension);
    PutBigWord(head + 18, flags ^ kStoredFlagsFlip);
    head[22] = static_cast<unsigned char>(uint16_t(portalIndex) >> 8);
    head[23] = static_cast<unsigned char>(portalIndex);
    head[24] = static_cast<unsigned char>(uint16_t(rotation) >> 8);
    head[25] = static_cast<unsigned char>(rotation);
    out.PutBytes(head, sizeof head);
    PutKey(out, dataKey.Bytes());

    const unsigned char* a = mArea;
    switch (objType) {
        case kField:
            GetFieldSpec().Write(out);
            Put16(out, a + 14);
            Put16(out, a + 26);
            out.PutSwapped(a[28]);
            out.PutSwapped(a[29]);
            PutKey(out, a + 30);
            break;
        case kText:
            Put16(out, a + 22);
            WriteHeldDrawStyle(out, a);
            break;
        case kGraphic:
            PutKey(out, a);
            Put16(out, a + 18);
            out.PutSwapped(GetMixColor());
            WriteHeldDrawStyle(out, a);
            break;
        case kLine:
        case kRectangle:
        case kRoundRect:
        case kOval:
            WriteHeldDrawStyle(out, a);
            break;
        case kGroup:
            out.PutBytes(a, 14);
            Put16(out, a + 14);
            Put16(out, a + 16);
            out.PutSwapped(GetGroupReserved4());
            out.PutBytes(a + 22, 6);
            Put16(out, a + 34);
            break;
        case kGroupEnd:
            Put16(out, a + 34);
            break;
        case kPortal:
            PutKey(out, a + 6);
            Put16(out, a + 12);
            Put16(out, a + 14);
            Put16(out, a + 16);
            out.PutBytes(a + 18, FillStyle::kHeldSize);
            WriteHeldDrawStyle(out, a);
            // The first key goes last because it is the portal's extension; its length byte plus
            // data is the L computed above.
            PutKey(out, a);
            break;
        case kView:
            PutKey(out, a);
            Put16(out, a + 6);
            break;
        case kTabControl:
            Put16(out, a + 16);
            Put16(out, a + 18);
            Put16(out, a + 22);
            WriteHeldDrawStyle(out, a);
            Put16(out, a + 20);
            Put16(out, a + 12);
            Put16(out, a + 14);
            break;
        case kTabPanel:
            Put16(out, a + 16);
            Put16(out, a + 18);
            Put16(out, a + 20);
            Put16(out, a + 22);
            WriteHeldDrawStyle(out, a);
            break;
        case kExternal:
        case kExternalChart:
            out.PutBytes(a, 4);
            Put16(out, a + 4);
            Put16(out, a + 6);
            WriteHeldDrawStyle(out, a);
            break;
        default:
            break;
    }
    // Excess follows the fixed fields, which is where Read looks for it.
    if (excess > 0) out.PutBytes(a + ExcessOffset(objType), excess);
    return bool(out.GetOStream());
}

// Answers from the cache if possible, otherwise loads the record stored under the data key
// followed by KFormat. It returns false without a data key, without an open file or when the read
// fails, and attrs is then untouched.
bool LayoutObject::GetExtendedAttrs(const DBCatalogItemList& list, TLayoutObjectAttrs& attrs) const {
    if (mAttrsPtr) {
        attrs = *mAttrsPtr;
        return true;
    }
    if (dataKey.IsEmpty()) return false;
    HBPosition& items = list.GetDataPos();
    if (!items.GetFilePtr()) return false;
    PathKey key;
    key.Concat(dataKey, KFormat);
    HBCharIStream in(items, key);
    // Reading into a copy protects attrs from a half-finished read, and any value the read does
    // not set keeps what the caller passed in.
    TLayoutObjectAttrs read(attrs);
    if (!read.Read(*this, in)) return false;
    attrs = read;
    // If this allocation fails there is simply no cache, and the next call reads the record again.
    mAttrsPtr.reset(new (std::nothrow) TLayoutObjectAttrs(read));
    return true;
}

// An object without a data key gets one first, because the key decides where the attributes are
// stored. False means that no key or file was available, or that writing failed.
bool LayoutObject::SetExtendedAttrs(const DBCatalogItemList& list, const TLayoutObjectAttrs& attrs) {
    MakeDataKey(list);
    if (dataKey.IsEmpty()) return false;
    HBPosition& items = list.GetDataPos();
    if (!items.GetFilePtr()) return false;
    PathKey key;
    key.Concat(dataKey, KFormat);
    bool stored;
    {
        HBCharOStream out(items, key);
        stored = attrs.Write(*this, out);
        // Flush stands on the left of && so that it runs even after a failed Write; the result is
        // true only if both succeed.
        stored = out.Flush() && stored;
    }
    if (mAttrsPtr) *mAttrsPtr = attrs;
    return stored;
}

// True with an empty list means there are no conditions to apply, which covers a missing key or
// file. False means a condition could not be read, and out then holds those before it. The cache
// and the callers' vectors share the same reference-counted conditions, so a change made through
// one is seen by the others.
bool LayoutObject::GetRuntimeCFConditions(const DBCatalogItemList& list, CondVector& out) const {
    if (mRuntimeCFVectorPtr) {
        out = *mRuntimeCFVectorPtr;
        return true;
    }
    out.clear();
    if (dataKey.IsEmpty()) return true;
    HBPosition& items = list.GetDataPos();
    if (!items.GetFilePtr()) return true;
    PathKey conditions;
    conditions.Concat(dataKey, KCFConditions);
    PathKey countKey;
    countKey.Concat(conditions, KCount);
    unsigned char count[3];
    uint32_t size = 0;
    uint16_t n = 0;
    // The count must be exactly two bytes, high byte first, so 00 03 gives three conditions.
    // Anything else leaves n at zero.
    if (items.Get(countKey, count, size, sizeof count) == HBPosition::kValue && size == 2)
        n = static_cast<uint16_t>(count[0] << 8 | count[1]);
    for (uint16_t i = 0; i < n; ++i) {
        PathKey key;
        key.Concat(conditions, HBInt16Key(i), KFormat);
        HBCharIStream in(items, key);
        RefCountedObjPtr<RuntimeCFCondition> condition(new RuntimeCFCondition);
        if (!condition->Read(in)) return false;
        // The formula is not part of the condition's own record; the list supplies it for the same
        // path and index, counted from zero.
        condition->SetCalculation(list.GetCalculation(conditions, static_cast<short>(i)));
        out.push_back(condition);
    }
    // Reached only after every condition was read, so a partial list is never cached. A count of
    // zero is cached too, while the early returns for a missing key or file are not, and a later
    // call tries again.
    mRuntimeCFVectorPtr.reset(new (std::nothrow) CondVector(out));
    return true;
}

}  // namespace Quarn
