#pragma once

// Checking what was fetched before anything of it runs: SHA-256 sums, and
// yt-dlp's signed list of them, verified with gpgv against yt-dlp's release
// key. The key's fingerprint is pinned here, not only in the keyring file
// that ships with Tunwick, so a swapped keyring file is noticed: a signature
// counts only when gpgv reports it valid (VALIDSIG) for this very key.

#include "core/platform/paths.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tunwick {

// yt-dlp's release key (rsa4096, 2023-02-26), as published in its repository.
inline const QString YTDLP_RELEASE_FINGERPRINT = QStringLiteral("AC0CBBE6848D6A873464AF4E57CF65933B5A7581");

// The key a signature must come from and the keyring gpgv reads it from.
struct TrustedKey
{
    QString keyring; // a binary OpenPGP keyring file; "" when there is none
    QString fingerprint; // 40 hex digits, upper case
};

// TUNWICK_RELEASE_KEYRING (with TUNWICK_RELEASE_FINGERPRINT, else the pinned
// fingerprint) when set; otherwise the keyring that ships with Tunwick:
// <packaged data folder>/keys/yt-dlp-release.gpg, or the build tree's.
TrustedKey release_key(const LocationContext &context);

// The gpgv to run: /usr/bin/gpgv, else one on PATH; none on systems without it.
std::optional<QString> gpgv_program(const LocationContext &context);

// Lower-case hex SHA-256 of bytes.
QString sha256_hex(const QByteArray &bytes);

// The sum that a "sha256sum"-style list gives for file_name ("<hex>  name" or
// "<hex> *name"), lower case; nothing when the list has no such line.
std::optional<QString> checksum_for(const QByteArray &sums, const QString &file_name);

// The first run of 64 hex digits in text (Deno's "<asset>.sha256sum"), lower case.
std::optional<QString> first_sha256(const QByteArray &text);

// "AC0C BBE6 …" → "AC0CBBE6…".
QString normalized_fingerprint(const QString &text);

// Whether gpgv's status lines report a valid signature made by the key with
// fingerprint (as the primary key or the signing key).
bool status_has_valid_signature(const QString &status_lines, const QString &fingerprint);

// Runs gpgv on a detached signature of data_file and throws Error naming what
// did not match: no keyring, gpgv missing or failing, a bad signature, or a
// good one by another key.
void verify_detached_signature(const QString &gpgv, const TrustedKey &key, const QString &signature_file,
                               const QString &data_file, int timeout_ms = 60000);

} // namespace tunwick
