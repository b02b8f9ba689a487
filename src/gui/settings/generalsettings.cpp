/*
 * Builds the general settings page in code and ties its widgets to the configuration file. The
 * constructor creates the widgets through setupForm, and loadMiscSettings then fills them from
 * ConfigFile. Later changes go back to the file either through saveMiscSettings, which writes a
 * group of linked values at once, or through slots that write a single value. Loading sets off the
 * same signals as a click, so _currentlyLoading is raised meanwhile and keeps the loaded values
 * from being written back. setupForm has to run first, since the other methods work on the
 * pointers it stores in _ui.
 */
#include "settings/generalsettings.h"

#include "account/account.h"
#include "accounts/accountmanager.h"
#include "app/debugarchive.h"
#include "app/fernholdgui.h"
#include "folders/folderman.h"
#include "widgets/guiutility.h"
#include "settings/ignorelisteditor.h"
#include "settings/legalnotice.h"

#include "common/utility.h"
#include "config/configfile.h"
#include "config/theme.h"

#include <QtCore/QScopedValueRollback>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>

#include <chrono>

namespace FHX {

namespace {

    // The font is copied, made bold and set again, because a widget's font cannot be changed in
    // place.
    QLabel *titleLabel(QWidget *parent, const char *name)
    {
        auto *label = new QLabel(parent);
        label->setObjectName(QLatin1String(name));
        QFont font = label->font();
        font.setWeight(QFont::Bold);
        label->setFont(font);
        return label;
    }

    // Returns its argument with the concrete type kept, so that creating, naming and storing fit
    // in one expression. It takes layouts as well as widgets, since both are QObjects.
    template<typename W>
    W *named(W *widget, const char *name)
    {
        widget->setObjectName(QLatin1String(name));
        return widget;
    }

    // Makes a new spacer on each call, because the layout that receives it takes ownership and one
    // item cannot sit in two layouts.
    QSpacerItem *horizontalSpacer()
    {
        return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    }

    // Rows below the new-folder limit are indented a step each.
    constexpr int indentStep = 20;

} // namespace

// The order matters here: widgets first, then the notification slots, then the load, and only
// after it the connections to saveMiscSettings and the poll interval slot.
GeneralSettings::GeneralSettings(QWidget *parent)
    : QWidget(parent)
{
    setupForm();
    updatePollIntervalVisibility();

    // These boxes are connected before loadMiscSettings runs, so loading calls their slots.
    // _currentlyLoading keeps those calls from writing to the file.
    connect(_ui.serverNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleOptionalServerNotifications);
    _ui.serverNotificationsCheckBox->setToolTip(tr("Server notifications that require attention."));
    connect(_ui.chatNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleChatNotifications);
    _ui.chatNotificationsCheckBox->setToolTip(tr("Show chat notification dialogs."));
    connect(_ui.callNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleCallNotifications);
    _ui.callNotificationsCheckBox->setToolTip(tr("Show call notification dialogs."));
    connect(_ui.quotaWarningNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleQuotaWarningNotifications);
    _ui.quotaWarningNotificationsCheckBox->setToolTip(tr("Show notification when quota usage exceeds 80%."));
    connect(_ui.showInExplorerNavigationPaneCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotShowInExplorerNavigationPane);

    const QString appName = Theme::instance()->appName();
    // With system-wide autostart the box is checked, locked and left unconnected, so
    // slotToggleLaunchOnStartup is not reached from it.
    if (Utility::hasSystemLaunchOnStartup(appName)) {
        _ui.autostartCheckBox->setChecked(true);
        _ui.autostartCheckBox->setDisabled(true);
        _ui.autostartCheckBox->setToolTip(tr("You cannot disable autostart because system-wide autostart is enabled."));
    } else {
        // Connecting before setting the state does no harm: if the box becomes checked, the slot
        // finds the system already in that state and returns.
        connect(_ui.autostartCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleLaunchOnStartup);
        _ui.autostartCheckBox->setChecked(Utility::hasLaunchOnStartup(appName));
    }

    _ui.infoAndUpdatesLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextBrowserInteraction);
    _ui.infoAndUpdatesLabel->setText(Theme::instance()->about());
    _ui.infoAndUpdatesLabel->setOpenExternalLinks(true);

