#pragma once

#include "core/abstractcredentials.h"

namespace FHX {

// Credentials that authenticate nothing: for accounts whose kind of
// credentials is unknown, and for tests. Always ready, never stored.
class TESSARINESYNC_EXPORT DummyCredentials : public AbstractCredentials
{
    Q_OBJECT

public:
    QString authType() const override;
    QString user() const override;
    // Whatever the owner put into _password; nothing here sends it.
    QString password() const override;
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override;
    void fetchFromKeychain(const QString &appName = {}) override;
    void askFromUser() override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;

    QString _user;
    QString _password;
};

} // namespace FHX
