#include "Support/Runtime/Errors.h"

#include <cerrno>
#include <map>

#include "Support/Runtime/Mutex.h"

namespace Quarn {

namespace {

// The shared table of attached information. The table holds no reference of its own:
// an entry's count is the number of Error values holding its index.
struct Table {
    Mutex mutex;
    std::map<uint16_t, ExtendedError*> map;
    uint16_t lastIndex = 0;  // the index handed out last
};

// Never destroyed, so that errors held by other statics stay valid at exit.
Table& TheTable() {
    static Table* table = new Table;
    return *table;
}

}  // namespace

void Error::Set(const ExtendedError& info) {
    mErrorCode = static_cast<int16_t>(info.mCode);
    if (mErrorCode == 0) {
        if (mErrorIndex != 0) SetErrorIndexInternal(0);
        return;
    }
    ExtendedError* copy = info.MakePtr();
    Table& table = TheTable();
    uint16_t index = 0;
    table.mutex.Grab();
    // The next index that is neither 0 nor still held; after a wrap the live entries
    // are passed over. With all 65,535 in use the information cannot be attached.
    for (uint32_t tries = 0; tries < 0xFFFF; ++tries) {
        uint16_t candidate = static_cast<uint16_t>(table.lastIndex + 1);
        if (candidate == 0) candidate = 1;
        table.lastIndex = candidate;
        if (table.map.find(candidate) == table.map.end()) {
            index = candidate;
            break;
        }
    }
    if (index != 0) table.map.emplace(index, copy);
    table.mutex.Release();
    if (index == 0) {
        delete copy;
        if (mErrorIndex != 0) SetErrorIndexInternal(0);
        return;
    }
    SetErrorIndexInternal(index);
}

ExtendedError* Error::GetExtendedError() const {
    if (mErrorIndex == 0) return nullptr;
    Table& table = TheTable();
    MutexHolder hold(table.mutex);
    auto it = table.map.find(mErrorIndex);
    return it == table.map.end() ? nullptr : it->second;
}

void Error::SetErrorIndexInternal(uint16_t index) {
    Table& table = TheTable();
    ExtendedError* released = nullptr;
    table.mutex.Grab();
    if (mErrorIndex != 0) {
        auto it = table.map.find(mErrorIndex);
        if (it != table.map.end()) {
            ExtendedError* entry = it->second;
            if (entry->GetRefCount() <= 1) {
                // The last holder: the entry leaves the table here, under the mutex, so that
                // no other holder can find it; it is destroyed after the mutex is released.
                table.map.erase(it);
                released = entry;
            } else {
                // Every count change happens under the mutex, so this never reaches 0.
                entry->RemoveReference();
            }
        }
    }
    mErrorIndex = index;
    if (index != 0) {
        auto it = table.map.find(index);
        if (it != table.map.end())
            it->second->AddReference();
        else
            mErrorIndex = 0;  // the code stays; the information is lost
    }
    table.mutex.Release();
    if (released) released->RemoveReference();
}

namespace ErrorTable {

bool Visit(const Error& error, bool (*visit)(const ExtendedError&, void*), void* context) {
    if (error.mErrorIndex == 0) return false;
    Table& table = TheTable();
    MutexHolder lock(table.mutex);
    auto it = table.map.find(error.mErrorIndex);
    return it != table.map.end() && visit(*it->second, context);
}

size_t LiveEntries() {
    Table& table = TheTable();
    MutexHolder lock(table.mutex);
    return table.map.size();
}

}  // namespace ErrorTable

bool ErrorDetail::Retrieve(const Error& error) { return ErrorTable::Retrieve(error, *this); }

bool ErrorCount::Retrieve(const Error& error) { return ErrorTable::Retrieve(error, *this); }

Error ConvertUnixError(int errorNumber) {
    switch (errorNumber) {
        case 0: return Error(0);
        case EPERM: case ENXIO: case EACCES: case EMFILE: case EROFS: return Error(20402);
        case ENOENT: case EBADF: case EINVAL: return Error(20405);
        case EIO: case EPIPE: return Error(20410);
        case ENOMEM: case ENOBUFS: return Error(2);
        case EEXIST: return Error(20406);
        case ENOTDIR: case ENAMETOOLONG: return Error(20403);
        case EFBIG: case EDQUOT: return Error(20409);
        case ENOSPC: return Error(809);
        default: return Error(-1);
    }
}

Error ConvertUnixError(int errorNumber, uint64_t detail) {
    Error error = ConvertUnixError(errorNumber);
    if (error.mErrorCode != 0) {
        ErrorDetail info(error.mErrorCode);
        info.mOrdinal = errorNumber;
        info.mDetails = detail;
        error.Set(info);
    }
    return error;
}

}  // namespace Quarn
