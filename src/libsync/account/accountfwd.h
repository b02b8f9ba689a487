#pragma once

#include <QtCore/QSharedPointer>

// The account's name for headers that only pass accounts along. Headers that
// call into an account, or derive from its classes, include account.h.

namespace FHX {

class Account;

using AccountPtr = QSharedPointer<Account>;

} // namespace FHX
