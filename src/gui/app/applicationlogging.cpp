// Logging from the options and the settings, and the interface language.

#include "app/application.h"

#include "app/cataloguecoverage.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"

#include <QtCore/QDir>
#include <QtCore/QLibraryInfo>
#include <QtCore/QLocale>
#include <QtCore/QTranslator>

namespace FHX {

QString Application::configuredUiLanguage(const Theme *theme, const QString &translationFolder)
{
    const QString language = ConfigFile().language();
    // The user's own choice is returned without looking for a catalogue; setupTranslations finds
    // out whether one loads.
    if (!language.isEmpty()) {
        return language;
    }
    const QString enforced = theme->enforcedLocale();
    // The prefix test takes in regional forms such as "en_GB" as well.
    if (enforced.isEmpty() || enforced.startsWith(QLatin1String("en"))) {
        return enforced;
    }
    // This translator only serves the measurement and is never installed; it goes away with the
    // method.
    QTranslator catalogue;
    // load() also tries shorter names, cutting at "_": for "de_AT" it can settle for client_de.
    // The coverage is then that of the catalogue found.
    if (!catalogue.load(QStringLiteral("client_") + enforced, translationFolder)) {
        qCWarning(lcApplication) << "not enforcing the language" << enforced << "- it has no translation catalogue";
        return QString();
    }
    const auto coverage = CatalogueCoverage::measure(catalogue, translationFolder);
    if (!coverage.isComplete()) {
        qCWarning(lcApplication) << "not enforcing the language" << enforced << "- its catalogue translates" << coverage.translated()
                                 << "of" << coverage.total() << "messages";
        return QString();
    }
    return enforced;
}

// Runs again for each accepted command line that another start forwards, so it sets every value
// anew from the options and the settings. An option wins over its setting.
void Application::setupLogging()
{
    auto *logger = Logger::instance();
    logger->setLogFile(_logFile);
    // A log file named by option leaves the log folder untouched; the folder matters only without
    // one.
    if (_logFile.isEmpty()) {
        logger->setLogDir(_logDir.isEmpty() ? ConfigFile().logDir() : _logDir);
    }
    // Zero or less means the option gave no value. With 0 here and 24 in the settings, 24 is used.
    logger->setLogExpire(_logExpire > 0 ? _logExpire : ConfigFile().logExpire());
    // Flush and debug are joined by "or": an option can switch them on, but cannot switch off what
    // the settings have on.
    logger->setLogFlush(_logFlush || ConfigFile().logFlush());
    logger->setLogDebug(_logDebug || ConfigFile().logDebug());
    // Asked only after the file and folder are set, since the temporary folder is the fallback
    // when neither led to logging into a file.
    if (!logger->isLoggingToFile() && ConfigFile().automaticLogDir()) {
        logger->setupTemporaryFolderLogDir();
    }

    logger->enterNextLogFile(QStringLiteral("stratovel.log"), Logger::LogType::Log);
    logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::LogType::DeleteLog);

    qCInfo(lcApplication) << "##################" << _theme->appName() << "locale:" << QLocale::system().name()
                          << "ui_lang:" << property("ui_lang") << "version:" << _theme->version() << "os:" << Utility::platformName();
    // The process's own argument list has its secrets blanked already; the
    // log gets the same list with them masked either way.
    qCInfo(lcApplication) << "Arguments:" << maskedArguments(_arguments);
}

QString Application::applicationTrPath()
{
    const QString devTrPath = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/gui/");
    if (QDir(devTrPath).exists()) {
        qCWarning(lcApplication) << "Running from build location! Translations may be incomplete!";
        return devTrPath;
    }
    // Installed, the catalogues live in the program's data folder.
    const QString dataTrPath = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tessarine/i18n/");
    if (QDir(dataTrPath).exists()) {
        return dataTrPath;
    }
    // The last resort is returned without a check that it exists; setupTranslations makes that
    // check before it loads from the folder.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/i18n/");
}

