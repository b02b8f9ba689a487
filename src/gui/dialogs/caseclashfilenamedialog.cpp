/*
 * Lets the user rename a file that clashes by letter case with an existing sibling. The
 * constructor builds the window, fills one column for each of the two files, then asks the solver
 * whether renaming is permitted; the name field stays locked until the answer arrives. Edits go
 * through validateFilename(), and accept() hands the new name to the solver, whose done signal
 * announces the result and closes the dialog. The solver depends on the folder's journal, so
 * folderGone() deletes it when the folder is destroyed, and later code has to check _solver before
 * using it.
 */
#include "dialogs/caseclashfilenamedialog.h"

#include "dialogs/newfilenamecheck.h"
#include "folders/folder.h"
#include "widgets/guiutility.h"

#include "common/filesystembase.h"
#include "common/utility.h"
#include "engine/caseclashconflictsolver.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMimeDatabase>
#include <QtCore/QSysInfo>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtGui/QIcon>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>


namespace FHX {

Q_LOGGING_CATEGORY(lcCaseClashFilenameDialog, "stratovel.sync.caseclash.dialog", QtInfoMsg)

CaseClashFilenameDialog::CaseClashFilenameDialog(AccountPtr account, Folder *folder, const QString &conflictFilePath,
    const QString &conflictTaggedPath, QWidget *parent)
    : QDialog(parent)
    , _solver(new CaseClashConflictSolver(conflictFilePath, conflictTaggedPath, folder->remotePath(), folder->path(), account,
          &folder->journalDb(), this))
    , _account(std::move(account))
    , _folder(folder)
    , _filePath(conflictFilePath)
    , _remoteFolderPath(folder->remotePath())
{
    _relativeDirectory = Utility::folderRelativeDirectory(_filePath, folder->path());
    // Joined without a separator, so _relativeDirectory has to bring its own trailing slash:
    // "Photos/" and "A.jpg" give "Photos/A.jpg". accept() builds the new name in the same way.
    _relativeFilePath = _relativeDirectory + QFileInfo(_filePath).fileName();

    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("FHX__CaseClashFilenameDialog"));
    }
    resize(451, 349);
    setWindowTitle(tr("Case Clash Conflict"));

    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    _descriptionLabel = Utility::plainTextLabel(this, "descriptionLabel",
        tr("The file could not be synced because it generates a case clash conflict with an existing file on this system."), true);
    layout->addWidget(_descriptionLabel);
    _explanationLabel = Utility::plainTextLabel(this, "explanationLabel", tr("Error"), false);
    layout->addWidget(_explanationLabel);

    auto *groups = new QHBoxLayout;
    groups->setObjectName(QStringLiteral("horizontalLayout"));
    // Builds one column and stores its widgets in the members whose addresses are passed. Both
    // calls must come before updateFileWidgetGroup(), which replaces the placeholder names, times,
    // sizes and links set here.
    const auto addGroup = [this, groups](const char *caption, const char *captionName, const QString &prefix, const QString &nameText,
                              const QString &linkText, QLabel **filename, QLabel **mtime, QLabel **size, QLabel **link,
                              QToolButton **button) {
        auto *column = new QVBoxLayout;
        column->addWidget(Utility::plainTextLabel(this, captionName, tr(caption), false));
        *filename = Utility::plainTextLabel(this, qPrintable(prefix + QStringLiteral("VersionFilename")), nameText, false);
        (*filename)->setTextFormat(Qt::PlainText);
        column->addWidget(*filename);
        auto *row = new QHBoxLayout;
        auto *buttonColumn = new QVBoxLayout;
        *button = new QToolButton(this);
        (*button)->setObjectName(prefix + QStringLiteral("VersionButton"));
        (*button)->setIconSize(QSize(64, 64));
        buttonColumn->addWidget(*button);
        buttonColumn->addStretch();
        row->addLayout(buttonColumn);
        auto *labels = new QVBoxLayout;
        *mtime = Utility::plainTextLabel(this, qPrintable(prefix + QStringLiteral("VersionMtime")), tr("today"), false);
        *size = Utility::plainTextLabel(this, qPrintable(prefix + QStringLiteral("VersionSize")), tr("0 byte"), false);
        *link = Utility::plainTextLabel(this, qPrintable(prefix + QStringLiteral("VersionLink")), linkText, false);
        (*link)->setOpenExternalLinks(true);
        labels->addWidget(*mtime);
        labels->addWidget(*size);
        labels->addWidget(*link);
        labels->addStretch(1);
        row->addLayout(labels);
        column->addLayout(row);
        groups->addLayout(column);
    };
    addGroup(QT_TR_NOOP("Existing file"), "label_2", QStringLiteral("local"), tr("file A"), tr("Open existing file"), &_localVersionFilename,
        &_localVersionMtime, &_localVersionSize, &_localVersionLink, &_localVersionButton);
    addGroup(QT_TR_NOOP("Case clashing file"), "label_5", QStringLiteral("remote"), tr("file B"), tr("Open clashing file"),
        &_remoteVersionFilename, &_remoteVersionMtime, &_remoteVersionSize, &_remoteVersionLink, &_remoteVersionButton);
    groups->addStretch();
    layout->addLayout(groups);

    layout->addWidget(Utility::plainTextLabel(this, "label", tr("Please enter a new name for the clashing file:"), false));
    _filenameLineEdit = new QLineEdit(this);
    _filenameLineEdit->setObjectName(QStringLiteral("filenameLineEdit"));
    _filenameLineEdit->setPlaceholderText(tr("New filename"));
    layout->addWidget(_filenameLineEdit);
    _errorLabel = Utility::errorTextLabel(this, "errorLabel");
    layout->addWidget(_errorLabel);
    _buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(_buttonBox);

    QPushButton *ok = _buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    ok->setText(tr("Rename file"));

    _descriptionLabel->setText(
        tr("The file \"%1\" could not be synced because of a case clash conflict with an existing file on this system.").arg(_relativeFilePath));
    _explanationLabel->setText(tr("%1 does not support equal file names with only letter casing differences.").arg(QSysInfo::prettyProductName()));
    // Set before textChanged is connected, so filling in the current name does not run
    // validateFilename().
    _filenameLineEdit->setText(QFileInfo(_filePath).fileName());

    const QString existingFile = caseClashConflictFile(_filePath);
    updateFileWidgetGroup(existingFile, tr("Open existing file"), _localVersionFilename, _localVersionLink, _localVersionMtime,
        _localVersionSize, _localVersionButton);
    updateFileWidgetGroup(conflictTaggedPath, tr("Open clashing file"), _remoteVersionFilename, _remoteVersionLink,
        _remoteVersionMtime, _remoteVersionSize, _remoteVersionButton);
    // The call above has just put the tagged path's file name in this label. The user should see
    // the name that clashes, so it is replaced, while time, size and link still describe the
    // tagged file.
    _remoteVersionFilename->setText(QFileInfo(_filePath).fileName());

    // Fits the window to the real texts, which were not known when the starting size was set.
    adjustSize();

    connect(_buttonBox, &QDialogButtonBox::accepted, this, &CaseClashFilenameDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The paths are captured by value, because the constructor's local variable and reference
    // argument cannot be relied on when a button is clicked later.
    connect(_localVersionButton, &QToolButton::clicked, this, [existingFile] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(existingFile));
    });
    connect(_remoteVersionButton, &QToolButton::clicked, this, [conflictTaggedPath] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(conflictTaggedPath));
    });

    _errorLabel->setText(QString());
    ok->setEnabled(false);
    // Locked until onAllowedToRenameChanged() learns that the rename is permitted.
    _filenameLineEdit->setEnabled(false);

    connect(_filenameLineEdit, &QLineEdit::textChanged, this, &CaseClashFilenameDialog::validateFilename);
    connect(_solver, &CaseClashConflictSolver::errorStringChanged, this, [this] { _errorLabel->setText(_solver->errorString()); });
    connect(_solver, &CaseClashConflictSolver::allowedToRenameChanged, this, &CaseClashFilenameDialog::onAllowedToRenameChanged);
    // After a failure the button stays off until an acceptable edit turns it on again in
    // validateFilename().
    connect(_solver, &CaseClashConflictSolver::failed, this, [this] { _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false); });
    connect(_solver, &CaseClashConflictSolver::done, this, [this] {
        // cleanPath() removes the doubled slash that arises when the remote path already ends in
        // one: "/Docs/" and "Photos/b.jpg" give "/Docs/Photos/b.jpg".
        Q_EMIT successfulRename(QDir::cleanPath(_remoteFolderPath + QLatin1Char('/') + _newFilename));
        // The base class version closes the window; the override would start the rename again.
        QDialog::accept();
    });
    // When the folder goes, its journal goes with it: no later answer of the
    // server may reach the solver that writes to it.
    connect(folder, &QObject::destroyed, this, &CaseClashFilenameDialog::folderGone);

    // Called last, so that the connections above are in place even if the answer comes at once.
    _solver->checkIfAllowedToRename();
}

