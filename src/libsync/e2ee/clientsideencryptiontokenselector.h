#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QFuture>
#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QSharedPointer>
#include <QtCore/QVariantList>

namespace FHX {

class Account;
using AccountPtr = QSharedPointer<Account>;

TESSARINESYNC_EXPORT const QLoggingCategory &lcCseSelector();

// The account's choice of an encryption certificate among those on its
// PKCS#11 tokens. Discovery only reads the tokens' public certificate objects:
// no login, no PIN, no private key. Token mode finds the chosen certificate
// again by the fingerprint kept here.
//
// Lives on the thread of its key manager. Discovery runs on the global thread
// pool, but its results are applied here, on the selector's own thread, so the
// list and the fingerprint are only ever written from that one thread.
class TESSARINESYNC_EXPORT ClientSideEncryptionTokenSelector : public QObject
{
    Q_OBJECT

    Q_PROPERTY(bool isSetup READ isSetup NOTIFY isSetupChanged)
    Q_PROPERTY(QByteArray sha256Fingerprint READ sha256Fingerprint WRITE setSha256Fingerprint NOTIFY sha256FingerprintChanged)

public:
    explicit ClientSideEncryptionTokenSelector(QObject *parent = nullptr);
    ~ClientSideEncryptionTokenSelector() override;

    bool isSetup() const;
    QByteArray sha256Fingerprint() const;
    // Forgets the discovered list and the choice, without a signal.
    void clear();

    // The certificates of the last discovery, latest "validSince" first.
    QVariantList discoveredCertificates() const;

Q_SIGNALS:
    void isSetupChanged();
    void sha256FingerprintChanged();
    void failedToInitialize(FHX::AccountPtr account);

public Q_SLOTS:
    // Starts one discovery on the global thread pool. The future finishes once
    // its outcome has been applied to this selector, whatever the outcome.
    QFuture<void> searchForCertificates(const FHX::AccountPtr &account);
    void setSha256Fingerprint(const QByteArray &sha256Fingerprint);

private:
    struct Discovery;
    // Runs on the pool thread; touches nothing of the selector.
    static Discovery discoverCertificates(const AccountPtr &account);
    // Runs on the selector's thread.
    void applyDiscovery(const Discovery &discovery);
    void processDiscoveredCertificates();

    QVariantList _discoveredCertificates;
    QByteArray _sha256Fingerprint;
};

} // namespace FHX
