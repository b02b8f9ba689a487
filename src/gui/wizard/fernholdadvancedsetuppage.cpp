/*
 * Builds the last wizard page, where the user picks a local folder and decides what to sync:
 * everything, a selection, or virtual files. The chosen folder lives in the wizard's "localFolder"
 * property, and refreshStatus() turns it, together with the sizes, into labels, errors and the
 * completeness flag. Finishing takes two rounds: validatePage() first emits
 * createLocalAndRemoteFolders() and refuses to go on, then the receiver answers through
 * markFoldersCreated() or setErrorString(), and a later validatePage() call lets the page pass.
 * Quota, avatar and dialog results arrive asynchronously and update the page when they come in.
 */
#include "wizard/fernholdadvancedsetuppage.h"

#include "widgets/elidedlabel.h"
#include "folders/folderman.h"
#include "widgets/qprogressindicator.h"
#include "folderwizard/selectivesyncdialog.h"
#include "wizard/fernholdwizard.h"
#include "wizard/wizardpagestyle.h"

#include "account/account.h"
#include "common/protocolconstants.h"
#include "common/utility.h"
#include "common/vfs.h"
#include "common/vfspluginloader.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "core/abstractcredentials.h"
#include "jobs/avatarjob.h"
#include "jobs/propfindjob.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QStorageInfo>
#include <QtCore/QTimer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QSpinBox>

namespace FHX {

namespace {
    // One chooser is shared by every page in the process. Being a function-local static, it is
    // built on first use, so it can be set before any page exists.
    std::function<QString()> &folderChooser()
    {
        static std::function<QString()> chooser;
        return chooser;
    }

    // Without this, hiding a widget gives its room back to the layout and everything around it
    // moves.
    void keepSizeWhenHidden(QWidget *widget)
    {
        QSizePolicy policy = widget->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        widget->setSizePolicy(policy);
    }
}

// The wizard pointer handed in may be null, and the methods that use it check for that. It is
// separate from wizard(), which stays null until the page has been added to a QWizard.
FernholdAdvancedSetupPage::FernholdAdvancedSetupPage(FernholdWizard *wizard)
    : QWizardPage()
    , _progressIndicator(new QProgressIndicator(this))
    , _fhWizard(wizard)
{
    // Everything below touches widgets and layouts that buildForm() creates, so it has to run
    // first.
    buildForm();
    // Covers the label and both radio buttons that setLocalDataChoicesVisible() shows and hides,
    // so the page keeps its height when the user moves between an empty and a filled folder.
    // Layout items that are not widgets give null and are passed over.
    for (int i = 0; i < _resolutionWidget->layout()->count(); ++i) {
        if (QWidget *widget = _resolutionWidget->layout()->itemAt(i)->widget()) {
            keepSizeWhenHidden(widget);
        }
    }

    // Other wizard code can read this choice by the field name through QWizard::field(), so the
    // string is part of the page's interface. For a button the field holds its checked state.
    registerField(QStringLiteral("FHSyncFromScratch"), _cbSyncFromScratch);

    keepSizeWhenHidden(_progressIndicator);
    _resultLayout->addWidget(_progressIndicator);
    // Puts the spinner into its idle state; validatePage() starts it once there is something to
    // wait for.
    stopProgress();

    applyBrandedMedia();

    connect(_pbSelectLocalFolder, &QPushButton::clicked, this, &FernholdAdvancedSetupPage::slotSelectFolder);
    // nextId() makes this the final page, so the button to rename is Finish and not Next.
    setButtonText(QWizard::FinishButton, tr("Connect"));

    Theme *theme = Theme::instance();
    // With virtual files enforced the other two choices stay visible but can't be clicked. Code
    // can still select them through selectSyncChoice(), since disabling blocks user input only.
    if (theme->enforceVirtualFilesSyncFolder()) {
        _rSyncEverything->setDisabled(true);
        _rSelectiveSync->setDisabled(true);
        _bSelectiveSync->setDisabled(true);
    }

    connect(_rSyncEverything, &QAbstractButton::clicked, this, &FernholdAdvancedSetupPage::slotSyncEverythingClicked);
    connect(_rSelectiveSync, &QAbstractButton::clicked, this, &FernholdAdvancedSetupPage::slotSelectiveSyncClicked);
    connect(_bSelectiveSync, &QAbstractButton::clicked, this, &FernholdAdvancedSetupPage::slotSelectiveSyncClicked);
    connect(_rVirtualFileSync, &QAbstractButton::clicked, this, &FernholdAdvancedSetupPage::slotVirtualFileSyncClicked);
    // Listens to toggled and not clicked, so it also runs when selectSyncChoice() picks virtual
    // files from code. Virtual files and a blacklist exclude each other, and this is where the
    // list is dropped.
    connect(_rVirtualFileSync, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked) {
            _lSelectiveSyncSizeLabel->clear();
            _blacklistPaths.clear();
        }
    });

    const int iconSize = theme->isHidpi() ? 128 : 64;
    _lServerIcon->setPixmap(theme->applicationIcon().pixmap(iconSize));

    if (theme->wizardHideExternalStorageConfirmationCheckbox()) {
        _confCheckBoxExternal->hide();
    }
    if (theme->wizardHideFolderSizeLimitCheckbox()) {
        _confCheckBoxSize->hide();
        _confSpinBox->hide();
        _confTraillingSizeLabel->hide();
    }

    // The suffix stays until initializePage() finds the Windows Cloud Files mode and clears it. It
    // is kept in a member because checkVirtualFilesLocation() rebuilds the same text later.
    _virtualFilesSuffix = tr("(experimental)");
    _rVirtualFileSync->setText(virtualFilesText());
}

