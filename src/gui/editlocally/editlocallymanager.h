#pragma once

#include "accounts/accountstate.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>

namespace FHX {

class EditLocallyJob;
class EditLocallyVerificationJob;

// Turns an edit-locally link ("sv://open/<user id>/<path>?token=<token>")
// into a local edit of a server file: finds the account, has the server
// confirm the token, then runs one edit job per token at a time. One object
// per process, on the GUI thread.
class EditLocallyManager : public QObject
{
    Q_OBJECT

public:
    struct EditLocallyInputData
    {
        QString userId;
        QString relPath;
        QString token;
    };

    static EditLocallyManager *instance();

    // All three fields are empty for a link with fewer than two path
    // segments; only the token is empty for a link without one.
    [[nodiscard]] static EditLocallyInputData parseEditLocallyUrl(const QUrl &url);

    // The one way every failure on the edit-locally road reaches the user: a
    // balloon, a warning box that does not block, and a log line.
    static void showError(const QString &message, const QString &informativeText);

public Q_SLOTS:
    void handleRequest(const QUrl &url);

private Q_SLOTS:
    void verify(const FHX::AccountStatePtr &accountState, const QString &relPath, const QString &token);
    void editLocally(const FHX::AccountStatePtr &accountState, const QString &relPath, const QString &token);

private:
    explicit EditLocallyManager(QObject *parent = nullptr);

    void showGenericError();

    // Both keyed by the link's token; the entry owns its job.
    QHash<QString, QSharedPointer<EditLocallyVerificationJob>> _verificationJobs;
    QHash<QString, QSharedPointer<EditLocallyJob>> _editLocallyJobs;
};

} // namespace FHX