    connect(_ui.legalNoticeButton, &QPushButton::clicked, this, &GeneralSettings::slotShowLegalNotice);
    // Passing this as the context ends the connection when the page is destroyed.
    connect(_ui.usageDocumentationButton, &QPushButton::clicked, this, [] {
        Utility::openBrowser(QUrl(Theme::instance()->helpUrl()));
    });

    // The first load happens before the connections below exist. Later loads, set off by
    // accountAdded, do meet them and depend on _currentlyLoading.
    loadMiscSettings();

    // The boxes share one slot because their values depend on each other and are written together.
    // The slot takes no argument, so Qt drops the signal's bool.
    for (QCheckBox *box : {_ui.monoIconsCheckBox, _ui.newFolderLimitCheckBox, _ui.existingFolderLimitCheckBox,
             _ui.stopExistingFolderNowBigSyncCheckBox, _ui.newExternalStorage, _ui.moveFilesToTrashCheckBox}) {
        connect(box, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    }
    connect(_ui.newFolderLimitSpinBox, &QSpinBox::valueChanged, this, &GeneralSettings::saveMiscSettings);
    connect(_ui.remotePollIntervalSpinBox, &QSpinBox::valueChanged, this, &GeneralSettings::slotRemotePollIntervalChanged);

    // The box drives the file manager's sidebar entries of the sync folders
    // here, so it stays on every system.

    _ui.newFolderLimitRow->setContentsMargins(0, _ui.newFolderLimitRow->contentsMargins().top(),
        _ui.newFolderLimitRow->contentsMargins().right(), _ui.newFolderLimitRow->contentsMargins().bottom());

    _ui.monoIconsCheckBox->setVisible(Theme::instance()->monoIconsAvailable());

    connect(_ui.ignoredFilesButton, &QPushButton::clicked, this, &GeneralSettings::slotIgnoreFilesEditor);
    connect(_ui.debugArchiveButton, &QPushButton::clicked, this, &GeneralSettings::slotCreateDebugArchive);
    // A new account may bring push notifications, and the load ends by deciding again whether the
    // poll interval row is shown.
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &GeneralSettings::loadMiscSettings);

    // Replaces the about text set above with one whose link colours suit the background, and hides
    // the update widgets.
    customizeStyle();
}

GeneralSettings::~GeneralSettings() = default;

