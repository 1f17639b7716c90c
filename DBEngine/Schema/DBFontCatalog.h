#pragma once
// A file's font table: styled text stored in the file names its fonts by a 16-bit id, and
// each entry maps an id to a font name and the code set (script) the font serves. Entries
// are added, never removed, and their ids are never reused.
//
// Under an entry's node (the entry's key is its id, 03 02 hi lo):
//   KName     the font name
//   KStatus   the code set, 02 01 then the byte; absent when the entry has none
// Under the catalog's data node, KSerNum holds the last id issued (03 02 hi lo).

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBFileUser;
class DBFontEntry;

class DBFontCatalog : public DBCatalog, public M_DBNameList {
public:
    // Stands for "no code set stored" in searches.
    static constexpr uint16_t kNoCodeSet = 0xFFFF;

    explicit DBFontCatalog(const DBFileUser& fileUser);
    ~DBFontCatalog() override;

    // A font id key: one sub-key of at most 2 bytes.
    bool ValidateMemberKey(const HBAbstractKey& key) override;
    // Key order only (caller owns it); null for any other.
    DBMemberIterator* MakeIterator(OrderingID ordering) override;
    DBMemberTypedIterator<DBFontEntry>* MakeFontIterator();
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    // Only inside the catalog's open edit (-1 otherwise). KNull issues the next id from the
    // counter (0 for the first); -1 once the counter stands at 0xFFFF or is damaged, rather
    // than handing out an id that may be in use. A given id is reserved, the counter
    // raised to it: -1 when an entry has it.
    DBError GenerateMemberKey(HBAbstractKey& key) override;
    void GetCatalogKeyPath(HBAbstractKey& path) const override;

    // The id of an entry with exactly that name (unit by unit) and code set (kNoCodeSet:
    // an entry without one); false when there is none.
    bool SearchForNameAndCodeSet(const unistring& name, uint16_t codeSet, uint16_t& fontId);

private:
    // The ids searches found, by name and code set. Only a hint: an id is taken again only
    // once its entry was read back with that name and code set.
    struct FoundFont {
        unistring mName;
        uint16_t mCodeSet;
        bool operator==(const FoundFont&) const = default;
    };
    struct FoundFontHash {
        size_t operator()(const FoundFont& font) const;
    };
    static constexpr size_t kMaxFoundFonts = 4096;
    mutable Mutex mFoundMutex;
    std::unordered_map<FoundFont, uint16_t, FoundFontHash> mFound;  // guarded by mFoundMutex
};

class DBFontEntry : public DBCatalogMember {
public:
    enum CodeSet : unsigned char {
        kRoman = 0,
        kGreek = 1,
        kCyrillic = 2,
        kCentralEuropeanRoman = 3,
        kJapanese = 4,
        kTraditionalChinese = 5,
        kSimplifiedChinese = 6,
        kKorean = 11,
    };
    // The engine strings of substitute font names: item 1 a font name, item 2 its substitute.
    static constexpr unsigned long kSubstituteGroup = 154;

    DBFontEntry(DBFontCatalog& catalog, uint16_t fontId);
    DBFontEntry(DBFontCatalog& catalog, const HBAbstractKey& key);
    ~DBFontEntry() override;

    DBFontCatalog& GetFontCatalog() const { return static_cast<DBFontCatalog&>(GetCatalog()); }

    uint16_t GetFontId() const;
    // The stored code set; false (codeSet untouched) when none is stored.
    bool GetCodeSet(uint8_t& codeSet) const;
    void SetCodeSet(uint8_t codeSet);
    // Stores the name as it is; fonts are named by the system, not the user.
    DBError SetName(const unistring& name) override;
    // Font entries are never deleted: -1.
    DBError Delete(InteractiveErrorHandler* handler) override;
    // 12 when another entry has the same name and code set (both none counts as the same).
    DBError DoCommitProcessing(InteractiveErrorHandler* handler) override;

    // Adds a font under the next id, taking this object to it: opens the catalog for the
    // addition when it is not open (three attempts, 250 ms apart) and commits or aborts it
    // after. A code set of kNoCodeSet stores none.
    DBError CreateNewEntry(const unistring& name, uint16_t codeSet);

    // The substitutes the engine strings give for a font name (case ignored), in order.
    static void GetSubstituteNames(const unistring& fontName, std::vector<unistring>& names);
};

}  // namespace Quarn