FernholdAdvancedSetupPage::~FernholdAdvancedSetupPage() = default;

// Replaces the native folder dialog in slotSelectFolder() for all pages. Passing an empty function
// brings the native dialog back.
void FernholdAdvancedSetupPage::setFolderChooser(std::function<QString()> chooser)
{
    folderChooser() = std::move(chooser);
}

// Creates the widgets with filler texts and nests the layouts. Widgets get the page or
// _resolutionWidget as parent, and the free-standing layouts are taken over by the layout they are
// added to, so nothing here needs deleting by hand.
void FernholdAdvancedSetupPage::buildForm()
{
    // Hides the member tr() inside this method and looks texts up under a fixed context name. That
    // string must match the context in the translation files, or the form falls back to the source
    // texts.
    const auto tr = [](const char *text) { return QCoreApplication::translate("FernholdAdvancedSetupPage", text); };
    setObjectName(QStringLiteral("FernholdAdvancedSetupPage"));
    setWindowTitle(tr("Form"));
    resize(912, 633);

    // Plain text matters because several of these labels later show names from the server or the
    // disk: a display name containing "<b>" appears as typed and is not rendered as markup.
    const auto plainLabel = [this](const QString &text, const char *name) {
        auto *label = new QLabel(text, this);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextFormat(Qt::PlainText);
        return label;
    };
    const auto expandingH = [] { return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum); };
    const auto bold = [](QWidget *widget) {
        QFont font = widget->font();
        font.setWeight(QFont::Bold);
        widget->setFont(font);
    };

    auto *gridLayout2 = new QGridLayout(this);
    gridLayout2->setObjectName(QStringLiteral("gridLayout_2"));
    auto *verticalLayout = new QVBoxLayout;
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    gridLayout2->addLayout(verticalLayout, 0, 0);

    _resultLayout = new QHBoxLayout;
    _resultLayout->setObjectName(QStringLiteral("resultLayout"));

    _topLabel = plainLabel(QStringLiteral("TextLabel"), "topLabel");
    _topLabel->setAlignment(Qt::AlignCenter);
    _topLabel->setWordWrap(true);
    _topLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto *locations = new QGridLayout;
    locations->setObjectName(QStringLiteral("locationsGridLayout"));
    locations->setSizeConstraint(QLayout::SetFixedSize);
    _lServerIcon = plainLabel(QStringLiteral("Avatar"), "lServerIcon");
    _lServerIcon->setAlignment(Qt::AlignCenter);
    _syncLogoLabel = plainLabel(tr("Sync Logo"), "syncLogoLabel");
    _syncLogoLabel->setAlignment(Qt::AlignCenter);
    _lLocal = plainLabel(tr("&Local Folder"), "lLocal");
    _lLocal->setAlignment(Qt::AlignCenter);
    _lLocal->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    _userNameLabel = plainLabel(tr("Username"), "userNameLabel");
    _userNameLabel->setAlignment(Qt::AlignCenter);
    bold(_userNameLabel);
    _localFolderDescriptionLabel = plainLabel(tr("Local Folder"), "localFolderDescriptionLabel");
    _localFolderDescriptionLabel->setAlignment(Qt::AlignCenter);
    bold(_localFolderDescriptionLabel);
    _serverAddressLabel = plainLabel(tr("Server address"), "serverAddressLabel");
    _serverAddressLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    _serverAddressLabel->setWordWrap(true);
    // Long paths are shortened in the middle, which keeps both the start of the path and the
    // folder's own name readable.
    _pathLabel = new ElidedLabel(this);
    _pathLabel->setObjectName(QStringLiteral("pathLabel"));
    _pathLabel->setElideMode(Qt::ElideMiddle);
    _pathLabel->setAlignment(Qt::AlignCenter);
    _pathLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    _pathLabel->setTextFormat(Qt::PlainText);
    _lFreeSpace = plainLabel(QStringLiteral("Free space"), "lFreeSpace");
    _lFreeSpace->setAlignment(Qt::AlignCenter);
    _lFreeSpace->setWordWrap(true);
    _lFreeSpace->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    _pbSelectLocalFolder = new QPushButton(tr("Choose different folder"), this);
    _pbSelectLocalFolder->setObjectName(QStringLiteral("pbSelectLocalFolder"));
    _pbSelectLocalFolder->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    _lLocal->setBuddy(_pbSelectLocalFolder);

    locations->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    locations->addItem(expandingH(), 1, 0);
    locations->addWidget(_lServerIcon, 1, 1);
    locations->addWidget(_syncLogoLabel, 1, 2);
    locations->addWidget(_lLocal, 1, 3);
    locations->addItem(expandingH(), 1, 4);
    locations->addWidget(_userNameLabel, 2, 1);
    locations->addWidget(_localFolderDescriptionLabel, 2, 3);
    // Spans rows 3 and 4 of column 1, so a wrapped address can use the height that the path and
    // the free space take up in column 3.
    locations->addWidget(_serverAddressLabel, 3, 1, 2, 1);
    locations->addWidget(_pathLabel, 3, 3);
    locations->addWidget(_lFreeSpace, 4, 3);
    locations->addWidget(_pbSelectLocalFolder, 5, 3);
    locations->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), 6, 1);
    // Splits the spare width 2:1:2, giving the server and the folder equal room on both sides of
    // the narrower arrow.
    locations->setColumnStretch(1, 2);
    locations->setColumnStretch(2, 1);
    locations->setColumnStretch(3, 2);

    _wSyncStrategy = new QVBoxLayout;
    _wSyncStrategy->setObjectName(QStringLiteral("wSyncStrategy"));
    const auto row = [&expandingH](const char *name) {
        auto *layout = new QHBoxLayout;
        layout->setObjectName(QString::fromLatin1(name));
        return layout;
    };
    auto *row5 = row("horizontalLayout_5");
    _rSyncEverything = new QRadioButton(tr("Synchronize everything from server"), this);
    _rSyncEverything->setObjectName(QStringLiteral("rSyncEverything"));
    // Set before the toggled connections at the end of this method exist. Nothing is missed, as
    // the dependent widgets start out enabled, which matches this state.
    _rSyncEverything->setChecked(true);
    _lSyncEverythingSizeLabel = plainLabel(QStringLiteral("Size"), "lSyncEverythingSizeLabel");
    row5->addWidget(_rSyncEverything);
    row5->addWidget(_lSyncEverythingSizeLabel);
    row5->addItem(expandingH());

    auto *row6 = row("horizontalLayout_6");
    _confCheckBoxSize = new QCheckBox(tr("Ask before syncing folders larger than"), this);
    _confCheckBoxSize->setObjectName(QStringLiteral("confCheckBoxSize"));
    _confSpinBox = new QSpinBox(this);
    _confSpinBox->setObjectName(QStringLiteral("confSpinBox"));
    // QSpinBox clamps to its range, so a stored limit above 999999 shows as 999999 once
    // initializePage() loads it.
    _confSpinBox->setMaximum(999999);
    _confSpinBox->setValue(99);
    _confSpinBox->setFocusPolicy(Qt::StrongFocus);
    _confTraillingSizeLabel = plainLabel(tr("MB"), "confTraillingSizeLabel");
    row6->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    row6->addWidget(_confCheckBoxSize);
    row6->addWidget(_confSpinBox);
    row6->addWidget(_confTraillingSizeLabel);
    row6->addItem(expandingH());

    auto *row8 = row("horizontalLayout_8");
    _confCheckBoxExternal = new QCheckBox(tr("Ask before syncing external storages"), this);
    _confCheckBoxExternal->setObjectName(QStringLiteral("confCheckBoxExternal"));
    row8->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    row8->addWidget(_confCheckBoxExternal);
    row8->addItem(expandingH());

    auto *row10 = row("horizontalLayout_10");
    _rSelectiveSync = new QRadioButton(this);
    _rSelectiveSync->setObjectName(QStringLiteral("rSelectiveSync"));
    // A radio button that isn't checkable still emits clicked but doesn't take the mark. The
    // choice therefore moves here only when selectSyncChoice() says so, after the dialog has given
    // a selection.
    _rSelectiveSync->setCheckable(false);
    _rSelectiveSync->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    _bSelectiveSync = new QPushButton(tr("Choose what to sync"), this);
    _bSelectiveSync->setObjectName(QStringLiteral("bSelectiveSync"));
    _lSelectiveSyncSizeLabel = plainLabel(QStringLiteral("TextLabel"), "lSelectiveSyncSizeLabel");
    row10->addWidget(_rSelectiveSync);
    row10->addWidget(_bSelectiveSync);
    row10->addWidget(_lSelectiveSyncSizeLabel);
    row10->addItem(expandingH());

    // Kept in a member because initializePage() takes this row out of the form when virtual files
    // are not on offer.
    _lVirtualFileSync = row("lVirtualFileSync");
    _rVirtualFileSync = new QRadioButton(QStringLiteral("Use virtual files !PLACEHOLDER!"), this);
    _rVirtualFileSync->setObjectName(QStringLiteral("rVirtualFileSync"));
    // Not checkable for the same reason as the selective choice: the user has to confirm before
    // the mark moves.
    _rVirtualFileSync->setCheckable(false);
    _lVirtualFileSync->addWidget(_rVirtualFileSync);
    _lVirtualFileSync->addItem(expandingH());

    _wSyncStrategy->addLayout(row5);
    _wSyncStrategy->addLayout(row6);
    _wSyncStrategy->addLayout(row8);
    _wSyncStrategy->addLayout(row10);
    _wSyncStrategy->addLayout(_lVirtualFileSync);

    // The two radio buttons inside get this widget as parent, not the page. Radio buttons exclude
    // each other per parent, so choosing what happens to local data doesn't unmark the sync choice
    // above.
    _resolutionWidget = new QWidget(this);
    _resolutionWidget->setObjectName(QStringLiteral("resolutionWidget"));
    auto *resolutionLayout = new QVBoxLayout(_resolutionWidget);
    resolutionLayout->setObjectName(QStringLiteral("resolutionWidgetLayout"));
    resolutionLayout->setSpacing(6);
    resolutionLayout->setSizeConstraint(QLayout::SetMinimumSize);
    resolutionLayout->setContentsMargins(0, 2, 0, 0);
    // Left at Qt's automatic text format, unlike the labels made by plainLabel(). Names put into
    // it must be escaped, as refreshStatus() does.
    _syncModeLabel = new QLabel(QStringLiteral("Status message"), _resolutionWidget);
    _syncModeLabel->setObjectName(QStringLiteral("syncModeLabel"));
    QFont modeFont = _syncModeLabel->font();
    modeFont.setPointSize(9);
    modeFont.setWeight(QFont::Bold);
    _syncModeLabel->setFont(modeFont);
    _syncModeLabel->setAlignment(Qt::AlignCenter);
    _rKeepLocal = new QRadioButton(tr("Keep local data"), _resolutionWidget);
    _rKeepLocal->setObjectName(QStringLiteral("rKeepLocal"));
    // Keeping local data is the default; erasing the folder takes a deliberate click.
    _rKeepLocal->setChecked(true);
    _cbSyncFromScratch = new QRadioButton(tr("Erase local folder and start a clean sync"), _resolutionWidget);
    _cbSyncFromScratch->setObjectName(QStringLiteral("cbSyncFromScratch"));
    _cbSyncFromScratch->setToolTip(
        tr("<html><head/><body><p>If this box is checked, existing content in the local folder will be erased to start a clean sync "
           "from the server.</p><p>Do not check this if the local content should be uploaded to the servers folder.</p></body></html>"));
    resolutionLayout->addWidget(_syncModeLabel);
    resolutionLayout->addWidget(_rKeepLocal);
    resolutionLayout->addWidget(_cbSyncFromScratch);

    auto *verticalLayout7 = new QVBoxLayout;
    verticalLayout7->setObjectName(QStringLiteral("verticalLayout_7"));
    verticalLayout7->addLayout(_wSyncStrategy);
    verticalLayout7->addWidget(_resolutionWidget);
    auto *horizontalLayout2 = new QHBoxLayout;
    horizontalLayout2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout2->setContentsMargins(-1, 0, -1, 0);
    horizontalLayout2->addItem(expandingH());
    horizontalLayout2->addLayout(verticalLayout7);
    horizontalLayout2->addItem(expandingH());

    _errorLabel = plainLabel(QStringLiteral("TextLabel"), "errorLabel");
    _bottomLabel = plainLabel(QStringLiteral("TextLabel"), "bottomLabel");

    verticalLayout->addLayout(_resultLayout);
    verticalLayout->addWidget(_topLabel);
    verticalLayout->addLayout(locations);
    verticalLayout->addLayout(horizontalLayout2);
    verticalLayout->addWidget(_errorLabel);
    verticalLayout->addWidget(_bottomLabel);

    // The size limit and external storage questions apply only when everything is synced, so they
    // are greyed out under the other two choices.
    for (QWidget *widget : {static_cast<QWidget *>(_confCheckBoxSize), static_cast<QWidget *>(_confSpinBox),
             static_cast<QWidget *>(_confTraillingSizeLabel), static_cast<QWidget *>(_confCheckBoxExternal)}) {
        connect(_rSyncEverything, &QRadioButton::toggled, widget, &QWidget::setEnabled);
    }
}