// Creates the widgets and layouts, sets the texts and adds one connection. The Qt parents own what
// is created here, so the pointers in _ui are for access and must not be deleted through it.
void GeneralSettings::setupForm()
{
    // A name given by the creator of the page is kept.
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("FHX__GeneralSettings"));
    }
    // A layout constructed with a widget as its parent becomes that widget's layout at once. The
    // nested rows further down are created without a parent and get theirs from addLayout.
    auto *top = named(new QGridLayout(this), "gridLayout_3");
    top->setSpacing(12);
    top->setContentsMargins(0, 0, 0, 0);

    // General settings
    _ui.generalGroupBox = named(new QGroupBox(this), "generalGroupBox");
    auto *general = named(new QGridLayout(_ui.generalGroupBox), "gridLayout_2");
    _ui.generalGroupBoxTitle = titleLabel(_ui.generalGroupBox, "generalGroupBoxTitle");
    // The title spans both columns. Below it, autostart and icons stand on the left and the
    // notification boxes on the right.
    general->addWidget(_ui.generalGroupBoxTitle, 0, 0, 1, 2);
    _ui.autostartCheckBox = named(new QCheckBox(_ui.generalGroupBox), "autostartCheckBox");
    general->addWidget(_ui.autostartCheckBox, 1, 0);
    _ui.monoIconsCheckBox = named(new QCheckBox(_ui.generalGroupBox), "monoIconsCheckBox");
    general->addWidget(_ui.monoIconsCheckBox, 2, 0);
    _ui.serverNotificationsCheckBox = named(new QCheckBox(_ui.generalGroupBox), "serverNotificationsCheckBox");
    general->addWidget(_ui.serverNotificationsCheckBox, 1, 1);
    _ui.chatNotificationsCheckBox = named(new QCheckBox(_ui.generalGroupBox), "chatNotificationsCheckBox");
    general->addWidget(_ui.chatNotificationsCheckBox, 2, 1);
    _ui.callNotificationsCheckBox = named(new QCheckBox(_ui.generalGroupBox), "callNotificationsCheckBox");
    general->addWidget(_ui.callNotificationsCheckBox, 3, 1);
    _ui.quotaWarningNotificationsCheckBox = named(new QCheckBox(_ui.generalGroupBox), "quotaWarningNotificationsCheckBox");
    general->addWidget(_ui.quotaWarningNotificationsCheckBox, 4, 1);
    top->addWidget(_ui.generalGroupBox, 0, 0);

    // Advanced
    _ui.advancedGroupBox = named(new QGroupBox(this), "advancedGroupBox");
    auto *advanced = named(new QVBoxLayout(_ui.advancedGroupBox), "verticalLayout");
    _ui.advancedGroupBoxTitle = titleLabel(_ui.advancedGroupBox, "advancedGroupBoxTitle");
    advanced->addWidget(_ui.advancedGroupBoxTitle);

    auto *limits = named(new QVBoxLayout, "verticalLayout_4");
    limits->setSpacing(0);
    _ui.newFolderLimitRow = named(new QHBoxLayout, "horizontalLayout_3");
    _ui.newFolderLimitCheckBox = named(new QCheckBox(_ui.advancedGroupBox), "newFolderLimitCheckBox");
    // The checked box matches the spin box, which starts enabled. If the load unchecks it, the
    // toggled signal connected at the end of setupForm disables the spin box; if it stays checked,
    // no signal is needed.
    _ui.newFolderLimitCheckBox->setChecked(true);
    _ui.newFolderLimitRow->addWidget(_ui.newFolderLimitCheckBox);
    _ui.newFolderLimitRow->addItem(new QSpacerItem(6, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    _ui.newFolderLimitSpinBox = named(new QSpinBox(_ui.advancedGroupBox), "newFolderLimitSpinBox");
    // The range comes before any value, since a spin box clamps what it is given: its default
    // maximum of 99 would cut a stored limit of 500.
    _ui.newFolderLimitSpinBox->setRange(0, 999999);
    _ui.newFolderLimitSpinBox->setValue(99);
    _ui.newFolderLimitRow->addWidget(_ui.newFolderLimitSpinBox);
    // This label has no pointer in _ui. retranslateForm finds it by the name "label", so the name
    // must stay the same in both places and be unique on the page.
    _ui.newFolderLimitRow->addWidget(named(new QLabel(_ui.advancedGroupBox), "label"));
    _ui.newFolderLimitRow->addItem(horizontalSpacer());
    limits->addLayout(_ui.newFolderLimitRow);

    auto *existingRow = named(new QHBoxLayout, "horizontalLayout_5");
    existingRow->addSpacing(indentStep);
    _ui.existingFolderLimitCheckBox = named(new QCheckBox(_ui.advancedGroupBox), "existingFolderLimitCheckBox");
    existingRow->addWidget(_ui.existingFolderLimitCheckBox);
    existingRow->addItem(horizontalSpacer());
    limits->addLayout(existingRow);

    auto *stopRow = named(new QHBoxLayout, "horizontalLayout");
    // Twice the step, 40 pixels, because this option depends on the one above it, which in turn
    // depends on the limit.
    stopRow->addSpacing(2 * indentStep);
    _ui.stopExistingFolderNowBigSyncCheckBox = named(new QCheckBox(_ui.advancedGroupBox), "stopExistingFolderNowBigSyncCheckBox");
    stopRow->addWidget(_ui.stopExistingFolderNowBigSyncCheckBox);
    stopRow->addItem(horizontalSpacer());
    limits->addLayout(stopRow);
    advanced->addLayout(limits);

    // Puts one widget into a row of its own, with a spacer taking the rest of the width. The order
    // of the calls is the order on the page.
    const auto ownRow = [&](const char *layoutName, QWidget *widget) {
        auto *row = named(new QHBoxLayout, layoutName);
        row->addWidget(widget);
        row->addItem(horizontalSpacer());
        advanced->addLayout(row);
    };
    _ui.newExternalStorage = named(new QCheckBox(_ui.advancedGroupBox), "newExternalStorage");
    ownRow("horizontalLayout_8", _ui.newExternalStorage);
    _ui.moveFilesToTrashCheckBox = named(new QCheckBox(_ui.advancedGroupBox), "moveFilesToTrashCheckBox");
    ownRow("horizontalLayout_trash", _ui.moveFilesToTrashCheckBox);
    _ui.showInExplorerNavigationPaneCheckBox = named(new QCheckBox(_ui.advancedGroupBox), "showInExplorerNavigationPaneCheckBox");
    ownRow("horizontalLayout_10", _ui.showInExplorerNavigationPaneCheckBox);

    // The row sits in a widget of its own, as a plain layout cannot be hidden:
    // updatePollIntervalVisibility hides the label, the spin box and the unit in one call.
    _ui.horizontalLayoutWidget_remotePollInterval = named(new QWidget(_ui.advancedGroupBox), "horizontalLayoutWidget_remotePollInterval");
    auto *pollRow = named(new QHBoxLayout(_ui.horizontalLayoutWidget_remotePollInterval), "horizontalLayout_remotePollInterval");
    pollRow->setContentsMargins(0, 0, 0, 0);
    _ui.remotePollIntervalLabel = named(new QLabel(_ui.horizontalLayoutWidget_remotePollInterval), "remotePollIntervalLabel");
    pollRow->addWidget(_ui.remotePollIntervalLabel);
    _ui.remotePollIntervalSpinBox = named(new QSpinBox(_ui.horizontalLayoutWidget_remotePollInterval), "remotePollIntervalSpinBox");
    // Five seconds is the shortest interval the page accepts. A smaller stored value appears as 5
    // but is not written back by the load.
    _ui.remotePollIntervalSpinBox->setRange(5, 999999);
    _ui.remotePollIntervalSpinBox->setSingleStep(1);
    pollRow->addWidget(_ui.remotePollIntervalSpinBox);
    _ui.labelInterval = named(new QLabel(_ui.horizontalLayoutWidget_remotePollInterval), "labelInterval");
    // The text set in retranslateForm holds a link, which needs rich text and the link interaction
    // flags to be clickable and reachable by keyboard.
    _ui.labelInterval->setTextFormat(Qt::RichText);
    _ui.labelInterval->setOpenExternalLinks(true);
    _ui.labelInterval->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    pollRow->addWidget(_ui.labelInterval);
    pollRow->addItem(horizontalSpacer());
    advanced->addWidget(_ui.horizontalLayoutWidget_remotePollInterval);

    auto *buttonsRow = named(new QHBoxLayout, "horizontalLayout_4");
    _ui.ignoredFilesButton = named(new QPushButton(_ui.advancedGroupBox), "ignoredFilesButton");
    buttonsRow->addWidget(_ui.ignoredFilesButton);
    _ui.debugArchiveButton = named(new QPushButton(_ui.advancedGroupBox), "debugArchiveButton");
    buttonsRow->addWidget(_ui.debugArchiveButton);
    buttonsRow->addItem(horizontalSpacer());
    advanced->addLayout(buttonsRow);
    top->addWidget(_ui.advancedGroupBox, 1, 0);

    // Info and updates
    _ui.aboutAndUpdatesGroupBox = named(new QGroupBox(this), "aboutAndUpdatesGroupBox");
    auto *about = named(new QVBoxLayout(_ui.aboutAndUpdatesGroupBox), "verticalLayout_3");
    // Keeps the style's margins on three sides and sets only the bottom one to 10.
    about->setContentsMargins(about->contentsMargins().left(), about->contentsMargins().top(), about->contentsMargins().right(), 10);
    _ui.aboutAndUpdatesGroupBoxTitle = titleLabel(_ui.aboutAndUpdatesGroupBox, "aboutAndUpdatesGroupBoxTitle");
    about->addWidget(_ui.aboutAndUpdatesGroupBoxTitle);
    _ui.infoAndUpdatesLabel = named(new QLabel(_ui.aboutAndUpdatesGroupBox), "infoAndUpdatesLabel");
    _ui.infoAndUpdatesLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    about->addWidget(_ui.infoAndUpdatesLabel);

    // The update widgets have no behaviour on this system; the page hides them.
    _ui.updatesContainer = named(new QFrame(_ui.aboutAndUpdatesGroupBox), "updatesContainer");
    auto *updates = named(new QVBoxLayout(_ui.updatesContainer), "updatesLayout");
    auto *updates1 = named(new QHBoxLayout, "updatesLayout_1");
    _ui.updateChannelLabel = named(new QLabel(_ui.updatesContainer), "updateChannelLabel");
    updates1->addWidget(_ui.updateChannelLabel);
    _ui.updateChannel = named(new QComboBox(_ui.updatesContainer), "updateChannel");
    updates1->addWidget(_ui.updateChannel);
    _ui.updateStateLabel = named(new QLabel(_ui.updatesContainer), "updateStateLabel");
    _ui.updateStateLabel->setWordWrap(true);
    _ui.updateStateLabel->setOpenExternalLinks(true);
    updates1->addWidget(_ui.updateStateLabel);
    _ui.restartButton = named(new QPushButton(_ui.updatesContainer), "restartButton");
    updates1->addWidget(_ui.restartButton);
    updates->addLayout(updates1);
    auto *updates2 = named(new QHBoxLayout, "updatesLayout_2");
    _ui.autoCheckForUpdatesCheckBox = named(new QCheckBox(_ui.updatesContainer), "autoCheckForUpdatesCheckBox");
    _ui.autoCheckForUpdatesCheckBox->setChecked(true);
    updates2->addWidget(_ui.autoCheckForUpdatesCheckBox);
    _ui.updateButton = named(new QPushButton(_ui.updatesContainer), "updateButton");
    updates2->addWidget(_ui.updateButton);
    updates2->addItem(horizontalSpacer());
    updates->addLayout(updates2);
    about->addWidget(_ui.updatesContainer);

    auto *info = named(new QHBoxLayout, "infoContainer");
    _ui.usageDocumentationButton = named(new QPushButton(_ui.aboutAndUpdatesGroupBox), "usageDocumentationButton");
    info->addWidget(_ui.usageDocumentationButton);
    _ui.legalNoticeButton = named(new QPushButton(_ui.aboutAndUpdatesGroupBox), "legalNoticeButton");
    info->addWidget(_ui.legalNoticeButton);
    _ui.restoreUpdateChannelButton = named(new QPushButton(_ui.aboutAndUpdatesGroupBox), "restoreUpdateChannelButton");
    _ui.restoreUpdateChannelButton->setEnabled(false);
    info->addWidget(_ui.restoreUpdateChannelButton);
    info->addItem(horizontalSpacer());
    about->addLayout(info);
    top->addWidget(_ui.aboutAndUpdatesGroupBox, 2, 0);

    // The expanding spacer below the groups takes up spare height, so the groups stay together at
    // the top.
    top->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 0);

    // Each call places its second widget right after its first, so the calls form a chain and must
    // stay in this order.
    setTabOrder(_ui.autostartCheckBox, _ui.serverNotificationsCheckBox);
    setTabOrder(_ui.serverNotificationsCheckBox, _ui.ignoredFilesButton);
    setTabOrder(_ui.ignoredFilesButton, _ui.newFolderLimitCheckBox);
    setTabOrder(_ui.newFolderLimitCheckBox, _ui.newFolderLimitSpinBox);
    setTabOrder(_ui.newFolderLimitSpinBox, _ui.restartButton);

    // Needs every widget to exist already, since it sets their texts without checking the
    // pointers.
    retranslateForm();

    connect(_ui.newFolderLimitCheckBox, &QAbstractButton::toggled, _ui.newFolderLimitSpinBox, &QWidget::setEnabled);
}

