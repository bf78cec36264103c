/*
 * Builds the release side of the tool-update tests: throwaway GnuPG signing keys, hand-assembled
 * ZIP archives, sha256sum lines, fake deno and zipapp yt-dlp programs, and a ReleaseServer that
 * serves them under GitHub-style release paths. TestSigningKeys creates keys in its own GNUPGHOME
 * and exports them to a keyring; ReleaseServer::publish_* then sign the checksum list with a
 * chosen key and register routes for the program, the list and its signature. environment() or
 * export_environment() points the code under test at the server, the keyring and the first key's
 * fingerprint.
 */
#include "support/release_fixture.h"

#include "core/platform/platform.h"
#include "core/platform/process.h"
#include "core/tools/release_assets.h"
#include "core/tools/release_verify.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSysInfo>

#include <zlib.h>

namespace tunwick::testing {

namespace {

// Every call gets its own GNUPGHOME, so gpg reads and writes only the test home; --batch and
// --no-tty keep it from prompting.
ProcessResult gpg(const QString &home, const QStringList &args, int timeout_ms = 60000)
{
    ProcessOptions options;
    options.timeout_ms = timeout_ms;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GNUPGHOME"), home);
    options.environment = environment;
    return run_process(QStringLiteral("gpg"), QStringList{QStringLiteral("--batch"), QStringLiteral("--no-tty")} + args,
                       options);
}

// Little-endian, as ZIP needs: 0x0314 is written as the bytes 0x14, 0x03.
void put16(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xFF)).append(char(value >> 8));
}

void put32(QByteArray &out, quint32 value)
{
    put16(out, quint16(value & 0xFFFF));
    put16(out, quint16(value >> 16));
}

QByteArray deflated(const QByteArray &data)
{
    z_stream stream{};
    // A negative window size gives raw deflate with no zlib header or trailer, which is what a ZIP
    // entry's data holds.
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out;
    // deflateBound is the largest output possible, so one Z_FINISH call can finish the stream; the
    // buffer is then cut down to total_out.
    out.resize(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))));
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

} // namespace

TestSigningKeys::TestSigningKeys(int count)
{
    // Restricts the home to the owner, since gpg warns about a home directory others can access.
    QFile::setPermissions(_home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (int i = 0; i < count; ++i) {
        const QString uid = QStringLiteral("Tunwick Test Key %1 <key%1@tunwick.invalid>").arg(i);
        // An empty passphrase with loopback pinentry lets gpg create an ed25519 signing-only key
        // that never expires, with no prompt.
        const ProcessResult made = gpg(_home.path(),
                                       {QStringLiteral("--passphrase"), QString(), QStringLiteral("--pinentry-mode"),
                                        QStringLiteral("loopback"), QStringLiteral("--quick-gen-key"), uid,
                                        QStringLiteral("ed25519"), QStringLiteral("sign"), QStringLiteral("never")});
        // A failure returns at once: fewer fingerprints than count, and no keyring path or export.
        if (!made.started || made.exit_status != 0)
            return;
        const ProcessResult listed =
            gpg(_home.path(), {QStringLiteral("--with-colons"), QStringLiteral("--list-keys"), uid});
        // In the colon listing the first fpr record is the primary key, and its tenth field
        // (section 9) holds the fingerprint.
        for (const QString &line : listed.out.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("fpr:"))) {
                _fingerprints << line.section(QLatin1Char(':'), 9, 9);
                break;
            }
        }
    }
    _keyring = _home.path(QStringLiteral("release-keys.gpg"));
    const ProcessResult exported =
        gpg(_home.path(), {QStringLiteral("--output"), _keyring, QStringLiteral("--export")});
    // A failed export empties the fingerprints, so callers see no usable keys.
    if (exported.exit_status != 0)
        _fingerprints.clear();
}

// Makes a binary detached signature of bytes with the key at index key; any gpg failure gives an
// empty array.
QByteArray TestSigningKeys::sign(const QByteArray &bytes, int key) const
{
    TempTree scratch;
    const QString data = scratch.write(QStringLiteral("data"), bytes);
    const QString signature = scratch.path(QStringLiteral("data.sig"));
    const ProcessResult signed_data =
        gpg(_home.path(),
            {QStringLiteral("--pinentry-mode"), QStringLiteral("loopback"), QStringLiteral("--passphrase"), QString(),
             QStringLiteral("--local-user"), fingerprint(key), QStringLiteral("--output"), signature,
             QStringLiteral("--detach-sign"), data});
    if (signed_data.exit_status != 0)
        return {};
    return read_file_bytes(signature);
}

