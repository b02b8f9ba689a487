/*
 * Shows the two versions of a conflicting file side by side and carries out the user's choice. The
 * solver holds both paths: the setters pass them on, and its change signals bring updateWidgets()
 * to refresh the columns. The check boxes and the base file name together decide, in
 * updateButtonState(), whether the OK button is enabled and what it says. accept() turns the
 * ticked boxes into a solution and closes the dialog only if the solver succeeds.
 */
#include "dialogs/conflictdialog.h"

#include "dialogs/conflictsolver.h"

#include "common/utility.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtGui/QIcon>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace FHX {

ConflictDialog::ConflictDialog(QWidget *parent)
    : QDialog(parent)
    , _conflictMessage(new QLabel(this))
    , _buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this))
    , _solver(new ConflictSolver(this))
{
    setWindowTitle(tr("Sync Conflict"));
    resize(504, 407);

    auto *layout = new QVBoxLayout(this);
    _conflictMessage->setObjectName(QStringLiteral("conflictMessage"));
    _conflictMessage->setText(tr("Conflicting versions of %1."));
    // Plain text, so that a file name containing markup characters is shown literally.
    _conflictMessage->setTextFormat(Qt::PlainText);
    QFont font = _conflictMessage->font();
    // Enlarges the heading relative to the user's own font: 10 points become 15.
    font.setPointSizeF(font.pointSizeF() * 1.5);
    _conflictMessage->setFont(font);
    layout->addWidget(_conflictMessage);

    auto *block = new QVBoxLayout;
    block->setSpacing(16);
    auto *label = new QLabel(tr("Which version of the file do you want to keep?<br/>If you select both versions, the local file will have a number added to its name."), this);
    label->setObjectName(QStringLiteral("label"));
    block->addWidget(label);
    auto *columns = new QHBoxLayout;
    columns->setSpacing(16);
    block->addLayout(columns);
    layout->addLayout(block);

    // Arranges widgets that makeGroup() has already created, so both groups must be filled before
    // this is called. The stretches keep the button and the labels at the top left of their
    // column.
    const auto addColumn = [this, columns](const VersionGroup &group) {
        auto *column = new QVBoxLayout;
        column->addWidget(group.choice);
        auto *row = new QHBoxLayout;
        auto *buttonColumn = new QVBoxLayout;
        buttonColumn->addWidget(group.button);
        buttonColumn->addStretch();
        row->addLayout(buttonColumn);
        auto *labels = new QVBoxLayout;
        labels->setSpacing(0);
        labels->addWidget(group.mtime);
        labels->addWidget(group.size);
        labels->addWidget(group.link);
        labels->addStretch(1);
        row->addLayout(labels);
        row->addStretch();
        column->addLayout(row);
        columns->addLayout(column);
    };
    _local = makeGroup(QStringLiteral("local"), tr("Local version"), tr("<a href=\"%1\">Open local version</a>"));
    _remote = makeGroup(QStringLiteral("remote"), tr("Server version"), tr("<a href=\"%1\">Open server version</a>"));
    addColumn(_local);
    addColumn(_remote);

    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &ConflictDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(_buttonBox);

    QPushButton *ok = _buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    ok->setText(tr("Keep selected version"));

    connect(_local.choice, &QCheckBox::toggled, this, &ConflictDialog::updateButtonState);
    connect(_local.button, &QToolButton::clicked, this, [this] {
        // The path is read from the solver at the time of the click, so the button opens the
        // current file even if the path was changed after construction.
        QDesktopServices::openUrl(QUrl::fromLocalFile(_solver->localVersionFilename()));
    });
    connect(_remote.choice, &QCheckBox::toggled, this, &ConflictDialog::updateButtonState);
    connect(_remote.button, &QToolButton::clicked, this, [this] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(_solver->remoteVersionFilename()));
    });
    // Connected once both groups exist, because updateWidgets() writes to their labels. Either
    // signal refreshes both columns.
    connect(_solver, &ConflictSolver::localVersionFilenameChanged, this, &ConflictDialog::updateWidgets);
    connect(_solver, &ConflictSolver::remoteVersionFilenameChanged, this, &ConflictDialog::updateWidgets);
}

ConflictDialog::~ConflictDialog() = default;

// The conflict copy becomes the local version and the base file the server version. With "/sync/a
// (copy).txt" and "/sync/a.txt", the heading names "a.txt". The new dialog is neither shown nor
// given a delete-on-close flag here; the caller has to show it, and to delete it if there is no
// parent.
ConflictDialog *ConflictDialog::create(const QString &conflictPath, const QString &basePath, QWidget *parent)
{
    auto *dialog = new ConflictDialog(parent);
    dialog->setBaseFilename(QFileInfo(basePath).fileName());
    dialog->setLocalVersionFilename(conflictPath);
    dialog->setRemoteVersionFilename(basePath);
    return dialog;
}