QString FernholdAdvancedSetupPage::virtualFilesText() const
{
    return tr("Use &virtual files instead of downloading content immediately %1").arg(_virtualFilesSuffix);
}

// QWizard calls this when the page is entered, which can happen more than once if the user goes
// back. It proposes a folder, starts the quota and avatar requests and loads the stored settings
// into the widgets.
void FernholdAdvancedSetupPage::initializePage()
{
    WizardPageStyle::styleErrorLabel(_errorLabel);

    // Asked when the page shows, not when the wizard is made: each look at a
    // virtual-files plug-in loads it.
    const Vfs::Mode vfsMode = bestAvailableVfsMode();
    // Preselects virtual files on the first visit only, so that coming back to the page doesn't
    // override what the user picked in the meantime.
    if (!_virtualFilesChoicePrepared) {
        _virtualFilesChoicePrepared = true;
        if (vfsMode == Vfs::WindowsCfApi) {
            selectSyncChoice(_rVirtualFileSync);
            _virtualFilesSuffix.clear();
            _rVirtualFileSync->setText(virtualFilesText());
        }
    }

    const Theme *theme = Theme::instance();
    // The theme can veto virtual files, and without a usable mode there is nothing to offer.
    // checkVirtualFilesLocation() later reads the hidden state to know that the choice is off the
    // table.
    if (theme->disableVirtualFilesSyncFolder() || !theme->showVirtualFilesOption() || vfsMode == Vfs::Off) {
        _rVirtualFileSync->hide();
        _wSyncStrategy->removeItem(_lVirtualFileSync);
    }

    // A request left over from an earlier visit would otherwise keep isComplete() false and the
    // Finish button disabled.
    _checking = false;
    _lSelectiveSyncSizeLabel->clear();
    _lSyncEverythingSizeLabel->clear();

    FolderMan *folderMan = FolderMan::instance();
    QString goodLocalFolder;
    const QString overrideLocalDir = ConfigFile().overrideLocalDir();
    if (folderMan) {
        // A folder proposed by default must not exist yet, while one named in the configuration
        // may already be there.
        if (overrideLocalDir.isEmpty()) {
            goodLocalFolder = folderMan->findFreeNewFolderPath(localFolder(), accountServerUrl(), FolderMan::NewFolderMustNotExist);
        } else {
            goodLocalFolder = folderMan->findFreeNewFolderPath(overrideLocalDir, accountServerUrl(), FolderMan::NewFolderMayExist);
        }
    }
    // An empty proposal leaves the property as it was. It has to be written before
    // refreshStatus(), which reads the folder back through localFolder().
    if (_fhWizard && !goodLocalFolder.isEmpty()) {
        _fhWizard->setProperty("localFolder", goodLocalFolder);
    }

    refreshStatus();

    // Delayed until control is back in the event loop, because QWizard is still switching pages
    // while this method runs.
    QTimer::singleShot(0, this, [this] {
        if (wizard()) {
            wizard()->button(QWizard::FinishButton)->setFocus();
        }
    });

    // Asks the server for the size of the remote folder. The page is usable in the meantime, and
    // the answer fills the size label and repeats the space check.
    if (_fhWizard && _fhWizard->account()) {
        auto *quotaJob = new PropfindJob(_fhWizard->account(), _remoteFolder, this);
        quotaJob->setProperties({QByteArray(fhNamespace) + ":size"});
        connect(quotaJob, &PropfindJob::result, this, &FernholdAdvancedSetupPage::slotQuotaRetrieved);
        connect(quotaJob, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, &FernholdAdvancedSetupPage::slotQuotaRetrievedWithError);
        quotaJob->start();
    }

    // "/" in the blacklist stands for syncing nothing. It is set before the dialog is scheduled
    // because the dialog is opened with this list; on cancel the handler there swaps it for the
    // real top-level folders.
    if (theme->wizardSelectiveSyncDefaultNothing()) {
        _blacklistPaths = QStringList{QStringLiteral("/")};
        selectSyncChoice(_rSelectiveSync);
        QTimer::singleShot(0, this, &FernholdAdvancedSetupPage::slotSelectiveSyncClicked);
    }

    // The pair holds whether to ask and the limit in MB. Edits on the page reach the configuration
    // in validatePage(), so entering the page again shows the stored values.
    ConfigFile cfgFile;
    const auto newFolderLimit = cfgFile.newBigFolderSizeLimit();
    _confCheckBoxSize->setChecked(newFolderLimit.first);
    _confSpinBox->setValue(static_cast<int>(newFolderLimit.second));
    _confCheckBoxExternal->setChecked(cfgFile.confirmExternalStorage());

    requestAvatar();
    showAccountIdentity();
    applyPaletteStyle();

    if (wizard()) {
        if (auto *nextButton = qobject_cast<QPushButton *>(wizard()->button(QWizard::NextButton))) {
            nextButton->setDefault(true);
        }
    }

    if (theme->forceOverrideServerUrl()) {
        QTimer::singleShot(0, this, [this] {
            if (!wizard()) {
                return;
            }
            // Connected before accept() is called below, so the override values are also cleared
            // when the wizard accepts itself. They are meant for one setup run.
            connect(wizard(), &QDialog::accepted, this, [] {
                ConfigFile config;
                config.setOverrideServerUrl(QString());
                config.setOverrideLocalDir(QString());
            }, Qt::DirectConnection);
            // With a configured folder there is nothing left to ask, and the wizard finishes by
            // itself. Otherwise the user goes through the page as usual.
            if (!ConfigFile().overrideLocalDir().isEmpty()) {
                wizard()->accept();
            }
        });
    }
}