// Sets the visible texts in one place, apart from the tool tips and the about text that the
// constructor adds.
void GeneralSettings::retranslateForm()
{
    setWindowTitle(tr("Form"));
    // The group's own title stays empty because the bold label inside it serves as the heading.
    // The other two groups do the same.
    _ui.generalGroupBox->setTitle(QString());
    _ui.generalGroupBoxTitle->setText(tr("General settings"));
    _ui.autostartCheckBox->setText(tr("&Launch on System Startup"));
    _ui.monoIconsCheckBox->setToolTip(tr("For System Tray"));
    _ui.monoIconsCheckBox->setText(tr("Use &Monochrome Icons"));
    _ui.serverNotificationsCheckBox->setText(tr("Show Server &Notifications"));
    _ui.chatNotificationsCheckBox->setText(tr("Show Chat Notifications"));
    _ui.callNotificationsCheckBox->setText(tr("Show Call Notifications"));
    _ui.quotaWarningNotificationsCheckBox->setText(tr("Show &Quota Warning Notifications"));
    _ui.advancedGroupBox->setTitle(QString());
    _ui.advancedGroupBoxTitle->setText(tr("Advanced"));
    _ui.newFolderLimitCheckBox->setText(tr("Ask for confirmation before synchronizing new folders larger than"));
    findChild<QLabel *>(QStringLiteral("label"))->setText(tr("MB"));
    _ui.existingFolderLimitCheckBox->setText(tr("Notify when synchronized folders grow larger than specified limit"));
    _ui.stopExistingFolderNowBigSyncCheckBox->setText(tr("Automatically disable synchronization of folders that overcome limit"));
    _ui.newExternalStorage->setText(tr("Ask for confirmation before synchronizing external storages"));
    _ui.moveFilesToTrashCheckBox->setText(tr("Move removed files to trash"));
    _ui.showInExplorerNavigationPaneCheckBox->setText(tr("Show sync folders in the file manager's &sidebar"));
    _ui.remotePollIntervalLabel->setText(tr("Server poll interval"));
    _ui.labelInterval->setText(
        tr("seconds (if <a href=\"https://stratovel.org/apps/dizovu_ruru\">push notifications</a> are unavailable)"));
    _ui.ignoredFilesButton->setText(tr("Edit &Ignored Files"));
    _ui.debugArchiveButton->setText(tr("Create Debug Archive"));
    _ui.aboutAndUpdatesGroupBox->setTitle(QString());
    _ui.aboutAndUpdatesGroupBoxTitle->setText(tr("Info"));
    // The constructor puts the about text in place of this one. Calling retranslateForm again
    // later would need customizeStyle after it to bring the about text back.
    _ui.infoAndUpdatesLabel->setText(tr("Desktop client x.x.x"));
    _ui.updateChannelLabel->setText(tr("Update channel"));
    // A single ampersand marks the shortcut letter, and a double one shows as a real ampersand.
    _ui.restartButton->setText(tr("&Restart && Update"));
    _ui.autoCheckForUpdatesCheckBox->setText(tr("&Automatically check for updates"));
    _ui.updateButton->setText(tr("Check Now"));
    _ui.usageDocumentationButton->setText(tr("Usage Documentation"));
    _ui.legalNoticeButton->setText(tr("Legal Notice"));
    _ui.restoreUpdateChannelButton->setText(tr("Restore &Default"));
}

