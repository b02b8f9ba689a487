#pragma once

#include "account/account.h"

#include <QtWidgets/QWidget>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace FHX {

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

    QGroupBox *_proxyGroupBox;
    QButtonGroup *_proxyButtonGroup;
    QRadioButton *_noProxyRadioButton;
    QRadioButton *_systemProxyRadioButton;
    QRadioButton *_manualProxyRadioButton;
    QWidget *_manualSettings;
    QComboBox *_typeComboBox;
    QLineEdit *_hostLineEdit;
    QSpinBox *_portSpinBox;
    QCheckBox *_authRequiredcheckBox;
    QWidget *_authWidgets;
    QLineEdit *_userLineEdit;
    QLineEdit *_passwordLineEdit;
    QLabel *_labelLocalhost;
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