// Recomputes everything that depends on the folder or the sizes: validity, texts, the resolution
// choices and the error line. Call it after changing any of these; it ends with completeChanged()
// so that the wizard asks isComplete() again.
void FernholdAdvancedSetupPage::refreshStatus()
{
    const QString folder = localFolder();
    QString errorMessage;
    if (FolderMan *folderMan = FolderMan::instance()) {
        const auto [result, message] = folderMan->checkPathValidityForNewFolder(folder, accountServerUrl());
        errorMessage = message;
        // A folder already synced by the same account counts as valid although a message comes
        // with it. The message still shows, but the user may go on. Without a folder manager
        // nothing can be checked, and the page stays incomplete.
        _localFolderValid = message.isEmpty() || result == FolderMan::PathIsSyncFolderOfSameAccount;
    } else {
        _localFolderValid = false;
    }

    QString modeText;
    // Empty and "/" both mean the whole account. Only a subfolder needs its name spelled out here
    // and in the "everything" choice.
    if (!_remoteFolder.isEmpty() && _remoteFolder != QLatin1String("/")) {
        modeText = tr("%1 folder \"%2\" is synced to local folder \"%3\"")
                       .arg(Utility::escape(Theme::instance()->appName()), Utility::escape(_remoteFolder),
                           Utility::escape(QDir::toNativeSeparators(folder)));
        _rSyncEverything->setText(tr("Sync the folder \"%1\"").arg(_remoteFolder));
    }

    // A folder that doesn't exist yet lists no entries, so it counts as empty and the
    // keep-or-erase question isn't shown.
    const bool nonEmpty = !QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
    if (nonEmpty) {
        modeText += tr("Warning: The local folder is not empty. Pick a resolution!");
    }
    setLocalDataChoicesVisible(nonEmpty);

    _pathLabel->setText(QDir::toNativeSeparators(folder));
    _lFreeSpace->setText(tr("%1 free space", "%1 gets replaced with the size and a matching unit. Example: 3 MB or 5 GB")
                             .arg(Utility::octetsToString(freeLocalBytes())));

    _syncModeLabel->setText(modeText);
    // Pins the label to the height its current text asks for, so it must follow setText().
    _syncModeLabel->setFixedHeight(_syncModeLabel->sizeHint().height());

    // Lack of space takes precedence over the folder manager's message, as there is one line for
    // both. An empty result from both hides the line.
    QString errorText = localSpaceError(_rSyncEverything->isChecked() ? _remoteSize : _selectedSize);
    if (errorText.isEmpty()) {
        errorText = errorMessage;
    }
    showErrorText(errorText);
    Q_EMIT completeChanged();
}

