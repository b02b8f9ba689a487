// The configuration folder: an older client's folder moved into place, and
// the settings migrated when another version of the program wrote them.

#include "app/application.h"

#include "accounts/accountmanager.h"
#include "folders/folderman.h"

#include "common/utility.h"
#include "config/configfile.h"
#include "config/theme.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringDecoder>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

namespace FHX {

namespace {

    // Whether the settings reader can make sense of the file. It takes
    // anything without complaint (random bytes read as odd keys, an empty
    // file as no settings), so what it is given is looked at first: a file
    // the program wrote is never empty and always text.
    bool isReadableSettingsFile(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            // Access problems are reported where the accounts are read.
            return true;
        }
        // Blank space alone counts as empty, so a file of nothing but line breaks is unreadable
        // too. The zero byte needs its own check because it is valid UTF-8 and the decoder below
        // would let it pass.
        const QByteArray content = file.readAll();
        if (content.trimmed().isEmpty() || content.contains('\0')) {
            return false;
        }
        // Stateless makes a character cut off at the end of the file an error; a stateful decoder
        // would hold its bytes back for a next call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // decode() returns a lazy object, and turning it into a QString is what runs the decoder.
        // Without this variable hasError() would have nothing to report.
        [[maybe_unused]] const QString text = decoder.decode(content);
        if (decoder.hasError()) {
            return false;
        }
        return QSettings(path, QSettings::IniFormat).status() != QSettings::FormatError;
    }

} // namespace

// Has to run before new settings are written. The two fields carry the outcome to
// showUnreadableSettingsWarning: both stay empty when nothing was wrong, only the first is set
// when the rename failed, and both are set when the file was moved aside.
void Application::keepUnreadableSettingsAside()
{
    const QString path = ConfigFile().configFile();
    if (!QFileInfo(path).isFile() || isReadableSettingsFile(path)) {
        return;
    }
    _unreadableSettingsFile = path;
    // The suffix follows the whole name, so the kept file does not end in .cfg.
    // configVersionMigration lists *.cfg and passes over it; with no other such file in the folder
    // it takes the first-start path.
    const QString kept = path + QStringLiteral(".unreadable-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    if (!QFileInfo::exists(kept) && QFile::rename(path, kept)) {
        _unreadableSettingsKeptAs = kept;
        qCWarning(lcApplication) << "The settings file" << path << "could not be read; it was kept as" << kept
                                 << "and the program starts with new settings";
        return;
    }
    qCCritical(lcApplication) << "The settings file" << path << "could not be read, and could not be kept under another name";
}

