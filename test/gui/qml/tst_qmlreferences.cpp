// Every name the program's QML files ask of the C++ objects they reach by
// name (the singletons Systray, UserModel, UserAppsModel, AssistantText,
// Theme, the current user and the window's "activityModel") exists on the C++
// side: a call of a function that is not there fails only when the user
// clicks, with a warning in the log and nothing on the screen.

#include "tray/activitylistmodel.h"
#include "tray/assistanttext.h"
#include "tray/systray.h"
#include "tray/user.h"
#include "tray/userappsmodel.h"
#include "tray/usermodel.h"

#include "config/theme.h"

#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QMetaEnum>
#include <QtCore/QMetaMethod>
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

using namespace FHX;

namespace {

// The C++ object behind each name a QML file uses for it.
const QMetaObject *metaObjectOf(const QString &name)
{
    static const QHash<QString, const QMetaObject *> objects{
        {QStringLiteral("Systray"), &Systray::staticMetaObject},
        {QStringLiteral("UserModel"), &UserModel::staticMetaObject},
        {QStringLiteral("UserAppsModel"), &UserAppsModel::staticMetaObject},
        {QStringLiteral("AssistantText"), &AssistantText::staticMetaObject},
        {QStringLiteral("activityModel"), &ActivityListModel::staticMetaObject},
        {QStringLiteral("UserModel.currentUser"), &User::staticMetaObject},
    };
    if (name == QLatin1String("Theme")) {
        return Theme::instance()->metaObject();
    }
    return objects.value(name);
}

// Whether QML finds `member` on the object: a property, a method or signal,
// or a key of one of its enums.
bool hasMember(const QMetaObject *object, const QString &member)
{
    const QByteArray name = member.toUtf8();
    if (object->indexOfProperty(name.constData()) >= 0) {
        return true;
    }
    for (int i = 0; i < object->methodCount(); ++i) {
        if (object->method(i).name() == name) {
            return true;
        }
    }
    for (int i = 0; i < object->enumeratorCount(); ++i) {
        const QMetaEnum enumerator = object->enumerator(i);
        if (enumerator.name() == name || enumerator.keyToValue(name.constData()) != -1) {
            return true;
        }
    }
    return false;
}

bool hasSignal(const QMetaObject *object, const QString &signal)
{
    const QByteArray name = signal.toUtf8();
    for (int i = 0; i < object->methodCount(); ++i) {
        const QMetaMethod method = object->method(i);
        if (method.methodType() == QMetaMethod::Signal && method.name() == name) {
            return true;
        }
    }
    // A property's change handler (onFooChanged) needs the property's notify
    // signal, found above under its own name.
    return false;
}

// The QML text without comments and without the contents of its string
// literals, so that neither a comment nor a text reads as code.
QString codeOnly(const QString &text)
{
    QString code;
    code.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
        if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            while (i < text.size() && text.at(i) != QLatin1Char('\n')) {
                ++i;
            }
            code += QLatin1Char('\n');
            continue;
        }
        if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const qsizetype end = text.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? text.size() : end + 1;
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('`')) {
            code += c;
            ++i;
            while (i < text.size() && text.at(i) != c) {
                if (text.at(i) == QLatin1Char('\\')) {
                    ++i;
                }
                ++i;
            }
            code += c;
            continue;
        }
        code += c;
    }
    return code;
}

// The text of the block that opens at `open` (a "{"), without its braces.
QString blockAt(const QString &code, qsizetype open)
{
    int depth = 0;
    for (qsizetype i = open; i < code.size(); ++i) {
        if (code.at(i) == QLatin1Char('{')) {
            ++depth;
        } else if (code.at(i) == QLatin1Char('}') && --depth == 0) {
            return code.mid(open + 1, i - open - 1);
        }
    }
    return code.mid(open + 1);
}

// Only the text at the block's own level, nested blocks left out.
QString topLevelOf(const QString &block)
{
    QString top;
    int depth = 0;
    for (const QChar c : block) {
        if (c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char('}')) {
            --depth;
        } else if (depth == 0) {
            top += c;
        }
    }
    return top;
}

