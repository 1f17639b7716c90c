#include "DBEngine/Fields/DBFieldSpec.h"

#include <algorithm>
#include <istream>

#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

namespace {

constexpr unsigned kKeyBytes = 5;  // what HBSerialKey<5> holds after its count byte

// The bytes a repetition adds to a sub-key, as a raw key: count byte, then the bytes.
void RepetitionBytes(short repetition, unsigned char (&raw)[3]) {
    if (repetition == 1) {
        raw[0] = 0;
    } else if (repetition <= 0) {
        raw[0] = 1;
        raw[1] = 0;
    } else if (repetition <= 127) {
        raw[0] = 1;
        raw[1] = static_cast<unsigned char>(repetition);
    } else {
        const unsigned r = unsigned(repetition) - 128;
        raw[0] = 2;
        raw[1] = static_cast<unsigned char>(0x80 + (r >> 8));
        raw[2] = static_cast<unsigned char>(r & 0xFF);
    }
}

// The repetition that count bytes after a field key stand for (count 0: the first).
short DecodeRepetition(const unsigned char* bytes, unsigned count) {
    if (count == 0) return 1;
    if (count == 1) return static_cast<short>(bytes[0]);
    return static_cast<short>((int(bytes[0]) - 0x80) * 256 + bytes[1] + 128);
}

// Field key and repetition from the sub-key whose length byte is sub[0], of which only
// available bytes (the length byte included) are there. The field key is the serial
// number that opens the sub-key's data; the one or two bytes after it give the
// repetition. A serial number too long for a field spec gives KUnknown.
void DecodeFieldPart(const unsigned char* sub, unsigned available, HBSerialKey<kKeyBytes>& field, short& repetition) {
    field = KUnknown;
    repetition = 1;
    if (available == 0) return;
    const unsigned count = std::min<unsigned>(sub[0], available - 1);
    if (count == 0) return;
    HBKey<HBAbstractKey::kMaxLength> data;
    data.Set(sub + 1, int(count));
    HBKey<HBAbstractKey::kMaxLength> serial;
    HBAbstractKey::TruncateSerialKey(data, serial);
    if (serial.Length() > kKeyBytes) return;
    field = serial;
    if (serial.Length() < data.Length()) {
        const unsigned used = serial.Bytes()[1];
        repetition = DecodeRepetition(sub + 1 + used, count - used);
    }
}

}  // namespace

DBFieldSpec::DBFieldSpec() {
    mTableKey = KUnknown;
    mFieldKey = KUnknown;
    SetRepetition(1);
}

DBFieldSpec::DBFieldSpec(const HBSerialKey<5>& table, const HBSerialKey<5>& field, short repetition)
    : mTableKey(table), mFieldKey(field) {
    SetRepetition(repetition);
}

DBFieldSpec::DBFieldSpec(const HBKey<15>& key) : DBFieldSpec() { Set(key); }

void DBFieldSpec::Set(const HBSerialKey<5>& table, const HBSerialKey<5>& field, short repetition) {
    mTableKey = table;
    mFieldKey = field;
    SetRepetition(repetition);
}

void DBFieldSpec::Set(const HBAbstractKey& key) {
    const unsigned char* k = key.Bytes();
    const unsigned length = k[0];
    short repetition = 1;
    if (!IsPackedKey(key)) {
        mTableKey = KUnknown;
        DecodeFieldPart(k + 1, length, mFieldKey, repetition);
        SetRepetition(repetition);
        return;
    }
    // 0, the table's sub-key from byte 3, then the field's sub-key with the repetition.
    HBKey<HBAbstractKey::kMaxLength> table;
    key.ExtractKey(table, 3);
    SetTableKey(table.IsEmpty() ? static_cast<const HBAbstractKey&>(KUnknown) : table);
    const unsigned next = length >= 3 ? 4u + k[3] : length + 1u;
    if (next > length) {
        mFieldKey = KUnknown;
    } else {
        DecodeFieldPart(k + next, length + 1 - next, mFieldKey, repetition);
    }
    SetRepetition(repetition);
}

