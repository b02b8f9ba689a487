#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

namespace FHX {

// One app of the server's navigation, as the account state keeps it for the
// tray window.
class AccountApp : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QUrl url READ url CONSTANT)
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QUrl iconUrl READ iconUrl CONSTANT)

public:
    AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent = nullptr);

    QString name() const;
    QUrl url() const;
    QString id() const;
    QUrl iconUrl() const;

private:
    QString _name;
    QUrl _url;
    QString _id;
    QUrl _iconUrl;
};

} // namespace FHX
