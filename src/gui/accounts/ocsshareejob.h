#pragma once

#include "accounts/ocsjob.h"

namespace FHX {

// One search of the parties an item can be shared with.
class OcsShareeJob : public OcsJob
{
    Q_OBJECT

public:
    explicit OcsShareeJob(const AccountPtr &account);

    void getSharees(const QString &search, const QString &itemType, int page = 1, int perPage = 50, bool lookup = false);

Q_SIGNALS:
    void shareeJobFinished(const QJsonDocument &reply);

private Q_SLOTS:
    void jobDone(const QJsonDocument &reply);
};

} // namespace FHX
