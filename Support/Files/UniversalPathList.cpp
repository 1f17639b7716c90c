// Names that fit and are free, and path lists as text and in their stored form.

#include <string>

#include "Support/Files/File.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/ByteBuffer.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"
#include "Support/Text/Unicode.h"

namespace Quarn {

namespace {
// A unit that is a character cluster by itself when it ends a name.
bool StartsCluster(unsigned short unit) { return unit <= 0x01A9 && unit != 0x000A; }

// Takes a whole character off the end, not just one unit. In "xe" followed by the combining accent
// U+0301, the accent is above 0x01A9, so with no grapheme break before it the walk steps back to
// "e", stops there and leaves "x". An empty base stays as it is.
void RemoveLastCluster(unistring& base) {
    if (base.empty()) return;
    unistring::size_type i = base.size() - 1;
    if (!StartsCluster(base[i])) {
        while (i > 0 && !Unicode::IsComplexGraphemeBreak(base[i - 1], base[i])) {
            --i;
            if (StartsCluster(base[i])) break;
        }
    }
    base.erase(i);
}

unistring NumberSuffix(unsigned long n) {
    unistring suffix(L" ");
    suffix.AppendAscii(std::to_string(n).c_str());
    return suffix;
}
}  // namespace

// Shortens before the first try, so callers test the full name themselves beforehand. Only the
// name of destination is written: its type and directory must already be set, since AppendToName
// judges the fit of the whole device path. An empty base still gets one try, and a false return
// leaves the name changed.
bool CutBaseToFit(const UniversalPath& source, const unistring& suffix, UniversalPath& destination) {
    unistring base = source.GetBasename();
    unistring extension = source.GetExtension();
    Error result;
    do {
        RemoveLastCluster(base);
        destination.mName = base;
        destination.SetExtension(extension);
        result = destination.AppendToName(suffix);
    } while (result != 0 && !base.empty());
    return result == 0;
}

// With "a.txt" and the suffix " copy", the candidates are "a copy.txt", "a copy 1.txt", "a copy
// 2.txt". If the first two exist, path ends as "a copy 1.txt" and next as "a copy 2.txt". If even
// the first is free, both hold it.
void GetLastDupFileName(UniversalPath& path, UniversalPath& next, const unistring& suffix) {
    UniversalPath model(path);
    if (path.AppendToName(suffix) != 0) CutBaseToFit(model, suffix, path);
    next = path;
    if (!File::Exists(path)) return;
    model = path;
    for (unsigned long n = 1;; ++n) {
        path = next;
        // Each number is added to the unnumbered model; building on the previous candidate would
        // give "a copy 1 2". When the number does not fit, the cut also starts from the model, so
        // it eats into the end of the suffix first.
        next.mName = model.mName;
        unistring number = NumberSuffix(n);
        if (next.AppendToName(number) != 0 && !CutBaseToFit(model, number, next)) return;
        if (!File::Exists(next)) return;
    }
}

// The suffix is added even when the original name is free, because the series starts at the
// suffixed name.
void MakeDupFileName(UniversalPath& path, const unistring& suffix) {
    UniversalPath next;
    GetLastDupFileName(path, next, suffix);
    path = next;
}

// The separator is not escaped, so the text splits back into the same paths only if no user-entry
// form contains it.
void UniversalPathListToUnistring(const UniversalPathList& list, unistring& text, const unistring& separator) {
    text.clear();
    bool first = true;
    for (const UniversalPath& path : list) {
        if (!first) text += separator;
        first = false;
        text += path.GetUserEntryFormat();
    }
}

bool UnistringToUniversalPathList(const unistring& text, UniversalPathList& list, const unistring& separator) {
    list.clear();
    bool result = true;
    // An empty separator would be found at every position without moving it forward, and the loop
    // below would not end.
    if (separator.empty()) {  // no pieces to cut: the whole text is one path
        if (text.empty()) return true;
        UniversalPath path;
        result = path.SetUserEntryFormat(text);
        list.push_back(path);
        return result;
    }
    unistring::size_type position = 0;
    while (position < text.size()) {
        unistring::size_type found = text.find(separator, position);
        // Empty pieces are skipped, so "a,,b" cut at "," gives two paths. A piece that fails to
        // parse still gets its entry; only the result turns false.
        if (found != position) {
            UniversalPath path;
            if (!path.SetUserEntryFormat(text.substr(position, found == unistring::npos ? unistring::npos
                                                                                          : found - position)))
                result = false;
            list.push_back(path);
        }
        // Adding to npos would wrap round to the start of the text, hence the separate end case.
        position = found == unistring::npos ? text.size() : found + separator.size();
    }
    return result;
}

// The stored form is the count, then type, directory and name of each path, compressed separately.
// StreamToUniversalPathList depends on this exact order; mStrictNameResolution is not stored.
void UniversalPathListToStream(const UniversalPathList& list, SwapOStream& stream) {
    stream.PutSwapped(static_cast<uint32_t>(list.size()));
    for (const UniversalPath& path : list) {
        for (const unistring* part : {&path.mType, &path.mPath, &path.mName}) {
            SCSUCompressFromUnistring compressor(*part);
            stream.Put(compressor);
        }
    }
}

void StreamToUniversalPathList(SwapIStream& stream, UniversalPathList& list) {
    list.clear();
    uint32_t count = 0;
    stream.GetSwapped(count);
    if (!stream.GetIStream().good()) return;
    for (uint32_t i = 0; i < count; ++i) {
        UniversalPath path;
        for (unistring* part : {&path.mType, &path.mPath, &path.mName}) {
            SCSUExpandToUnistring expander(*part);
            stream.Get(expander);
        }
        // A path joins the list only after its three parts were read, so a form cut short keeps
        // the complete paths before the cut. This also ends the loop early when the count is
        // larger than the data.
        if (!stream.GetIStream().good()) return;
        list.push_back(path);
    }
}

void UniversalPathListToByteBuffer(const UniversalPathList& list, ByteBuffer& buffer) {
    StringSwapStream stream;
    UniversalPathListToStream(list, stream);
    std::string bytes = stream.str();
    StringProxy<char> proxy(bytes);
    buffer.Set(proxy);
}

void ByteBufferToUniversalPathList(const ByteBuffer& buffer, UniversalPathList& list) {
    std::string bytes(buffer.GetLength(), '\0');
    if (buffer.Get(bytes.data(), 0, buffer.GetLength()) != 0) {
        // Unreadable contents read as a stored form cut short: an empty list.
        bytes.clear();
    }
    // Built after the clear above, because it takes pointers into bytes. With no bytes the count
    // cannot be read, and the list stays empty.
    BufferSwapIStream stream(bytes.data(), bytes.data() + bytes.size());
    StreamToUniversalPathList(stream, list);
}

}  // namespace Quarn
