// Whether a translation catalogue covers the program's messages, and the
// language chosen at start from it: an enforced language whose catalogue is
// incomplete would mix two languages on every screen.

#include "app/application.h"
#include "app/cataloguecoverage.h"

#include "config/configfile.h"
#include "config/tessarinetenanttheme.h"
#include "config/tessarinetheme.h"

#include "logcapture.h"

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTranslator>
#include <QtCore/QXmlStreamReader>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

// The hosted service's branding enforces a language; the client's does not.
class ServiceTheme : public TessarineTenantTheme
{
};

class ClientTheme : public TessarineTheme
{
};

// One entry of the test's message list. Context, source and comment together identify it, and its
// position in the list is the number that `skipped` refers to.
struct Message
{
    const char *context;
    const char *source;
    // Null where the message has no disambiguation; the comment element is then left out of the
    // source.
    const char *comment;
    bool numerus;
};

// A few messages as the program's sources have them: plain, with a
// disambiguation, with plural forms.
const Message listedMessages[] = {
    {"FHX::GeneralSettings", "Server poll interval", nullptr, false},
    {"FHX::FernholdWizard", "Next", "Next button text in new account wizard", false},
    {"FHX::FernholdWizard", "Back", "Next button text in new account wizard", false},
    {"ActivityList", "%n new activities", nullptr, true},
};

// Keeps characters such as an ampersand or an angle bracket in a message from breaking the XML it
// is put into.
QString escaped(const char *text)
{
    return QString::fromUtf8(text).toHtmlEscaped();
}

// A translation source of the messages; with `translated`, each of them but
// the skipped one carries a translation.
QByteArray translationSource(const QString &language, bool translated, int skipped = -1)
{
    QString ts = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"%1\">\n").arg(language);
    // Counts from 0, so the default of -1 for `skipped` matches no message. A value of 2 leaves
    // out "Back" but keeps "Next", which has the same context and comment.
    int index = 0;
    for (const Message &message : listedMessages) {
        // The three values go in with a single arg() call, so a "%1" inside a message would not be
        // taken for a placeholder.
        ts += QStringLiteral("<context><name>%1</name><message%2><source>%3</source>")
                  .arg(escaped(message.context), message.numerus ? QStringLiteral(" numerus=\"yes\"") : QString(), escaped(message.source));
        if (message.comment) {
            ts += QStringLiteral("<comment>%1</comment>").arg(escaped(message.comment));
        }
        // An unfinished entry with no text is dropped by lrelease, so the compiled catalogue has
        // nothing for this message. The list of messages is made the same way, with all of its
        // entries untranslated.
        if (!translated || index == skipped) {
            ts += QStringLiteral("<translation type=\"unfinished\"></translation>");
        } else if (message.numerus) {
            // Two forms, since the Brazilian Portuguese catalogues made here have a singular and a
            // plural. Both placeholders get the source, so the plural entry gives "%n new
            // activities x" and "%n new activities y".
            ts += QStringLiteral("<translation><numerusform>%1 x</numerusform><numerusform>%1 y</numerusform></translation>")
                      .arg(escaped(message.source));
        } else {
            ts += QStringLiteral("<translation>[%1]</translation>").arg(escaped(message.source));
        }
        ts += QStringLiteral("</message></context>\n");
        ++index;
    }
    ts += QStringLiteral("</TS>\n");
    return ts.toUtf8();
}

// True only if all the bytes were taken. The file is closed on return, so a process started
// afterwards reads the whole content.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Compiles the catalogue as the build does.
bool writeCatalogue(const QString &folder, const QString &language, int skipped)
{
    const QString source = folder + QStringLiteral("/client_%1.ts").arg(language);
    if (!writeFile(source, translationSource(language, true, skipped))) {
        return false;
    }
    QProcess lrelease;
    // A program that cannot be started makes waitForFinished() return false, and the exit status
    // is looked at before the exit code, which means nothing after a crash.
    lrelease.start(QStringLiteral(LRELEASE_PROGRAM),
        {QStringLiteral("-silent"), source, QStringLiteral("-qm"), folder + QStringLiteral("/client_%1.qm").arg(language)});
    return lrelease.waitForFinished(60000) && lrelease.exitStatus() == QProcess::NormalExit && lrelease.exitCode() == 0;
}

} // namespace