// Puts the user name into the URL, so that two accounts on the same server stay distinguishable to
// the folder manager. The credentials object is owned here and freed on return.
QUrl FernholdAdvancedSetupPage::accountServerUrl() const
{
    if (!_fhWizard) {
        return {};
    }
    QUrl url(_fhWizard->fhUrl(), QUrl::TolerantMode);
    std::unique_ptr<AbstractCredentials> credentials(_fhWizard->getCredentials());
    if (credentials) {
        // Decoded mode takes the name literally: a "%" in it is a character of the name and not
        // the start of an escape.
        url.setUserName(credentials->user(), QUrl::DecodedMode);
    }
    return url;
}

// The proposed folder usually doesn't exist yet and so can't be measured. If its path contains the
// home directory, the home directory's volume is measured instead: for a missing "Sync" folder in
// the home directory, the result is the free space of the home directory.
qint64 FernholdAdvancedSetupPage::freeLocalBytes() const
{
    const QString folder = localFolder();
    QString measured = folder;
    if (!QDir(folder).exists() && folder.contains(QDir::homePath())) {
        measured = QDir::homePath();
    }
    return QStorageInfo(QDir::toNativeSeparators(measured)).bytesAvailable();
}

// Returns an empty string when the size fits. The comparison is strict, so 5 GB to sync with
// exactly 5 GB free is an error. An unknown size of -1 is below any measured free space and raises
// none.
QString FernholdAdvancedSetupPage::localSpaceError(qint64 size) const
{
    if (size < freeLocalBytes()) {
        return {};
    }
    return tr("There isn't enough free space in the local folder!");
}