// Picks one language, then loads the program's, Qt's and QtKeychain's catalogues for it. The
// translators belong to the application: those with content are installed and live on, the empty
// ones are deleted at the end. The language chosen is left in the "ui_lang" property, which
// setupLogging writes to the log.
void Application::setupTranslations()
{
    auto *translator = new QTranslator(this);
    auto *qtTranslator = new QTranslator(this);
    auto *qtkeychainTranslator = new QTranslator(this);
    const QString trPath = applicationTrPath();

    if (!QDir(trPath).exists()) {
        qCWarning(lcApplication) << trPath << "folder containing translations is missing. Impossible to load translations";
        delete translator;
        delete qtTranslator;
        delete qtkeychainTranslator;
        return;
    }

    qCInfo(lcApplication) << "System UI languages are:" << QLocale::system().uiLanguages();

    QString lang = configuredUiLanguage(_theme, trPath);
    if (lang.isEmpty()) {
        // Catalogue names join a language's parts with "_".
        QStringList uiLanguages = QLocale::system().uiLanguages();
        for (QString &language : uiLanguages) {
            // load() shortens names at "_" but not at "-". "de-AT" has to become "de_AT" for
            // client_de_AT to fall back to client_de.
            language.replace(QLatin1Char('-'), QLatin1Char('_'));
        }
        for (const QString &candidate : std::as_const(uiLanguages)) {
            const QString trFile = QStringLiteral("client_") + candidate;
            qCDebug(lcApplication) << "trying to load" << candidate << "in" << trFile << "from" << trPath;
            // The system lists its languages by preference, so the first that loads ends the
            // search. If none does, lang stays empty and the failure branch below is taken.
            if (translator->load(trFile, trPath)) {
                lang = candidate;
                break;
            }
        }
    } else {
        const QString trFile = QStringLiteral("client_") + lang;
        qCDebug(lcApplication) << "trying to load" << lang << "in" << trFile << "from" << trPath;
        (void)translator->load(trFile, trPath); // an empty catalogue is reported below
    }

    qCInfo(lcApplication) << "selected application language:" << lang;

    // The program's texts are English at the source, with "(s)" where the
    // number decides; the English catalogue holds their plural forms. It is
    // installed first, so that a language's own catalogue is asked before it.
    auto *englishPlurals = new QTranslator(this);
    // When the chosen language already loaded this same file, a second copy would add nothing and
    // is dropped.
    if (englishPlurals->load(QStringLiteral("client_en"), trPath) && englishPlurals->filePath() != translator->filePath()) {
        installTranslator(englishPlurals);
    } else {
        delete englishPlurals;
    }

    // English without a catalogue is no failure, since the source texts are English: "en_US" goes
    // on to the other branch and still gets Qt's own texts. An empty lang does not start with "en"
    // and ends up here.
    if (translator->isEmpty() && !lang.startsWith(QLatin1String("en"))) {
        qCWarning(lcApplication) << "translation catalog failed to load";
        qCDebug(lcApplication) << "folder content" << QDir(trPath).entryList().join(QStringLiteral(", "));
    } else {
        qCInfo(lcApplication) << "Using" << lang << "translation";
        setProperty("ui_lang", lang);

        const QString qtTrPath = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        const QString qtTrFile = QStringLiteral("qt_") + lang;
        const QString qtBaseTrFile = QStringLiteral("qtbase_") + lang;
        // The chain stops at the first success: the "qt_" name before "qtbase_", and for each name
        // Qt's own folder before the program's.
        if (!qtTranslator->load(qtTrFile, qtTrPath) && !qtTranslator->load(qtTrFile, trPath)
            && !qtTranslator->load(qtBaseTrFile, qtTrPath) && !qtTranslator->load(qtBaseTrFile, trPath)) {
            qCDebug(lcApplication) << "impossible to load Qt translation catalog" << qtBaseTrFile;
        }
        const QString qtkeychainTrFile = QStringLiteral("qtkeychain_") + lang;
        if (!qtkeychainTranslator->load(qtkeychainTrFile, qtTrPath) && !qtkeychainTranslator->load(qtkeychainTrFile, trPath)) {
            qCDebug(lcApplication) << "impossible to load QtKeychain translation catalog" << qtkeychainTrFile;
        }

        if (!translator->isEmpty()) {
            installTranslator(translator);
        }
        if (!qtTranslator->isEmpty()) {
            installTranslator(qtTranslator);
        }
        if (!qtkeychainTranslator->isEmpty()) {
            installTranslator(qtkeychainTranslator);
        }
    }
    // Deleting by emptiness is enough: a translator is installed above only if it has content, and
    // one with content always reaches that branch. This also clears the two that were never loaded
    // after a failure.
    for (QTranslator *candidate : {translator, qtTranslator, qtkeychainTranslator}) {
        if (candidate->isEmpty()) {
            delete candidate;
        }
    }

    // The property is invalid only if no language was taken above; "C" then stands for the
    // untranslated source texts.
    if (!property("ui_lang").isValid()) {
        setProperty("ui_lang", QStringLiteral("C"));
    }
}

} // namespace FHX