// Lays out each entry as a local header, its UTF-8 name and its data, while collecting the
// matching central directory record with that header's offset; the directory and the end record
// follow all entries.
QByteArray make_zip(const QList<QPair<QString, QByteArray>> &entries, bool deflate)
{
    QByteArray archive;
    QByteArray directory;
    for (const auto &[name, data] : entries) {
        const QByteArray packed = deflate ? deflated(data) : data;
        // The CRC always covers the uncompressed data, even when the stored bytes are deflated.
        const quint32 crc = static_cast<quint32>(crc32(
            crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(data.constData()), static_cast<uInt>(data.size())));
        const QByteArray encoded = name.toUtf8();
        const quint32 offset = static_cast<quint32>(archive.size());
        put32(archive, 0x04034b50);
        put16(archive, 20);
        put16(archive, 0);
        // Method 8 is deflate, 0 is stored.
        put16(archive, deflate ? 8 : 0);
        put32(archive, 0);
        put32(archive, crc);
        put32(archive, static_cast<quint32>(packed.size()));
        put32(archive, static_cast<quint32>(data.size()));
        put16(archive, static_cast<quint16>(encoded.size()));
        put16(archive, 0);
        archive += encoded + packed;
        put32(directory, 0x02014b50);
        put16(directory, 0x0314); // made on Unix
        put16(directory, 20);
        put16(directory, 0);
        put16(directory, deflate ? 8 : 0);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, static_cast<quint32>(packed.size()));
        put32(directory, static_cast<quint32>(data.size()));
        put16(directory, static_cast<quint16>(encoded.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // The high half of the external attributes holds the Unix mode, so each entry extracts as
        // an executable 0755 file.
        put32(directory, 0755u << 16);
        put32(directory, offset);
        directory += encoded;
    }
    const quint32 directory_offset = static_cast<quint32>(archive.size());
    archive += directory;
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    // Entry counts for this disk and in total; both are the same in a single-part archive.
    put16(archive, static_cast<quint16>(entries.size()));
    put16(archive, static_cast<quint16>(entries.size()));
    put32(archive, static_cast<quint32>(directory.size()));
    put32(archive, directory_offset);
    put16(archive, 0);
    return archive;
}

// A shell script that prints deno-style version lines for --version and exits 1 for anything else.
QByteArray fake_deno_script(const QString &version)
{
    return "#!/bin/sh\nif [ \"$1\" = --version ]; then\n  echo 'deno " + version.toUtf8()
        + " (stable, release, x86_64-unknown-linux-gnu)'\n  echo 'v8 13.7.152.6-rusty'\n  exit 0\nfi\nexit 1\n";
}

// One line in sha256sum's format: lowercase hex digest, two spaces, the name.
QByteArray sums_line(const QByteArray &bytes, const QString &name)
{
    return sha256_hex(bytes).toLatin1() + "  " + name.toUtf8() + "\n";
}

QByteArray build_zipapp_ytdlp(const QString &marker)
{
    ProcessOptions options;
    options.timeout_ms = 60000;
    // Finds the installed yt_dlp package through the system python; any failure on the way returns
    // an empty array.
    const ProcessResult where = run_process(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), QStringLiteral("import os, yt_dlp; print(os.path.dirname(yt_dlp.__file__))")}, options);
    const QString package = where.out.trimmed();
    if (where.exit_status != 0 || package.isEmpty())
        return {};
    TempTree build;
    const QString source = build.mkdir(QStringLiteral("src"));
    const ProcessResult copied =
        run_process(QStringLiteral("cp"), {QStringLiteral("-R"), package, source + QStringLiteral("/yt_dlp")}, options);
    if (copied.exit_status != 0)
        return {};
    // The marker as a first comment line makes builds with different markers differ in bytes and
    // so in checksum.
    build.write(QStringLiteral("src/__main__.py"),
                "# " + marker.toUtf8()
                    + "\nimport sys\nimport yt_dlp\n\nif __name__ == '__main__':\n    yt_dlp.main()\n");
    const QString output = build.path(QStringLiteral("yt-dlp"));
    const ProcessResult zipped =
        run_process(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-m"), QStringLiteral("zipapp"), source, QStringLiteral("-p"),
                     QStringLiteral("/usr/bin/env python3"), QStringLiteral("-o"), output},
                    options);
    if (zipped.exit_status != 0)
        return {};
    return read_file_bytes(output);
}

