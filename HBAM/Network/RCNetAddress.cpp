#include "HBAM/Network/RCNetAddress.h"

#include <string>

#include "Support/Files/UniversalPath.h"

namespace Quarn {

namespace {
// The decimal number at the start of text, kept in 16 bits (0 when there is none).
uint16_t ReadPort(const unistring& text) {
    uint32_t value = 0;
    for (unsigned short ch : text) {
        if (ch < u'0' || ch > u'9') break;
        value = (value * 10 + (ch - u'0')) & 0xFFFFu;
    }
    return static_cast<uint16_t>(value);
}

unistring Decimal(long long value) {
    unistring text;
    text.AppendAscii(std::to_string(value).c_str());
    return text;
}
}  // namespace

void RCNetAddress::SetAddress(const unistring& text) {
    unistring::size_type firstColon = text.find(u':');
    unistring::size_type lastColon = text.rfind(u':');
    unistring::size_type bracket = text.rfind(u']');
    if (firstColon == unistring::npos) {
        mAddress = text;
        return;
    }
    if (firstColon == lastColon) {
        if (bracket == unistring::npos) {
            mAddress = text.substr(0, firstColon);
            mPort = ReadPort(text.substr(firstColon + 1));
        } else {
            mAddress = text;  // one colon with a bracket: kept as it is
        }
        return;
    }
    if (bracket == unistring::npos) {
        mAddress = text;
        mAddress.push_back(u']');
    } else if (bracket > lastColon) {
        mAddress = text;
    } else {
        mPort = ReadPort(text.substr(lastColon + 1));
        mAddress = text.substr(0, lastColon);
    }
    if (text[0] != u'[') mAddress.insert(0, 1, u'[');
}

void MakePathFromNetAddress(UniversalPath& path, const RCNetAddress& address, long fileId, const unistring& name) {
    unistring directory(1, UniversalPath::kCharPathSeparator);
    directory += address.mAddress;
    if (address.mPort != RCNetAddress::kDefaultPort) {
        directory.push_back(u':');
        directory += Decimal(address.mPort);
    }
    directory.push_back(UniversalPath::kCharPathSeparator);
    if (fileId != 0) {
        directory += Decimal(fileId);
        directory.push_back(UniversalPath::kCharPathSeparator);
    }
    path.mType = UniversalPath::kType_QXNet;
    path.mPath = directory;
    path.mName = name;
}

RCNetAddress MakeNetAddressFromPath(const UniversalPath& path) {
    RCNetAddress address;
    if (path.mType == UniversalPath::kType_QXNet) address.SetAddress(path.GetPathElement(1));
    return address;
}

}  // namespace Quarn