// Asks for a fixed width of 720 and leaves the height to the layout.
QSize GeneralSettings::sizeHint() const
{
    return {720, QWidget::sizeHint().height()};
}

// Link colours depend on the background, so a new style means building the about text again.
void GeneralSettings::slotStyleChanged()
{
    customizeStyle();
}

// Starts from the theme's own text on each call, because the colour replacement changes the string
// in place and should not work on an already coloured one.
void GeneralSettings::customizeStyle()
{
    QString about = Theme::instance()->about();
    Theme::replaceLinkColorStringBackgroundAware(about);
    _ui.infoAndUpdatesLabel->setText(about);
    _ui.updatesContainer->setVisible(false);
}

// Shows the stored settings without changing them. It runs once from the constructor and again for
// each added account, so it must also work on a page that is already filled and connected.
void GeneralSettings::loadMiscSettings()
{
    // Restores the earlier value on every way out of the method. The flag must be up before the
    // first setter, as setChecked and setValue emit their signals right away.
    const QScopedValueRollback<bool> loading(_currentlyLoading, true);
    const ConfigFile cfgFile;

    _ui.monoIconsCheckBox->setChecked(cfgFile.monoIcons());
    // The dependent boxes are enabled here directly, because toggled is sent only when the state
    // changes: a box that already has the loaded value would not call its slot.
    const bool optional = cfgFile.optionalServerNotifications();
    _ui.serverNotificationsCheckBox->setChecked(optional);
    _ui.chatNotificationsCheckBox->setEnabled(optional);
    _ui.chatNotificationsCheckBox->setChecked(cfgFile.showChatNotifications());
    _ui.callNotificationsCheckBox->setEnabled(optional);
    _ui.callNotificationsCheckBox->setChecked(cfgFile.showCallNotifications());
    _ui.quotaWarningNotificationsCheckBox->setEnabled(optional);
    _ui.quotaWarningNotificationsCheckBox->setChecked(cfgFile.showQuotaWarningNotifications());
    _ui.showInExplorerNavigationPaneCheckBox->setChecked(cfgFile.showInExplorerNavigationPane());
    _ui.newExternalStorage->setChecked(cfgFile.confirmExternalStorage());
    _ui.moveFilesToTrashCheckBox->setChecked(cfgFile.moveToTrash());

    const auto [limitActive, limitSize] = cfgFile.newBigFolderSizeLimit();
    // A change here also switches the spin box on or off, through the connection made in
    // setupForm.
    _ui.newFolderLimitCheckBox->setChecked(limitActive);
    // The spin box clamps the value to its range of 0 to 999999.
    _ui.newFolderLimitSpinBox->setValue(static_cast<int>(limitSize));
    // Each option needs the one above it. With the limit off, a stored notify setting of true
    // still shows as unchecked and disabled, and the stop option follows it.
    _ui.existingFolderLimitCheckBox->setEnabled(_ui.newFolderLimitCheckBox->isChecked());
    _ui.existingFolderLimitCheckBox->setChecked(_ui.newFolderLimitCheckBox->isChecked() && cfgFile.notifyExistingFoldersOverLimit());
    _ui.stopExistingFolderNowBigSyncCheckBox->setEnabled(_ui.existingFolderLimitCheckBox->isChecked());
    _ui.stopExistingFolderNowBigSyncCheckBox->setChecked(
        _ui.existingFolderLimitCheckBox->isChecked() && cfgFile.stopSyncingExistingFoldersOverLimit());

    // Whole seconds only: 30000 ms shows as 30, and 7500 ms as 7.
    _ui.remotePollIntervalSpinBox->setValue(static_cast<int>(cfgFile.remotePollInterval().count() / 1000));
    updatePollIntervalVisibility();
}

