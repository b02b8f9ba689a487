// Every icon and picture the program's QML and C++ name is in the theme's
// resources. The test reads the program's sources for the names, the way
// each of them is looked up, and checks the resources the look-up would
// find: a name without a file shows as an empty spot or, recoloured from a
// coloured picture, as a blob.

#include "widgets/iconutils.h"

#include "config/theme.h"

#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtGui/QImage>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

// Where a name is looked up, and so what must exist for it.
enum class LookUp {
    // The exact resource path.
    Path,
    // The tray's recolouring provider ("image://svgimage-custom-color/"):
    // the theme folder or a monochrome flavour. A coloured picture would be
    // recoloured into a blob.
    Recoloured,
    // Chosen by the background: both monochrome flavours.
    ByBackground,
};

struct Reference
{
    QString name;
    LookUp lookUp;
    QString where;
};

const QString imageName = QStringLiteral("[A-Za-z0-9_.-]+\\.(?:svg|png)");

// Calls that choose the black or the white flavour of a bare name.
const QRegularExpression byBackgroundCall(
    QStringLiteral("(?:uiThemeIcon|slideFile|hidpiFileName)\\(QStringLiteral\\(\"(%1)\"\\)\\s*,?").arg(imageName));
const QRegularExpression recolouredUrl(QStringLiteral("image://svgimage-custom-color/(%1)").arg(imageName));
const QRegularExpression themePath(QStringLiteral("(?:qrc:/*|:/)client/theme/([A-Za-z0-9_./-]+\\.(?:svg|png|wav))"));
const QRegularExpression qtPath(QStringLiteral("(:/qt-project\\.org/[A-Za-z0-9_./-]+\\.png)"));
const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
const QRegularExpression bareName(QStringLiteral("^(%1)$").arg(imageName));

// Sources whose bare names are not the program's own pictures: the server's
// file-type and activity icons, fetched from the server.
const QStringList serverIconSources{QStringLiteral("gui/tray/activitydata.cpp")};
// Sources whose bare names are all chosen by the background.
const QStringList byBackgroundSources{QStringLiteral("gui/tray/unifiedsearchresultslistmodel.cpp")};
// Pictures a branding may leave out: the wizard shows no banner without one.
const QStringList optionalPaths{QStringLiteral("colored/wizard_banner.png")};

QList<Reference> referencesIn(const QString &path, const QString &relative)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    QList<Reference> found;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (int number = 0; number < lines.size(); ++number) {
        const QString &line = lines.at(number);
        if (line.trimmed().startsWith(QLatin1String("//"))) {
            continue;
        }
        const QString where = QStringLiteral("%1:%2").arg(relative).arg(number + 1);
        for (auto it = byBackgroundCall.globalMatch(line); it.hasNext();) {
            const auto match = it.next();
            // Only the two-argument form of hidpiFileName picks a flavour.
            if (match.captured(0).startsWith(QLatin1String("hidpiFileName")) && !match.captured(0).endsWith(QLatin1Char(','))) {
                continue;
            }
            found.append({match.captured(1), LookUp::ByBackground, where});
        }
        for (auto it = literal.globalMatch(line); it.hasNext();) {
            const QString text = it.next().captured(1);
            for (auto url = recolouredUrl.globalMatch(text); url.hasNext();) {
                found.append({url.next().captured(1), LookUp::Recoloured, where});
            }
            for (auto resource = themePath.globalMatch(text); resource.hasNext();) {
                found.append({resource.next().captured(1), LookUp::Path, where});
            }
            for (auto resource = qtPath.globalMatch(text); resource.hasNext();) {
                found.append({resource.next().captured(1), LookUp::Path, where});
            }
            const auto bare = bareName.match(text);
            if (!bare.hasMatch() || serverIconSources.contains(relative)) {
                continue;
            }
            if (byBackgroundSources.contains(relative)) {
                found.append({bare.captured(1), LookUp::ByBackground, where});
            } else if (bare.captured(1).endsWith(QLatin1String(".svg"))) {
                // A bare SVG name elsewhere goes to the recolouring provider.
                found.append({bare.captured(1), LookUp::Recoloured, where});
            }
        }
    }
    return found;
}

