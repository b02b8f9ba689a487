#pragma once

#include "account/accountfwd.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QObject>

namespace FHX {

// Asks the server whether the signed-in user has accepted the server's terms
// of service. Every check ends with done(), whatever the server answered or
// failed to answer, so that whoever waits for it can go on.
class TermsOfServiceChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool needToSign READ needToSign NOTIFY needToSignChanged)

public:
    static constexpr qint64 defaultTimeoutMsec = 57000;

    explicit TermsOfServiceChecker(AccountPtr account, QObject *parent = nullptr);
    explicit TermsOfServiceChecker(QObject *parent = nullptr);

    bool needToSign() const;
    // Whether the last check got the server's answer; after a failed
    // request needToSign() says nothing about the terms.
    bool lastCheckAnswered() const { return _lastCheckAnswered; }

    // The time-out of each request.
    void setTimeout(qint64 msec);

public Q_SLOTS:
    void start();

Q_SIGNALS:
    void needToSignChanged();
    void done();

private Q_SLOTS:
    void slotServerTermsOfServiceRecieved(const QJsonDocument &reply);

private:
    void checkServerTermsOfService();

    AccountPtr _account;
    bool _needToSign = false;
    bool _lastCheckAnswered = false;
    qint64 _timeoutMsec = defaultTimeoutMsec;
};

} // namespace FHX