// Creates the widgets of one column with the dialog as their parent; the returned struct only
// points to them. The time, size and link are placeholders until updateGroup() fills them in.
ConflictDialog::VersionGroup ConflictDialog::makeGroup(const QString &prefix, const QString &choiceText, const QString &linkText)
{
    VersionGroup group;
    // Check boxes rather than exclusive buttons, because ticking both is a valid choice: keep both
    // versions.
    group.choice = new QCheckBox(choiceText, this);
    group.choice->setObjectName(prefix + QStringLiteral("VersionRadio"));
    group.button = new QToolButton(this);
    group.button->setObjectName(prefix + QStringLiteral("VersionButton"));
    group.button->setIconSize(QSize(64, 64));
    group.button->setAutoRaise(true);
    group.button->setToolTip(tr("Click to open the file"));
    group.mtime = new QLabel(tr("today"), this);
    group.mtime->setObjectName(prefix + QStringLiteral("VersionMtime"));
    group.size = new QLabel(tr("0 byte"), this);
    group.size->setObjectName(prefix + QStringLiteral("VersionSize"));
    group.link = new QLabel(linkText, this);
    group.link->setObjectName(prefix + QStringLiteral("VersionLink"));
    group.link->setOpenExternalLinks(true);
    return group;
}

QString ConflictDialog::localVersionFilename() const
{
    return _solver->localVersionFilename();
}

QString ConflictDialog::remoteVersionFilename() const
{
    return _solver->remoteVersionFilename();
}

void ConflictDialog::setBaseFilename(const QString &baseFilename)
{
    if (_baseFilename == baseFilename) {
        return;
    }
    _baseFilename = baseFilename;
    _conflictMessage->setText(tr("Conflicting versions of %1.").arg(_baseFilename));
    // The OK button depends on the name as well as on the boxes, so it has to be worked out again.
    updateButtonState();
}

void ConflictDialog::setLocalVersionFilename(const QString &localVersionFilename)
{
    _solver->setLocalVersionFilename(localVersionFilename);
}

void ConflictDialog::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    _solver->setRemoteVersionFilename(remoteVersionFilename);
}

void ConflictDialog::accept()
{
    // Without a base file there is nothing to keep or replace: the remote
    // path would be the sync folder itself.
    if (_baseFilename.isEmpty()) {
        return;
    }
    const bool keepLocal = _local.choice->isChecked();
    const bool keepRemote = _remote.choice->isChecked();
    ConflictSolver::Solution solution;
    // Tested first, since either of the single-version branches would also match when both boxes
    // are ticked.
    if (keepLocal && keepRemote) {
        solution = ConflictSolver::KeepBothVersions;
    } else if (keepLocal) {
        solution = ConflictSolver::KeepLocalVersion;
    } else if (keepRemote) {
        solution = ConflictSolver::KeepRemoteVersion;
    } else {
        // With no box ticked there is no solution to apply, so the dialog stays open.
        return;
    }
    // If the solver reports failure, the dialog stays open and the user can choose again or
    // cancel.
    if (_solver->resolve(solution)) {
        QDialog::accept();
    }
}

// Refreshes both columns even if only one path changed, because the bold type depends on comparing
// the two files.
void ConflictDialog::updateWidgets()
{
    updateGroup(_solver->localVersionFilename(), tr("Open local version"), _local);
    updateGroup(_solver->remoteVersionFilename(), tr("Open server version"), _remote);

    const QDateTime localMtime = QFileInfo(_solver->localVersionFilename()).lastModified();
    const QDateTime remoteMtime = QFileInfo(_solver->remoteVersionFilename()).lastModified();
    const auto setBold = [](QLabel *label, bool bold) {
        QFont font = label->font();
        font.setWeight(bold ? QFont::Bold : QFont::Normal);
        label->setFont(font);
    };
    // The newer time is set in bold. With 10:00 locally and 09:00 for the server version, only the
    // local time is bold; with equal times neither is. Setting the normal weight explicitly undoes
    // the bold of an earlier call.
    setBold(_local.mtime, localMtime > remoteMtime);
    setBold(_remote.mtime, remoteMtime > localMtime);
}

void ConflictDialog::updateGroup(const QString &fileName, const QString &linkText, const VersionGroup &group)
{
    static const QMimeDatabase mimeDatabase;
    const QString fileUrl = QUrl::fromLocalFile(fileName).toString();
    // One arg() call fills both markers, so percent sequences in the URL are not mistaken for
    // markers. Escaping keeps characters such as & from breaking the HTML attribute.
    group.link->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(Utility::escape(fileUrl), linkText));

    const QFileInfo info(fileName);
    group.mtime->setText(info.lastModified().toString(Qt::TextDate));
    group.size->setText(Utility::octetsToString(info.size()));

    // The default match mode may look at the file's content as well as its name, so a file without
    // a telling extension can still get a fitting icon.
    const QMimeType mime = mimeDatabase.mimeTypeForFile(fileName);
    if (QIcon::hasThemeIcon(mime.iconName())) {
        group.button->setIcon(QIcon::fromTheme(mime.iconName()));
    } else {
        // Qt's built-in file picture stands in where the icon theme has none for this type.
        group.button->setIcon(QIcon(QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-128.png")));
    }
}

// Runs when a box is toggled or the base name changes. The caption follows the boxes alone, while
// enabling also needs a base name: with the local box ticked but no name, the button reads "Keep
// local version" and stays disabled. These are the same conditions that accept() checks.
void ConflictDialog::updateButtonState()
{
    const bool keepLocal = _local.choice->isChecked();
    const bool keepRemote = _remote.choice->isChecked();
    QPushButton *ok = _buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled((keepLocal || keepRemote) && !_baseFilename.isEmpty());
    if (keepLocal && keepRemote) {
        ok->setText(tr("Keep both versions"));
    } else if (keepLocal) {
        ok->setText(tr("Keep local version"));
    } else if (keepRemote) {
        ok->setText(tr("Keep server version"));
    } else {
        ok->setText(tr("Keep selected version"));
    }
}

} // namespace FHX