// What the file asks of the C++ objects that is not there, one line each.
QStringList missingReferences(const QString &code)
{
    QStringList missing;
    const auto report = [&missing](const QString &object, const QString &member, const char *what) {
        missing.append(QStringLiteral("%1 of %2: no such %3").arg(member, object, QLatin1String(what)));
    };

    static const QRegularExpression use(
        QStringLiteral(R"((?<![\w.])(Systray|UserModel|UserAppsModel|AssistantText|Theme|activityModel)\s*\.\s*(\w+)(?:\s*\.\s*(\w+))?)"));
    for (auto it = use.globalMatch(code); it.hasNext();) {
        const auto match = it.next();
        const QString object = match.captured(1);
        const QString member = match.captured(2);
        if (!hasMember(metaObjectOf(object), member)) {
            report(object, member, "member");
        } else if (object == QLatin1String("UserModel") && member == QLatin1String("currentUser") && match.hasCaptured(3)
            && !hasMember(metaObjectOf(QStringLiteral("UserModel.currentUser")), match.captured(3))) {
            report(QStringLiteral("UserModel.currentUser"), match.captured(3), "member");
        }
    }

    // Signal handlers of Connections whose target is one of the objects.
    static const QRegularExpression connections(QStringLiteral(R"(\bConnections\s*\{)"));
    static const QRegularExpression target(QStringLiteral(R"(\btarget\s*:\s*([\w.]+)\s*(?:;|\n))"));
    static const QRegularExpression handler(QStringLiteral(R"((?:\bfunction\s+on([A-Z]\w*)\s*\(|(?<![\w.])on([A-Z]\w*)\s*:))"));
    for (auto it = connections.globalMatch(code); it.hasNext();) {
        const auto match = it.next();
        const QString block = topLevelOf(blockAt(code, match.capturedEnd() - 1));
        const QString object = target.match(block).captured(1);
        const QMetaObject *meta = metaObjectOf(object);
        if (!meta) {
            continue;
        }
        for (auto handlers = handler.globalMatch(block); handlers.hasNext();) {
            const auto found = handlers.next();
            QString signal = found.captured(1).isEmpty() ? found.captured(2) : found.captured(1);
            signal[0] = signal.at(0).toLower();
            if (!hasSignal(meta, signal)) {
                report(object, signal, "signal");
            }
        }
    }
    return missing;
}

} // namespace

class TestQmlReferences : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theCheckFindsWhatIsMissing_data()
    {
        QTest::addColumn<QString>("qml");
        QTest::addColumn<QStringList>("missing");
        QTest::newRow("a call of a slot that exists") << QStringLiteral("onClicked: Systray.createShareDialog(path)") << QStringList();
        QTest::newRow("a call of a function that does not exist")
            << QStringLiteral("onClicked: Systray.openEverything(path)") << QStringList{QStringLiteral("openEverything of Systray: no such member")};
        QTest::newRow("a member of the current user")
            << QStringLiteral("text: UserModel.currentUser.nameOfTheDog")
            << QStringList{QStringLiteral("nameOfTheDog of UserModel.currentUser: no such member")};
        QTest::newRow("an enum key") << QStringLiteral("page: Systray.Sharing") << QStringList();
        QTest::newRow("a comment or a text is no call")
            << QStringLiteral("// Systray.openEverything()\ntext: \"Systray.openEverything\"") << QStringList();
        QTest::newRow("a handler of a signal that does not exist")
            << QStringLiteral("Connections {\n target: Systray\n function onWorldEnded() {}\n function onIsOpenChanged() {}\n}")
            << QStringList{QStringLiteral("worldEnded of Systray: no such signal")};
    }

    void theCheckFindsWhatIsMissing()
    {
        QFETCH(QString, qml);
        QFETCH(QStringList, missing);
        QCOMPARE(missingReferences(codeOnly(qml)), missing);
    }

    void everyQmlFileAsksOnlyForWhatExists_data()
    {
        QTest::addColumn<QString>("file");
        QDirIterator files(QStringLiteral(":/qml"), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
        int count = 0;
        while (files.hasNext()) {
            const QString file = files.next();
            QTest::newRow(qPrintable(file)) << file;
            ++count;
        }
        // The tray window and its parts at least.
        QVERIFY(count > 20);
    }

    void everyQmlFileAsksOnlyForWhatExists()
    {
        QFETCH(QString, file);
        QFile qml(file);
        QVERIFY(qml.open(QIODevice::ReadOnly));
        const QStringList missing = missingReferences(codeOnly(QString::fromUtf8(qml.readAll())));
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1String("; "))));
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TestQmlReferences test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_qmlreferences.moc"
