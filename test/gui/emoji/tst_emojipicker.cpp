// The emoji picker view as the user meets it: the QML component from the
// program's resources in a window (offscreen, or on a display for
// screenshots), on a private settings folder.

#include "emoji/emojicatalogue.h"
#include "emoji/emojimodel.h"
#include "app/fernholdgui.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickItem>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickView>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

// What the picker reported, and how long the recently used list was at that
// moment.
class ChoiceRecorder : public QObject
{
    Q_OBJECT
public:
    QStringList chosen;
    QList<qsizetype> historyLengthWhenChosen;
public Q_SLOTS:
    void onChosen(const QString &emoji)
    {
        chosen.append(emoji);
        historyLengthWhenChosen.append(EmojiModel().history().size());
    }
};

} // namespace

class TestEmojiPicker : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    std::unique_ptr<QQuickView> _view;

    // Views' rows are items of the scene, not children of their view.
    static QQuickItem *find(QQuickItem *from, const QString &name)
    {
        if (from->objectName() == name) {
            return from;
        }
        for (QQuickItem *child : from->childItems()) {
            if (QQuickItem *found = find(child, name)) {
                return found;
            }
        }
        return nullptr;
    }

    QQuickItem *item(const QString &name) const { return find(_view->rootObject(), name); }

    void click(QQuickItem *target)
    {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(_view.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    void screenshot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("TESSARINE_TEST_SCREENSHOTS");
        if (folder.isEmpty() || QGuiApplication::platformName() == QLatin1String("offscreen")) {
            return;
        }
        _view->grabWindow().save(folder + QStringLiteral("/emojipicker-") + name + QStringLiteral(".png"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_config.isValid());
        qputenv("XDG_CONFIG_HOME", _config.path().toUtf8());
        fernHoldGui::registerQmlTypes();
    }

    void init()
    {
        QSettings().remove(QStringLiteral("Editor/emojis"));
        _view = std::make_unique<QQuickView>();
        _view->setResizeMode(QQuickView::SizeRootObjectToView);
        // The views take their sizes and colours from the Style module.
        _view->engine()->addImportPath(QStringLiteral("qrc:/qml/theme"));
        _view->setSource(QUrl(QStringLiteral("qrc:/qml/tray/EmojiPicker.qml")));
        QVERIFY2(_view->status() == QQuickView::Ready, qPrintable(_view->errors().isEmpty() ? QString() : _view->errors().first().toString()));
        _view->resize(420, 360);
        _view->show();
        QVERIFY(QTest::qWaitForWindowExposed(_view.get()));
    }

    void cleanup() { _view.reset(); }

    void aFirstPickerShowsNoRecentEmojis()
    {
        QQuickItem *empty = item(QStringLiteral("noRecentEmojis"));
        QVERIFY(empty);
        QTRY_VERIFY_WITH_TIMEOUT(empty->isVisible(), 30000);
        QCOMPARE(empty->property("text").toString(), QStringLiteral("No recent emojis"));
        QCOMPARE(item(QStringLiteral("emojiGrid"))->property("count").toInt(), 0);
        screenshot(QStringLiteral("empty"));
    }

    void pickingAnEmojiReportsItsTextThenRemembersIt()
    {
        ChoiceRecorder recorder;
        QVERIFY(connect(_view->rootObject(), SIGNAL(chosen(QString)), &recorder, SLOT(onChosen(QString))));

        QQuickItem *people = item(QStringLiteral("emojiCategory_people"));
        QVERIFY(people);
        click(people);
        QQuickItem *grid = item(QStringLiteral("emojiGrid"));
        QTRY_COMPARE_WITH_TIMEOUT(grid->property("count").toInt(), 207, 30000);
        QVERIFY(!item(QStringLiteral("noRecentEmojis"))->isVisible());
        // Hovering would show the shortcode as the cell's tool tip.
        QQuickItem *grinning = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((grinning = item(QStringLiteral("emoji_:grinning:"))), 30000);
        screenshot(QStringLiteral("people"));

        click(grinning);
        const QString text = EmojiCatalogue::people().first().value<Emoji>().unicode;
        QCOMPARE(recorder.chosen, QStringList{text});
        // Reported before the recently used list changed.
        QCOMPARE(recorder.historyLengthWhenChosen, QList<qsizetype>{0});
        const QVariantList history = EmojiModel().history();
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first().value<Emoji>().shortname, QStringLiteral(":grinning:"));

        // Back on the recently used tab, the choice is there.
        click(item(QStringLiteral("emojiCategory_history")));
        QTRY_COMPARE_WITH_TIMEOUT(grid->property("count").toInt(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("emoji_:grinning:")), 30000);
        screenshot(QStringLiteral("recent"));
    }
};

QTEST_MAIN(TestEmojiPicker)
#include "tst_emojipicker.moc"
