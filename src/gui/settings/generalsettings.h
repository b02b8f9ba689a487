/*
 * Declares a settings page whose controls sit in one struct held by value, next to the little
 * state the page keeps between events. The controls are plain pointers because they live exactly
 * as long as the page, while the ignore list dialog has its own lifetime and is held through a
 * QPointer. Work arrives through slots, and the source file connects them to the controls.
 */
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpinBox;

namespace FHX {

// Must be declared inside FHX: the same line outside the namespace would name a different type and
// _ignoreEditorDialog would not match the real dialog.
class IgnoreListEditor;

// The "General" page of the settings window: the program-wide options, each
// stored as soon as the user changes it, and four actions (the global ignore
// list, a debug archive, the legal notice, the documentation).
class GeneralSettings : public QWidget
{
    Q_OBJECT

public:
    // Without a parent the page is a top-level window and the caller has to delete it.
    explicit GeneralSettings(QWidget *parent = nullptr);
    ~GeneralSettings() override;

    QSize sizeHint() const override;

public Q_SLOTS:
    void slotStyleChanged();

private Q_SLOTS:
    // Takes no argument, so signals with different parameters, such as toggled(bool) and
    // valueChanged(int), can both be connected to it.
    void saveMiscSettings();
    void slotToggleLaunchOnStartup(bool enable);
    void slotToggleOptionalServerNotifications(bool enable);
    void slotToggleChatNotifications(bool enable);
    void slotToggleCallNotifications(bool enable);
    void slotToggleQuotaWarningNotifications(bool enable);
    void slotShowInExplorerNavigationPane(bool show);
    void slotIgnoreFilesEditor();
    void slotCreateDebugArchive();
    void loadMiscSettings();
    void slotShowLegalNotice();
    void slotRemotePollIntervalChanged(int seconds);
    void updatePollIntervalVisibility();

private:
    // The page's widgets; the page owns them through Qt's parent chain.
    struct Form
    {
        QGroupBox *generalGroupBox = nullptr;
        QLabel *generalGroupBoxTitle = nullptr;
        QCheckBox *autostartCheckBox = nullptr;
        QCheckBox *monoIconsCheckBox = nullptr;
        QCheckBox *serverNotificationsCheckBox = nullptr;
        QCheckBox *chatNotificationsCheckBox = nullptr;
        QCheckBox *callNotificationsCheckBox = nullptr;
        QCheckBox *quotaWarningNotificationsCheckBox = nullptr;
        QGroupBox *advancedGroupBox = nullptr;
        QLabel *advancedGroupBoxTitle = nullptr;
        // A layout, not a widget, so it has no visibility of its own: hiding this row means hiding
        // the widgets in it.
        QHBoxLayout *newFolderLimitRow = nullptr;
        QCheckBox *newFolderLimitCheckBox = nullptr;
        QSpinBox *newFolderLimitSpinBox = nullptr;
        QCheckBox *existingFolderLimitCheckBox = nullptr;
        QCheckBox *stopExistingFolderNowBigSyncCheckBox = nullptr;
        QCheckBox *newExternalStorage = nullptr;
        QCheckBox *moveFilesToTrashCheckBox = nullptr;
        QCheckBox *showInExplorerNavigationPaneCheckBox = nullptr;
        QWidget *horizontalLayoutWidget_remotePollInterval = nullptr;
        QLabel *remotePollIntervalLabel = nullptr;
        QSpinBox *remotePollIntervalSpinBox = nullptr;
        QLabel *labelInterval = nullptr;
        QPushButton *ignoredFilesButton = nullptr;
        QPushButton *debugArchiveButton = nullptr;
        QGroupBox *aboutAndUpdatesGroupBox = nullptr;
        QLabel *aboutAndUpdatesGroupBoxTitle = nullptr;
        QLabel *infoAndUpdatesLabel = nullptr;
        QFrame *updatesContainer = nullptr;
        QLabel *updateChannelLabel = nullptr;
        QComboBox *updateChannel = nullptr;
        QLabel *updateStateLabel = nullptr;
        QPushButton *restartButton = nullptr;
        QCheckBox *autoCheckForUpdatesCheckBox = nullptr;
        QPushButton *updateButton = nullptr;
        QPushButton *usageDocumentationButton = nullptr;
        QPushButton *legalNoticeButton = nullptr;
        QPushButton *restoreUpdateChannelButton = nullptr;
    };

    void setupForm();
    void retranslateForm();
    void customizeStyle();

    Form _ui;
    // Does not own the dialog. It turns null by itself once the dialog is destroyed, so test it
    // before each use.
    QPointer<IgnoreListEditor> _ignoreEditorDialog;
    bool _currentlyLoading = false;
};

} // namespace FHX