void Application::showUnreadableSettingsWarning()
{
    const QString file = QDir::toNativeSeparators(_unreadableSettingsFile);
    // One arg() call fills both places in a single pass. Chained calls would also replace a "%2"
    // that happened to stand in the first path.
    const QString text = _unreadableSettingsKeptAs.isEmpty()
        ? tr("The settings file %1 could not be read, and it could not be kept under another name. The client starts "
             "without the accounts and folders it held.")
              .arg(file)
        : tr("The settings file %1 could not be read. It was kept as %2, and the client starts without the accounts "
             "and folders it held.")
              .arg(file, QDir::toNativeSeparators(_unreadableSettingsKeptAs));
    // open() returns at once, so the box must outlive this method: it lives on the heap and
    // deletes itself when closed.
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Settings could not be read"), text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void Application::moveOldConfigFolder(const QString &oldDir)
{
    if (!QFileInfo(oldDir).isDir()) {
        return;
    }
    QString confDir = ConfigFile().configPath();
    if (confDir.endsWith(QLatin1Char('/'))) {
        confDir.chop(1);
    }
    qCDebug(lcApplication) << "Migrating old config from" << oldDir << "to" << confDir;
    // QFile::rename does not overwrite, so this fails when the new folder already exists, and the
    // files are then moved one by one.
    if (QFile::rename(oldDir, confDir)) {
        return;
    }
    qCDebug(lcApplication) << "Failed to move the old config directory to its new location (" << oldDir << "to" << confDir << ")";

    if (QFileInfo(confDir).isDir() || QDir().mkdir(confDir)) {
        // Subfolders and hidden files are not listed, so on this path they stay behind in the old
        // folder.
        const QStringList filesList = QDir(oldDir).entryList(QDir::Files);
        qCDebug(lcApplication) << "Will move the individual files" << filesList;
        for (const QString &name : filesList) {
            // A file already present in the new folder wins: the rename fails and the old one
            // stays where it was. One failure does not stop the rest.
            if (!QFile::rename(oldDir + QLatin1Char('/') + name, confDir + QLatin1Char('/') + name)) {
                qCDebug(lcApplication) << "Fallback move of " << name << "also failed";
            }
        }
    }
}

void Application::setupConfigFile()
{
    setApplicationName(_theme->appNameGUI());
    setApplicationName(_theme->appName());
    QString oldDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (oldDir.endsWith(QLatin1Char('/'))) {
        oldDir.chop(1);
    }
    moveOldConfigFolder(oldDir);
}

void Application::migrateFromGenericConfigLocation()
{
    setApplicationName(_theme->appNameGUI());
    QString oldDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/tessarine");
    if (oldDir.endsWith(QLatin1Char('/'))) {
        oldDir.chop(1);
    }
    // Qt derives standard folders from the application name, so the regular name is back before
    // the target folder is looked up.
    setApplicationName(_theme->appName());
    moveOldConfigFolder(oldDir);
}

// True means the settings now carry this version, after a first start or a finished migration.
// False covers two cases: nothing to migrate, and a user who chose not to continue.
bool Application::configVersionMigration()
{
    QStringList deleteKeys;
    QStringList ignoreKeys;
    QStringList backupFilesList;
    ConfigFile configFile;

    if (!configFile.shouldTryToMigrate()) {
        qCInfo(lcApplication) << "This is not an upgrade/downgrade/migration. Proceed to read current application config file.";
        configFile.setMigrationPhase(ConfigFile::MigrationPhase(4));
        return false;
    }
    configFile.setMigrationPhase(ConfigFile::MigrationPhase(1));

    if (QDir(configFile.configPath()).entryList({QStringLiteral("*.cfg")}, QDir::Files).isEmpty()) {
        // The first start: no settings of any version to migrate, back up or
        // delete, so what a migration would record is written at once.
        qCInfo(lcApplication) << "First start. Writing the initial settings.";
        const bool launchOnStartup = configFile.launchOnSystemStartup();
        configFile.writeFirstStartSettings(_theme->version(), launchOnStartup);
        Utility::setLaunchOnStartup(_theme->appName(), _theme->appNameGUI(), launchOnStartup, ConfigFile::confDirArguments());
        return true;
    }

    AccountManager::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
    FolderMan::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);

    configFile.setClientPreviousVersionString(configFile.clientVersionString());
    qCDebug(lcApplication) << "Migration is in progress:" << configFile.isMigrationInProgress();

    qCInfo(lcApplication) << "Version changed. Removing updater settings from config.";
    configFile.cleanUpdaterConfiguration();

    // Reading the value and writing it back stores it even where it was only a default. The
    // system's start entry is then renewed to match it, with the present names and configuration
    // folder arguments.
    const bool launchOnStartup = configFile.launchOnSystemStartup();
    configFile.setLaunchOnSystemStartup(launchOnStartup);
    Utility::setLaunchOnStartup(_theme->appName(), _theme->appNameGUI(), launchOnStartup, ConfigFile::confDirArguments());

    configFile.setPromptDeleteFiles(false);

    const QDir configDir(configFile.configPath());
    // The list is complete before the loop starts, so files that appear in the folder during the
    // loop are not visited.
    const QFileInfoList cfgFiles = configDir.entryInfoList({QStringLiteral("*.cfg")}, QDir::Files);
    for (const QFileInfo &file : cfgFiles) {
        // The backup comes before the rename because it goes by the file's present name. A file
        // without a backup is simply left out of the list shown to the user.
        if (const auto backup = configFile.backup(file.fileName())) {
            backupFilesList.append(*backup);
        }
        // A settings file under another name takes the current name, but only if that is free.
        // With old.cfg beside an existing current file, old.cfg stays and a warning is logged.
        if (file.filePath() != configFile.configFile() && !QFile::rename(file.filePath(), configFile.configFile())) {
            qCWarning(lcApplication) << "Failed to rename configuration file from" << file.filePath() << "to" << configFile.configFile();
        }
    }

    if (configFile.showConfigBackupWarning() && !backupFilesList.isEmpty()) {
        // The two words are chosen separately: a downgrade with keys to delete reads "newer" and
        // "deleting", an upgrade without any reads "older" and "ignoring".
        const QString versionString = configFile.isDowngrade() ? tr("newer", "newer software version") : tr("older", "older software version");
        const QString actionString = deleteKeys.isEmpty() ? tr("ignoring") : tr("deleting");
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Tessarine"),
            tr("Some settings were configured in %1 versions of this client and "
               "use features that are not available in this version.<br>"
               "<br>"
               "Continuing will mean <b>%2 these settings</b>.<br>"
               "<br>"
               "The current configuration file was already backed up to <i>%3</i>.")
                .arg(versionString, actionString, backupFilesList.join(QStringLiteral("<br>"))));
        box.addButton(tr("Quit"), QMessageBox::AcceptRole);
        QPushButton *continueButton = box.addButton(tr("Continue"), QMessageBox::DestructiveRole);
        box.exec();
        // Compared with Continue rather than with Quit, so a box that ends without a click also
        // counts as a refusal.
        if (box.clickedButton() != continueButton) {
            // quit() does nothing while no event loop runs, so it is queued for the loop's first
            // turn. Returning here leaves the keys undeleted and the new version unrecorded; the
            // backups and the changes made above remain.
            QTimer::singleShot(0, this, &QCoreApplication::quit);
            return false;
        }
    }

    if (!deleteKeys.isEmpty()) {
        auto settings = ConfigFile::settingsWithGroup(QStringLiteral("foo"));
        // The group is only a way to get at the settings. Leaving it makes the keys count from the
        // root; inside it, remove("a/b") would look for "foo/a/b". Removing a key also removes
        // those below it.
        settings->endGroup();
        for (const QString &key : std::as_const(deleteKeys)) {
            settings->remove(key);
            qCInfo(lcApplication) << "Migration: removed" << key << "key from settings.";
        }
    }

    // The old version has to be copied before the next line replaces it; the other way round, both
    // entries would name the running version.
    configFile.setClientPreviousVersionString(configFile.clientVersionString());
    configFile.setClientVersionString(_theme->version());
    return true;
}

} // namespace FHX
