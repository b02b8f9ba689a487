#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslConfiguration>

namespace FHX {

// What a job is left with when the server's answer was longer than the job
// takes in: the answer's status, headers and attributes, the start of its
// body that was kept, and the failure. The network layer's reply is ended,
// so the rest of the answer is never received.
//
// Of an error answer (or a redirect) only the start is kept, for the
// server's message: it fails as the whole answer would have, with the error
// of its status. A good answer past the bound its job sets is refused, as a
// garbled answer is: the item fails, the run goes on.
class TESSARINESYNC_EXPORT BoundedAnswerReply : public QNetworkReply
{
    Q_OBJECT

public:
    // The start of `answer`, an answer that is no success, standing for all
    // of it.
    static BoundedAnswerReply *errorAnswerStart(const QNetworkReply &answer, const QByteArray &start);
    // `answer` refused for its size, with the text that says so.
    static BoundedAnswerReply *refused(const QNetworkReply &answer, const QString &text);

    // The refusal's text when `reply` is an answer refused for its size, else
    // empty.
    static QString refusalOf(const QNetworkReply *reply);

    void abort() override {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    void sslConfigurationImplementation(QSslConfiguration &configuration) const override;

private:
    BoundedAnswerReply(const QNetworkReply &answer, const QByteArray &start);

    QSslConfiguration _sslConfiguration;
    QByteArray _start;
    qint64 _read = 0;
    bool _refused = false;
};

} // namespace FHX
