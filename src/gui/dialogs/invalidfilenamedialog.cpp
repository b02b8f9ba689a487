/*
 * Asks for a new name for a file that could not be synced, and renames it on the server or, when
 * the server does not have it, on the local disk. Unless the file is new and local, its
 * permissions are fetched first, and the field and the OK button stay disabled until
 * allowRenaming(). accept() then starts a chain of requests: whether the new name is free, whether
 * the old one is there, and after that either a server move or a local rename. The steps share
 * _newFilename and the paths copied at construction.
 */
#include "dialogs/invalidfilenamedialog.h"

#include "account/account.h"
#include "dialogs/caseclashfilenamedialog.h"
#include "dialogs/newfilenamecheck.h"
#include "folders/folder.h"
#include "widgets/guiutility.h"

#include "account/capabilities.h"
#include "common/protocolconstants.h"
#include "common/remotepermissions.h"
#include "common/filesystembase.h"
#include "common/utility.h"
#include "jobs/movejob.h"
#include "jobs/propfindjob.h"
#include "platform/filerename.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace FHX {

Q_LOGGING_CATEGORY(lcInvalidFilenameDialog, "stratovel.gui.invalidfilenamedialog", QtInfoMsg)

namespace {

constexpr int notFound = 404;
constexpr int badRequest = 400;

// Gives 0 when there is no reply or no HTTP answer came, as after a dropped connection; 0 is
// neither 404 nor 400, so nothingThere() then answers false.
int httpStatus(QNetworkReply *reply)
{
    return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

// The server has nothing by the name asked for: it does not find it, or it
// says it cannot hold such a name at all (a name with a control character,
// for one). Any other failure proves nothing.
bool nothingThere(PropfindJob *job, QNetworkReply *reply)
{
    const int status = httpStatus(reply);
    if (status == notFound) {
        return true;
    }
    if (status != badRequest) {
        return false;
    }
    QByteArray body;
    // The first call fetches the body that the second one reads, so their order matters. Only the
    // end of the exception name is compared, so the namespace before "\InvalidPath" does not
    // count; any other 400 gives false.
    job->errorStringParsingBody(&body);
    return job->errorStringParsingBodyException(body).endsWith(QLatin1String("\\InvalidPath"));
}

// What the server refuses by its announced rules, a line for each rule that
// has entries.
QStringList serverRuleLines(const Capabilities &capabilities)
{
    QStringList lines;
    // An empty rule list adds no line, so a server that announces no rules yields no lines at all.
    // Entries are joined by blanks: "a" and "b" end the line as "a b".
    const auto addLine = [&lines](const QString &text, const QStringList &entries) {
        if (!entries.isEmpty()) {
            lines.append(text.arg(entries.join(QLatin1Char(' '))));
        }
    };
    addLine(InvalidFilenameDialog::tr("The following characters are not allowed: %1"), capabilities.forbiddenFilenameCharacters());
    addLine(InvalidFilenameDialog::tr("The following basenames are not allowed: %1"), capabilities.forbiddenFilenameBasenames());
    addLine(InvalidFilenameDialog::tr("The following filenames are not allowed: %1"), capabilities.forbiddenFilenames());
    addLine(InvalidFilenameDialog::tr("The following file extensions are not allowed: %1"), capabilities.forbiddenFilenameExtensions());
    return lines;
}

} // namespace

// `folder` must not be null, since its paths are read at once. `account` is moved into the member,
// so the body has to use _account. Renaming starts disabled and is allowed directly only for a new
// local file.
InvalidFilenameDialog::InvalidFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath, FileLocation fileLocation,
    InvalidMode invalidMode, QWidget *parent)
    : QDialog(parent)
    , _account(std::move(account))
    , _folder(folder)
    , _folderRemotePath(folder->remotePath())
    , _folderLocalPath(folder->path())
    , _filePath(filePath)
    , _fileLocation(fileLocation)
{
    // Joined to file names with no separator, so it has to be empty or end in a slash: with
    // "docs/" the file "a.txt" becomes "docs/a.txt".
    _relativeDirectory = Utility::folderRelativeDirectory(_filePath, _folderLocalPath);
    _relativeFilePath = _relativeDirectory + QFileInfo(_filePath).fileName();

    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("FHX__InvalidFilenameDialog"));
    }
    resize(607, 192);
    setWindowTitle(tr("Invalid filename"));
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    _descriptionLabel = Utility::plainTextLabel(this, "descriptionLabel",
        tr("The file could not be synced because it contains characters which are not allowed on this system."));
    layout->addWidget(_descriptionLabel);
    _explanationLabel = Utility::plainTextLabel(this, "explanationLabel", tr("Error"));
    layout->addWidget(_explanationLabel);
    layout->addWidget(Utility::plainTextLabel(this, "label", tr("Please enter a new name for the file:")));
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

    // A file that is here has a name this system holds: whatever refuses it
    // is the server's, and the headline says so.
    const QString shownPath = Utility::printableText(_relativeFilePath);
    const bool systemRefuses = !FileSystem::fileExists(_filePath);
    if (invalidMode == InvalidMode::SystemInvalid) {
        _descriptionLabel->setText(systemRefuses
                ? tr("The file \"%1\" could not be synced because the name contains characters which are not allowed on this system.").arg(shownPath)
                : tr("The file \"%1\" could not be synced because the name contains characters which are not allowed on the server.").arg(shownPath));
        // What this folder's file system refuses: Windows's list where its
        // rules apply, else only the slash. Then what the server refuses.
        QStringList lines;
        if (FileSystem::namesFollowWindowsRules(_folderLocalPath)) {
            lines.append(tr("The following characters are not allowed on the system: \\ / : ? * \" < > | leading/trailing spaces"));
        } else {
            lines.append(tr("The following characters are not allowed on the system: %1").arg(QStringLiteral("/")));
        }
        lines.append(tr("Control characters and leading/trailing spaces are not allowed on the server."));
        lines.append(serverRuleLines(_account->capabilities()));
        _explanationLabel->setText(lines.join(QLatin1Char('\n')));
    } else {
        _descriptionLabel->setText(
            tr("The file \"%1\" could not be synced because the name contains characters which are not allowed on the server.").arg(shownPath));
        _explanationLabel->setText(serverRuleLines(_account->capabilities()).join(QLatin1Char('\n')));
    }

    _filenameLineEdit->setText(QFileInfo(_filePath).fileName());
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &InvalidFilenameDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    _errorLabel->setText(tr("Checking rename permissions…"));
    ok->setEnabled(false);
    _filenameLineEdit->setEnabled(false);
    // Connected only after the name is filled in, so that filling it in does not run
    // validateFilename() before the permission check has begun.
    connect(_filenameLineEdit, &QLineEdit::textChanged, this, &InvalidFilenameDialog::validateFilename);
    connect(folder, &QObject::destroyed, this, &InvalidFilenameDialog::folderGone);

    if (_fileLocation == FileLocation::NewLocalFile) {
        allowRenaming();
    } else {
        checkIfAllowedToRename();
    }
}