// Moves the mark to one of the three sync choices. Checking a button unmarks its siblings; the
// selective and virtual choices are then made uncheckable again unless chosen, so the next click
// on them goes through their dialog first. The "everything" button stays checkable throughout.
void FernholdAdvancedSetupPage::selectSyncChoice(QAbstractButton *button)
{
    // Must come before setChecked(), which Qt ignores on a button that isn't checkable.
    button->setCheckable(true);
    button->setChecked(true);
    if (button != _rSelectiveSync) {
        _rSelectiveSync->setCheckable(false);
    }
    if (button != _rVirtualFileSync) {
        _rVirtualFileSync->setCheckable(false);
    }
}

void FernholdAdvancedSetupPage::setLocalDataChoicesVisible(bool visible)
{
    _syncModeLabel->setVisible(visible);
    _rKeepLocal->setVisible(visible);
    _cbSyncFromScratch->setVisible(visible);
}

// An empty blacklist is what "everything" means to the readers of selectiveSyncBlackList(). The
// space check then uses the full remote size.
void FernholdAdvancedSetupPage::slotSyncEverythingClicked()
{
    _lSelectiveSyncSizeLabel->clear();
    selectSyncChoice(_rSyncEverything);
    _blacklistPaths.clear();
    showErrorText(localSpaceError(_remoteSize));
}

// Opens the folder selection without blocking; the result is handled when the dialog finishes.
// Until then the current choice keeps its mark, and without an account nothing happens.
void FernholdAdvancedSetupPage::slotSelectiveSyncClicked()
{
    if (!_fhWizard || !_fhWizard->account()) {
        return;
    }
    auto *dialog = new SelectiveSyncDialog(_fhWizard->account(), _remoteFolder, _blacklistPaths, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog deletes itself on close, but the deletion is deferred, so its lists and size
    // estimate can still be read in this handler.
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        bool updateBlacklist = false;
        if (result == QDialog::Accepted) {
            _blacklistPaths = dialog->chosenBlackList();
            updateBlacklist = true;
        } else if (_blacklistPaths == QStringList{QStringLiteral("/")}) {
            // The stub that stands for syncing nothing becomes every
            // top-level folder once the dialog listed them.
            _blacklistPaths = dialog->previousBlackList();
            updateBlacklist = true;
        }

        // Cancelling leaves the flag false, except in the "sync nothing" case above, so the
        // earlier choice and list stay as they were.
        if (updateBlacklist) {
            // An empty list means no folder was excluded, which is the same as syncing everything,
            // so the mark goes to that choice instead.
            if (!_blacklistPaths.isEmpty()) {
                // Holds back signals of this one button. The others still emit toggled, which the
                // widgets tied to the "everything" choice depend on.
                const QSignalBlocker blocker(_rSelectiveSync);
                selectSyncChoice(_rSelectiveSync);
                const qint64 selectedSize = dialog->estimateSelectedSize();
                if (selectedSize > 0) {
                    _lSelectiveSyncSizeLabel->setText(tr("(%1)").arg(Utility::octetsToString(selectedSize)));
                } else {
                    _lSelectiveSyncSizeLabel->clear();
                }
            } else {
                selectSyncChoice(_rSyncEverything);
                _lSelectiveSyncSizeLabel->clear();
            }
        }
        refreshStatus();
    });
    dialog->open();
}

// A click on the choice already made asks nothing. Otherwise the mark moves once the user
// confirms, which in turn clears the blacklist through the toggled handler; a refusal leaves the
// previous choice in place.
void FernholdAdvancedSetupPage::slotVirtualFileSyncClicked()
{
    if (_rVirtualFileSync->isChecked()) {
        return;
    }
    FernholdWizard::confirmVirtualFilesMode(this, [this](bool enable) {
        if (enable) {
            selectSyncChoice(_rVirtualFileSync);
        }
    });
}

// The value goes through double because sizes exceed the range of int; whole numbers up to 2^53
// survive that unchanged. A reply without a size gives 0.
void FernholdAdvancedSetupPage::slotQuotaRetrieved(const QVariantMap &result)
{
    _remoteSize = static_cast<qint64>(result.value(QStringLiteral("size")).toDouble());
    _lSyncEverythingSizeLabel->setText(tr("(%1)").arg(Utility::octetsToString(_remoteSize)));
    refreshStatus();
}