// Writes the whole group whichever of its widgets changed, then brings the enabled state of the
// two dependent boxes into line with what was written.
void GeneralSettings::saveMiscSettings()
{
    if (_currentlyLoading) {
        return;
    }
    const bool mono = _ui.monoIconsCheckBox->isChecked();
    const bool limit = _ui.newFolderLimitCheckBox->isChecked();
    // Each value includes the one above it. With the limit switched off, notify and stop are saved
    // as false even if their boxes are still checked. The check marks stay, so switching the limit
    // on again saves them as true, unless a load has reset them in between.
    const bool notify = limit && _ui.existingFolderLimitCheckBox->isChecked();
    const bool stop = notify && _ui.stopExistingFolderNowBigSyncCheckBox->isChecked();

    // The theme gets the value as well as the file, so the running program has the choice without
    // reading the file again.
    Theme::instance()->setSystrayUseMonoIcons(mono);
    ConfigFile cfgFile;
    cfgFile.setMonoIcons(mono);
    cfgFile.setMoveToTrash(_ui.moveFilesToTrashCheckBox->isChecked());
    cfgFile.setNewBigFolderSizeLimit(limit, _ui.newFolderLimitSpinBox->value());
    cfgFile.setConfirmExternalStorage(_ui.newExternalStorage->isChecked());
    cfgFile.setNotifyExistingFoldersOverLimit(notify);
    cfgFile.setStopSyncingExistingFoldersOverLimit(stop);

    _ui.existingFolderLimitCheckBox->setEnabled(limit);
    _ui.stopExistingFolderNowBigSyncCheckBox->setEnabled(notify);
}

