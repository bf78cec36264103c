/*
 * Decides which keyring and fingerprint to trust and which gpgv to run, parses checksum lists and
 * gpgv's status output, and runs gpgv on a detached signature. release_key and gpgv_program supply
 * the TrustedKey and the program that verify_detached_signature needs. status_has_valid_signature
 * decides acceptance from gpgv's status lines. checksum_for and first_sha256 give the expected
 * sums, which callers compare with sha256_hex.
 */
#include "core/tools/release_verify.h"

#include "core/platform/error.h"
#include "core/platform/process.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace tunwick {

// The keyring named in the environment is returned without checking that the file exists;
// verify_detached_signature refuses a missing one later. A fingerprint from the environment is
// normalized, so spaced or lower-case input works.
TrustedKey release_key(const LocationContext &context)
{
    const QString keyring = context.environment.value(QStringLiteral("TUNWICK_RELEASE_KEYRING"));
    if (!keyring.isEmpty()) {
        const QString fingerprint = context.environment.value(QStringLiteral("TUNWICK_RELEASE_FINGERPRINT"));
        return {keyring, normalized_fingerprint(fingerprint.isEmpty() ? YTDLP_RELEASE_FINGERPRINT : fingerprint)};
    }
    QStringList candidates;
    // The packaged folder wins. The build-tree keyring is tried only when there is no packaged
    // folder and the program runs in its build tree. Only an existing file is returned; otherwise
    // the keyring is left empty.
    if (context.packaged_data_dir)
        candidates << QDir(*context.packaged_data_dir).filePath(QStringLiteral("keys/yt-dlp-release.gpg"));
#ifdef TUNWICK_BUILD_KEYRING
    else if (context.in_build_tree)
        candidates << QStringLiteral(TUNWICK_BUILD_KEYRING);
#endif
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return {candidate, YTDLP_RELEASE_FINGERPRINT};
    }
    return {QString(), YTDLP_RELEASE_FINGERPRINT};
}

std::optional<QString> gpgv_program(const LocationContext &context)
{
    const QString system = QStringLiteral("/usr/bin/gpgv");
    // Skipped on platforms whose name begins with "win". Elsewhere the fixed path is preferred, so
    // a gpgv found earlier on PATH does not replace the system one.
    if (!context.platform.startsWith(QLatin1String("win")) && is_executable_file(system, context.platform))
        return system;
    return path_lookup(QStringLiteral("gpgv"), context);
}

QString sha256_hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::optional<QString> checksum_for(const QByteArray &sums, const QString &file_name)
{
    // Lines are trimmed first, so CRLF endings and surrounding spaces do not matter. The separator
    // is one space followed by a space or '*', the name must equal file_name exactly, and the
    // first matching line wins.
    static const QRegularExpression line(QStringLiteral("^([0-9A-Fa-f]{64}) [ *](.+)$"));
    for (const QByteArray &raw : sums.split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(raw).trimmed());
        if (match.hasMatch() && match.captured(2) == file_name)
            return match.captured(1).toLower();
    }
    return std::nullopt;
}

std::optional<QString> first_sha256(const QByteArray &text)
{
    // The look-arounds stop a longer hex run, such as a 128-digit one, from matching on its first
    // 64 digits. Latin-1 decoding keeps each byte one character.
    static const QRegularExpression hex(QStringLiteral("(?<![0-9A-Fa-f])[0-9A-Fa-f]{64}(?![0-9A-Fa-f])"));
    const QRegularExpressionMatch match = hex.match(QString::fromLatin1(text));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(0).toLower();
}

QString normalized_fingerprint(const QString &text)
{
    QString digits;
    // isSpace covers Unicode white space, so tabs and no-break spaces are removed as well. Every
    // other character, a colon included, is kept.
    for (const QChar c : text) {
        if (!c.isSpace())
            digits += c.toUpper();
    }
    return digits;
}

bool status_has_valid_signature(const QString &status_lines, const QString &fingerprint)
{
    const QString wanted = normalized_fingerprint(fingerprint);
    // Anything that is not 40 characters after normalizing, an empty fingerprint included, never
    // matches.
    if (wanted.size() != 40)
        return false;
    for (const QString &line : status_lines.split(QLatin1Char('\n'))) {
        const QStringList words = line.simplified().split(QLatin1Char(' '));
        // [GNUPG:] VALIDSIG <signing key> <date> <time> <expiry> <version> <reserved> <algo> <hash> <class> [<primary key>]
        if (words.size() < 3 || words.at(0) != QLatin1String("[GNUPG:]") || words.at(1) != QLatin1String("VALIDSIG"))
            continue;
        // A line of twelve or more words carries the primary key's fingerprint at word 11. Shorter
        // lines have only the signing key at word 2, and a match on either one is enough.
        const QString primary = words.size() >= 12 ? words.at(11) : words.at(2);
        if (normalized_fingerprint(primary) == wanted || normalized_fingerprint(words.at(2)) == wanted)
            return true;
    }
    return false;
}

void verify_detached_signature(const QString &gpgv, const TrustedKey &key, const QString &signature_file,
                               const QString &data_file, int timeout_ms)
{
    // Checked before gpgv runs, so an empty or missing keyring never reaches it.
    if (key.keyring.isEmpty() || !QFileInfo(key.keyring).isFile())
        throw Error(QStringLiteral("yt-dlp's release key is missing from this installation, so its signature "
                                   "cannot be checked"));
    // The keyring is passed as an absolute path because gpgv looks for a bare file name in its own
    // home folder.
    ProcessOptions options;
    options.timeout_ms = timeout_ms;
    // Status lines go to standard output, gpgv's own words to standard error.
    const ProcessResult result =
        run_process(gpgv,
                    {QStringLiteral("--status-fd"), QStringLiteral("1"), QStringLiteral("--keyring"),
                     QFileInfo(key.keyring).absoluteFilePath(), signature_file, data_file},
                    options);
    // A process that never started, timed out or was cancelled is reported with its own error
    // before any output is read.
    if (!result.started || result.timed_out || result.cancelled)
        throw Error(QStringLiteral("gpgv could not check the signature: %1").arg(result.error_text));
    const bool valid_by_key = status_has_valid_signature(result.out, key.fingerprint);
    // Both conditions are needed. Exit status 0 without a VALIDSIG for this key, or such a
    // VALIDSIG with a non-zero status, falls through to the errors below.
    if (result.exit_status == 0 && valid_by_key)
        return;
    // A VALIDSIG that was not accepted above means a good signature by some other key.
    if (result.out.contains(QLatin1String("VALIDSIG")))
        throw Error(QStringLiteral("%1 is signed, but not by yt-dlp's release key (%2)")
                        .arg(QFileInfo(data_file).fileName(), key.fingerprint));
    // The last line of gpgv's standard error, minus its six-character "gpgv: " prefix, is added to
    // the message when there is one.
    QString detail = result.err.trimmed().section(QLatin1Char('\n'), -1).trimmed();
    if (detail.startsWith(QLatin1String("gpgv: ")))
        detail = detail.mid(6);
    throw Error(QStringLiteral("the signature of %1 does not match yt-dlp's release key%2")
                    .arg(QFileInfo(data_file).fileName(),
                         detail.isEmpty() ? QString() : QStringLiteral(" (gpgv: %1)").arg(detail)));
}

} // namespace tunwick