// Records the size as unknown with -1, which localSpaceError() lets pass, so a failed request
// doesn't keep the user from going on.
void FernholdAdvancedSetupPage::slotQuotaRetrievedWithError(QNetworkReply *reply)
{
    Q_UNUSED(reply)
    _remoteSize = -1;
    _lSyncEverythingSizeLabel->clear();
    refreshStatus();
}

void FernholdAdvancedSetupPage::slotSelectFolder()
{
    QString dir;
    if (folderChooser()) {
        dir = folderChooser()();
    } else {
        dir = QFileDialog::getExistingDirectory(nullptr, tr("Local Sync Folder"), QDir::homePath());
    }
    // An empty path means the user cancelled, and the folder chosen earlier stays.
    if (!dir.isEmpty()) {
        // Runs before refreshStatus() because it may switch to syncing everything, and that
        // decides which size is compared with the free space.
        checkVirtualFilesLocation(dir);
        if (_fhWizard) {
            _fhWizard->setProperty("localFolder", dir);
        }
        refreshStatus();
    }
    // A folder the folder manager refused keeps its reason on screen; the
    // free-space message only takes its place when there is one.
    const QString spaceError = localSpaceError(_rSyncEverything->isChecked() ? _remoteSize : _selectedSize);
    if (!spaceError.isEmpty()) {
        showErrorText(spaceError);
    }
}

// Virtual files can't live at the root of a Windows drive. For such a path the button shows the
// reason and is disabled; picking a subfolder afterwards restores text and button, but the mark
// stays on "everything" until the user clicks again.
void FernholdAdvancedSetupPage::checkVirtualFilesLocation(const QString &path)
{
    // isHidden() tells whether the button itself was hidden, whereas isVisible() would also be
    // false while the page isn't on screen.
    if (_rVirtualFileSync->isHidden()) {
        return;
    }
    if (Utility::isPathWindowsDrivePartitionRoot(path)) {
        _rVirtualFileSync->setText(tr("Virtual files are not supported for Windows partition roots as local folder. Please choose a valid subfolder under drive letter."));
        selectSyncChoice(_rSyncEverything);
        _rVirtualFileSync->setEnabled(false);
    } else {
        _rVirtualFileSync->setText(virtualFilesText());
        _rVirtualFileSync->setEnabled(true);
    }
}

// Returns true only after markFoldersCreated() has been called. The first call starts the work and
// returns false to keep the wizard on this page; calls while the work is under way return false
// without starting it again.
bool FernholdAdvancedSetupPage::validatePage()
{
    if (virtualFilesEnabled()) {
        // Checked on each attempt, since the folder may have changed since the last one. The
        // message box is opened without blocking and deletes itself, and the page stays incomplete
        // in the wizard's eyes.
        const auto availability = Vfs::checkAvailability(localFolder(), bestAvailableVfsMode());
        if (!availability) {
            auto *msg = new QMessageBox(QMessageBox::Warning, tr("Virtual files are not supported at the selected location"),
                availability.error(), QMessageBox::Ok, this);
            msg->setAttribute(Qt::WA_DeleteOnClose);
            msg->open();
            return false;
        }
    }

    if (_created) {
        _checking = false;
        Q_EMIT completeChanged();
        stopProgress();
        return true;
    }

    if (_checking) {
        // The controller is still at work on the first request.
        return false;
    }

    // setErrorString() also resets _checking, so it has to come before the flag is set; the other
    // way round the page would look idle during the request.
    setErrorString(QString());
    _checking = true;
    startProgress();
    Q_EMIT completeChanged();

    // Under the other choices these boxes are disabled, so their values are not written and the
    // stored settings stay as they are.
    if (_rSyncEverything->isChecked()) {
        ConfigFile cfgFile;
        cfgFile.setNewBigFolderSizeLimit(_confCheckBoxSize->isChecked(), _confSpinBox->value());
        cfgFile.setConfirmExternalStorage(_confCheckBoxExternal->isChecked());
    }

    // Emitted last, because a directly connected receiver can call markFoldersCreated() or
    // setErrorString() before this returns, and their changes to the state must not be
    // overwritten.
    Q_EMIT createLocalAndRemoteFolders(localFolder(), _remoteFolder);
    return false;
}

// Controls whether Finish is enabled. QWizard asks again on completeChanged(), so code that
// changes either flag has to emit that signal.
bool FernholdAdvancedSetupPage::isComplete() const
{
    return !_checking && _localFolderValid;
}

// -1 tells QWizard that no page follows.
int FernholdAdvancedSetupPage::nextId() const
{
    return -1;
}

// The property on the wizard is the one place the folder is kept; the page holds no copy that
// could differ from it. Without a wizard the result is empty.
QString FernholdAdvancedSetupPage::localFolder() const
{
    return _fhWizard ? _fhWizard->property("localFolder").toString() : QString();
}

// Empty means nothing is excluded, and a single "/" means everything is.
QStringList FernholdAdvancedSetupPage::selectiveSyncBlackList() const
{
    return _blacklistPaths;
}

bool FernholdAdvancedSetupPage::virtualFilesEnabled() const
{
    return _rVirtualFileSync->isChecked();
}

// The box keeps its mark while disabled, so the sync choice has to be tested too.
bool FernholdAdvancedSetupPage::confirmBigFolderChecked() const
{
    return _rSyncEverything->isChecked() && _confCheckBoxSize->isChecked();
}

// An empty argument is ignored and the current remote folder stays.
void FernholdAdvancedSetupPage::setRemoteFolder(const QString &remoteFolder)
{
    if (!remoteFolder.isEmpty()) {
        _remoteFolder = remoteFolder;
    }
}

