// Field specs from outside bytes: the input read as a field spec's stream form and as a key.
// A field spec that reads back writes the same bytes it was read from; a key length byte of 6
// or more fails the read; whatever a key decodes to holds keys a field spec can hold; and a field spec
// whose keys are serial keys comes back unchanged from its packed key.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/SwapStreams.h"

using namespace Quarn;

namespace {

// Whether a key of the field spec decodes back to it: serial keys and a repetition the key forms
// keep. The unknown field (serial 0) with a repetition has key bytes that open with 0 and
// read as a packed key, so its record-data key, and its packed key without a table, are
// left out.
bool Decodable(const DBFieldSpec& spec) {
    return spec.mTableKey.IsValidSerialKey() && spec.mFieldKey.IsValidSerialKey() && spec.GetRepetition() >= 0;
}
bool DataKeyDecodable(const DBFieldSpec& spec) {
    return Decodable(spec) && (spec.mFieldKey != KUnknown || spec.GetRepetition() == 1);
}

void CheckKeys(const DBFieldSpec& spec) {
    if (spec.mTableKey.Length() > 5 || spec.mFieldKey.Length() > 5) std::abort();
    HBKey<15> packed;
    spec.GetFieldSpecKey(packed);
    HBKey<HBAbstractKey::kMaxLength> data;
    spec.GetFieldRepetitionKey(data);
    CRCContext context;
    spec.UpdateCRC(context);
    if (spec.mTableKey == KUnknown ? packed != data : !DBFieldSpec::IsPackedKey(packed)) std::abort();
    if (spec.mTableKey == KUnknown ? DataKeyDecodable(spec) : Decodable(spec))
        if (DBFieldSpec(packed) != spec) std::abort();
    if (DataKeyDecodable(spec)) {
        DBFieldSpec fromData;
        fromData.Set(data);
        if (fromData.mTableKey != KUnknown || fromData.mFieldKey != spec.mFieldKey ||
            fromData.GetRepetition() != spec.GetRepetition())
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);

    // The stream form.
    BufferSwapIStream stream(bytes, bytes + size);
    DBFieldSpec spec;
    const bool read = spec.Read(stream);
    const bool tooLong = (size > 0 && data[0] >= 6) || (size > 1u + data[0] && data[1 + data[0]] >= 6);
    if (read && tooLong) std::abort();
    if (read) {
        const size_t used = 2u + spec.mTableKey.Length() + 1u + spec.mFieldKey.Length() + 1u;
        std::ostringstream out;
        SwapOStream writer(out);
        spec.Write(writer);
        const std::string written = out.str();
        if (used > size || written.size() != used || std::memcmp(written.data(), data, used) != 0) std::abort();
        CheckKeys(spec);
    } else if (spec != DBFieldSpec()) {
        std::abort();  // a failed read changes nothing
    }

    // The key form: the count byte says how many of the bytes after it belong to the key.
    if (size > 0) {
        HBKey<HBAbstractKey::kMaxLength> key;
        const size_t length = std::min<size_t>(data[0], size - 1);
        key.mKeyString[0] = static_cast<unsigned char>(length);
        std::memcpy(key.mKeyString + 1, data + 1, length);
        DBFieldSpec decoded(HBSerialKey<5>(7), HBSerialKey<5>(9), 3);
        decoded.Set(key);
        CheckKeys(decoded);
    }
    return 0;
}
