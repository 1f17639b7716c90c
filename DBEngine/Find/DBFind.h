#pragma once
// What found sets ask of finds: a compiled find runs into a record-id list, adds what it
// finds to one, or narrows one to what it finds among its ids. The find engine compiles
// finds from find requests; until it exists a find answers kUnavailable and changes no
// list, so that no found set shows a guess. Tests make finds that answer as they script.

#include <memory>
#include <vector>

#include "DBEngine/Values/DBError.h"

namespace Quarn {

class DBAbstractRidList;
class DBFileUser;

class DBFind {
public:
    // What cannot be found before the find engine exists.
    static constexpr int kUnavailable = 3;
    // The find found no record.
    static constexpr int kNothingFound = 401;

    DBFind() = default;
    DBFind(const DBFind&) = delete;
    DBFind& operator=(const DBFind&) = delete;
    virtual ~DBFind() = default;

    // The records found become the list's ids (kNothingFound when there are none).
    virtual DBError Find(DBAbstractRidList&) const { return kUnavailable; }
    // The records found join the list's ids.
    virtual DBError Extend(DBAbstractRidList&) const { return kUnavailable; }
    // The list keeps only those of its ids that the find finds.
    virtual DBError Constrain(DBAbstractRidList&) const { return kUnavailable; }
};

// A find over the words of a search text: one find per word, whose results are intersected.
class DBQuickFind {
public:
    explicit DBQuickFind(const DBFileUser& fileUser) : mFileUser(&fileUser) {}

    const DBFileUser& GetFileUser() const { return *mFileUser; }

    std::vector<std::unique_ptr<DBFind>> mWordFinds;

private:
    const DBFileUser* mFileUser;
};

}  // namespace Quarn
