#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

#include <QtGui/QImage>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcAvatarJob();

// Downloads a user's avatar at a requested size and decodes it.
class TESSARINESYNC_EXPORT AvatarJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit AvatarJob(AccountPtr account, const QString &userId, int size, QObject *parent = nullptr);

    void start() override;

    // The image cut to a circle of its width's diameter; null for a null image.
    static QImage makeCircularAvatar(const QImage &baseAvatar);

Q_SIGNALS:
    // Emitted once; the image is null when no avatar could be read.
    void avatarPixmap(const QImage &);

private Q_SLOTS:
    bool finished() override;

private:
    QUrl _avatarUrl;
};

} // namespace FHX