CaseClashFilenameDialog::~CaseClashFilenameDialog() = default;

// Runs while the QObject destructor of the folder is at work. The Folder part is already gone by
// then, so nothing here may use the folder.
void CaseClashFilenameDialog::folderGone()
{
    qCInfo(lcCaseClashFilenameDialog) << "the sync folder was removed, closing the case clash dialog for" << _filePath;
    // Deleting the solver also drops its connections, so the handler that emits successfulRename()
    // can no longer run. The null pointer then makes accept() return early.
    delete _solver;
    _solver = nullptr;
    reject();
}

// Takes away the button that a refused permission check added. Without this, repeated refusals
// would pile up No buttons, since each addButton() call creates a new one. removeButton() merely
// detaches the button, hence the delete.
void CaseClashFilenameDialog::removeNoButton()
{
    if (QPushButton *no = _buttonBox->button(QDialogButtonBox::No)) {
        _buttonBox->removeButton(no);
        delete no;
    }
}

void CaseClashFilenameDialog::onAllowedToRenameChanged()
{
    removeNoButton();
    if (_solver && _solver->allowedToRename()) {
        _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
        _filenameLineEdit->setEnabled(true);
        // With the whole name selected, typing replaces it.
        _filenameLineEdit->selectAll();
    } else {
        // A button with the No role emits rejected(), so it closes the dialog just as Cancel does.
        _buttonBox->addButton(QDialogButtonBox::No);
    }
}

