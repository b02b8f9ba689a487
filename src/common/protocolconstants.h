#pragma once

// Protocol constants shared by the client and the test server, so that both
// sides always speak the same dialect.

namespace FHX {

// XML namespace of the file server's own WebDAV properties ("size", "fileid",
// "permissions", ...). Request bodies write it with the prefix "fh".
inline constexpr char fhNamespace[] = "http://fernhold.org/ns";

// XML namespace of the newer server properties ("is-encrypted", "lock", ...).
inline constexpr char svNamespace[] = "http://stratovel.org/ns";

// XML namespace of the sharing properties of the OCS API ("share-permissions").
// Request bodies write it with the prefix "ocs".
inline constexpr char ocsNamespace[] = "http://open-collaboration-services.org/ns";

} // namespace FHX