short DBFieldSpec::GetRepetition() const { return static_cast<short>(mRepetition[0] << 8 | mRepetition[1]); }

void DBFieldSpec::SetTableKey(const HBAbstractKey& key) {
    if (key.Length() > kKeyBytes)
        mTableKey = KUnknown;
    else
        mTableKey = key;
}

void DBFieldSpec::SetFieldKey(const HBAbstractKey& key) {
    if (key.Length() > kKeyBytes)
        mFieldKey = KUnknown;
    else
        mFieldKey = key;
}

void DBFieldSpec::SetRepetition(short repetition) {
    const auto bits = static_cast<uint16_t>(repetition);
    mRepetition[0] = static_cast<uint8_t>(bits >> 8);
    mRepetition[1] = static_cast<uint8_t>(bits & 0xFF);
}

void DBFieldSpec::GetFieldRepetitionKey(HBAbstractKey& key) const {
    key = mFieldKey;
    AppendRepetition(key, GetRepetition());
}

void DBFieldSpec::GetFieldSpecKey(HBKey<15>& key) const {
    if (mTableKey == KUnknown) {
        key = mFieldKey;
        AppendRepetition(key, GetRepetition());
        return;
    }
    // At most 2 + 5 + 5 + 2 bytes after the count byte: always fits.
    key.Concat(KBegin, mTableKey, mFieldKey);
    unsigned char raw[3];
    RepetitionBytes(GetRepetition(), raw);
    key.ConjoinData(raw);
    key.CombineSubKeys();
}

void DBFieldSpec::AppendRepetition(HBAbstractKey& key, short repetition) {
    unsigned char raw[3];
    RepetitionBytes(repetition, raw);
    if (raw[0] != 0) key.ConjoinData(raw);
}

bool DBFieldSpec::IsPackedKey(const HBAbstractKey& key) {
    return key.Length() >= 2 && key.Bytes()[2] == 0;
}

void DBFieldSpec::Write(SwapOStream& stream) const {
    stream.PutBytes(mTableKey.Bytes(), mTableKey.Length() + 1u);
    stream.PutBytes(mFieldKey.Bytes(), mFieldKey.Length() + 1u);
    stream.PutBytes(mRepetition, sizeof mRepetition);
}

bool DBFieldSpec::Read(SwapIStream& stream) {
    std::istream& in = stream.GetIStream();
    if (in.fail()) return false;
    unsigned char table[kKeyBytes + 1] = {};
    unsigned char field[kKeyBytes + 1] = {};
    unsigned char repetition[2] = {};
    stream.Get(table, sizeof table);
    stream.Get(field, sizeof field);
    stream.GetBytes(repetition, sizeof repetition);
    if (in.fail()) return false;
    mTableKey = table;
    mFieldKey = field;
    std::copy(std::begin(repetition), std::end(repetition), mRepetition);
    return true;
}

void DBFieldSpec::UpdateCRC(CRCContext& context) const {
    mTableKey.UpdateCRC(context);
    mFieldKey.UpdateCRC(context);
    context.Update(mRepetition, sizeof mRepetition);
}

bool DBFieldSpec::operator==(const DBFieldSpec& other) const {
    return mTableKey == other.mTableKey && mFieldKey == other.mFieldKey &&
           mRepetition[0] == other.mRepetition[0] && mRepetition[1] == other.mRepetition[1];
}

bool DBFieldSpec::operator<(const DBFieldSpec& other) const {
    if (const int c = mTableKey.Compare(other.mTableKey)) return c < 0;
    if (const int c = mFieldKey.Compare(other.mFieldKey)) return c < 0;
    return GetRepetition() < other.GetRepetition();
}

void CleanSortedFieldSpecList(std::vector<DBFieldSpec>& specs) {
    specs.erase(std::unique(specs.begin(), specs.end()), specs.end());
}

bool DBUniqueFieldSpecList::Add(const DBFieldSpec& spec) {
    if (std::find(begin(), end(), spec) != end()) return false;
    push_back(spec);
    return true;
}

}  // namespace Quarn
