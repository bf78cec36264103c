#pragma once

// The local halves of the cookie test: a read-only look into a Firefox
// profile's cookie database and a scan of a Netscape cookies.txt file. Both
// look only at cookie names and domains; no cookie value is ever read.

#include <QString>
#include <QStringList>

#include <optional>

namespace tunwick {

// The cookies that YouTube sets for a signed-in account; compared exactly.
inline const QStringList ACCOUNT_COOKIE_NAMES = {
    QStringLiteral("SID"),
    QStringLiteral("HSID"),
    QStringLiteral("SSID"),
    QStringLiteral("APISID"),
    QStringLiteral("SAPISID"),
    QStringLiteral("__Secure-1PSID"),
    QStringLiteral("__Secure-3PSID"),
};

// The cookie domains the account cookies live on.
inline const QString YOUTUBE_COOKIE_DOMAIN = QStringLiteral("youtube.com");
inline const QString GOOGLE_COOKIE_DOMAIN = QStringLiteral("google.com");

// The SQLite URI that opens a database file read-only: "file:", the path with
// forward slashes, "?mode=ro". The characters that a URI would read as its own
// ("%", "?", "#") are percent-escaped so that they stay part of the path.
QString sqlite_read_only_uri(const QString &path);

// Whether a Firefox cookies.sqlite holds an account cookie of the YouTube or
// Google domain. No value when the database cannot be read (locked by the
// running browser, not a database, no such table). The database is opened
// read-only and closed again on every path.
std::optional<bool> firefox_account_cookies_present(const QString &database_path);

// Whether a Netscape cookies.txt file holds an account cookie line: at least
// seven tab-separated fields, a domain (first field, any letter case) on the
// YouTube or Google domain and an account cookie name (sixth field). Blank
// lines and lines beginning with "#" are skipped; an unreadable file counts
// as none. The seventh field, the value, is never looked at.
bool cookies_file_has_account_cookies(const QString &path);

// The first `count` characters of a text, never splitting a surrogate pair.
QString first_characters(const QString &text, int count);

} // namespace tunwick
