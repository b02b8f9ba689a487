#pragma once

#include "accounts/accountstate.h"

#include <QtCore/QObject>
#include <QtCore/QString>

namespace FHX {

// Asks the server whether an edit-locally link's token is valid for its file,
// after checking locally that token, path and account are usable. Reports
// exactly one of `finished` (confirmed) or `error` per start, as its last act,
// so the receiver may destroy the job from its handler.
class EditLocallyVerificationJob : public QObject
{
    Q_OBJECT

public:
    explicit EditLocallyVerificationJob(const AccountStatePtr &accountState, const QString &relPath, const QString &token,
        QObject *parent = nullptr);

    // Exactly 128 ASCII letters and digits.
    static bool isTokenValid(const QString &token);
    // Non-empty, already in its cleaned form and without a backslash.
    static bool isRelPathValid(const QString &relPath);

Q_SIGNALS:
    void error(const QString &message, const QString &informativeText);
    void finished();

public Q_SLOTS:
    void start();

private Q_SLOTS:
    void responseReceived(int statusCode);

private:
    AccountStatePtr _accountState;
    QString _relPath;
    QString _token;
};

} // namespace FHX