InvalidFilenameDialog::~InvalidFilenameDialog() = default;

void InvalidFilenameDialog::folderGone()
{
    // Answers still on their way find no folder and change nothing.
    qCInfo(lcInvalidFilenameDialog) << "the sync folder was removed, closing the rename dialog for" << _filePath;
    reject();
}

QString InvalidFilenameDialog::remotePathOf(const QString &relativePath) const
{
    // The slash is added whether or not the folder path ends in one, and cleanPath() folds a
    // doubled one: "/docs" and "/docs/" both give "/docs/a.txt" for "a.txt".
    return QDir::cleanPath(_folderRemotePath + QLatin1Char('/') + relativePath);
}

QString InvalidFilenameDialog::localPathOf(const QString &relativePath) const
{
    // Unlike remotePathOf() this adds no slash, so _folderLocalPath has to end in one; otherwise
    // "/sync" and "a.txt" would run together as "/synca.txt".
    return QDir::cleanPath(_folderLocalPath + relativePath);
}

void InvalidFilenameDialog::useInvalidName()
{
    Q_EMIT acceptedInvalidName(_filePath);
}

// Asks about the file under its present name. A success hands on only the values and leaves the
// reply null; a failure that does not mean "nothing there" hands on an empty map with the reply.
void InvalidFilenameDialog::checkIfAllowedToRename()
{
    auto *job = new PropfindJob(_account, remotePathOf(_relativeFilePath), this);
    job->setProperties({QByteArray(fhNamespace) + ":permissions", QByteArray(svNamespace) + ":is-mount-root"});
    connect(job, &PropfindJob::result, this, [this](const QVariantMap &values) { onCheckIfAllowedToRenameComplete(values); });
    connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, [this, job](QNetworkReply *reply) {
        if (nothingThere(job, reply)) {
            // Nothing there: nothing that could forbid the rename.
            allowRenaming();
            return;
        }
        onCheckIfAllowedToRenameComplete({}, reply);
    });
    job->start();
}

void InvalidFilenameDialog::onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply)
{
    // Both rights are needed, rename and move. When one is missing, or the request failed, the
    // early return leaves the field and the OK button disabled, so the user can only cancel. A
    // successful answer without a permissions value goes on to allowRenaming().
    if (values.contains(QStringLiteral("permissions"))) {
        const auto permissions = RemotePermissions::fromServerString(values.value(QStringLiteral("permissions")).toString(),
            RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QMap<QString, QVariant>());
        if (!permissions.hasPermission(RemotePermissions::PermRename) || !permissions.hasPermission(RemotePermissions::PermMove)) {
            _errorLabel->setText(tr("You don't have the permission to rename this file. Please ask the author of the file to rename it."));
            return;
        }
    } else if (reply && httpStatus(reply) != notFound) {
        _errorLabel->setText(tr("Failed to fetch permissions with error %1").arg(httpStatus(reply)));
        return;
    }
    allowRenaming();
}

