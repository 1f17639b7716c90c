// The serial numbers and index builds of a field: the work runs where the database file
// is (RCFieldCalls), after the checks a caller must pass.

#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/RCFieldCalls.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "Support/Numbers/FixPt.h"

namespace Quarn {

namespace {

HBSerialKey<5> ShortKey(const HBAbstractKey& key) {
    HBSerialKey<5> shortKey{std::in_place, 0};
    if (key.Length() <= 5) shortKey = key;
    return shortKey;
}

}  // namespace

unistring DBField::GetNextSerialValue() const {
    unistring text;
    if (IsOpen() || GetFieldCatalog().IsOpen()) {
        // The value being edited, not yet in the file.
        text = GetMemberData(KSerialValue);
        if (text.empty()) DBDataArg::IncrementSerialNumber(text, FixPt::kOne, GetFileUser().GetLocale());
        return text;
    }
    if (RCSerialize::SerialValue(GetFileUser(), GetTableKey(), ShortKey(GetKey()), text, 0, 0) != 0) text.clear();
    return text;
}

DBError DBField::SetNextSerialValue(const unistring& value) {
    if (IsOpen()) {
        SetMemberData(KSerialValue, value);
        return 0;
    }
    DBError error = RCSerialize::CheckSerialRequest(*this, RCSerialize::kUseCallerText);
    if (error != 0) return error;
    unistring text = value;
    return RCSerialize::SerialValue(GetFileUser(), GetTableKey(), ShortKey(GetKey()), text, 0,
                                    RCSerialize::kUseCallerText);
}

DBError DBField::GenerateSerialValue(unistring& value) const {
    DBError error = RCSerialize::CheckSerialRequest(*this, RCSerialize::kAdvance);
    if (error != 0) return error;
    unistring text;
    error = RCSerialize::SerialValue(GetFileUser(), GetTableKey(), ShortKey(GetKey()), text,
                                     static_cast<int32_t>(GetSerialIncrement()), RCSerialize::kAdvance);
    if (error == 0) value = text;
    return error;
}

DBError DBField::BuildIndexIfMissing(Options wanted) const {
    bool needed = false;
    DBError error = RCBuildIndex::CheckBuildRequest(*this, wanted, needed);
    if (error != 0 || !needed) return error;
    return RCBuildIndex::BuildIndex(*this, wanted);
}

}  // namespace Quarn