// Measures coverage with small catalogues made on the spot and with the build's own, checks the
// English plural forms, and then the start language that depends on coverage. The configuration
// folder belongs to the whole test object, so settings written by one test are seen by the next
// unless they are reset.
class TestCatalogueCoverage : public QObject
{
    Q_OBJECT

    QTemporaryDir _confDir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        // Has to come before any test that stores a setting: startLanguage() writes the language
        // through ConfigFile, and that must land in the temporary folder.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
    }

    void coverage_data()
    {
        // `listed` says whether the list of messages lies beside the catalogue; `skipped` is the
        // position of the message left untranslated, or -1 for none.
        QTest::addColumn<bool>("listed");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<int>("translated");
        QTest::addColumn<int>("total");
        QTest::addColumn<bool>("complete");

        QTest::newRow("a catalogue that translates every message is complete") << true << -1 << 4 << 4 << true;
        // Position 2 is "Back", so 3 of the 4 messages remain translated.
        QTest::newRow("a message with a disambiguation left out makes it incomplete") << true << 2 << 3 << 4 << false;
        QTest::newRow("a plural message left out makes it incomplete") << true << 3 << 3 << 4 << false;
        // Here 0 of 0 messages are translated. The two numbers are equal, yet this must not pass
        // for complete: with no list there is nothing to compare the catalogue with.
        QTest::newRow("without the list of messages nothing counts as complete") << false << -1 << 0 << 0 << false;
    }

    void coverage()
    {
        QFETCH(bool, listed);
        QFETCH(int, skipped);
        QFETCH(int, translated);
        QFETCH(int, total);
        QFETCH(bool, complete);

        QTemporaryDir folder;
        if (listed) {
            // The list has the format of a translation source, with an empty language and no
            // translations; what counts is which messages it names.
            QVERIFY(writeFile(folder.filePath(CatalogueCoverage::messageListFileName), translationSource(QString(), false)));
        }
        QVERIFY(writeCatalogue(folder.path(), QStringLiteral("pt_BR"), skipped));
        QTranslator catalogue;
        QVERIFY(catalogue.load(QStringLiteral("client_pt_BR"), folder.path()));

        const auto coverage = CatalogueCoverage::measure(catalogue, folder.path());
        QCOMPARE(coverage.translated(), translated);
        QCOMPARE(coverage.total(), total);
        QCOMPARE(coverage.isComplete(), complete);
    }

    // The build's own list holds the program's messages, the wizard's among
    // them.
    void theBuildListsTheProgramsMessages()
    {
        QTranslator empty;
        const auto coverage = CatalogueCoverage::measure(empty, QStringLiteral(TESSARINE_TRANSLATION_DIR));
        // A lower bound rather than an exact number, so messages can come and go while an empty or
        // badly cut list still fails. The translator has nothing loaded, hence the 0 below.
        QVERIFY2(coverage.total() > 500, qPrintable(QString::number(coverage.total())));
        QCOMPARE(coverage.translated(), 0);
    }

    // The program's texts say "(s)" only where a number decides, and the
    // English catalogue the build makes gives each of those its two forms.
    void everyPluralHasItsEnglishForms()
    {
        QTranslator english;
        QVERIFY(english.load(QStringLiteral("client_en"), QStringLiteral(TESSARINE_TRANSLATION_DIR)));
        QFile list(QDir(QStringLiteral(TESSARINE_TRANSLATION_DIR)).filePath(CatalogueCoverage::messageListFileName));
        QVERIFY(list.open(QIODevice::ReadOnly));

        QXmlStreamReader reader(&list);
        // The name stands once at the head of a context and holds for the messages after it, so it
        // is kept from one message to the next. Source and comment belong to one message and are
        // cleared when the next begins; otherwise a message without a comment would be looked up
        // with the one before.
        QByteArray context;
        QByteArray source;
        QByteArray comment;
        bool numerus = false;
        int plurals = 0;
        QStringList faults;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement() && reader.name() == QLatin1String("message")) {
                source.clear();
                comment.clear();
                numerus = reader.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
            } else if (reader.isStartElement() && reader.name() == QLatin1String("name")) {
                context = reader.readElementText().toUtf8();
            } else if (reader.isStartElement() && reader.name() == QLatin1String("source")) {
                source = reader.readElementText().toUtf8();
            } else if (reader.isStartElement() && reader.name() == QLatin1String("comment")) {
                comment = reader.readElementText().toUtf8();
            } else if (reader.isEndElement() && reader.name() == QLatin1String("message")) {
                // The message is judged at its closing tag, when its source and comment have both
                // been read.
                if (!numerus) {
                    if (source.contains("(s)")) {
                        // Faults are gathered instead of ending the test at the first one, so a
                        // single run names them all.
                        faults.append(QStringLiteral("not a plural: ") + QString::fromUtf8(source));
                    }
                    continue;
                }
                ++plurals;
                // One and two stand for the two English forms, singular and plural.
                for (int n : {1, 2}) {
                    // Asks the translator directly, which leaves "%n" in the text and returns an
                    // empty string when it has no entry. A "(s)" in the result means the source
                    // wording was carried over instead of a real form.
                    const QString text = english.translate(context.constData(), source.constData(), comment.isEmpty() ? nullptr : comment.constData(), n);
                    if (text.isEmpty() || text.contains(QLatin1String("(s)"))) {
                        // The source goes in last, so a "%1" of its own, as in "%1 files in
                        // conflict", stays as it is.
                        faults.append(QStringLiteral("no English form for %1: %2").arg(n).arg(QString::fromUtf8(source)));
                    }
                }
            }
        }
        // The loop also ends on malformed XML, since atEnd() is true after an error. Without this
        // check a list broken half way would pass with its remaining messages unread.
        QVERIFY(!reader.hasError());
        // Guards against a list with hardly any plurals, for which the loop would find no faults
        // because it had nothing to look up.
        QVERIFY(plurals > 10);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    void englishPluralForms_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");

        // This text has no "%n": the count merely picks the form, and "%1" must come through
        // untouched for the caller to fill in.
        const QString conflicts = QStringLiteral("%1 files in conflict");
        const QString conflictsComment = QStringLiteral("indicate the number of conflicts to resolve");
        QTest::newRow("one conflict is one file") << QStringLiteral("ResolveConflictsDialog") << conflicts << conflictsComment << 1
                                                  << QStringLiteral("%1 file in conflict");
        QTest::newRow("two conflicts are files") << QStringLiteral("ResolveConflictsDialog") << conflicts << conflictsComment << 2
                                                 << QStringLiteral("%1 files in conflict");
        QTest::newRow("a change one minute ago") << QStringLiteral("QObject") << QStringLiteral("%n minute(s) ago") << QString() << 1
                                                 << QStringLiteral("1 minute ago");
        QTest::newRow("a change 32 minutes ago") << QStringLiteral("QObject") << QStringLiteral("%n minute(s) ago") << QString() << 32
                                                 << QStringLiteral("32 minutes ago");
        // Mixes both kinds of placeholder. The count replaces "%n" and picks the form, while "%1"
        // stays, so a count of 1 gives "%1 and 1 other file have sync conflicts."
        const QString others = QStringLiteral("%1 and %n other file(s) have sync conflicts.");
        QTest::newRow("a conflict and one other") << QStringLiteral("FHX::Folder") << others << QString() << 1
                                                  << QStringLiteral("%1 and 1 other file have sync conflicts.");
        QTest::newRow("a conflict and two others") << QStringLiteral("FHX::Folder") << others << QString() << 2
                                                   << QStringLiteral("%1 and 2 other files have sync conflicts.");
        QTest::newRow("a duration of one hour") << QStringLiteral("Utility") << QStringLiteral("%n hour(s)") << QString() << 1
                                                << QStringLiteral("1 hour");
    }

    void englishPluralForms()
    {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, comment);
        QFETCH(int, count);
        QFETCH(QString, expected);

        QTranslator english;
        QVERIFY(english.load(QStringLiteral("client_en"), QStringLiteral(TESSARINE_TRANSLATION_DIR)));
        // Installed in the application because QCoreApplication::translate() is what puts the
        // count in place of "%n"; the translator alone would return "%n minute ago" for a count of
        // 1.
        QVERIFY(QCoreApplication::installTranslator(&english));
        // Runs on a failing QCOMPARE too, which returns from the function early, so the English
        // texts do not reach later tests.
        const auto uninstall = qScopeGuard([&english] { QCoreApplication::removeTranslator(&english); });
        const QByteArray commentBytes = comment.toUtf8();
        QCOMPARE(QCoreApplication::translate(context.toUtf8().constData(), source.toUtf8().constData(),
                     comment.isEmpty() ? nullptr : commentBytes.constData(), count),
            expected);
    }

    void startLanguage_data()
    {
        // `service` picks the theme that enforces a language. An empty `language` means that none
        // is chosen and the system decides; an empty `logged` means that no log line is looked
        // for.
        QTest::addColumn<bool>("service");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<bool>("completeCatalogue");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("logged");

        QTest::newRow("the client leaves the language to the system") << false << QString() << false << QString() << QString();
        QTest::newRow("the service's language is not enforced with the build's partial catalogue")
            << true << QString() << false << QString() << QStringLiteral("not enforcing the language \"pt_BR\" - its catalogue translates");
        QTest::newRow("the service's language is enforced with a complete catalogue") << true << QString() << true << QStringLiteral("pt_BR") << QString();
        // Both the theme and the setting name a language here, and the setting has to win: "de" is
        // expected, not "pt_BR".
        QTest::newRow("a configured language wins over the service's") << true << QStringLiteral("de") << false << QStringLiteral("de") << QString();
    }

    void startLanguage()
    {
        QFETCH(bool, service);
        QFETCH(QString, configured);
        QFETCH(bool, completeCatalogue);
        QFETCH(QString, language);
        QFETCH(QString, logged);

        // Stored before the call under test, so that it is there to be found; an empty string
        // stands for no choice by the user.
        ConfigFile().setLanguage(configured);
        // Declared outside the branch because the folder has to exist until configuredUiLanguage()
        // has looked into it.
        QTemporaryDir complete;
        QString folder = QStringLiteral(TESSARINE_TRANSLATION_DIR);
        if (completeCatalogue) {
            folder = complete.path();
            // List and catalogue are made from the same four messages with none skipped, so the
            // coverage is 4 of 4.
            QVERIFY(writeFile(complete.filePath(CatalogueCoverage::messageListFileName), translationSource(QString(), false)));
            QVERIFY(writeCatalogue(folder, QStringLiteral("pt_BR"), -1));
        }

        const ServiceTheme serviceTheme;
        const ClientTheme clientTheme;
        // Has to exist before the call below, or the line logged during it would be missed.
        Fixtures::LogCapture log;
        // The two themes are unrelated pointer types to the conditional operator, so one is cast
        // to the common base and the other converts to it.
        QCOMPARE(Application::configuredUiLanguage(service ? static_cast<const Theme *>(&serviceTheme) : &clientTheme, folder), language);
        if (!logged.isEmpty()) {
            // Exactly one line: the reason is to be logged, and not repeated.
            QCOMPARE(log.matching(logged).size(), 1);
        }
        // Clears the stored language so that a row's choice does not stay behind for whatever
        // reads the settings next.
        ConfigFile().setLanguage(QString());
    }
};

QTEST_MAIN(TestCatalogueCoverage)
#include "tst_cataloguecoverage.moc"
