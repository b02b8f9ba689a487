#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

namespace FHX {

// The assistant's answers are Markdown written by a server-side model. The
// tray shows them formatted, but an answer must not make the program fetch
// anything: images (inline, by reference or as HTML) become their alternative
// text, so no request leaves for a URL the answer names.
class AssistantText : public QObject
{
    Q_OBJECT

public:
    static AssistantText *instance();

    // Rich text for a text view: the Markdown's formatting and links, no
    // images.
    Q_INVOKABLE QString toRichText(const QString &markdown) const;

private:
    AssistantText() = default;
};

} // namespace FHX
