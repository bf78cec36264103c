#pragma once

// The official releases of yt-dlp and Deno on loopback: a server answering
// /yt-dlp/yt-dlp/releases/latest/download/… and /denoland/deno/releases/latest/
// download/… (and the latest release's redirect), throw-away OpenPGP keys made
// with gpg that sign yt-dlp's SHA2-256SUMS as its release key would, and the
// programs to serve: a zipimport yt-dlp built from the yt-dlp this machine has
// (python3 -m zipapp over its yt_dlp package) and a stand-in Deno in a zip.

#include "support/fake_youtube_service.h"
#include "support/temp_tree.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

namespace tunwick::testing {

// Keys in a GNUPGHOME of their own, removed with the object.
class TestSigningKeys
{
public:
    // Makes count ed25519 signing keys; is_ready() tells whether gpg could.
    explicit TestSigningKeys(int count = 2);
    bool is_ready() const { return _fingerprints.size() > 0; }
    QString fingerprint(int key) const { return _fingerprints.value(key); }
    // A binary keyring holding every key made, as gpgv reads it.
    QString keyring() const { return _keyring; }
    // A detached signature of bytes by key, or empty when gpg failed.
    QByteArray sign(const QByteArray &bytes, int key) const;

private:
    TempTree _home;
    QStringList _fingerprints;
    QString _keyring;
};

// A zip archive of the entries, stored or deflated.
QByteArray make_zip(const QList<QPair<QString, QByteArray>> &entries, bool deflate = true);

// A stand-in for Deno: a shell script that answers "--version" with
// "deno {version} (stable, release, x86_64-unknown-linux-gnu)".
QByteArray fake_deno_script(const QString &version);

// "<sha256>  <name>\n" lines, as sha256sum writes them.
QByteArray sums_line(const QByteArray &bytes, const QString &name);

// A zipimport yt-dlp made from the machine's yt_dlp package (the one
// /usr/bin/python3 imports), with "#!/usr/bin/env python3" in front; marker
// goes into its __main__.py, so that two builds differ. Empty when it cannot
// be made.
QByteArray build_zipapp_ytdlp(const QString &marker = QString());

class ReleaseServer
{
public:
    ReleaseServer();

    FakeYouTubeService &service() { return _service; }
    QString origin() const { return _service.origin(); }

    // Serves file of yt-dlp's or Deno's latest release with response.
    void set_ytdlp_file(const QString &name, const FakeResponse &response);
    void set_deno_file(const QString &name, const FakeResponse &response);
    // Serves file of yt-dlp's release tag (".../releases/download/{tag}/{name}").
    void set_ytdlp_tag_file(const QString &tag, const QString &name, const FakeResponse &response);
    // The latest release page redirects to ".../releases/tag/{version}".
    void set_latest_ytdlp(const QString &version);

    // yt-dlp's program under "yt-dlp" with SHA2-256SUMS listing it (or
    // sums_override when given) and signed by key of keys.
    void publish_ytdlp(const QByteArray &program, const TestSigningKeys &keys, int key = 0,
                       const QByteArray &sums_override = QByteArray());
    // yt-dlp's program of release tag under "yt-dlp", with that release's
    // SHA2-256SUMS listing it, signed by key of keys.
    void publish_ytdlp_tag(const QString &tag, const QByteArray &program, const TestSigningKeys &keys, int key = 0);
    // Deno's archive for this machine with its .sha256sum.
    void publish_deno(const QByteArray &archive);

    // TUNWICK_GITHUB_URL, TUNWICK_RELEASE_KEYRING and TUNWICK_RELEASE_FINGERPRINT
    // (the first key), for a process and for this one.
    QList<QPair<QString, QString>> environment(const TestSigningKeys &keys) const;
    void export_environment(const TestSigningKeys &keys) const;

    // The name of Deno's asset on this machine.
    static QString deno_asset();

private:
    FakeYouTubeService _service;
};

} // namespace tunwick::testing