// Registers or removes the autostart entry, then takes the system's answer as the result for both
// the file and the box.
void GeneralSettings::slotToggleLaunchOnStartup(bool enable)
{
    const Theme *theme = Theme::instance();
    // Returns when there is nothing to change, which also covers the constructor setting the box
    // to the state it has just read.
    if (enable == Utility::hasLaunchOnStartup(theme->appName())) {
        return;
    }
    // The entry starts the program on the configuration folder it runs on.
    Utility::setLaunchOnStartup(theme->appName(), theme->appNameGUI(), enable, ConfigFile::confDirArguments());
    // What the system has now counts, not what was asked for.
    const bool registered = Utility::hasLaunchOnStartup(theme->appName());
    ConfigFile().setLaunchOnSystemStartup(registered);
    // The request did not take effect, so the box goes back to the real state. Its signals are
    // blocked meanwhile so that this correction is not handled as another click.
    if (registered != enable) {
        const bool wasBlocked = _ui.autostartCheckBox->blockSignals(true);
        _ui.autostartCheckBox->setChecked(registered);
        _ui.autostartCheckBox->blockSignals(wasBlocked);
    }
}

// While the page loads, the boxes only show what the file holds: writing it
// back would change the file by merely opening the window.

void GeneralSettings::slotToggleOptionalServerNotifications(bool enable)
{
    if (!_currentlyLoading) {
        ConfigFile().setOptionalServerNotifications(enable);
    }
    // Runs during a load too, since it only touches the page. The three boxes are locked but keep
    // their check marks, and their stored values stay as they are.
    _ui.chatNotificationsCheckBox->setEnabled(enable);
    _ui.callNotificationsCheckBox->setEnabled(enable);
    _ui.quotaWarningNotificationsCheckBox->setEnabled(enable);
}

