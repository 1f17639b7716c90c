#include "DBEngine/Values/DBBinaryData.h"

#include <limits>

#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

namespace {
constexpr int kDataMissing = 10;
constexpr int kOutOfMemory = 2;

// Type codes order as unsigned 32-bit numbers of their characters in reading order.
uint32_t OrderOf(QuadChar type) {
    return uint32_t(uint8_t(type.At(0))) << 24 | uint32_t(uint8_t(type.At(1))) << 16 |
           uint32_t(uint8_t(type.At(2))) << 8 | uint8_t(type.At(3));
}
}  // namespace

DBBinaryData::DBBinaryData() {
    mTableKey = KUnknown;
    mLibraryKey = KUnknown;
}

DBBinaryData::DBBinaryData(const DBBinaryData& other) : DBBinaryData() { *this = other; }

DBBinaryData& DBBinaryData::operator=(const DBBinaryData& other) {
    if (this == &other) return *this;
    RemoveAll();
    mStreams.reserve(other.mStreams.size());
    for (const auto& stream : other.mStreams) mStreams.push_back(std::make_unique<DataStream>(*stream));
    mFileUser = other.mFileUser;
    mTableKey = other.mTableKey;
    mLibraryKey = other.mLibraryKey;
    return *this;
}

DBBinaryData::~DBBinaryData() = default;

DBBinaryData::DataStream* DBBinaryData::AddStream(QuadChar type, unsigned long* index) {
    size_t at = 0;
    while (at < mStreams.size() && OrderOf(mStreams[at]->mType) <= OrderOf(type)) ++at;
    auto stream = std::make_unique<DataStream>();
    stream->mType = type;
    DataStream* added = stream.get();
    mStreams.insert(mStreams.begin() + static_cast<std::ptrdiff_t>(at), std::move(stream));
    if (index) *index = static_cast<unsigned long>(at);
    return added;
}

int DBBinaryData::Add(QuadChar type, unsigned long size, const void* bytes) {
    if (size > std::numeric_limits<uint32_t>::max()) return kOutOfMemory;
    unsigned long index = 0;
    DataStream* stream = AddStream(type, &index);
    int code = stream->mBuffer.Set(static_cast<const char*>(bytes), static_cast<uint32_t>(size));
    // A stream whose bytes could not be copied is not left behind half made.
    if (code != 0) mStreams.erase(mStreams.begin() + static_cast<std::ptrdiff_t>(index));
    return code;
}

int DBBinaryData::GetIndex(QuadChar type) const {
    for (size_t i = 0; i < mStreams.size(); ++i)
        if (mStreams[i]->mType == type) return static_cast<int>(i);
    return -1;
}

QuadChar DBBinaryData::GetType(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= mStreams.size()) return QuadChar();
    return mStreams[static_cast<size_t>(index)]->mType;
}

unsigned long DBBinaryData::GetSize(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= mStreams.size()) return 0;
    return mStreams[static_cast<size_t>(index)]->mBuffer.GetLength();
}

unsigned long DBBinaryData::GetTotalSize() const {
    unsigned long total = 0;
    for (const auto& stream : mStreams) total += stream->mBuffer.GetLength();
    return total;
}

Error DBBinaryData::GetData(int index, ByteBuffer*& buffer) const {
    if (index < 0 || static_cast<size_t>(index) >= mStreams.size()) {
        buffer = nullptr;
        return kDataMissing;
    }
    buffer = &mStreams[static_cast<size_t>(index)]->mBuffer;
    return 0;
}

void DBBinaryData::RemoveAll() {
    mStreams.clear();
    mLibraryKey = KUnknown;
}

void DBBinaryData::Reset(const DBFileUser* fileUser, const HBAbstractKey& tableKey, const HBAbstractKey& libraryKey) {
    mStreams.clear();
    mFileUser = fileUser;
    mTableKey = tableKey;
    mLibraryKey = libraryKey;
}

int DBBinaryData::Compare(const DBBinaryData& a, const DBBinaryData& b) {
    if (&a == &b) return 0;
    unsigned long x = a.GetTotalSize(), y = b.GetTotalSize();
    return x < y ? -1 : x > y ? 1 : 0;
}

bool DBBinaryData::IsBound() const { return mLibraryKey != KUnknown; }

}  // namespace Quarn
