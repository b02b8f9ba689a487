#pragma once

#include "account/abstractnetworkjob.h"

#include <QtCore/QByteArray>
#include <QtCore/QUrl>

namespace FHX {

// Performs one action of a server notification (or its dismissal): sends the
// verb to the action's link and reports the reply with the OCS status code
// of an XML answer.
class NotificationConfirmJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit NotificationConfirmJob(const AccountPtr &account);

    void setLinkAndVerb(const QUrl &link, const QByteArray &verb);

    // Whether start() will send: the link is a valid URL on the account's own
    // server (scheme, host and port), as the request carries the account's
    // credentials. A caller counts a request as running only then.
    bool linkAccepted() const;

    // A link that is not accepted sends nothing: the job logs a warning and
    // deletes itself, and neither signal follows.
    void start() override;

Q_SIGNALS:
    // `replyCode` is the status code of an XML OCS answer, else 0.
    void jobFinished(const QString &reply, int replyCode);

private Q_SLOTS:
    bool finished() override;

private:
    QByteArray _verb;
    QUrl _link;
};

} // namespace FHX