void GeneralSettings::slotToggleChatNotifications(bool enable)
{
    if (!_currentlyLoading) {
        ConfigFile().setShowChatNotifications(enable);
    }
}

void GeneralSettings::slotToggleCallNotifications(bool enable)
{
    if (!_currentlyLoading) {
        ConfigFile().setShowCallNotifications(enable);
    }
}

void GeneralSettings::slotToggleQuotaWarningNotifications(bool enable)
{
    if (!_currentlyLoading) {
        ConfigFile().setShowQuotaWarningNotifications(enable);
    }
}

// Returns at once during a load, so neither the file nor the navigation pane helper is touched
// then. Otherwise the file is written first and the helper told afterwards.
void GeneralSettings::slotShowInExplorerNavigationPane(bool show)
{
    if (_currentlyLoading) {
        return;
    }
    ConfigFile().setShowInExplorerNavigationPane(show);
    // Without a FolderMan instance only the stored setting changes.
    if (FolderMan *folderMan = FolderMan::instance()) {
        folderMan->navigationPaneHelper().setShowInExplorerNavigationPane(show);
    }
}

void GeneralSettings::slotIgnoreFilesEditor()
{
    // Only one editor is open at a time; a second click raises the existing one. As the dialog
    // deletes itself on closing, this member has to read as null afterwards for the next click to
    // create a new one.
    if (_ignoreEditorDialog) {
        fernHoldGui::raiseDialog(_ignoreEditorDialog);
        return;
    }
    _ignoreEditorDialog = new IgnoreListEditor(this);
    _ignoreEditorDialog->setAttribute(Qt::WA_DeleteOnClose, true);
    // open() returns at once while the dialog stays up, so the dialog must outlive this call and
    // cannot be a local object.
    _ignoreEditorDialog->open();
}

void GeneralSettings::slotCreateDebugArchive()
{
    const QUrl fileUrl = QFileDialog::getSaveFileUrl(this, tr("Create Debug Archive"),
        QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)),
        tr("Zip Archives") + QStringLiteral(" (*.zip)"));
    // Cancelling gives an empty URL, which is not a local file. A remote target is turned down in
    // the same way, since the archive is created from a local path.
    if (!fileUrl.isLocalFile() || fileUrl.toLocalFile().isEmpty()) {
        return;
    }
    const QString filename = fileUrl.toLocalFile();
    if (DebugArchive::create(filename)) {
        QMessageBox::information(this, tr("Debug Archive Created"),
            tr("Redact information deemed sensitive before sharing! Debug archive created at %1").arg(filename));
    }
}

void GeneralSettings::slotShowLegalNotice()
{
    // exec() returns only after the dialog is closed, so the notice can be freed at the end of
    // this method. It has no parent, which leaves the unique_ptr as its only owner.
    auto notice = std::make_unique<LegalNotice>();
    notice->exec();
}

void GeneralSettings::slotRemotePollIntervalChanged(int seconds)
{
    if (_currentlyLoading) {
        return;
    }
    // Seconds become milliseconds, the reverse of the division in loadMiscSettings: 30 is stored
    // as 30000. The LL suffix makes the multiplication 64 bits wide.
    ConfigFile().setRemotePollInterval(std::chrono::milliseconds(seconds * 1000LL));
}

// Shows the poll interval row only if no account offers push notifications for files. One such
// account among several is enough to hide it, and with no accounts the row is shown.
void GeneralSettings::updatePollIntervalVisibility()
{
    bool pushAvailable = false;
    for (const AccountStatePtr &accountState : AccountManager::instance()->accounts()) {
        // Entries without a state or an account cannot be asked for capabilities, so they have no
        // say in the result.
        if (!accountState || !accountState->account()) {
            continue;
        }
        if (accountState->account()->capabilities().availablePushNotifications().testFlag(PushNotificationType::Files)) {
            pushAvailable = true;
            break;
        }
    }
    _ui.horizontalLayoutWidget_remotePollInterval->setVisible(!pushAvailable);
}

} // namespace FHX
