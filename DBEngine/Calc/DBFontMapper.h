#pragma once
// Names the font ids of a value's styled text through the font table of the file the
// value belongs to, for the CSS and style-list forms of a text.

#include "Support/Text/FontMapper.h"

namespace Quarn {

class DBFileUser;

class DBFontMapper : public FontMapper {
public:
    // The file user is not owned and may be null: then no font has a name.
    explicit DBFontMapper(const DBFileUser* fileUser) : mFileUser(fileUser) {}
    // The name of the font with that id; empty for an id the table does not hold.
    unistring GetFontName(unsigned short font) const override;
    ~DBFontMapper() override = default;

    const DBFileUser* mFileUser;
};

}  // namespace Quarn