// Starts the rename but leaves the dialog open: the solver's done signal closes it, and a failure
// keeps it open for another try. _newFilename is a member because the done handler needs it later.
// In "Photos/", the entry " b.jpg " becomes "Photos/b.jpg".
void CaseClashFilenameDialog::accept()
{
    if (!_folder || !_solver) {
        return;
    }
    _newFilename = _relativeDirectory + _filenameLineEdit->text().trimmed();
    _solver->solveConflict(_newFilename);
}

// Runs on every change of the text. It writes to the same label as the solver's errors, so an edit
// also replaces the message of a failed attempt.
void CaseClashFilenameDialog::validateFilename(const QString &text)
{
    removeNoButton();
    const NewFilenameCheck check(text, _relativeFilePath);
    _errorLabel->setText(check.message());
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(check.acceptable());
}

QString CaseClashFilenameDialog::caseClashConflictFile(const QString &filePath)
{
    // A case clash is always with a sibling: only the target's own folder is
    // looked at, never the tree below it.
    const QFileInfo info(filePath);
    const QString name = info.fileName();
    const bool isDirectory = FileSystem::isDir(info.absoluteFilePath());
    // Hidden and system entries are included because they can clash as well.
    const auto filters = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    const QFileInfoList entries = QDir(info.path()).entryInfoList(filters, QDir::Name);
    for (const QFileInfo &entry : entries) {
        qCDebug(lcCaseClashFilenameDialog) << "candidate" << entry.filePath();
        // A folder is no match for a clashing file. If the clashing item is itself a folder, both
        // files and folders stay candidates.
        if (entry.isDir() && !isDirectory) {
            continue;
        }
        // The second test leaves out the entry with exactly the same name. For "A.jpg", a sibling
        // "a.jpg" is returned, while "A.jpg" itself and "b.jpg" are passed over.
        if (entry.fileName().compare(name, Qt::CaseInsensitive) == 0 && entry.fileName() != name) {
            return entry.filePath();
        }
    }
    // No sibling differs in letter case alone; the caller gets an empty path.
    return {};
}

void CaseClashFilenameDialog::updateFileWidgetGroup(const QString &filePath, const QString &linkText, QLabel *filenameLabel,
    QLabel *linkLabel, QLabel *mtimeLabel, QLabel *sizeLabel, QToolButton *button) const
{
    static const QMimeDatabase mimeDatabase;
    const QFileInfo info(filePath);
    const QString name = info.fileName();
    const QString mtime = info.lastModified().toString(Qt::TextDate);
    const QString size = Utility::octetsToString(info.size());
    const QString url = QUrl::fromLocalFile(filePath).toString();
    // Both values go into one arg() call, so percent sequences in the URL, such as "%25" for a
    // percent sign, are not taken for place markers. The URL is escaped because it stands inside
    // an HTML attribute.
    const QString link = QStringLiteral("<a href=\"%1\">%2</a>").arg(Utility::escape(url), linkText);
    // Chooses the type from the file name alone, without reading the content.
    const QMimeType mime = mimeDatabase.mimeTypeForFile(filePath, QMimeDatabase::MatchExtension);
    // Where the icon theme lacks an icon for this type, Qt's built-in file picture is used.
    const QIcon icon = QIcon::hasThemeIcon(mime.iconName()) ? QIcon::fromTheme(mime.iconName())
                                                            : QIcon(QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-128.png"));
    qCDebug(lcCaseClashFilenameDialog) << filePath << info.exists() << name << mtime << size << url << link << mime.name();

    filenameLabel->setText(name);
    mtimeLabel->setText(mtime);
    sizeLabel->setText(size);
    linkLabel->setText(link);
    button->setIcon(icon);
}

} // namespace FHX
