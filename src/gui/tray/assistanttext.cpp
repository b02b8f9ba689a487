/*
 * Turns Markdown into HTML with each image replaced by its alternative text, by editing a
 * temporary text document between parsing and output.
 */
#include "tray/assistanttext.h"

#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextDocumentFragment>
#include <QtGui/QTextImageFormat>

namespace FHX {

// Created on the first call and kept until the process ends; nothing here deletes it.
AssistantText *AssistantText::instance()
{
    static auto *text = new AssistantText;
    return text;
}

QString AssistantText::toRichText(const QString &markdown) const
{
    QTextDocument document;
    // Parsing only builds the document; it loads nothing.
    document.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);

    // Images are replaced by their alternative text, last first so that the
    // positions still to visit stay valid.
    struct Image
    {
        int position;
        int length;
        QString alternative;
    };
    // Collected before any edit, since changing the document would upset the walk over its
    // fragments.
    QList<Image> images;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().isImageFormat()) {
                const QTextImageFormat image = fragment.charFormat().toImageFormat();
                images.append({fragment.position(), fragment.length(), image.property(QTextFormat::ImageAltText).toString()});
            }
        }
    }
    for (auto it = images.crbegin(); it != images.crend(); ++it) {
        QTextCursor cursor(&document);
        cursor.setPosition(it->position);
        cursor.setPosition(it->position + it->length, QTextCursor::KeepAnchor);
        // With images at positions 4 and 10, replacing the one at 10 first leaves 4 correct. The
        // empty format keeps the inserted text from taking over the image format.
        cursor.insertText(it->alternative, QTextCharFormat());
    }
    return document.toHtml();
}

} // namespace FHX
