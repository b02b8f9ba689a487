/*
 * Shows the login page in a web view with a browser profile of its own, below a thin progress bar.
 * The constructor builds the form first and then joins profile, page, interceptor and scheme
 * handler; setUrl starts the login. When the scheme handler catches an address, the view passes it
 * on through its own urlCatched signal. The first content size the page reports becomes the view's
 * minimum size hint.
 */
#include "webview/webengineloginview.h"

#include "common/utility.h"
#include "webview/webenginepage.h"
#include "webview/webviewpageurlrequestinterceptor.h"
#include "webview/webviewpageurlschemehandler.h"
#include "wizard/webview.h"

#include <QtCore/QLocale>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>

namespace FHX {

WebEngineLoginView::WebEngineLoginView(QWidget *parent)
    : WebViewContent(parent)
{
    // Before the first profile: the engine learns of schemes only until then.
    WebViewPageUrlSchemeHandler::registerUrlScheme();
    // Must run before the lines below, which use the layout and the progress bar it creates.
    buildForm();

    _webview = new QWebEngineView(this);
    // No storage name: off the record, so no cookie or cache outlives the view.
    _profile = new QWebEngineProfile(this);
    _page = new WebEnginePage(_profile);
    _interceptor = new WebViewPageUrlRequestInterceptor(this);
    _schemeHandler = new WebViewPageUrlSchemeHandler(this);

    const QString userAgent = QString::fromUtf8(Utility::userAgentString());
    _profile->setHttpUserAgent(userAgent);
    // The default profile gets the same user agent, so pages that don't use the private profile
    // identify themselves alike.
    QWebEngineProfile::defaultProfile()->setHttpUserAgent(userAgent);
    _profile->setUrlRequestInterceptor(_interceptor);
    _profile->installUrlSchemeHandler(WebViewPageUrlSchemeHandler::schemeName(), _schemeHandler);
    _profile->setHttpAcceptLanguage(WebView::acceptLanguage(QLocale::system().name()));

    _webview->setPage(_page);
    // The stretch factor gives the web view all the height that the bar and the result layout
    // leave.
    _verticalLayout->addWidget(_webview, 1);

    connect(_webview, &QWebEngineView::loadProgress, _progressBar, &QProgressBar::setValue);
    connect(_schemeHandler, &WebViewPageUrlSchemeHandler::urlCatched, this, &WebViewContent::urlCatched);
    connect(_page, &QWebEnginePage::contentsSizeChanged, this, &WebEngineLoginView::slotResizeToContents);
}

WebEngineLoginView::~WebEngineLoginView()
{
    // The page must go before its profile, which QWidget deletes with the
    // other children.
    delete _page;
}

// Creates the fixed parts from top to bottom: the progress bar, then an empty result layout. The
// web view is added later by the constructor and so ends up below both.
void WebEngineLoginView::buildForm()
{
    setObjectName(QStringLiteral("WebView"));
    resize(800, 700);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMinimumSize(0, 0);
    setWindowTitle(QStringLiteral("Form"));

    auto *gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(0, 0, 0, 0);

    _verticalLayout = new QVBoxLayout;
    _verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    _verticalLayout->setSpacing(0);

    _progressBar = new QProgressBar(this);
    _progressBar->setObjectName(QStringLiteral("progressBar"));
    _progressBar->setMaximumSize(16777215, 5);
    _progressBar->setValue(0);
    _progressBar->setTextVisible(false);
    _progressBar->setStyleSheet(QStringLiteral("QProgressBar::chunk {\n    background-color: rgba(0, 130, 201, 255);\n}"));
    _verticalLayout->addWidget(_progressBar);

    _resultLayout = new QHBoxLayout;
    _resultLayout->setObjectName(QStringLiteral("resultLayout"));
    _resultLayout->setSpacing(0);
    _verticalLayout->addLayout(_resultLayout);

    gridLayout->addLayout(_verticalLayout, 1, 0, 1, 1);
}

// The handler learns the address before the page starts to load, so it is already set when the
// first request comes.
void WebEngineLoginView::setUrl(const QUrl &url)
{
    _schemeHandler->setLoginUrl(url);
    _page->setUrl(url);
}

QSize WebEngineLoginView::minimumSizeHint() const
{
    return _size;
}

// Adds the bar's height to the page's: 600.4 by 400.6 with a bar of 5 gives 600 by 406.
void WebEngineLoginView::slotResizeToContents(const QSizeF &size)
{
    // Only the first size the page reports counts.
    _size = QSize(qRound(size.width()), qRound(size.height()) + _progressBar->height());
    // Makes the surrounding layout ask for minimumSizeHint again, which now returns the new size.
    updateGeometry();
    disconnect(_page, &QWebEnginePage::contentsSizeChanged, this, &WebEngineLoginView::slotResizeToContents);
}

} // namespace FHX
