/*
 * Tests for the settings store: load_settings reading a JSON object from the folder a
 * SettingsLocation resolves to, save_settings merging new values into the file on disk,
 * write_file_atomically replacing a file, and the move of a former settings folder into the
 * current one. Each test builds its own TempTree and points a location at that tree's home folder,
 * so every path stays inside the tree. Reading turns any file that is not a readable JSON object
 * into an empty object. Saving merges key by key, drops keys whose value is null or blank text,
 * and writes two-space indented JSON that keeps each key where it was first written.
 */
#include "core/platform/settings.h"
#include "support/temp_tree.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace tunwick;
using tunwick::testing::TempTree;
using json = nlohmann::ordered_json;

namespace {

// A "linux" location with no APPDATA folder and the tree's home folder; the tests expect the
// settings folder under home/.local/share.
SettingsLocation linux_at(const TempTree &tree)
{
    return {QStringLiteral("linux"), QString(), tree.path(QStringLiteral("home"))};
}

QByteArray read_all(const QString &path)
{
    QFile file(path);
    // Gives an empty array when the file cannot be opened, so a missing file compares equal to an
    // empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row holds content load_settings cannot use: a top-level array, text or number, a
    // cut-off object, bytes that are not UTF-8 inside a string, and zero bytes.
    void lenient_reads_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("text") << QByteArray("\"hello\"");
        QTest::newRow("number") << QByteArray("42");
        QTest::newRow("truncated") << QByteArray("{\"a\": \"b");
        QTest::newRow("not utf-8") << QByteArray("{\"a\": \"\xff\xfe\"}");
        QTest::newRow("empty file") << QByteArray();
    }

    void lenient_reads()
    {
        QFETCH(QByteArray, content);
        TempTree tree;
        tree.write(QStringLiteral("home/.local/share/tunwick/settings.json"), content);
        // For every row the result must be an empty object, not an error and not the array or
        // number that was read.
        const SettingsMap settings = load_settings(linux_at(tree));
        QVERIFY(settings.is_object());
        QVERIFY(settings.empty());
    }

    // Key "a" goes because the saved value is empty text. Key "b" goes although the save never
    // names it, because its stored value is only spaces. Key "c" is added. The expected bytes show
    // the two-space indent and no final newline.
    void merge_example()
    {
        TempTree tree;
        const auto location = linux_at(tree);
        const QString path =
            tree.write(QStringLiteral("home/.local/share/tunwick/settings.json"), "{\"a\": \"x\", \"b\": \"   \"}");
        save_settings(json{{"a", ""}, {"c", 1}}, location);
        QCOMPARE(read_all(path), QByteArray("{\n  \"c\": 1\n}"));
    }

    void format_and_order()
    {
        TempTree tree;
        const auto location = linux_at(tree);
        // false and 0 are kept: only null and blank text remove a key.
        save_settings(json{{"output_dir", "/home/zoë/Müsik"}, {"flag", false}, {"zero", 0}}, location);
        // The second save changes output_dir where it already stands and appends new_key at the
        // end, as the expected order shows.
        save_settings(json{{"new_key", "v"}, {"output_dir", "/tmp/ß"}}, location);
        const QString path = settings_path(location);
        QCOMPARE(read_all(path),
                 QByteArray("{\n  \"output_dir\": \"/tmp/\xc3\x9f\",\n  \"flag\": false,\n  \"zero\": 0,\n"
                            "  \"new_key\": \"v\"\n}"));
        // A null or an empty text removes the key; the rest keep their order.
        save_settings(json{{"flag", nullptr}, {"output_dir", "  "}}, location);
        QCOMPARE(read_all(path), QByteArray("{\n  \"zero\": 0,\n  \"new_key\": \"v\"\n}"));
        save_settings(json{{"zero", ""}, {"new_key", nullptr}}, location);
        // With every key removed the file stays and holds "{}" on one line.
        QCOMPARE(read_all(path), QByteArray("{}"));
    }

    void unwritable_value_keeps_file()
    {
        TempTree tree;
        const auto location = linux_at(tree);
        save_settings(json{{"a", "1"}}, location);
        const QByteArray before = read_all(settings_path(location));
        save_settings(json{{"b", std::string("\xff\xfe")}}, location); // not UTF-8: cannot be written
        // The failed save leaves the earlier file unchanged, byte for byte.
        QCOMPARE(read_all(settings_path(location)), before);
    }

