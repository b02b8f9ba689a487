#pragma once

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

class QAction;
class QActionGroup;
class QStackedWidget;
class QToolBar;

namespace FHX {

class Account;
class AccountState;
class fernHoldGui;

// The settings window: a navigation bar with the general page and one page
// per account, following the account list while it is open.
class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(QWidget *currentPage READ currentPage NOTIFY currentPageChanged)

public:
    explicit SettingsDialog(fernHoldGui *gui, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    QWidget *currentPage() const;

    // The text of an account's navigation button: its pretty name over its
    // host (with a port other than 80 and 443), each elided to `width`
    // pixels when that is positive.
    static QString accountButtonText(const Account *account, int width);

Q_SIGNALS:
    void styleChanged();
    void onActivate();
    void currentPageChanged();

public Q_SLOTS:
    void showFirstPage();
    void showAccount(FHX::AccountState *accountState);
    void setInitialAccount(FHX::AccountState *accountState);
    void showIssuesList(FHX::AccountState *accountState);
    void slotSwitchPage(QAction *action);
    void slotAccountAvatarChanged();
    void slotAccountDisplayNameChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void accept() override;
    void reject() override;

private Q_SLOTS:
    void accountAdded(FHX::AccountState *accountState);
    void accountRemoved(FHX::AccountState *accountState);

private:
    void buildWindowLayout();
    QAction *makeAction(const QIcon &icon, const QString &text, const QString &iconPath);
    QAction *makeThemedAction(const QString &iconPath, const QString &text);
    void applyStyle();
    void applyAccountAvatar(Account *account);
    // The page shown for an account.
    QWidget *createAccountPage(AccountState *accountState);
    int accountButtonWidth() const;
    // Makes the window tall and wide enough for its largest page, as far as
    // the screen has room.
    void growToFitPages();

    QActionGroup *_pageActionGroup = nullptr;
    QHash<QAction *, QWidget *> _actionPages;
    QHash<Account *, QAction *> _accountActions;
    // Which account state each account page shows.
    QHash<QWidget *, AccountState *> _pageAccounts;
    QToolBar *_navigationBar = nullptr;
    QStackedWidget *_pageStack = nullptr;
    fernHoldGui *_gui;
    bool _restyling = false;
    bool _grownToPages = false;
    QPointer<AccountState> _initialAccount;
};

} // namespace FHX
