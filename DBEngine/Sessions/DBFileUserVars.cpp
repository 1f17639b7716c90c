// The file user's variables: its global and scoped maps, their part of a saved session,
// and variables expanded inside stored file paths.

#include <memory>
#include <vector>

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn {

namespace {

constexpr unsigned short kDollar = u'$';
constexpr unsigned short kSlash = u'/';
constexpr unsigned short kColon = u':';
constexpr unsigned short kReturn = 13;

bool EndsReference(unsigned short unit) { return unit == kSlash || unit == kColon || unit == kReturn; }

// A control character (C0 or DEL) in a value: a line break would split the path list, a
// NUL would end the device path early, and none belongs in a file name.
bool IsControl(unsigned short unit) { return unit < 0x20 || unit == 0x7F; }

bool HasControl(const unistring& text) {
    for (const unsigned short unit : text)
        if (IsControl(unit)) return true;
    return false;
}

// One decoded element (or the name) that the device would read as something other than a
// single name inside the folder before it: "." or "..", a parent step, a control
// character, or a "/" that an escape such as "%2F" decoded into, which the device takes
// as a separator (so "..%2F.." would climb two folders).
bool IsUnsafeElement(const unistring& element) {
    if (element.find(UniversalPath::kCharParentDirectory) != unistring::npos) return true;
    if (element.find(u'/') != unistring::npos || HasControl(element)) return true;
    return (element.size() == 1 && element[0] == u'.') ||
           (element.size() == 2 && element[0] == u'.' && element[1] == u'.');
}

// Whether any folder of the decoded path or its name is unsafe: an expanded value must not
// lead the path out of the folder its author meant.
bool HasUnsafeElement(const UniversalPath& path) {
    const unistring& folders = path.mPath;
    unistring::size_type start = 0;
    for (;;) {
        const unistring::size_type sep = folders.find(UniversalPath::kCharPathSeparator, start);
        if (sep == unistring::npos) break;
        if (IsUnsafeElement(folders.substr(start, sep - start))) return true;
        start = sep + 1;
    }
    return IsUnsafeElement(path.mName) || HasControl(path.mType);
}

}  // namespace

DBVarMap& DBFileUser::GetGlobalVars() const {
    if (!mGlobalVars) mGlobalVars = std::make_unique<DBVarMap>();
    return *mGlobalVars;
}

DBVarMap& DBFileUser::GetScopedVars() const {
    if (!mScopedVars) mScopedVars = std::make_unique<DBVarMap>();
    return *mScopedVars;
}

bool DBFileUser::SaveForHibernation(SwapOStream& stream) {
    const bool global = StreamOutVarMap(stream, *this, GetGlobalVars());
    const bool scoped = StreamOutVarMap(stream, *this, GetScopedVars());
    return global && scoped;
}

Error DBFileUser::RestoreFromHibernation(SwapIStream& stream) {
    StreamInVarMap(stream, *this, GetGlobalVars());
    StreamInVarMap(stream, *this, GetScopedVars());
    return Error(0);
}

DBError DBFileUser::ExpandVariables(std::vector<UniversalPath>& paths) const {
    unistring text;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) text.push_back(kReturn);
        text += paths[i].GetUserEntryFormat();
    }

    bool replaced = false;
    unistring::size_type pos = 0;
    while (pos < text.size()) {
        const unistring::size_type dollar = text.find(kDollar, pos);
        if (dollar == unistring::npos) break;
        if (dollar > 0 && !EndsReference(text[dollar - 1])) {
            pos = dollar + 1;
            continue;
        }
        unistring::size_type end = dollar + 1;
        while (end < text.size() && !EndsReference(text[end])) ++end;
        if (end - dollar == 1) {
            pos = dollar + 1;
            continue;
        }
        const unistring reference = text.substr(dollar, end - dollar);
        // "$$" and a name is global; "$$" alone is an ordinary scoped name.
        const bool global = reference.size() > 2 && reference[1] == kDollar;
        const DBData* value = (global ? GetGlobalVars() : GetScopedVars()).GetVariableValue(reference);
        if (!value) {
            pos = end;
            continue;
        }
        unistring inserted;
        const TextBuffer& buffer = value->GetAsText().GetTextBuffer();
        if (buffer.Get(inserted, 0, buffer.GetLength()) != 0) return DBError(DBError::kFileIOError);
        if (HasControl(inserted)) return kRefusedPath;
        text.replace(dollar, reference.size(), inserted);
        pos = dollar + inserted.size();
        replaced = true;
    }
    if (!replaced) return 0;

    std::vector<UniversalPath> expanded;
    unistring::size_type start = 0;
    for (;;) {
        const unistring::size_type cr = text.find(kReturn, start);
        UniversalPath path;
        if (!path.SetUserEntryFormat(text.substr(start, cr == unistring::npos ? unistring::npos : cr - start)) ||
            HasUnsafeElement(path))
            return kRefusedPath;
        expanded.push_back(path);
        if (cr == unistring::npos) break;
        start = cr + 1;
    }
    paths.swap(expanded);
    return 0;
}

}  // namespace Quarn