// OK is enabled without a call to validateFilename(): accept() trims the text, so a name whose
// only trouble is a blank at its end, such as "a.txt ", can be confirmed as it stands and becomes
// "a.txt".
void InvalidFilenameDialog::allowRenaming()
{
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
    _filenameLineEdit->setEnabled(true);
    // The user types the new name at once: the field was disabled while the
    // dialog came up, so the keyboard went to a button.
    _filenameLineEdit->setFocus(Qt::OtherFocusReason);
    _filenameLineEdit->selectAll();
    _errorLabel->setText(NewFilenameCheck::spacesHint(_filenameLineEdit->text()));
}

// Message and button are set separately, since a hint does not forbid the name: "b.txt " shows the
// hint on trailing spaces and leaves OK enabled.
void InvalidFilenameDialog::validateFilename(const QString &text)
{
    const NewFilenameCheck check(text, _relativeFilePath);
    _errorLabel->setText(check.message());
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(check.acceptable());
}

// Starts the rename instead of closing the dialog: QDialog::accept() is called only once the
// server move or the local rename has succeeded, so an accepted result means the file was renamed.
void InvalidFilenameDialog::accept()
{
    if (!_folder) {
        return;
    }
    // Kept as a member because the later answers read it. The file stays in its directory: with
    // "docs/" and " b.txt " typed this becomes "docs/b.txt".
    _newFilename = _relativeDirectory + _filenameLineEdit->text().trimmed();
    auto *job = new PropfindJob(_account, remotePathOf(_newFilename), this);
    connect(job, &PropfindJob::result, this, &InvalidFilenameDialog::onRemoteDestinationFileAlreadyExists);
    // Only the server's word that nothing is there makes the name free:
    // after any other failure a move could replace a file that is there.
    connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, [this, job](QNetworkReply *reply) {
        if (nothingThere(job, reply)) {
            onRemoteDestinationFileDoesNotExist();
        } else {
            qCWarning(lcInvalidFilenameDialog) << "could not tell whether" << remotePathOf(_newFilename) << "exists, status" << httpStatus(reply);
            showConnectionError();
        }
    });
    job->start();
}

// Used for an unclear answer to either existence check and for a failed move. OK is left as it is,
// so the user can try the same name again.
void InvalidFilenameDialog::showConnectionError()
{
    _errorLabel->setText(tr("Could not rename file. Please make sure you are connected to the server."));
}

void InvalidFilenameDialog::onRemoteDestinationFileAlreadyExists()
{
    _errorLabel->setText(tr("Cannot rename file because a file with the same name does already exist on the server. Please pick another name."));
    // Stays disabled until the text is edited, when validateFilename() decides about it again.
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
}

void InvalidFilenameDialog::onRemoteDestinationFileDoesNotExist()
{
    if (!_folder) {
        return;
    }
    auto *job = new PropfindJob(_account, remotePathOf(_relativeFilePath), this);
    connect(job, &PropfindJob::result, this, &InvalidFilenameDialog::onRemoteSourceFileAlreadyExists);
    // Only the server's word that nothing is there makes it a local file;
    // an unknown answer renames nothing.
    connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, [this, job](QNetworkReply *reply) {
        if (nothingThere(job, reply)) {
            onRemoteSourceFileDoesNotExist();
        } else {
            showConnectionError();
        }
    });
    job->start();
}

void InvalidFilenameDialog::onRemoteSourceFileAlreadyExists()
{
    if (!_folder) {
        return;
    }
    // The source goes to the job as a full URL, the destination as a path alone, which therefore
    // includes the path of the DAV URL: "/dav" and "/docs/b.txt" give "/dav/docs/b.txt".
    const QString destination = QDir::cleanPath(_account->davUrl().path() + remotePathOf(_newFilename));
    // The name was free a moment ago; should it be taken meanwhile the server
    // refuses instead of replacing that file.
    auto *job = new MoveJob(_account, Utility::concatUrlPath(_account->davUrl(), remotePathOf(_relativeFilePath)), destination,
        {{QByteArrayLiteral("Overwrite"), QByteArrayLiteral("F")}}, this);
    connect(job, &MoveJob::finishedSignal, this, &InvalidFilenameDialog::onMoveJobFinished);
    job->start();
}

void InvalidFilenameDialog::onMoveJobFinished()
{
    // sender() names the job only while its signal is being delivered, so this must not be called
    // directly. A missing job or reply counts as a failure, and so does the server's refusal of a
    // name taken meanwhile.
    auto *job = qobject_cast<MoveJob *>(sender());
    if (job && job->reply() && job->reply()->error() == QNetworkReply::NoError) {
        QDialog::accept();
        return;
    }
    showConnectionError();
}

// Both paths are built from the copied folder path. The result tests true on success and otherwise
// carries the error, whose text is shown while the dialog stays open for another name.
void InvalidFilenameDialog::onRemoteSourceFileDoesNotExist()
{
    if (!_folder) {
        return;
    }
    // A name taken locally is refused, never replaced.
    const auto renamed = Platform::renameWithoutReplacing(localPathOf(_relativeFilePath), localPathOf(_newFilename));
    if (renamed) {
        QDialog::accept();
        return;
    }
    _errorLabel->setText(tr("Could not rename local file. %1").arg(renamed.error().text()));
}

} // namespace FHX
