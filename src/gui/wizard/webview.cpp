/*
 * Wraps the login page that the web view module supplies. The constructor asks WebViewModule for
 * the content once: either the content fills the layout and its urlCatched signal is passed on, or
 * a label with the reason takes its place. From then on a null _content means the error view,
 * which is why setUrl() and minimumSizeHint() test it first.
 */
#include "wizard/webview.h"

#include "wizard/webviewcontent.h"
#include "wizard/webviewmodule.h"
#include "wizard/wizardpagestyle.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace FHX {

WebView::WebView(QWidget *parent)
    : QWidget(parent)
{
    resize(800, 700);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    QString error;
    _content = WebViewModule::createContent(&error);
    if (_content) {
        layout->addWidget(_content, 1);
        connect(_content, &WebViewContent::urlCatched, this, &WebView::urlCatched);
        return;
    }
    _errorLabel = new QLabel(tr("The login page cannot be shown: %1").arg(error), this);
    // Fixed as plain text so that a path or loader message inside the error is not read as markup.
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setWordWrap(true);
    _errorLabel->setAlignment(Qt::AlignCenter);
    WizardPageStyle::styleErrorLabel(_errorLabel);
    // The style hides an error label until it has something to say; this one has.
    _errorLabel->show();
    layout->addWidget(_errorLabel, 1);
}

WebView::~WebView() = default;

void WebView::setUrl(const QUrl &url)
{
    if (_content) {
        _content->setUrl(url);
    }
}

QSize WebView::minimumSizeHint() const
{
    // The page's own hint, unknown until it has laid out: not the layout's.
    return _content ? _content->minimumSizeHint() : QWidget::minimumSizeHint();
}

QString WebView::acceptLanguage(const QString &localeName)
{
    // "de_DE" becomes "de-DE,en,*", with English as the fallback, while "en_GB" becomes "en-GB,*".
    QString language = localeName;
    language.replace(QLatin1Char('_'), QLatin1Char('-'));
    if (language == QLatin1String("C")) {
        return QStringLiteral("en,*");
    }
    if (language.startsWith(QLatin1String("en-"))) {
        return language + QStringLiteral(",*");
    }
    return language + QStringLiteral(",en,*");
}

} // namespace FHX
