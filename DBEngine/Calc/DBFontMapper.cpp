#include "DBEngine/Calc/DBFontMapper.h"

#include "DBEngine/Schema/DBFontCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

unistring DBFontMapper::GetFontName(unsigned short font) const {
    if (!mFileUser) return unistring();
    RefCountedObjPtr<DBFontCatalog> catalog(mFileUser->GetFontCatalog());
    if (!catalog) return unistring();
    DBFontEntry entry(*catalog, font);
    return entry.Exists() ? entry.GetName() : unistring();
}

}  // namespace Quarn