QList<Reference> programReferences()
{
    const QString root = qEnvironmentVariable("TESSARINE_TEST_DATA_DIR") + QStringLiteral("/..");
    QList<Reference> references;
    for (const QString &folder : {QStringLiteral("src"), QStringLiteral("theme")}) {
        QDirIterator it(root + QLatin1Char('/') + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.qml")},
            QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(root + QStringLiteral("/src")).relativeFilePath(path);
            references.append(referencesIn(path, relative));
        }
    }
    return references;
}

bool exists(const QString &path)
{
    return QFile::exists(path);
}

// What is wrong with the reference, or nothing.
QString problem(const Reference &reference)
{
    const QString &name = reference.name;
    switch (reference.lookUp) {
    case LookUp::Path: {
        if (name.startsWith(QLatin1String(":/"))) {
            return exists(name) ? QString() : QStringLiteral("no resource %1").arg(name);
        }
        if (optionalPaths.contains(name)) {
            return QString();
        }
        return exists(Theme::themePrefix + name) ? QString() : QStringLiteral("no resource %1").arg(Theme::themePrefix + name);
    }
    case LookUp::Recoloured: {
        for (const QString &folder : {QString(), QStringLiteral("black/"), QStringLiteral("white/")}) {
            if (exists(Theme::themePrefix + folder + name)) {
                // It must also draw: a recoloured picture keeps its shape.
                const QImage image = Ui::IconUtils::createSvgImageWithCustomColor(name, QColor(0x12, 0x34, 0x56), nullptr, QSize(32, 32));
                return image.isNull() ? QStringLiteral("%1 does not draw").arg(name) : QString();
            }
        }
        return exists(Theme::themePrefix + QStringLiteral("colored/") + name)
            ? QStringLiteral("%1 is only coloured: recoloured it is a blob").arg(name)
            : QStringLiteral("no picture %1").arg(name);
    }
    case LookUp::ByBackground: {
        QStringList missing;
        for (const QString &folder : {QStringLiteral("black/"), QStringLiteral("white/")}) {
            if (!exists(Theme::themePrefix + folder + name)) {
                missing.append(Theme::themePrefix + folder + name);
            }
        }
        return missing.isEmpty() ? QString() : QStringLiteral("no resource %1").arg(missing.join(QStringLiteral(", ")));
    }
    }
    return QString();
}

} // namespace

class TestThemeIcons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The scan finds the names the way they are written in the sources; a
    // scan that found nothing would prove nothing.
    void theSourcesAreRead()
    {
        QSet<QString> names;
        for (const Reference &reference : programReferences()) {
            names.insert(reference.name);
        }
        for (const char *expected : {"clear.svg", "send.svg", "more.svg", "folder.svg", "control-next.svg", "sync-arrow.svg", "error.svg"}) {
            QVERIFY2(names.contains(QString::fromLatin1(expected)), expected);
        }
    }

    void everyNamedIconExists()
    {
        QStringList problems;
        QSet<QString> reported;
        for (const Reference &reference : programReferences()) {
            const QString found = problem(reference);
            if (!found.isEmpty() && !reported.contains(found)) {
                reported.insert(found);
                problems.append(QStringLiteral("%1 (%2)").arg(found, reference.where));
            }
        }
        problems.sort();
        QVERIFY2(problems.isEmpty(), qPrintable(QLatin1Char('\n') + problems.join(QLatin1Char('\n'))));
    }

    // A recoloured icon keeps its drawing: the shape's inside stays
    // transparent where the picture has a hole, as the error sign's cross.
    void recolouredErrorsKeepTheirSign()
    {
        const QImage image = Ui::IconUtils::createSvgImageWithCustomColor(QStringLiteral("error.svg"), QColor(Qt::black), nullptr, QSize(32, 32));
        QVERIFY(!image.isNull());
        int transparentInside = 0;
        for (int y = 8; y < 24; ++y) {
            for (int x = 8; x < 24; ++x) {
                if (qAlpha(image.pixel(x, y)) < 64) {
                    ++transparentInside;
                }
            }
        }
        QVERIFY2(transparentInside > 16, qPrintable(QString::number(transparentInside)));
    }
};

QTEST_MAIN(TestThemeIcons)
#include "tst_themeicons.moc"
