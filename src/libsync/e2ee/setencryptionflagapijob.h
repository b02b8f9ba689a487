#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

namespace FHX {

// Marks a folder on the server as end-to-end encrypted, or clears the mark.
class TESSARINESYNC_EXPORT SetEncryptionFlagApiJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    enum FlagAction {
        Clear = 0,
        Set = 1,
    };

    explicit SetEncryptionFlagApiJob(const AccountPtr &account, const QByteArray &fileId, FlagAction flagAction = Set,
        QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

protected:
    bool finished() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);

private:
    QByteArray _fileId;
    FlagAction _flagAction = Set;
};

} // namespace FHX
