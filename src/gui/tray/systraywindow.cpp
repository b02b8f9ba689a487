// The tray window's side of the tray icon object: its QML engine, the
// window's current-user hookup and where the window opens.

#include "tray/systray.h"

#include "accounts/accountmanager.h"
#include "tray/activitylistmodel.h"
#include "tray/imageprovider.h"
#include "tray/svgimageprovider.h"
#include "tray/syncstatussummary.h"
#include "tray/trayimageprovider.h"
#include "tray/user.h"
#include "tray/userappsmodel.h"
#include "tray/usermodel.h"

#include "account/accessmanager.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStandardPaths>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtNetwork/QNetworkDiskCache>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlContext>
#include <QtQuick/QQuickWindow>

namespace FHX {

QNetworkAccessManager *Systray::AccessManagerFactory::create(QObject *parent)
{
    auto *manager = new AccessManager(parent);
    auto *cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    manager->setCache(cache);
    return manager;
}

void Systray::setTrayEngine(QQmlApplicationEngine *trayEngine)
{
    delete _trayEngine.data();
    _trayEngine = new QQmlApplicationEngine(trayEngine);
    // The window lives no longer than the engine that built it.
    connect(_trayEngine.data(), &QObject::destroyed, this, [this] {
        _trayWindow.reset();
        if (_isOpen) {
            setIsOpen(false);
        }
    });
    _trayEngine->setNetworkAccessManagerFactory(&_accessManagerFactory);
    _trayEngine->addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/qml"));
    _trayEngine->addImportPath(QStringLiteral("qrc:/qml/theme"));
    // The engine owns its image providers.
    _trayEngine->addImageProvider(QStringLiteral("avatars"), new ImageProvider);
    _trayEngine->addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
    _trayEngine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
}

void Systray::setTrayEngineMaker(std::function<void()> makeEngine)
{
    _makeTrayEngine = std::move(makeEngine);
}

bool Systray::ensureTrayEngine()
{
    if (!_trayEngine && _makeTrayEngine) {
        _makeTrayEngine();
    }
    return _trayEngine;
}

QQmlApplicationEngine *Systray::trayEngine() const
{
    return _trayEngine.data();
}

void Systray::setActivityModelProperty()
{
    QAbstractItemModel *model = nullptr;
    if (!AccountManager::instance()->accounts().isEmpty()) {
        model = UserModel::instance()->currentActivityModel();
    }
    _trayEngine->rootContext()->setContextProperty(
        QStringLiteral("activityModel"), model ? model : static_cast<QAbstractItemModel *>(&_emptyActivityModel));
}

void Systray::slotCurrentUserChanged()
{
    if (_trayEngine) {
        setActivityModelProperty();
    }
    UserAppsModel::instance()->buildAppList();
}

void Systray::forceWindowInit(QQuickWindow *window) const
{
    // A window shown once has its platform window and scene ready, so the
    // first real opening shows at once.
    window->show();
    window->hide();
    // The software renderer prepares nothing for a window hidden at once, as
    // OpenGL's render thread does: one frame drawn off the screen, once the
    // start has filled the window, does the layout, text and images now
    // rather than while the user waits for the first opening.
    if (const QSGRendererInterface *renderer = window->rendererInterface();
        renderer && renderer->graphicsApi() == QSGRendererInterface::Software) {
        QTimer::singleShot(0, window, [window] {
            if (!window->isVisible()) {
                (void)window->grabWindow();
            }
        });
    }
}

QUrl Systray::localFileUrl(const QString &path) const
{
    return QUrl::fromLocalFile(path);
}

void Systray::connectUserSignals()
{
    // The users exist as long as the program; each is connected once, when
    // it joins the list.
    const auto connectRows = [this](int first, int last) {
        UserModel *users = UserModel::instance();
        for (int row = first; row <= last; ++row) {
            User *user = users->userAt(row);
            if (!user) {
                continue;
            }
            connect(user, &User::parloMessageReceived, this,
                [this](const QString &subject, const QString &message, const QString &conversationToken, const QString &messageId,
                    AccountState *accountState) {
                    showParloMessage(subject, message, conversationToken, messageId, AccountStatePtr(accountState));
                });
            connect(user, &User::openSettingsRequested, this, &Systray::openSettings);
            connect(user, &User::incomingCall, this,
                [this](const Activity &call, AccountState *accountState) { createCallDialog(call, AccountStatePtr(accountState)); });
        }
    };
    UserModel *users = UserModel::instance();
    connectRows(0, users->rowCount() - 1);
    connect(users, &QAbstractItemModel::rowsInserted, this,
        [connectRows](const QModelIndex &, int first, int last) { connectRows(first, last); });

    // The sync status row shows the tray's current account.
    SyncStatusSummary::setCurrentAccountSource([] {
        User *user = UserModel::instance()->currentUser();
        return user ? user->accountState() : AccountStatePtr();
    });
}

} // namespace FHX
