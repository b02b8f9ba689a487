/*
 * Declares the wizard page that gathers who connects where, a local folder and a way to sync, and
 * keeps the state those choices share. The page asks for the folders through the signal
 * createLocalAndRemoteFolders, while the public setErrorString() and markFoldersCreated() let
 * outside code report back to it. Quota answers arrive in two slots, one for a result and one for
 * a failed reply. QWizard drives the rest through the four overrides: it enters the page, asks
 * whether it is complete, validates it and asks for the next page.
 */
#pragma once

#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtWidgets/QWizardPage>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QNetworkReply;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;
class QWidget;

namespace FHX {

class ElidedLabel;
class FernholdWizard;
class QProgressIndicator;

// The last page of the set-up wizard: who connects to which server, the local
// folder, and how to sync (everything, chosen folders, or virtual files).
// Connect asks the controller to make both folders and waits for its answer.
class FernholdAdvancedSetupPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit FernholdAdvancedSetupPage(FernholdWizard *wizard);
    ~FernholdAdvancedSetupPage() override;

    void initializePage() override;
    bool validatePage() override;
    // QWizard asks again when completeChanged() is emitted, so a change in what this answer
    // depends on needs that signal, or the button keeps its old state.
    bool isComplete() const override;
    int nextId() const override;

    QString localFolder() const;
    QStringList selectiveSyncBlackList() const;
    bool virtualFilesEnabled() const;
    bool confirmBigFolderChecked() const;
    void setRemoteFolder(const QString &remoteFolder);
    void markFoldersCreated();

    // Seam for tests: the directory chooser is modal; a test answers it here
    // (an empty answer is a cancel).
    static void setFolderChooser(std::function<QString()> chooser);

Q_SIGNALS:
    void createLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);

public Q_SLOTS:
    void setErrorString(const QString &err);
    void slotStyleChanged();

private Q_SLOTS:
    void slotSelectFolder();
    void slotSyncEverythingClicked();
    void slotSelectiveSyncClicked();
    void slotVirtualFileSyncClicked();
    void slotQuotaRetrieved(const QVariantMap &result);
    void slotQuotaRetrievedWithError(QNetworkReply *reply);

private:
    void buildForm();
    void refreshStatus();
    void showErrorText(const QString &err);
    QUrl accountServerUrl() const;
    qint64 freeLocalBytes() const;
    QString localSpaceError(qint64 size) const;
    void selectSyncChoice(QAbstractButton *button);
    void setLocalDataChoicesVisible(bool visible);
    void checkVirtualFilesLocation(const QString &path);
    QString virtualFilesText() const;
    void startProgress();
    void stopProgress();
    void showAccountIdentity();
    void showServerAddress(const QUrl &url);
    void requestAvatar();
    void applyBrandedMedia();
    void applyPaletteStyle();
    void showSyncArrow();
    void showLocalFolderIcon();

    bool _checking = false;
    bool _created = false;
    bool _localFolderValid = false;
    // Unlike most pointers below, this one and _fhWizard have no default value, so the constructor
    // has to set both. Members are initialized in the order declared here, whatever order an
    // initializer list uses.
    QProgressIndicator *_progressIndicator;
    QString _remoteFolder;
    QStringList _blacklistPaths;
    // No real size is negative, so -1 stays distinct from the 0 of an empty folder.
    qint64 _remoteSize = -1;
    qint64 _selectedSize = -1;
    FernholdWizard *_fhWizard;
    ElidedLabel *_pathLabel = nullptr;
    QString _virtualFilesSuffix;
    bool _virtualFilesChoicePrepared = false;

    QHBoxLayout *_resultLayout = nullptr;
    QLabel *_topLabel = nullptr;
    QLabel *_lServerIcon = nullptr;
    QLabel *_syncLogoLabel = nullptr;
    QLabel *_lLocal = nullptr;
    QLabel *_userNameLabel = nullptr;
    QLabel *_localFolderDescriptionLabel = nullptr;
    QLabel *_serverAddressLabel = nullptr;
    QLabel *_lFreeSpace = nullptr;
    QPushButton *_pbSelectLocalFolder = nullptr;
    QVBoxLayout *_wSyncStrategy = nullptr;
    // Radio buttons under one parent exclude each other by default. Choices that must be
    // independent, such as the sync mode and what happens to local data, need separate parents or
    // button groups.
    QRadioButton *_rSyncEverything = nullptr;
    QLabel *_lSyncEverythingSizeLabel = nullptr;
    QCheckBox *_confCheckBoxSize = nullptr;
    QSpinBox *_confSpinBox = nullptr;
    QLabel *_confTraillingSizeLabel = nullptr;
    QCheckBox *_confCheckBoxExternal = nullptr;
    QRadioButton *_rSelectiveSync = nullptr;
    QPushButton *_bSelectiveSync = nullptr;
    QLabel *_lSelectiveSyncSizeLabel = nullptr;
    QHBoxLayout *_lVirtualFileSync = nullptr;
    QRadioButton *_rVirtualFileSync = nullptr;
    QWidget *_resolutionWidget = nullptr;
    QLabel *_syncModeLabel = nullptr;
    QRadioButton *_rKeepLocal = nullptr;
    QRadioButton *_cbSyncFromScratch = nullptr;
    QLabel *_errorLabel = nullptr;
    QLabel *_bottomLabel = nullptr;
};

} // namespace FHX
