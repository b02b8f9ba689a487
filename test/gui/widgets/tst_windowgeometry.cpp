// Windows and header views keep their geometry in the settings file, each
// under its object name.

#include "widgets/windowgeometry.h"

#include "config/configfile.h"

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QWidget>

using namespace FHX;

// Saves a window's geometry and a header's column widths through WindowGeometry, then restores
// them into fresh widgets that share nothing with the first ones but the object name. initTestCase
// has to run first, as it points ConfigFile at the temporary directory whose settings file
// windowGeometry reads back.
class TestWindowGeometry : public QObject
{
    Q_OBJECT

    QTemporaryDir _confDir;

    QString settingsFile() const { return _confDir.filePath(QStringLiteral("tessarine.cfg")); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
    }

    void windowGeometry()
    {
        {
            QWidget dialog;
            dialog.setObjectName(QStringLiteral("Settings"));
            dialog.setGeometry(40, 50, 321, 234);
            WindowGeometry::save(&dialog);
        }
        // Saved after the first window, so if both shared one entry, the restored window would
        // come out at 100 by 100 instead of 321 by 234.
        QWidget other;
        other.setObjectName(QStringLiteral("Log"));
        other.setGeometry(10, 10, 100, 100);
        WindowGeometry::save(&other);

        QWidget restored;
        restored.setObjectName(QStringLiteral("Settings"));
        WindowGeometry::restore(&restored);
        QCOMPARE(restored.size(), QSize(321, 234));

        QSettings settings(settingsFile(), QSettings::IniFormat);
        // An exact match, so a group left by an earlier test would fail it; headerColumns, which
        // saves under a third name, comes later.
        QCOMPARE(settings.childGroups(), (QStringList{ QStringLiteral("Log"), QStringLiteral("Settings") }));
    }

    void headerColumns()
    {
        {
            QTableWidget table(1, 3);
            table.horizontalHeader()->setObjectName(QStringLiteral("Columns"));
            // Only the middle column is resized, and the restoring table has the same three.
            table.horizontalHeader()->resizeSection(1, 123);
            WindowGeometry::saveHeader(table.horizontalHeader());
        }
        QTableWidget restored(1, 3);
        restored.horizontalHeader()->setObjectName(QStringLiteral("Columns"));
        WindowGeometry::restoreHeader(restored.horizontalHeader());
        QCOMPARE(restored.horizontalHeader()->sectionSize(1), 123);

        // Headers that are not there are passed over.
        WindowGeometry::saveHeader(nullptr);
        WindowGeometry::restoreHeader(nullptr);
    }
};

QTEST_MAIN(TestWindowGeometry)
#include "tst_windowgeometry.moc"
