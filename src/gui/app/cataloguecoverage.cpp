#include "app/cataloguecoverage.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTranslator>
#include <QtCore/QXmlStreamReader>

namespace FHX {

Q_LOGGING_CATEGORY(lcCatalogueCoverage, "stratovel.gui.cataloguecoverage", QtInfoMsg)

const QString CatalogueCoverage::messageListFileName = QStringLiteral("messages.ts");

CatalogueCoverage CatalogueCoverage::measure(const QTranslator &catalogue, const QString &translationFolder)
{
    CatalogueCoverage coverage;
    QFile list(QDir(translationFolder).filePath(messageListFileName));
    if (!list.open(QIODevice::ReadOnly)) {
        qCWarning(lcCatalogueCoverage) << "no list of the program's messages in" << translationFolder;
        return coverage;
    }

    // The list is a translation source as lupdate writes it:
    // <context><name/><message numerus="yes"?><source/><comment/>?</message>...
    QXmlStreamReader reader(&list);
    QByteArray context;
    QByteArray source;
    QByteArray comment;
    bool numerus = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            if (name == QLatin1String("message")) {
                source.clear();
                comment.clear();
                numerus = reader.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
            } else if (name == QLatin1String("name")) {
                context = reader.readElementText().toUtf8();
            } else if (name == QLatin1String("source")) {
                source = reader.readElementText().toUtf8();
            } else if (name == QLatin1String("comment")) {
                comment = reader.readElementText().toUtf8();
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("message")) {
            ++coverage._total;
            const QString translation = catalogue.translate(context.constData(), source.constData(),
                comment.isEmpty() ? nullptr : comment.constData(), numerus ? 1 : -1);
            if (!translation.isEmpty()) {
                ++coverage._translated;
            }
        }
    }
    if (reader.hasError()) {
        qCWarning(lcCatalogueCoverage) << "the list of the program's messages is unreadable:" << reader.errorString();
        return {};
    }
    return coverage;
}

} // namespace FHX
