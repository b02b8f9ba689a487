#pragma once

#include "accounts/ocsjob.h"

namespace FHX {

// Asks the server for the apps of its navigation. An unchanged list (the
// caller sends "If-None-Match" with the last ETag) comes back as status 304
// with a null document.
class OcsNavigationAppsJob : public OcsJob
{
    Q_OBJECT

public:
    explicit OcsNavigationAppsJob(const AccountPtr &account);

    void getNavigationApps();

Q_SIGNALS:
    void appsJobFinished(const QJsonDocument &reply, int statusCode);

private Q_SLOTS:
    void jobDone(const QJsonDocument &reply, int statusCode);
};

} // namespace FHX