// The receiver of createLocalAndRemoteFolders() reports success here. The flags are set before the
// signal because isComplete() is evaluated in response to it, and _created lets the next
// validatePage() through.
void FernholdAdvancedSetupPage::markFoldersCreated()
{
    _checking = false;
    _created = true;
    stopProgress();
    Q_EMIT completeChanged();
}

// Reports a failed attempt, or clears the message when empty. Either way the request counts as
// over and Finish becomes available again if the folder is valid. Use showErrorText() to change
// the text alone.
void FernholdAdvancedSetupPage::setErrorString(const QString &err)
{
    showErrorText(err);
    _checking = false;
    Q_EMIT completeChanged();
}

// Touches the label and no state, so it can be called while a request is running. Hiding on empty
// text also keeps the form's filler text from showing.
void FernholdAdvancedSetupPage::showErrorText(const QString &err)
{
    if (err.isEmpty()) {
        _errorLabel->setVisible(false);
    } else {
        _errorLabel->setVisible(true);
        _errorLabel->setText(err);
    }
}

void FernholdAdvancedSetupPage::slotStyleChanged()
{
    applyPaletteStyle();
}

// Pairs with stopProgress(). The indicator keeps its room while hidden, so starting and stopping
// it doesn't move the page.
void FernholdAdvancedSetupPage::startProgress()
{
    _resultLayout->setEnabled(true);
    _progressIndicator->setVisible(true);
    _progressIndicator->startAnimation();
}

void FernholdAdvancedSetupPage::stopProgress()
{
    _resultLayout->setEnabled(false);
    _progressIndicator->setVisible(false);
    _progressIndicator->stopAnimation();
}

void FernholdAdvancedSetupPage::showAccountIdentity()
{
    if (!_fhWizard || !_fhWizard->account()) {
        return;
    }
    const AccountPtr account = _fhWizard->account();
    showServerAddress(QUrl(account->url().toString()));
    _userNameLabel->setText(account->davDisplayName());
}

// Drops the scheme and the "://" after it: for "https" that is 5 + 3 = 8 characters. An invalid
// URL leaves the label unchanged.
void FernholdAdvancedSetupPage::showServerAddress(const QUrl &url)
{
    if (!url.isValid()) {
        return;
    }
    _serverAddressLabel->setText(url.toString().mid(url.scheme().length() + 3));
}

void FernholdAdvancedSetupPage::requestAvatar()
{
    const Theme *theme = Theme::instance();
    _lServerIcon->setPixmap(theme->applicationIcon().pixmap(32));
    if (!_fhWizard || !_fhWizard->account() || _fhWizard->account()->isPublicShareLink()) {
        return;
    }
    const AccountPtr account = _fhWizard->account();
    const int avatarSize = theme->isHidpi() ? 64 : 32;
    auto *job = new AvatarJob(account, account->davUser(), avatarSize, this);
    // Gives up after 20 seconds; the application icon is then simply left in place.
    job->setTimeout(20 * 1000);
    connect(job, &AvatarJob::avatarPixmap, this, [this](const QImage &avatarImage) {
        if (avatarImage.isNull()) {
            return;
        }
        _lServerIcon->setPixmap(QPixmap::fromImage(AvatarJob::makeCircularAvatar(avatarImage)));
    });
    job->start();
}

void FernholdAdvancedSetupPage::applyBrandedMedia()
{
    // Both labels still hold the form's filler text, so they are hidden before theme media is
    // considered.
    _topLabel->hide();
    _bottomLabel->hide();
    Theme *theme = Theme::instance();
    const QVariant topMedia = theme->customMedia(Theme::fHSetupTop);
    if (!topMedia.isNull()) {
        WizardPageStyle::showCustomMedia(topMedia, _topLabel);
    }
    WizardPageStyle::showCustomMedia(theme->customMedia(Theme::fHSetupBottom), _bottomLabel);

    for (QWidget *widget : {static_cast<QWidget *>(_pathLabel), static_cast<QWidget *>(_lFreeSpace),
             static_cast<QWidget *>(_lSyncEverythingSizeLabel), static_cast<QWidget *>(_lSelectiveSyncSizeLabel),
             static_cast<QWidget *>(_serverAddressLabel)}) {
        WizardPageStyle::dimHintLabel(widget);
    }
}

// Redoes what depends on the palette: the spinner is white on a dark window and black on a light
// one, and both pictures are loaded again. Runs on entering the page and on each style change.
void FernholdAdvancedSetupPage::applyPaletteStyle()
{
    _progressIndicator->setColor(Theme::isDarkColor(palette().color(QPalette::Window)) ? Qt::white : Qt::black);
    showSyncArrow();
    showLocalFolderIcon();
}

void FernholdAdvancedSetupPage::showSyncArrow()
{
    // The icon is drawn for the current palette, so a pixmap made earlier doesn't follow a switch
    // between light and dark.
    _syncLogoLabel->setPixmap(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/sync-arrow.svg"), palette()).pixmap(QSize(50, 50)));
}

void FernholdAdvancedSetupPage::showLocalFolderIcon()
{
    // A branded theme gets its own folder picture, looked up with the window colour; otherwise the
    // built-in coloured one is used, which doesn't depend on the background.
    const QString file = Theme::instance()->isBranded() ? Theme::hidpiFileName(QStringLiteral("folder.png"), palette().color(QPalette::Window))
                                                        : Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/folder.png"));
    _lLocal->setPixmap(QPixmap(file));
}

} // namespace FHX
