#include "DBEngine/Schema/DBUserAccount.h"

namespace Quarn {

const unistring DBUserAccount::sGuestAccountName(DBUserAccount::kGuestAccountName);

}  // namespace Quarn
