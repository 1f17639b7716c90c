// Values loaded from stored bytes built from the input: a plain value or a big value with
// any unit count and flags, run nodes of any bytes, read as any type with any load mask.
// A load never yields more units than the stored bytes can hold; a value that loaded
// without error saves and loads back with the same text, or the same library member for
// a container, and a second round trip changes nothing, style runs included. A plain
// value loads as the position's own text reader reads it.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using StorageFuzz::Reader;

HBKey<255> Key(const char* name) {
    HBKey<255> key{std::in_place, 0};
    key.Set(name, int(std::char_traits<char>::length(name)));
    return key;
}

HBKey<255> RunKey(const HBAbstractKey& key, const HBAbstractKey& run) {
    HBKey<255> out{std::in_place, 0};
    if (!out.Concat(key, KEnd, run)) std::abort();
    return out;
}

// What a loaded value is: its units and runs, or its library member.
struct Snapshot {
    bool container = false;
    std::string library;
    std::u16string units;
    std::string runs;
};

Snapshot Take(const DBData& value) {
    Snapshot s;
    if (value.GetCurrentType() == kDBContainer && value.HasBinaryData() && value.mBinaryData->IsBound()) {
        s.container = true;
        const HBSerialKey<5>& key = value.mBinaryData->GetLibraryKey();
        s.library.assign(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1);
        return s;
    }
    const Text& text = value.GetAsText();
    for (unsigned short u : text.GetTextBuffer()) s.units.push_back(char16_t(u));
    StringSwapStream runs;
    text.SaveCharacterStyles(runs, false);
    text.SaveParagraphStyles(runs, false);
    s.runs = runs.str();
    return s;
}

bool Same(const Snapshot& a, const Snapshot& b, bool runs) {
    return a.container == b.container && a.library == b.library && a.units == b.units && (!runs || a.runs == b.runs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::unique_ptr<HBFile> file = [] {
        unistring::SetupEncodingTable();
        return StorageFuzz::FreshFile("values.qx7");
    }();
    static DBFileUser user{Locale(Locale::kEnglish)};
    static const HBSerialKey<5> table{std::in_place, 1, 0x80};

    Reader in{data, size};
    const uint8_t form = in.Byte();
    const DBDataType type = static_cast<DBDataType>(in.Byte() % 8);
    const uint8_t maskChoice = in.Byte() % 4;
    const unsigned long mask = maskChoice == 1 ? 0 : maskChoice == 2 ? 0xFF00 : maskChoice == 3 ? 1 : 0xFFFF;
    const size_t textLength = size_t(in.Byte()) << 8 | in.Byte();
    const uint32_t items = in.Word(), flags = in.Word();
    std::string text, characterRuns, paragraphRuns;
    while (in.More() && text.size() < textLength) text.push_back(char(in.Byte()));
    while (in.More()) (characterRuns.size() <= paragraphRuns.size() ? characterRuns : paragraphRuns).push_back(char(in.Byte()));

    HBPosition root;
    if (!root.SetAnchorToRoot(file.get())) std::abort();
    const HBKey<255> record = Key("record");
    {
        HBPosition position(file.get(), record);
        const HBKey<255> key = Key("v"), again = Key("w"), third = Key("x");
        if (form & 1) {
            HBCharOStream out(position, key);
            out.write(text.data(), std::streamsize(text.size()));
            out.SetItemCount(items);
            out.SetFlags(flags);
            if (!out.Flush()) std::abort();
            if ((form & 2) && !position.Put(RunKey(key, DBData::KCharacterRunKey), characterRuns.data(),
                                            uint32_t(characterRuns.size())))
                std::abort();
            if ((form & 4) && !position.Put(RunKey(key, DBData::KParagraphRunKey), paragraphRuns.data(),
                                            uint32_t(paragraphRuns.size())))
                std::abort();
        } else if (!(form & 2) && !position.Put(key, text.data(), uint32_t(text.size()))) {
            std::abort();
        }  // else nothing is stored

        if (!(form & 3)) {
            // A plain value is decoded straight from its entry: the position's own reader of
            // stored texts must agree on soundness and on every unit.
            DBData direct;
            const DBError read = direct.ReadText(position, key, 0xFFFF);
            Text reference;
            const bool sound = position.IsWholeValue(position.Get(key, reference.GetTextBuffer()));
            if ((read == 0) != sound) std::abort();
            const TextBuffer& a = direct.mText->GetTextBuffer();
            const TextBuffer& b = reference.GetTextBuffer();
            if (a.GetLength() != b.GetLength()) std::abort();
            for (unsigned long i = 0; i < a.GetLength(); ++i)
                if (a.GetChar(i) != b.GetChar(i)) std::abort();
        }
        DBData value;
        const DBError error = value.Load(user, position, key, type, mask, table);
        // Never more units than the stored bytes hold: at most two for each byte.
        if (value.HasText() && value.mText->GetLength() > 2 * text.size()) std::abort();
        // Every unit can be read, and the conversions take whatever was read.
        if (value.HasText())
            for (unsigned short u : value.mText->GetTextBuffer()) (void)u;
        if (error == 0 && mask == 0xFFFF) {
            const Snapshot first = Take(value);
            if (value.Save(user, position, again, type, table) != 0) std::abort();
            DBData second;
            if (second.Load(user, position, again, type, 0xFFFF, table) != 0) std::abort();
            const Snapshot two = Take(second);
            if (!Same(first, two, false)) std::abort();
            if (second.Save(user, position, third, type, table) != 0) std::abort();
            DBData last;
            if (last.Load(user, position, third, type, 0xFFFF, table) != 0) std::abort();
            if (!Same(two, Take(last), true)) std::abort();
        }
        (void)value.IsEmpty();
        (void)value.GetAsNumber();
        (void)value.GetAsDate();
    }
    root.Delete(record);
    return 0;
}
