#pragma once

#include "tessarinesynclib.h"

#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslConfiguration>

namespace FHX {

// What a job is left with when it refuses to follow a redirect: the redirect
// reply's status and headers, without its body, failed with a text that
// names the refused target. Every job reads a failed reply as a failure, so
// a refused redirect can never pass for the answer it did not get.
class TESSARINESYNC_EXPORT RefusedRedirectReply : public QNetworkReply
{
    Q_OBJECT

public:
    RefusedRedirectReply(const QNetworkReply &redirect, const QString &refusal, QObject *parent = nullptr);

    // The refusal's text when `reply` is a refused redirect, else empty.
    static QString refusalOf(const QNetworkReply *reply);

    void abort() override {}
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    void sslConfigurationImplementation(QSslConfiguration &configuration) const override;

private:
    QSslConfiguration _sslConfiguration;
};

} // namespace FHX
