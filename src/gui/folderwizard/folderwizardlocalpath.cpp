/*
 * Lets the user pick the local folder of a new sync connection and holds the wizard back until the
 * folder manager accepts it. The path takes one route: slotChooseLocalFolder gets it from a dialog
 * or an injected chooser, writes it to the read-only line edit and emits completeChanged. The
 * wizard then asks isComplete, which checks the text and updates the warning label.
 * _firstChooserPending stays set until a folder has been picked; it decides whether the chooser
 * opens by itself and whether a cancel is reported.
 */
#include "folderwizard/folderwizardlocalpath.h"

#include "account/account.h"
#include "folders/folderman.h"

#include "core/abstractcredentials.h"

#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace FHX {

namespace {

// The function-local static is built on first use and handed out by reference, so the setter and
// the pages share one chooser for the whole process.
FolderWizardLocalPath::DirectoryChooser &directoryChooser()
{
    static FolderWizardLocalPath::DirectoryChooser chooser;
    return chooser;
}

} // namespace

void FolderWizardLocalPath::setDirectoryChooser(DirectoryChooser chooser)
{
    directoryChooser() = std::move(chooser);
}

FolderWizardLocalPath::FolderWizardLocalPath(const AccountPtr &account)
    : _account(account)
{
    setObjectName(QStringLiteral("FolderWizardSourcePage"));
    setWindowTitle(tr("Form"));
    resize(423, 174);
    auto *gridLayout2 = new QGridLayout(this);
    gridLayout2->setObjectName(QStringLiteral("gridLayout_2"));
    _ui.groupBox = new QGroupBox(this);
    _ui.groupBox->setObjectName(QStringLiteral("groupBox"));
    _ui.groupBox->setTitle(tr("Pick a local folder on your computer to sync"));
    auto *gridLayout = new QGridLayout(_ui.groupBox);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    auto *horizontalLayout2 = new QHBoxLayout();
    horizontalLayout2->setObjectName(QStringLiteral("horizontalLayout_2"));
    _ui.localFolderLineEdit = new QLineEdit(_ui.groupBox);
    _ui.localFolderLineEdit->setObjectName(QStringLiteral("localFolderLineEdit"));
    _ui.localFolderLineEdit->setReadOnly(true);
    horizontalLayout2->addWidget(_ui.localFolderLineEdit);
    _ui.localFolderChooseBtn = new QPushButton(_ui.groupBox);
    _ui.localFolderChooseBtn->setObjectName(QStringLiteral("localFolderChooseBtn"));
    _ui.localFolderChooseBtn->setText(tr("&Choose…"));
    horizontalLayout2->addWidget(_ui.localFolderChooseBtn);
    gridLayout->addLayout(horizontalLayout2, 0, 0);
    gridLayout2->addWidget(_ui.groupBox, 0, 0);
    _ui.warnLabel = new QLabel(this);
    _ui.warnLabel->setObjectName(QStringLiteral("warnLabel"));
    _ui.warnLabel->setAutoFillBackground(true);
    _ui.warnLabel->setFrameShape(QFrame::StyledPanel);
    _ui.warnLabel->setTextFormat(Qt::RichText);
    _ui.warnLabel->setMargin(3);
    gridLayout2->addWidget(_ui.warnLabel, 1, 0);
    gridLayout2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0);

    // The asterisk marks the field as mandatory and is not part of its name. isComplete does not
    // call the base class, so the folder check alone decides about Next.
    registerField(QStringLiteral("sourceFolder*"), _ui.localFolderLineEdit);
    connect(_ui.localFolderChooseBtn, &QAbstractButton::clicked, this, &FolderWizardLocalPath::slotChooseLocalFolder);
    _ui.localFolderChooseBtn->setToolTip(tr("Click to select a local folder to sync."));
    _ui.localFolderLineEdit->setToolTip(tr("Enter the path to the local folder."));
    _ui.warnLabel->setTextFormat(Qt::RichText);
    _ui.warnLabel->hide();
    changeStyle();
}

FolderWizardLocalPath::~FolderWizardLocalPath() = default;

void FolderWizardLocalPath::initializePage()
{
    _ui.warnLabel->hide();
    // The wizard calls this before the page is visible. The zero timer runs the chooser from the
    // event loop, so the dialog does not block the page from appearing.
    if (_firstChooserPending) {
        QTimer::singleShot(0, this, &FolderWizardLocalPath::slotChooseLocalFolder);
    }
}

void FolderWizardLocalPath::cleanupPage()
{
    // The chosen folder stays for when the user comes back.
    _ui.warnLabel->hide();
}

bool FolderWizardLocalPath::isComplete() const
{
    QUrl serverUrl = _account->url();
    // The user name is part of what the folder check compares. DecodedMode takes it literally: a
    // "%" in the name is data, not the start of an escape.
    if (_account->credentials()) {
        serverUrl.setUserName(_account->credentials()->user(), QUrl::DecodedMode);
    }
    // Undoes the toNativeSeparators of slotChooseLocalFolder: on Windows "C:\Data" is checked as
    // "C:/Data". An empty message means the folder is accepted.
    const QString message = FolderMan::instance()
                                ->checkPathValidityForNewFolder(QDir::fromNativeSeparators(_ui.localFolderLineEdit->text()), serverUrl)
                                .second;
    const bool isOk = message.isEmpty();
    _ui.warnLabel->setWordWrap(true);
    if (isOk) {
        _ui.warnLabel->hide();
        _ui.warnLabel->clear();
    } else {
        _ui.warnLabel->show();
        _ui.warnLabel->setText(formatWarnings({message}));
    }
    return isOk;
}

void FolderWizardLocalPath::slotChooseLocalFolder()
{
    const bool wasFirst = _firstChooserPending;
    const QString caption = tr("Select the source folder");
    const QString start = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    const QString dir = directoryChooser() ? directoryChooser()(this, caption, start)
                                           : QFileDialog::getExistingDirectory(this, caption, start, QFileDialog::ShowDirsOnly);
    // A cancel keeps the path already in the field. It is reported only while no folder has been
    // picked yet; the flag then stays set, so initializePage would open the chooser again.
    if (!dir.isEmpty()) {
        _ui.localFolderLineEdit->setText(QDir::toNativeSeparators(dir));
        _firstChooserPending = false;
    } else if (wasFirst) {
        Q_EMIT initialFolderSelectionCanceled();
    }
    // Sent after a cancel too, so that isComplete runs again and the warning matches the current
    // text.
    Q_EMIT completeChanged();
}

void FolderWizardLocalPath::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        changeStyle();
        break;
    default:
        break;
    }
    FormatWarningsWizardPage::changeEvent(event);
}

void FolderWizardLocalPath::changeStyle()
{
    _ui.warnLabel->setPalette(warningPalette(_ui.warnLabel->palette()));
}

} // namespace FHX