ReleaseServer::ReleaseServer() = default;

void ReleaseServer::set_ytdlp_file(const QString &name, const FakeResponse &response)
{
    _service.route("GET", QStringLiteral("/yt-dlp/yt-dlp/releases/latest/download/") + name,
                   [response](const FakeRequest &) { return response; });
}

void ReleaseServer::set_deno_file(const QString &name, const FakeResponse &response)
{
    _service.route("GET", QStringLiteral("/denoland/deno/releases/latest/download/") + name,
                   [response](const FakeRequest &) { return response; });
}

void ReleaseServer::set_ytdlp_tag_file(const QString &tag, const QString &name, const FakeResponse &response)
{
    _service.route("GET", QStringLiteral("/yt-dlp/yt-dlp/releases/download/%1/%2").arg(tag, name),
                   [response](const FakeRequest &) { return response; });
}

void ReleaseServer::set_latest_ytdlp(const QString &version)
{
    // Answers latest with a 302 whose Location ends in the version, with an empty body.
    FakeResponse redirect{
        302, "text/html", QByteArray(), {{"Location", "/yt-dlp/yt-dlp/releases/tag/" + version.toUtf8()}}};
    _service.route("GET", QStringLiteral("/yt-dlp/yt-dlp/releases/latest"),
                   [redirect](const FakeRequest &) { return redirect; });
}

void ReleaseServer::publish_ytdlp(const QByteArray &program, const TestSigningKeys &keys, int key,
                                  const QByteArray &sums_override)
{
    // Only a null override is ignored; a non-null empty array publishes an empty list. The default
    // list puts a yt-dlp.exe line first, so a reader has to pick the line by name.
    const QByteArray sums = sums_override.isNull()
        ? sums_line("other", QStringLiteral("yt-dlp.exe")) + sums_line(program, QStringLiteral("yt-dlp"))
        : sums_override;
    // Each route replaces any earlier one for the same path, so publishing again swaps the
    // release.
    set_ytdlp_file(QStringLiteral("yt-dlp"), FakeResponse{200, "application/octet-stream", program, {}});
    set_ytdlp_file(QStringLiteral("SHA2-256SUMS"), FakeResponse{200, "text/plain", sums, {}});
    set_ytdlp_file(QStringLiteral("SHA2-256SUMS.sig"),
                   FakeResponse{200, "application/octet-stream", keys.sign(sums, key), {}});
}

void ReleaseServer::publish_ytdlp_tag(const QString &tag, const QByteArray &program, const TestSigningKeys &keys,
                                      int key)
{
    const QByteArray sums = sums_line(program, QStringLiteral("yt-dlp"));
    set_ytdlp_tag_file(tag, QStringLiteral("yt-dlp"), FakeResponse{200, "application/octet-stream", program, {}});
    set_ytdlp_tag_file(tag, QStringLiteral("SHA2-256SUMS"), FakeResponse{200, "text/plain", sums, {}});
    set_ytdlp_tag_file(tag, QStringLiteral("SHA2-256SUMS.sig"),
                       FakeResponse{200, "application/octet-stream", keys.sign(sums, key), {}});
}

void ReleaseServer::publish_deno(const QByteArray &archive)
{
    // The asset name depends on this machine's platform and CPU, so the route matches what the
    // code under test asks for here.
    const QString asset = deno_asset();
    set_deno_file(asset, FakeResponse{200, "application/zip", archive, {}});
    set_deno_file(asset + QStringLiteral(".sha256sum"), FakeResponse{200, "text/plain", sums_line(archive, asset), {}});
}

QList<QPair<QString, QString>> ReleaseServer::environment(const TestSigningKeys &keys) const
{
    // Only key 0's fingerprint is given; a key index other than 0 in publish_* signs with a key
    // not named here.
    return {{QStringLiteral("TUNWICK_GITHUB_URL"), origin()},
            {QStringLiteral("TUNWICK_RELEASE_KEYRING"), keys.keyring()},
            {QStringLiteral("TUNWICK_RELEASE_FINGERPRINT"), keys.fingerprint(0)}};
}

void ReleaseServer::export_environment(const TestSigningKeys &keys) const
{
    // Sets the variables in this process, so code run in-process afterwards sees them.
    for (const auto &[name, value] : environment(keys))
        qputenv(name.toUtf8().constData(), value.toUtf8());
}

QString ReleaseServer::deno_asset()
{
    return deno_asset_name(platform_identifier(), QSysInfo::currentCpuArchitecture());
}

} // namespace tunwick::testing