    void interrupted_save_keeps_previous_file()
    {
        TempTree tree;
        const QString path = tree.write(QStringLiteral("s/settings.json"), "{\n  \"a\": \"old\"\n}");
        // With false as the third argument the call must report failure. The old contents must
        // survive, and nothing else may be left in the folder beside settings.json.
        QVERIFY(!write_file_atomically(path, "{\n  \"a\": \"ne", false));
        QCOMPARE(read_all(path), QByteArray("{\n  \"a\": \"old\"\n}"));
        QCOMPARE(QDir(tree.path(QStringLiteral("s"))).entryList(QDir::Files), QStringList{"settings.json"});
        // The same path then takes an ordinary write, which returns true and replaces the
        // contents.
        QVERIFY(write_file_atomically(path, "{}"));
        QCOMPARE(read_all(path), QByteArray("{}"));
    }

    void a_link_at_the_name_is_replaced_not_followed()
    {
        TempTree tree;
        const QString outside = tree.write(QStringLiteral("outside.txt"), "keep me");
        tree.mkdir(QStringLiteral("s"));
        const QString path = tree.path(QStringLiteral("s/settings.json"));
        QVERIFY(QFile::link(outside, path));
        // The write succeeds and puts a regular file where the link was; the file the link pointed
        // to keeps its text.
        QVERIFY(write_file_atomically(path, "{}"));
        QCOMPARE(read_all(outside), QByteArray("keep me"));
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(read_all(path), QByteArray("{}"));
    }

    // Columns: the platform, whether an APPDATA folder is given, whether the current folder
    // already exists, the former folder that holds settings.json, and the folder settings_dir must
    // return. On win32 without APPDATA the paths fall back to the same home/.local/share folders
    // as on Linux.
    void migration_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("appdata");
        QTest::addColumn<bool>("current_exists");
        QTest::addColumn<QString>("former");
        QTest::addColumn<QString>("expected");
        QTest::newRow("linux moves former") << "linux" << false << false << "home/.local/share/marrowgate"
                                            << "home/.local/share/tunwick";
        QTest::newRow("both exist: nothing moves") << "linux" << false << true << "home/.local/share/marrowgate"
                                                   << "home/.local/share/tunwick";
        QTest::newRow("windows with APPDATA") << "win32" << true << false << "appdata/Marrowgate"
                                              << "appdata/Tunwick";
        QTest::newRow("windows without APPDATA") << "win32" << false << false << "home/.local/share/marrowgate"
                                                 << "home/.local/share/tunwick";
    }

    void migration()
    {
        QFETCH(QString, platform);
        QFETCH(bool, appdata);
        QFETCH(bool, current_exists);
        QFETCH(QString, former);
        QFETCH(QString, expected);
        TempTree tree;
        const SettingsLocation location{platform, appdata ? tree.path(QStringLiteral("appdata")) : QString(),
                                        tree.path(QStringLiteral("home"))};
        tree.write(former + QStringLiteral("/settings.json"), "{\"format\": \"mp3\"}");
        if (appdata) // the log folder in the home folder is another folder there
            tree.write(QStringLiteral("home/.local/share/tunwick/app.log"), "log\n");
        if (current_exists)
            tree.mkdir(expected);
        // settings_dir is checked first; whether the former folder moved is checked only after
        // load_settings.
        QCOMPARE(settings_dir(location), tree.path(expected));
        const SettingsMap loaded = load_settings(location);
        // The former folder survives only when the current one already existed, so nothing is
        // moved into a folder that is already there.
        QCOMPARE(QFile::exists(tree.path(former)), current_exists);
        // The loaded settings hold the moved "format" value exactly when the move happened; with
        // both folders present the empty current folder is the one read.
        QCOMPARE(loaded.empty(), current_exists);
        // With APPDATA the current folder lies under appdata, and the log in the home tree is a
        // separate folder the move must leave in place.
        if (appdata)
            QVERIFY(QFile::exists(tree.path(QStringLiteral("home/.local/share/tunwick/app.log"))));
    }

    // Everything in the former folder, the log as well as settings.json, ends up in the current
    // folder, and the former folder is removed.
    void migration_moves_whole_folder()
    {
        TempTree tree;
        const auto location = linux_at(tree);
        tree.write(QStringLiteral("home/.local/share/marrowgate/settings.json"), "{\"format\": \"mp3\"}");
        tree.write(QStringLiteral("home/.local/share/marrowgate/app.log"), "old log\n");
        QCOMPARE(QString::fromStdString(load_settings(location).value("format", "")), QStringLiteral("mp3"));
        QVERIFY(QFile::exists(tree.path(QStringLiteral("home/.local/share/tunwick/app.log"))));
        QVERIFY(!QFile::exists(tree.path(QStringLiteral("home/.local/share/marrowgate"))));
    }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "test_settings_store.moc"
