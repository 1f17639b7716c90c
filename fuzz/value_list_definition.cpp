// Value-list definitions from outside bytes: the input read as a stored definition. Every
// key stays within its capacity, the separator holds no more units than the input can
// decode to, the sort order no more entries than the input can hold, a read that succeeds
// has taken both field specs, and what was read copies and compares soundly.
#include <cstdint>
#include <cstdlib>

#include "DBEngine/ValueLists/DBValueList.h"
#include "Support/Runtime/SwapStreams.h"

using namespace Quarn;

namespace {

void CheckKey(const HBAbstractKey& key, unsigned capacity) {
    if (key.Length() > capacity) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    BufferSwapIStream in(bytes, bytes + size);
    DBValueList::Definition definition;
    const bool read = definition.Read(in);
    CheckKey(definition.mPrimaryFieldSpec.mTableKey, 5);
    CheckKey(definition.mPrimaryFieldSpec.mFieldKey, 5);
    CheckKey(definition.mSecondaryFieldSpec.mTableKey, 5);
    CheckKey(definition.mSecondaryFieldSpec.mFieldKey, 5);
    CheckKey(definition.mStartTable, 5);
    CheckKey(definition.mValueListFile, 7);
    CheckKey(definition.mValueListKey, 7);
    // An SCSU byte yields at most two units (a single space by default).
    if (definition.mSeparator.size() > 2 * size + 1) std::abort();
    if (definition.mSortSpec.mVector.size() * 14 > size) std::abort();
    // A successful read consumed at least both field specs.
    if (read && size < 11) std::abort();
    // Comparisons and copies of what was read stay sound.
    const DBValueList::Definition copy = definition;
    if (copy.mPrimaryFieldSpec != definition.mPrimaryFieldSpec || copy.mSortSpec != definition.mSortSpec) std::abort();
    return 0;
}
