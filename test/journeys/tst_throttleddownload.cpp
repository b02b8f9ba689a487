// A download under the limit the user ticks on the account's network page:
// while it runs, the tray window's byte count grows with the bytes that
// reached the file, from the first seconds to the last, instead of counting
// the file as done when it starts.

#include "journey.h"
#include "settingswindow.h"
#include "userinput.h"

#include "serveruser.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtTest/QtTest>

using namespace Journeys;

namespace {

// Bytes of a size as the tray writes it ("977 KB", "1.2 MB"); -1 when the
// text is none.
double bytesOf(const QString &number, const QString &unit)
{
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok) {
        return -1;
    }
    if (unit == QLatin1String("B") || unit == QLatin1String("bytes")) {
        return value;
    }
    const double factor = unit == QLatin1String("KB") ? 1024.0 : unit == QLatin1String("MB") ? 1024.0 * 1024 : unit == QLatin1String("GB") ? 1024.0 * 1024 * 1024 : -1;
    return factor < 0 ? -1 : value * factor;
}

} // namespace

class TestThrottledDownload : public QObject
{
    Q_OBJECT

    Journey _journey{QStringLiteral("throttleddownload")};
    SettingsWindow _settings{_journey};

private Q_SLOTS:
    void initTestCase()
    {
        if (!_journey.missing().isEmpty()) {
            QSKIP(qPrintable(_journey.missing()));
        }
        QVERIFY(_journey.prepare());
        QVERIFY2(_journey.startInTrayWindow(), _journey.logTail().constData());
    }

    void cleanup()
    {
        const QStringList problems = _journey.qmlProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void theByteCountGrowsWithTheBytes()
    {
        // The user ticks a download limit: the page offers 80 KB/s.
        QVERIFY(_settings.open());
        QVERIFY(_settings.choosePage(QStringLiteral("alice*")));
        QVERIFY(_journey.click(Path(SettingsWindow::window()) << Find::name(QStringLiteral("downloadLimitRadioButton"))));
        const QString settingsFile = QDir(_journey.home() + QStringLiteral("/conf")).entryInfoList({QStringLiteral("*.cfg")}).value(0).filePath();
        QVERIFY(!settingsFile.isEmpty());
        const auto saved = [&settingsFile](const char *key) { return QSettings(settingsFile, QSettings::IniFormat).value(QLatin1String(key)).toInt(); };
        QTRY_COMPARE_WITH_TIMEOUT(saved("Accounts/0/networkDownloadLimitSetting"), 1, 30000);
        QCOMPARE(saved("Accounts/0/networkDownloadLimit"), 80);
        _journey.picture(QStringLiteral("download-limit"));
        // Done with the settings, the user closes them: the window manager
        // may have placed them over the tray window's header.
        QVERIFY(UserInput::keys(QStringLiteral("Escape")));
        QVERIFY(_journey.waitGone(SettingsWindow::window()));

        // A file of about a megabyte on the server: some twelve seconds at
        // that rate. The user asks for a sync at once.
        QByteArray content(1000000, Qt::Uninitialized);
        for (char &byte : content) {
            byte = char(QRandomGenerator::global()->bounded(256));
        }
        _journey.alice()->files().writeFile(QStringLiteral("big.bin"), content);
        QVERIFY(_journey.openTrayWindow());
        QVERIFY(_journey.click({Find::name(QStringLiteral("syncNowButton"))}));

        // "done of total" as the tray window tells it, each time it changes.
        static const QRegularExpression sizes(QStringLiteral("^([0-9.]+) (B|bytes|KB|MB|GB) of ([0-9.]+) (B|bytes|KB|MB|GB)"));
        QList<std::pair<double, double>> counts;
        QStringList texts;
        const Path detail{Find::name(QStringLiteral("syncStatusDetailText"))};
        for (QDeadlineTimer deadline(120000); !deadline.hasExpired() && _journey.localFile(QStringLiteral("big.bin")) != content; QTest::qWait(200)) {
            const auto seen = _journey.probe().find(detail, {QStringLiteral("text")});
            const QString text = seen && seen->shown ? seen->text() : QString();
            const auto match = sizes.match(text);
            if (!match.hasMatch() || (!texts.isEmpty() && texts.constLast() == text)) {
                continue;
            }
            if (texts.size() == 1) {
                _journey.picture(QStringLiteral("downloading"));
            }
            texts.append(text);
            counts.append({bytesOf(match.captured(1), match.captured(2)), bytesOf(match.captured(3), match.captured(4))});
        }
        QCOMPARE(_journey.localFile(QStringLiteral("big.bin")), content);
        _journey.picture(QStringLiteral("downloaded"));

        // It grew step by step, and began far from the end.
        const QString seenTexts = texts.join(QStringLiteral(" | "));
        QVERIFY2(texts.size() >= 4, qPrintable(seenTexts));
        QVERIFY2(counts.constFirst().first < counts.constFirst().second / 2, qPrintable(seenTexts));
        for (qsizetype i = 1; i < counts.size(); ++i) {
            QVERIFY2(counts.at(i).first >= counts.at(i - 1).first, qPrintable(seenTexts));
        }
    }
};

JOURNEY_MAIN(TestThrottledDownload)
#include "tst_throttleddownload.moc"
