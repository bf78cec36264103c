/*
 * Answers locally whether a cookie source holds signed-in account cookies.
 * firefox_account_cookies_present asks a Firefox moz_cookies table through a read-only SQLite URI,
 * and cookies_file_has_account_cookies walks a Netscape text file line by line. Both match the
 * domain against YOUTUBE_COOKIE_DOMAIN or GOOGLE_COOKIE_DOMAIN and the name against
 * ACCOUNT_COOKIE_NAMES. The two deleters tie the SQLite handle and statement to unique_ptr, so
 * each early return releases them.
 */
#include "core/cookies/cookie_probe.h"

#include "core/platform/text_file.h"

#include <QRegularExpression>

#include <sqlite3.h>

#include <array>
#include <memory>

namespace tunwick {

namespace {

// Deleter for the Database unique_ptr, so the handle is closed on every return path.
struct DatabaseCloser
{
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};

// Deleter for the Statement unique_ptr, so a prepared statement is finalized on every return path.
struct StatementFinalizer
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};

using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// SQLITE_TRANSIENT makes SQLite copy the bytes before returning. That is needed because utf8 is a
// local that dies with this call. The explicit length means no terminating zero is relied on.
bool bind_text(sqlite3_stmt *statement, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return sqlite3_bind_text(statement, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT)
        == SQLITE_OK;
}

// The first six tab-separated fields of a line that has at least seven. The
// rest of the line (the cookie value) is not split off or looked at.
std::optional<std::array<QStringView, 6>> leading_fields(QStringView line)
{
    // The views point into line, so the caller's text must outlive them.
    std::array<QStringView, 6> fields;
    qsizetype start = 0;
    for (QStringView &field : fields) {
        // Each of the six fields must end in a tab, so six tabs are needed. For example,
        // "d\tf\tp\ts\te\tn\tv" yields six fields and leaves "v" alone, while a line with only
        // five tabs gives no value.
        const qsizetype tab = line.indexOf(QLatin1Char('\t'), start);
        if (tab < 0)
            return std::nullopt;
        field = line.mid(start, tab - start);
        start = tab + 1;
    }
    return fields;
}

bool is_account_cookie_line(QStringView line)
{
    const auto fields = leading_fields(line);
    if (!fields)
        return false;
    const QString domain = fields->at(0).toString().toLower();
    if (!domain.contains(YOUTUBE_COOKIE_DOMAIN) && !domain.contains(GOOGLE_COOKIE_DOMAIN))
        return false;
    // The name match is exact and case-sensitive.
    return ACCOUNT_COOKIE_NAMES.contains(fields->at(5).toString());
}

} // namespace

QString sqlite_read_only_uri(const QString &path)
{
    QString escaped = path;
    // '%' is escaped before '?' and '#', so the "%3f" and "%23" added after it are not escaped a
    // second time. For example, "C:\a%b?c" becomes "file:C:/a%25b%3fc?mode=ro".
    escaped.replace(QLatin1Char('\\'), QLatin1Char('/'));
    escaped.replace(QLatin1Char('%'), QStringLiteral("%25"));
    escaped.replace(QLatin1Char('?'), QStringLiteral("%3f"));
    escaped.replace(QLatin1Char('#'), QStringLiteral("%23"));
    return QStringLiteral("file:") + escaped + QStringLiteral("?mode=ro");
}

std::optional<bool> firefox_account_cookies_present(const QString &database_path)
{
    sqlite3 *raw_db = nullptr;
    const QByteArray uri = sqlite_read_only_uri(database_path).toUtf8();
    // SQLITE_OPEN_URI makes SQLite parse the "file:" text as a URI, so "mode=ro" takes effect.
    const int opened = sqlite3_open_v2(uri.constData(), &raw_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // The handle is closed even when opening failed, as SQLite asks.
    const Database db(raw_db);
    if (opened != SQLITE_OK)
        return std::nullopt;

    // One placeholder is added per account name. With the seven names, parameters 1–2 are the host
    // patterns and 3–9 are the names. LIMIT 1 stops at the first hit.
    QString sql = QStringLiteral("SELECT name FROM moz_cookies WHERE (host LIKE ? OR host LIKE ?) AND name IN (");
    for (qsizetype i = 0; i < ACCOUNT_COOKIE_NAMES.size(); ++i)
        sql += i == 0 ? QStringLiteral("?") : QStringLiteral(", ?");
    sql += QStringLiteral(") LIMIT 1");

    sqlite3_stmt *raw_statement = nullptr;
    const QByteArray sql_utf8 = sql.toUtf8();
    const int prepared =
        sqlite3_prepare_v2(db.get(), sql_utf8.constData(), static_cast<int>(sql_utf8.size()), &raw_statement, nullptr);
    // Declared after the database so that it is finalized before the close.
    const Statement statement(raw_statement);
    if (prepared != SQLITE_OK || !statement)
        return std::nullopt;

    // SQLite parameter numbers start at 1.
    int index = 1;
    // A leading wildcard: the host ends with the domain, in any ASCII letter case.
    if (!bind_text(statement.get(), index++, QLatin1Char('%') + YOUTUBE_COOKIE_DOMAIN)
        || !bind_text(statement.get(), index++, QLatin1Char('%') + GOOGLE_COOKIE_DOMAIN))
        return std::nullopt;
    for (const QString &name : ACCOUNT_COOKIE_NAMES) {
        if (!bind_text(statement.get(), index++, name))
            return std::nullopt;
    }

    // A single step settles it: a row means present, DONE means none, and any other code (such as
    // SQLITE_BUSY) means unreadable.
    switch (sqlite3_step(statement.get())) {
    case SQLITE_ROW:
        return true;
    case SQLITE_DONE:
        return false;
    default:
        return std::nullopt;
    }
}

bool cookies_file_has_account_cookies(const QString &path)
{
    const auto text = read_utf8_file_dropping_invalid(path);
    if (!text)
        return false;
    // The split covers Windows, old Mac and Unix line endings alike.
    static const QRegularExpression line_break(QStringLiteral("\r\n|\r|\n"));
    for (const QString &raw : text->split(line_break)) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (is_account_cookie_line(line))
            return true;
    }
    return false;
}

QString first_characters(const QString &text, int count)
{
    qsizetype end = 0;
    // Counts code points rather than UTF-16 units: a valid pair moves end by 2. For example, count
    // 2 on "a😀b" gives end 0→1→3, so "a😀". A count of 0 or less gives "", and an unpaired
    // surrogate counts as one.
    for (int taken = 0; taken < count && end < text.size(); ++taken)
        end += (text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate()) ? 2 : 1;
    return text.left(end);
}

} // namespace tunwick
