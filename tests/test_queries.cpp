// Search texts of a track and the token rule shared with the scoring.

#include "core/search/ytmusic_match.h"

#include <QTest>

namespace tunwick::testing {

class TestQueries : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void query_variants_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artists");
        QTest::addColumn<std::optional<QString>>("isrc");
        QTest::addColumn<QStringList>("expected");

        const std::optional<QString> no_isrc;
        QTest::newRow("isrc, featuring and official groups")
            << "Say It Right (feat. Timbaland) [Official Video]"
            << "Nelly Furtado" << std::optional<QString>("USAAA2400001")
            << QStringList{"USAAA2400001 Say It Right Nelly Furtado",
                           "Say It Right (feat. Timbaland) [Official Video] Nelly Furtado",
                           "Say It Right Nelly Furtado"};
        QTest::newRow("ampersand and the word and; spaced hyphen is gone first")
            << "Rock & Roll - Remastered"
            << "Simon and Garfunkel" << no_isrc
            << QStringList{"Rock & Roll Remastered Simon and Garfunkel", "Rock and Roll Remastered Simon and Garfunkel",
                           "Rock & Roll Remastered Simon & Garfunkel"};
        QTest::newRow("en dash and inner hyphen")
            << QString::fromUtf8("Un-Break My Heart \xE2\x80\x93 Radio Edit") << "Toni Braxton" << no_isrc
            << QStringList{"Un-Break My Heart Radio Edit Toni Braxton", "Un Break My Heart Radio Edit Toni Braxton"};
        QTest::newRow("live group stripped, other brackets opened")
            << "Blue (Da Ba Dee) [Live at Wembley]"
            << "Eiffel 65" << no_isrc
            << QStringList{"Blue (Da Ba Dee) [Live at Wembley] Eiffel 65", "Blue Da Ba Dee Eiffel 65"};
        QTest::newRow("plain") << "Hey Jude"
                               << "The Beatles" << no_isrc << QStringList{"Hey Jude The Beatles"};
        QTest::newRow("and without spaces, capital And")
            << "Sand And Sea"
            << "A&B" << no_isrc << QStringList{"Sand And Sea A&B", "Sand And Sea AandB", "Sand & Sea A&B"};
        QTest::newRow("everything empty") << ""
                                          << "" << no_isrc << QStringList();
        QTest::newRow("isrc with an empty clean text")
            << ""
            << "  " << std::optional<QString>("GBAAA0000001") << QStringList{"GBAAA0000001"};
        QTest::newRow("empty isrc is no isrc")
            << "Hey Jude"
            << "The Beatles" << std::optional<QString>("") << QStringList{"Hey Jude The Beatles"};
        QTest::newRow("unicode white space collapses") << QString::fromUtf8("Hey\xC2\xA0\xC2\xA0Jude\n")
                                                       << "\tThe\xE2\x80\x83"
                                                          "Beatles"
                                                       << no_isrc << QStringList{"Hey Jude The Beatles"};
        QTest::newRow("em dash leaves a run of spaces that is collapsed")
            << QString::fromUtf8("Tune \xE2\x80\x94 Mix") << "Band" << no_isrc << QStringList{"Tune Mix Band"};
        QTest::newRow("and next to a letter outside ascii is not a word")
            << QString::fromUtf8("\xC3\x91"
                                 "and Song")
            << "Band" << no_isrc
            << QStringList{QString::fromUtf8("\xC3\x91"
                                             "and Song Band")};
        QTest::newRow("AND in capitals is a word")
            << "Salt AND Pepper"
            << "Duo" << no_isrc << QStringList{"Salt AND Pepper Duo", "Salt & Pepper Duo"};
        QTest::newRow("all six kinds") << "Fire and Ice-Cold (Remix by X)"
                                       << "A&B" << std::optional<QString>("ISRC1")
                                       << QStringList{"ISRC1 Fire and Ice-Cold A&B",
                                                      "Fire and Ice-Cold (Remix by X) A&B",
                                                      "Fire and Ice-Cold A&B",
                                                      "Fire and Ice-Cold (Remix by X) AandB",
                                                      "Fire & Ice-Cold (Remix by X) A&B",
                                                      "Fire and Ice Cold (Remix by X) A&B"};
    }

    void query_variants()
    {
        QFETCH(QString, title);
        QFETCH(QString, artists);
        QFETCH(std::optional<QString>, isrc);
        QFETCH(QStringList, expected);

        Track track;
        track.title = title;
        track.artists = artists;
        track.isrc = isrc;
        QCOMPARE(_query_variants(track), expected);
    }

    void strip_noise_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        QTest::newRow("featuring anywhere in the group") << "Song (with Ana, feat. Bo)"
                                                         << "Song";
        QTest::newRow("feat inside a word") << "Song (Defeated) Now"
                                            << "Song Now";
        QTest::newRow("Feat capitalised") << "Song [Featuring Bo]"
                                          << "Song";
        QTest::newRow("FEAT in capitals kept") << "Song (FEAT. Bo)"
                                               << "Song FEAT. Bo";
        QTest::newRow("official") << "Song [official music video]"
                                  << "Song";
        QTest::newRow("OFFICIAL in capitals kept") << "Song (OFFICIAL)"
                                                   << "Song OFFICIAL";
        QTest::newRow("official not first") << "Song (The Official Video)"
                                            << "Song The Official Video";
        QTest::newRow("live and remix, mixed brackets") << "Song (Live at Home] [remix 2]"
                                                        << "Song";
        QTest::newRow("other groups keep their words") << "Song (Remastered 2011) (Radio Edit) [Explicit]"
                                                       << "Song Remastered 2011 Radio Edit Explicit";
        QTest::newRow("opening bracket inside a group") << "A ((feat. B) C"
                                                        << "A C";
        QTest::newRow("unclosed group") << "A (feat. B"
                                        << "A feat. B";
    }

    void strip_noise()
    {
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QCOMPARE(_strip_noise(title), expected);
    }

    void clean_title_artist_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artists");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spaced hyphens without overlap") << "a - - b"
                                                        << "c"
                                                        << "a - b c";
        QTest::newRow("dashes leave their spaces") << QString::fromUtf8("a \xE2\x80\x93 b\xE2\x80\x94"
                                                                        "c")
                                                   << "d"
                                                   << "a   b c d";
        QTest::newRow("trailing dash trimmed") << QString::fromUtf8("a \xE2\x80\x94") << ""
                                               << "a";
        QTest::newRow("empty title") << ""
                                     << " Band "
                                     << "Band";
    }

    void clean_title_artist()
    {
        QFETCH(QString, title);
        QFETCH(QString, artists);
        QFETCH(QString, expected);
        QCOMPARE(_clean_title_artist(title, artists), expected);
    }

    void tokens_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("punctuation separates") << "Mr. Brightside" << QStringList{"mr", "brightside"};
        QTest::newRow("accented letter separates") << QString::fromUtf8("Beyonc\xC3\xA9") << QStringList{"beyonc"};
        QTest::newRow("hyphen") << "JAY-Z" << QStringList{"jay", "z"};
        QTest::newRow("non-latin script")
            << QString::fromUtf8("\xE3\x83\x93\xE3\x83\xBC\xE3\x83\x88\xE3\x83\xAB") << QStringList();
        QTest::newRow("empty") << "" << QStringList();
        QTest::newRow("duplicates collapse, digits kept") << "La la LA 1999" << QStringList{"la", "1999"};
        QTest::newRow("full case mapping")
            << QString::fromUtf8("\xC4\xB0stanbul \xE2\x84\xAA") << QStringList{"i", "stanbul", "k"};
    }

    void tokens()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(_toks(text), TokenSet(expected.begin(), expected.end()));
    }
};

} // namespace tunwick::testing

QTEST_GUILESS_MAIN(tunwick::testing::TestQueries)
#include "test_queries.moc"
