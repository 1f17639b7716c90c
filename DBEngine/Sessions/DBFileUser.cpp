#include "DBEngine/Sessions/DBFileUser.h"

#include "Support/Text/TextStyle.h"

namespace Quarn {

std::unique_ptr<StyleTranslator> DBFileUser::MakeFontTranslator(const DBFileUser&) const { return nullptr; }

}  // namespace Quarn
