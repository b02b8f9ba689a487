#pragma once

#include "account/accountfwd.h"

#include <QtWidgets/QWidget>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QRadioButton;
class QSpinBox;

namespace FHX {

class ProxySettingsForm;

// The proxy and bandwidth page of one account. Every change goes to the
// account at once: the account is stored, its connection restarted after a
// proxy change, and new limits handed to its running syncs.
class NetworkSettings : public QWidget
{
    Q_OBJECT

public:
    explicit NetworkSettings(const AccountPtr &account, QWidget *parent = nullptr);
    ~NetworkSettings() override;

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void saveProxySettings();
    void saveBWLimitSettings();
    void checkEmptyProxyHost();
    void checkAccountLocalhost();

private:
    void setupForm();
    void loadProxySettings();
    void loadBWLimitSettings();

    AccountPtr _account;

    ProxySettingsForm *_proxyForm;
    QButtonGroup *_proxyButtonGroup;
    QRadioButton *_noDownloadLimitRadioButton;
    QRadioButton *_downloadLimitRadioButton;
    QSpinBox *_downloadSpinBox;
    QLabel *_downloadSpinBoxLabel;
    QRadioButton *_noUploadLimitRadioButton;
    QRadioButton *_uploadLimitRadioButton;
    QSpinBox *_uploadSpinBox;
    QLabel *_uploadSpinBoxLabel;
};

} // namespace FHX
