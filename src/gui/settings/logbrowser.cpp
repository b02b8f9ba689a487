/*
 * Offers a window that switches debug logging to a temporary folder on or off and opens that
 * folder. The checkbox starts from the stored setting, and each toggle both stores the new choice
 * and applies it to the running logger. The folder button first has the folder made private and
 * only then hands it to the desktop. The window's place and size are restored at the end of the
 * constructor and saved when it closes.
 */
#include "settings/logbrowser.h"

#include "config/configfile.h"
#include "config/logger.h"
#include "platform/privatefiles.h"
#include "widgets/windowgeometry.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QUrl>
#include <QtGui/QAction>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace FHX {

// Messages of this category show from the info level up unless logging rules say otherwise.
Q_LOGGING_CATEGORY(lcLogBrowser, "stratovel.gui.logbrowser", QtInfoMsg)

LogBrowser::LogBrowser(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setObjectName(QStringLiteral("LogBrowser"));
    setWindowTitle(tr("Log Output"));
    setMinimumWidth(600);

    auto *layout = new QVBoxLayout(this);

    auto *label = new QLabel(tr("The client can write debug logs to a temporary folder. These logs are very helpful for diagnosing problems.\n"
                                "Since log files can get large, the client will start a new one for each sync run and compress older ones. "
                                "It will also delete log files after a couple of hours to avoid consuming too much disk space.\n"
                                "If enabled, logs will be written to %1")
                                 .arg(Logger::instance()->temporaryFolderLogDirPath()),
        this);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    layout->addWidget(label);

    auto *enableLoggingButton = new QCheckBox(tr("Enable logging to temporary folder"), this);
    enableLoggingButton->setObjectName(QStringLiteral("enableLoggingButton"));
    // Set before the signal is connected, so that showing the stored choice does not run
    // togglePermanentLogging and touch the logger.
    enableLoggingButton->setChecked(ConfigFile().automaticLogDir());
    connect(enableLoggingButton, &QCheckBox::toggled, this, &LogBrowser::togglePermanentLogging);
    layout->addWidget(enableLoggingButton);

    auto *persistentLabel = new QLabel(tr("This setting persists across client restarts.\n"
                                          "Note that using any logging command line options will override this setting."),
        this);
    persistentLabel->setWordWrap(true);
    persistentLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    layout->addWidget(persistentLabel);

    auto *openFolderButton = new QPushButton(tr("Open folder"), this);
    openFolderButton->setObjectName(QStringLiteral("openFolderButton"));
    connect(openFolderButton, &QPushButton::clicked, this, &LogBrowser::openLogFolder);
    layout->addWidget(openFolderButton);

    layout->addStretch();

    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Ends in close() and so in closeEvent, which saves the geometry; the F12 action below takes
    // the same way.
    connect(buttonBox->button(QDialogButtonBox::Close), &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(buttonBox);

    setModal(false);

    auto *closeAction = new QAction(this);
    closeAction->setShortcut(QKeySequence(QStringLiteral("F12")));
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeAction);

    // Comes last, when the layout and the minimum width are in place.
    WindowGeometry::restore(this);
}

LogBrowser::~LogBrowser() = default;

void LogBrowser::closeEvent(QCloseEvent *event)
{
    WindowGeometry::save(this);
    QDialog::closeEvent(event);
}

void LogBrowser::togglePermanentLogging(bool enabled)
{
    // Stored first and in both cases, so the choice holds for the next start even where the
    // running logger needs no change.
    ConfigFile().setAutomaticLogDir(enabled);

    Logger *logger = Logger::instance();
    if (!enabled) {
        logger->disableTemporaryFolderLogDir();
        return;
    }
    // A logger that already writes to a file keeps that file. Otherwise the folder is set up
    // first, and then the first log file in it is begun.
    if (!logger->isLoggingToFile()) {
        logger->setupTemporaryFolderLogDir();
        logger->enterNextLogFile(QStringLiteral("stratovel.log"), Logger::LogType::Log);
    }
}

void LogBrowser::openLogFolder()
{
    // The folder holds what the logs say about files and servers: it is made
    // (or kept) private to the user before anything looks into it.
    const QString folder = Logger::instance()->temporaryFolderLogDirPath();
    // Without a path, or when the folder cannot be made private, a warning is logged and nothing
    // opens.
    if (folder.isEmpty() || !Platform::ensurePrivateDir(folder)) {
        qCWarning(lcLogBrowser) << "Could not create the log folder" << folder;
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace FHX
