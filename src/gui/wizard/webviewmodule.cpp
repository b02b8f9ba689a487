#include "wizard/webviewmodule.h"

#include "common/pluginfactory.h"
#include "common/utility.h"
#include "common/vfspluginloader.h"
#include "wizard/webviewcontent.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPluginLoader>
#include <QtGui/QOpenGLContext>

// Qt's setter of the context that all of its OpenGL contexts share; public
// in the library, declared in no public header.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
QT_END_NAMESPACE

namespace FHX {

Q_LOGGING_CATEGORY(lcWebViewModule, "stratovel.gui.wizard.webviewmodule", QtInfoMsg)

namespace {

    const QLatin1String pluginIid("org.fernhold.PluginFactory");
    const QLatin1String moduleType("webview");

    // The web engine draws in OpenGL contexts shared with Qt's, through the
    // context that Qt makes for that as the application starts when asked to
    // (Qt::AA_ShareOpenGLContexts). Asking for it there would load the
    // OpenGL driver in every run, so it is made here, as Qt makes it, before
    // the engine's library is loaded: the engine looks for it then, and
    // crashes on the first page without it. Without OpenGL (the offscreen
    // platform) the context stays invalid and the engine draws in software.
    void ensureGlobalShareContext()
    {
        if (QOpenGLContext::globalShareContext()) {
            return;
        }
        auto *context = new QOpenGLContext(qApp);
        if (!context->create()) {
            qCInfo(lcWebViewModule) << "No OpenGL context to share: the web engine draws without one";
        }
        qt_gl_set_global_share_context(context);
        QObject::connect(context, &QObject::destroyed, [] {
            qt_gl_set_global_share_context(nullptr);
        });
    }

    // Why the module at `loader` is not to be loaded; empty when it is.
    QString metadataProblem(const QPluginLoader &loader)
    {
        const QJsonObject baseMeta = loader.metaData();
        if (baseMeta.isEmpty()) {
            return QStringLiteral("%1 was not found or is not a plug-in").arg(loader.fileName().isEmpty() ? WebViewModule::basePath() : loader.fileName());
        }
        if (baseMeta.value(QStringLiteral("IID")).toString() != pluginIid) {
            return QStringLiteral("%1 has the wrong interface").arg(loader.fileName());
        }
        const QJsonObject metadata = baseMeta.value(QStringLiteral("MetaData")).toObject();
        if (metadata.value(QStringLiteral("type")).toString() != moduleType) {
            return QStringLiteral("%1 is not the web view module").arg(loader.fileName());
        }
        // Exact: a module of another build may rely on a different interface.
        const QString version = metadata.value(QStringLiteral("version")).toString();
        if (version != Utility::clientVersionString()) {
            return QStringLiteral("%1 belongs to version %2").arg(loader.fileName(), version);
        }
        return {};
    }

} // namespace

QString WebViewModule::basePath()
{
    // Beside the virtual-files plug-ins, in the build tree as in an installation.
    const QString folder = vfsPluginFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/tessarine_webview");
}

WebViewContent *WebViewModule::createContent(QString *error)
{
    QPluginLoader loader(basePath());
    QString problem = metadataProblem(loader);
    QObject *root = nullptr;
    if (problem.isEmpty()) {
        ensureGlobalShareContext();
        root = loader.instance();
        if (!root) {
            problem = loader.errorString();
        }
    }
    auto *factory = qobject_cast<PluginFactory *>(root);
    if (root && !factory) {
        problem = QStringLiteral("%1 does not implement PluginFactory").arg(loader.fileName());
    }
    QObject *created = factory ? factory->create(nullptr) : nullptr;
    auto *content = qobject_cast<WebViewContent *>(created);
    if (created && !content) {
        delete created;
        problem = QStringLiteral("%1 does not make a login page").arg(loader.fileName());
    }
    if (!content) {
        qCCritical(lcWebViewModule) << "Could not load the web view module:" << problem;
        if (error) {
            *error = problem;
        }
    }
    return content;
}

} // namespace FHX
