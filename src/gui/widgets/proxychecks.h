#pragma once

class QLineEdit;
class QString;
class QUrl;

// The checks that the account's network page and the set-up wizard's proxy
// dialog make alike on what the user typed.
namespace FHX::ProxyChecks {

// Whether the server is on this machine, where a proxy has no effect: the
// host is "localhost", begins with "127." or is the IPv6 loopback address.
// The comparison is case-sensitive.
bool isLocalhost(const QUrl &url);

// Marks a field that must not stay empty with a red border while it is
// empty, and takes the border away otherwise.
void markIfEmpty(QLineEdit *field, bool mustBeFilled);

} // namespace FHX::ProxyChecks
