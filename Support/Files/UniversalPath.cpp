/*
 * Keeps a file reference as a type keyword, a folder path and a name, and converts it to and from
 * user-entry text and between absolute and relative form. In mPath an element ends with kSep and a
 * step to the parent folder is the single unit kParent, so text after the last separator belongs
 * to no element. The extension methods all rest on ExtensionStart and so agree on where a name
 * divides. Changes are made in place, and several methods alter the object even when they report a
 * failure.
 */
#include "Support/Files/UniversalPath.h"

#include "Support/Text/Unicode.h"

namespace Quarn {

namespace {
constexpr unsigned short kSep = UniversalPath::kCharPathSeparator;
constexpr unsigned short kParent = UniversalPath::kCharParentDirectory;
// The full stop is counted, which leaves at most 12 units after it.
constexpr unistring::size_type kMaxExtensionLength = 13;

// The position where the extension of name starts, or npos.
unistring::size_type ExtensionStart(const unistring& name) {
    // The search runs backwards through the last 13 units, so a.tar.gz gives .gz and a full stop
    // further forward is part of the name. In .profile the whole name is extension and the base
    // name is empty.
    unistring::size_type size = name.size();
    unistring::size_type stop = size > kMaxExtensionLength ? size - kMaxExtensionLength : 0;
    for (unistring::size_type i = size; i > stop; --i) {
        if (name[i - 1] == u'.') return i - 1;
    }
    return unistring::npos;
}

// The generic keyword a platform tag stands for.
const unistring& GenericType(const unistring& type) {
    // Case counts here, unlike in StripPrefixPlatform.
    if (type == UniversalPath::kType_FilePlatform) return UniversalPath::kType_File;
    if (type == UniversalPath::kType_ImagePlatform) return UniversalPath::kType_Image;
    if (type == UniversalPath::kType_MoviePlatform) return UniversalPath::kType_Movie;
    return type;
}

bool IsAsciiLetter(unsigned short ch) { return (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z'); }

// The start of element index of path and its separator's position, or false.
bool FindElement(const unistring& path, unsigned long index, unistring::size_type& start,
                 unistring::size_type& end) {
    // With / for the separator, /a/b/ has three elements: an empty one before the root separator,
    // then a and b. Index 2 gives start 3 and end 4.
    start = 0;
    for (;;) {
        end = path.find(kSep, start);
        if (end == unistring::npos) return false;
        if (index == 0) return true;
        --index;
        start = end + 1;
    }
}
}  // namespace

const unistring UniversalPath::kType_File(L"file");
const unistring UniversalPath::kType_Image(L"image");
const unistring UniversalPath::kType_Movie(L"movie");
const unistring UniversalPath::kType_Size(L"size");
const unistring UniversalPath::kType_QXNet(L"qxnet");
const unistring UniversalPath::kType_Odbc(L"odbc");
const unistring UniversalPath::kType_Ombrel(L"qxombrel");
const unistring UniversalPath::kType_FilePlatform(L"filemac");
const unistring UniversalPath::kType_ImagePlatform(L"imagemac");
const unistring UniversalPath::kType_MoviePlatform(L"moviemac");

const UniversalPath kSupport_EmptyUniversalPath;
const UniversalPathList kSupport_EmptyUniversalPathList;

void UniversalPath::Set(const UniversalPath& other) {
    if (&other == this) return;
    mType = other.mType;
    mPath = other.mPath;
    mName = other.mName;
}

void UniversalPath::Clear() {
    mType.clear();
    mPath.clear();
    mName.clear();
}

unsigned long UniversalPath::CountPathElements() const {
    unsigned long count = 0;
    for (unsigned short ch : mPath)
        if (ch == kSep) ++count;
    return count;
}

unistring UniversalPath::GetPathElement(unsigned long index) const {
    unistring::size_type start, end;
    if (!FindElement(mPath, index, start, end)) return unistring();
    return mPath.substr(start, end - start);
}

// An index out of range changes nothing. The text goes in as it stands, so a separator inside it
// would make two elements.
void UniversalPath::SetPathElement(unsigned long index, const unistring& text) {
    unistring::size_type start, end;
    if (FindElement(mPath, index, start, end)) mPath.replace(start, end - start, text);
}

// With a name present, only the name is dropped; otherwise the last folder goes. /a/b/ becomes
// /a/, a/ becomes empty and / stays as it is.
void UniversalPath::SetToParent() {
    if (!mName.empty()) {
        mName.clear();
        return;
    }
    unistring::size_type n = mPath.size();
    // The search starts in front of the closing separator, which it would otherwise find: in /a/b/
    // it begins at 3 and finds 2.
    if (n >= 2) {
        // The last element goes and the separator before it stays, so the root stays.
        unistring::size_type p = mPath.rfind(kSep, n - 2);
        if (p == unistring::npos)
            mPath.clear();
        else
            mPath.erase(p + 1);
    } else if (n == 1 && mPath[0] != kSep) {
        mPath.clear();
    }
}

unistring UniversalPath::GetBasename() const {
    unistring::size_type start = ExtensionStart(mName);
    return start == unistring::npos ? mName : mName.substr(0, start);
}

unistring UniversalPath::GetExtension() const {
    unistring::size_type start = ExtensionStart(mName);
    return start == unistring::npos ? unistring() : mName.substr(start);
}

bool UniversalPath::HasExtension() const { return ExtensionStart(mName) != unistring::npos; }

// The extension brings its own full stop: a.txt with .bak gives a.bak.
void UniversalPath::SetExtension(const unistring& extension) { mName = GetBasename() + extension; }

void UniversalPath::RemoveExtensionIfMatch(const unistring& extension) {
    if (extension.CaseInsensitiveEqual(GetExtension())) mName = GetBasename();
}

// Puts the suffix before the extension: a.txt and -1 give a-1.txt. The name stays changed even
// when the returned error says that the path cannot be converted.
Error UniversalPath::AppendToName(const unistring& suffix) {
    unistring::size_type start = ExtensionStart(mName);
    mName.insert(start == unistring::npos ? mName.size() : start, suffix);
    FilePlatformSpec spec;
    return MakePlatformSpec(spec, false);
}

// A path must end with a separator, and where it is empty there must be a name. The name may hold
// neither separator nor parent step. The qxnet type also needs an absolute path, whose element 1
// is the host.
bool UniversalPath::IsValid() const {
    if (!mPath.empty()) {
        if (mPath.back() != kSep) return false;
    } else if (mName.empty()) {
        return false;
    }
    if (mName.find(kSep) != unistring::npos || mName.find(kParent) != unistring::npos) return false;
    if (!(mType == kType_QXNet)) return true;
    if (CountPathElements() < 2 || !IsAbsolute()) return false;
    unistring host = GetPathElement(1);
    int dots = 0;
    for (unsigned short ch : host) {
        if (ch == u'.')
            ++dots;
        else if (ch < u'0' || ch > u'9')
            return true;  // a host name, or an address with a port
    }
    return dots == 3;
}

// filemac equals file here. Path and name are compared without regard to case, the type keyword
// with it.
bool UniversalPath::operator==(const UniversalPath& other) const {
    return GenericType(mType) == GenericType(other.mType) && mPath.CaseInsensitiveEqual(other.mPath) &&
           mName.CaseInsensitiveEqual(other.mName);
}

bool UniversalPath::SameFile(const UniversalPath& other, const unistring& extension) const {
    UniversalPath a(*this), b(other);
    a.RemoveExtensionIfMatch(extension);
    b.RemoveExtensionIfMatch(extension);
    return a.mPath.CaseInsensitiveEqual(b.mPath) && a.mName.CaseInsensitiveEqual(b.mName);
}

// The percent sign is escaped too; otherwise a name that already holds %2F would decode to a
// slash.
unistring URLLightEncode(const unistring& text) {
    unistring out;
    out.reserve(text.size());
    for (unsigned short ch : text) {
        if (ch == u'%')
            out.AppendAscii("%25");
        else if (ch == u'/')
            out.AppendAscii("%2F");
        else
            out.push_back(ch);
    }
    return out;
}

// %41 gives 4 * 16 + 1 = 65, the letter A. A malformed escape is kept together with the unit that
// broke it, and reading goes on behind that: %%41 stays %%41, since the second percent sign is
// used up with the first.
unistring URLLightDecode(const unistring& text) {
    unistring out;
    out.reserve(text.size());
    unistring::size_type size = text.size();
    for (unistring::size_type i = 0; i < size;) {
        unsigned short ch = text[i];
        int high, low;
        if (ch != u'%' || i + 1 >= size) {
            out.push_back(ch);
            ++i;
        } else if (!Unicode::DecodeHexNybble(text[i + 1], high) || i + 2 >= size) {
            out.append(text, i, 2);
            i += 2;
        } else if (!Unicode::DecodeHexNybble(text[i + 2], low)) {
            out.append(text, i, 3);
            i += 3;
        } else {
            out.push_back(static_cast<unsigned short>(high * 16 + low));
            i += 3;
        }
    }
    return out;
}

namespace {
// A type keyword as user-entry text: also ":" is escaped, so that the first colon of the
// text always ends the keyword.
unistring EncodeUserType(const unistring& type) {
    unistring out;
    // URLLightEncode has to run first; the other way round it would escape the percent sign of %3A
    // again.
    for (unsigned short ch : URLLightEncode(type)) {
        if (ch == u':')
            out.AppendAscii("%3A");
        else
            out.push_back(ch);
    }
    return out;
}

// One element as user-entry text. A parent-step unit followed by the separator is written
// as "..", one anywhere else stays as it is; a trailing full stop that would make the text
// end in ".." is escaped, so that only a parent step reads back as one.
void AppendUserElement(unistring& out, const unistring& path, unistring::size_type start, unistring::size_type end) {
    // A folder named a.. comes out as a.%2E, while a parent step comes out as two plain full
    // stops, which SetUserEntryFormat turns back into kParent.
    for (unistring::size_type i = start; i < end; ++i) {
        unsigned short ch = path[i];
        if (ch == u'%')
            out.AppendAscii("%25");
        else if (ch == u'/')
            out.AppendAscii("%2F");
        else if (ch == kParent && i + 1 == end)
            out.AppendAscii("..");
        else if (ch == u'.' && i + 1 == end && !out.empty() && out.back() == u'.')
            out.AppendAscii("%2E");
        else
            out.push_back(ch);
    }
}
}  // namespace

// Type file, folder /a/ and name b.txt give file:/a/b.txt. Special characters are escaped part by
// part before joining, so the colon and slashes added here stay recognizable.
unistring UniversalPath::GetUserEntryFormat() const {
    unistring rest;
    unistring::size_type start = 0;
    for (unistring::size_type sep; (sep = mPath.find(kSep, start)) != unistring::npos; start = sep + 1) {
        AppendUserElement(rest, mPath, start, sep);
        rest.push_back(u'/');
    }
    // Text after the last separator belongs to no element; it goes out as it stands.
    AppendUserElement(rest, mPath, start, mPath.size());
    rest += URLLightEncode(mName);

    // Text without a colon reads as "file" unless it starts with "$": an empty type is
    // written with a leading colon except in that case.
    unistring out = EncodeUserType(mType);
    if (!out.empty() || rest.empty() || rest[0] != u'$' || rest.find(u':') != unistring::npos) out.push_back(u':');
    out += rest;
    return out;
}

// The three parts are overwritten even when the answer is false. file:/a/b.txt gives type file,
// folder /a/ and name b.txt. In /C:/x the colon stays in the path, because the drive letter is
// tested before the general case.
bool UniversalPath::SetUserEntryFormat(const unistring& text) {
    unistring::size_type start = 0;
    if (text.empty()) {
        mType = kType_File;
    } else {
        unistring::size_type colon = text.find(u':');
        if (colon == 2 && text[0] == u'/' && IsAsciiLetter(text[1])) {
            mType = kType_File;  // the colon of a drive letter
        } else if (colon != unistring::npos) {
            mType = text.substr(0, colon);
            start = colon + 1;
        } else if (text[0] == u'$') {
            mType.clear();  // a file variable, expanded later
        } else {
            mType = kType_File;
        }
    }

    // A slash inside the keyword separates nothing: the path part then has no folder.
    unistring::size_type slash = text.rfind(u'/');
    // In a/b:c the last slash lies inside the keyword, so the folder is empty and the name is c.
    if (slash == unistring::npos || slash < start) {
        mPath.clear();
        mName = text.substr(start);
    } else {
        mPath = text.substr(start, slash + 1 - start);
        mName = text.substr(slash + 1);
    }

    static const unistring kUpStep(L"../");
    // Works on the still encoded text, so full stops written as %2E%2E/ do not become a parent
    // step.
    for (unistring::size_type at; (at = mPath.find(kUpStep)) != unistring::npos;)
        mPath.replace(at, 2, 1, kParent);
    for (unsigned short& ch : mPath)
        if (ch == u'/') ch = kSep;

    // Decoding comes last: %2F then ends as a slash within its element and not as a separator.
    mType = URLLightDecode(mType);
    mPath = URLLightDecode(mPath);
    mName = URLLightDecode(mName);
    return IsValid();
}

// For /a/b/c/ against /a/d/, a is shared, b/c/ remains and one folder of base is left, which gives
// one parent step followed by b/c/. Folders are compared with regard to case, unlike in
// operator==. mName is not touched.
Error UniversalPath::SetRelativeTo(const UniversalPath& base) {
    if (!IsAbsolute() || !base.IsAbsolute()) return Error(20300);

    unistring rest = mPath.substr(1);
    const unistring& basePath = base.mPath;
    unistring::size_type basePos = 1;
    bool matched = false;
    for (;;) {
        unistring::size_type end = rest.find(kSep);
        unistring::size_type baseEnd = basePath.find(kSep, basePos);
        if (end == unistring::npos || baseEnd == unistring::npos) break;
        if (end != baseEnd - basePos || rest.compare(0, end, basePath, basePos, end) != 0) break;
        rest.erase(0, end + 1);
        basePos = baseEnd + 1;
        matched = true;
    }
    bool thisHasMore = rest.find(kSep) != unistring::npos;
    unistring::size_type baseLeft = 0;
    for (unistring::size_type i = basePos; i < basePath.size(); ++i)
        if (basePath[i] == kSep) ++baseLeft;
    // The path stays absolute and its type unchanged although the answer is 0, so a caller that
    // needs a relative path has to ask IsAbsolute.
    if (thisHasMore && baseLeft > 0 && !matched) return Error(0);  // only the root is shared

    unistring path;
    for (unistring::size_type i = 0; i < baseLeft; ++i) {
        path.push_back(kParent);
        path.push_back(kSep);
    }
    mPath = path + rest;

    static const unistring kMac(L"mac"), kWin(L"win"), kNet(L"net"), kUnix(L"unix");
    // filemac becomes file; the length test keeps a bare mac from ending up empty.
    if (mType.size() >= 4 && (mType.ends_with(kMac) || mType.ends_with(kWin)))
        mType.erase(mType.size() - 3);
    else if (mType.ends_with(kNet))
        mType = kType_File;
    else if (mType.size() >= 8 && mType.ends_with(kUnix))
        mType.erase(mType.size() - 4);
    return Error(0);
}

// Base /a/b/ and a path of one parent step and c/ give /a/c/. Only leading parent steps are
// resolved; one further along is carried over as it is, and steps beyond the root stay at the
// root.
Error UniversalPath::SetAbsoluteFrom(const UniversalPath& base) {
    if (IsAbsolute() || !base.IsAbsolute()) return Error(20300);
    if (!mPath.empty() && mPath[0] == kParent) {
        UniversalPath folder(base);
        // With a name still there, the first SetToParent would drop only the name and the result
        // would lie one folder too deep.
        folder.mName.clear();
        unistring rest = mPath;
        while (!rest.empty() && rest[0] == kParent) {
            // A step goes together with its separator, or alone when none follows it.
            rest.erase(0, rest.size() > 1 && rest[1] == kSep ? 2 : 1);
            folder.SetToParent();
        }
        mPath = folder.mPath + rest;
    } else {
        mPath = base.mPath + mPath;
    }
    // The joined path now begins with the host of base, so it must be read as qxnet too.
    if (base.mType == kType_QXNet) mType = kType_QXNet;
    return Error(0);
}

}  // namespace Quarn
