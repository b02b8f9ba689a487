#pragma once

// The fixed identity of the folder metadata fuzz target: its seed documents
// are signed with this key and carry the metadata key wrapped for this
// certificate, so that inputs reach past the signature check. A test key,
// used for nothing else.

namespace FHX::Fuzz::MetadataIdentity {

inline constexpr const char *userId = "fuzz";
inline constexpr const char *mnemonic = "abandon ability able about above absent absorb abstract absurd abuse access accident";

inline constexpr const char *certificatePem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDATCCAemgAwIBAgIUchgolhk6adHCuD6EEFDS0rGAYQswDQYJKoZIhvcNAQEL\n"
    "BQAwDzENMAsGA1UEAwwEZnV6ejAgFw0yNjEyMTQwNTQ0NTNaGA8yMTI2MTEyMDA1\n"
    "NDQ1M1owDzENMAsGA1UEAwwEZnV6ejCCASIwDQYJKoZIhvcNAQEBBQADggEPADCC\n"
    "AQoCggEBANEG58the83ntgdKoW9Xgh6BxHSJRFf69ucukdWjyTo6ENadLrIAhyJB\n"
    "WBmBYJlNd9TWPkp5zd1x4DnuB/2ejx8vShOWeHbrTBEkWLp22NgHWQ06TbjgOOO+\n"
    "NHcf3XC5GbTNPw130OxE71bdWfrTtMApKiaOyfNyD/BXD5cGNC8VmGeuMrq9qiq5\n"
    "3MILP7ijxnM9tvoXwzvVFNts72ibzGlWg/YjTj2BD1AmsC14YsEpvDX1+s69IdZm\n"
    "H7uxu+VFW9U+I37/xKyYVHFlPkR3p58nwAUawMT6rACfSL5dMZo+sW4RcCBDHhWz\n"
    "Ox4MsduwR31hTeZWmiDNwzWTF4uXQf0CAwEAAaNTMFEwHQYDVR0OBBYEFCQrJV7z\n"
    "3eczsUmbWNQm41rzdArnMB8GA1UdIwQYMBaAFCQrJV7z3eczsUmbWNQm41rzdArn\n"
    "MA8GA1UdEwEB/wQFMAMBAf8wDQYJKoZIhvcNAQELBQADggEBAL1z9KSq7nvioW9O\n"
    "2ISBXQmZzKL1c1n9DlU6ZufWn6GHmcdqdWWxBtwn/UzI2Ne+Osrrmmg3BUxoQtWs\n"
    "6rW5hX7a6+2Gwo2jjy6kkHIegC/HwdPVxBKNVQf2N4z9F0bbM9SG00kFInekCnjt\n"
    "VJa/IszD3Hwj0ndZOe0RTVSbHQvG+mUQPv6BzIPXgGJdNyLk32Iio3oT/QVS0SlJ\n"
    "/jPoB5srTcZEX6Y11zQd2sWrol4U2S3MTj3hxR5kyF4m/Uj5/ndJXRUL+cTXuhxX\n"
    "TZToBwR2GO8kqfuvoUS7GP7hQs9KKYweuoYRuHvPumt5XMo2X7LpKbQTCLh++qm5\n"
    "ni9c+zU=\n"
    "-----END CERTIFICATE-----\n";

inline constexpr const char *privateKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEvAIBADANBgkqhkiG9w0BAQEFAASCBKYwggSiAgEAAoIBAQDRBufLYXvN57YH\n"
    "SqFvV4IegcR0iURX+vbnLpHVo8k6OhDWnS6yAIciQVgZgWCZTXfU1j5Kec3dceA5\n"
    "7gf9no8fL0oTlnh260wRJFi6dtjYB1kNOk244DjjvjR3H91wuRm0zT8Nd9DsRO9W\n"
    "3Vn607TAKSomjsnzcg/wVw+XBjQvFZhnrjK6vaoqudzCCz+4o8ZzPbb6F8M71RTb\n"
    "bO9om8xpVoP2I049gQ9QJrAteGLBKbw19frOvSHWZh+7sbvlRVvVPiN+/8SsmFRx\n"
    "ZT5Ed6efJ8AFGsDE+qwAn0i+XTGaPrFuEXAgQx4VszseDLHbsEd9YU3mVpogzcM1\n"
    "kxeLl0H9AgMBAAECggEABBx3qKdlMPqSuPf9ztvQwlrZC1W702MrQgbHdYVAKvYD\n"
    "aMU0qumZvtG8Mtw5kypT5grEtOBKbUWVHG6TF6jrtbhPY60891HPcDLfz+MQhsc2\n"
    "OC1iY/V9CPWvwHwO9e2eFNFIoTIvGMaOUo4N/AH39yOYIaQDUtd2esqrktPbaOWh\n"
    "tMSnCDrw2QYd+LDrRlckaSj3QVkx3Bv0znOePFTp5f8blPVi0zWY3762Cnc7d0XT\n"
    "RL+w6SbCXCNnjnvlzAFFV+OD3A8bKr+Sw2GAKQLkOaNtuep/Qy5yoUceoTI5Trq2\n"
    "gOlPGrFqvk+/UJKwU+heZKK759IcPz5I76iK8FNrgQKBgQD76rWfqa3zxH5ZBVYe\n"
    "z4uWqQrsXpnvQwj9/8Blj8pLGUinadEXZk6h6XuDxUwPGkOoIURCaURIM28iNPbR\n"
    "r+SzLkx3/9EhK0V41Ic74luErGluGmDc8fDjJPrDR6r26CXCtLxhjyTjw7Zw5DJ0\n"
    "6f1GWKO0fDTM4+nm3fgYU6ZrXQKBgQDUajsldfUViZdFNxGvQfxufRC/bFVFg0Ks\n"
    "IIFOE8YjlvRTTMY930GBMYZ5bhO2p6Kk8orcktG5FgDIUpsVIE/oLG8J6wfduZR+\n"
    "eg8n0VFQuGw5a5NTTggI3OJOMGttJnmbL7y5kGszBp6HCMv1VBF64vpDtM3HaHor\n"
    "AB/xV6VnIQKBgD2bIX2BRlwV0nw8tNnmEZHvlw9E90ouz5UmJUvxBRyme0ENvKeH\n"
    "SnWIHr+T0UzkNGV6dTH0glFR2ry3zSBsbnZvPR4ffmopJd0txECd05m3fDUD2GpP\n"
    "9IPn+DcnYKTvEsTx5BvLoM7eftBOzhQPYPQCG065DUSJ/BqMb+6rDki1AoGAYKGr\n"
    "IpGU2yVq0awJuYb1RXZTxiGMcUETdaab7F8Ghm5H3BVTIhaMgC99k4RGJ5P/Y7aL\n"
    "AWkxS1f9JySdNHEsqNx97y8itvWT3i2880pACc68PSr5LK6U7SM/OH7CgDc+nyCK\n"
    "ZIiUm/Po7llMH+EMyrCzVVXNP2gCG8nEvlA3CMECgYABYM/cqf6HC6SIKiHSoG6t\n"
    "LDbHM/FqsA3amOrDe8BKY0qA7KQOg+X4GZdKnfEeFvLBTo+TYyHr6Bc2q7jRCLov\n"
    "B5hQ/aC68EjhDQ3kwCA8RyzkoNfFOFeA0JDlakugpDbfbGym1/J08MFKnnfgCJcV\n"
    "7Ql/LyK3QHBC+b3RcuTV5Q==\n"
    "-----END PRIVATE KEY-----\n";

// The top-level folder's key that nested seed documents are encrypted with.
inline constexpr const char *nestedMetadataKeyHex = "00112233445566778899aabbccddeeff";

} // namespace FHX::Fuzz::MetadataIdentity
