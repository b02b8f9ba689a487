/*
 * Boils an XML document down to a flat list of strings with two readers and demands the same list
 * and the same error flag from both. The two reading functions must change together: the same
 * event formats, the same extra namespace binding, the same tokens left out, or rows fail for
 * reasons that have nothing to do with the reader. Two further tests drive the reader by hand to
 * pin down its error texts and the position it reports.
 */
#include "jobs/xmlpullreader.h"

#include <QtCore/QXmlStreamReader>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

// The length goes along because a string_view need not end in a null byte. The bytes are decoded
// as UTF-8, whatever encoding the document came in.
QString fromView(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The document as a list of events, adjacent character data joined, so that
// two readers that split text differently still compare equal.
struct Reading
{
    // For <a x="1">hi</a> the list is "S:{}a {}x=1", "T:hi", "E:{}a"; the braces hold the resolved
    // namespace, so prefixes don't show.
    QStringList events;
    // After an error the events are only those read before it.
    bool error = false;
};

// Start and end events begin with "S:" or "E:", so a last entry with "T:" can only be text. Empty
// text vanishes when it follows text, but adds a bare "T:" anywhere else.
void appendText(QStringList &events, const QString &text)
{
    if (!events.isEmpty() && events.last().startsWith(QLatin1String("T:"))) {
        events.last() += text;
    } else {
        events.append(QLatin1String("T:") + text);
    }
}

Reading readWithFastReader(const QByteArray &document)
{
    Reading reading;
    XmlPullReader reader(document);
    // Has to match the binding in readWithQt, and comes before the first token is read, since the
    // root itself may use the prefix.
    reader.addExtraNamespaceDeclaration("d", "DAV:");
    // Malformed rows finish only if atEnd() turns true after an error as well as at the end of the
    // document.
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case XmlPullReader::StartElement: {
            QStringList attributes;
            for (const auto &attribute : reader.attributes()) {
                // The arg() overload with several strings replaces all places in one pass, so a
                // value holding "%1" is not taken for a placeholder.
                attributes.append(QStringLiteral("{%1}%2=%3").arg(fromView(attribute.namespaceUri), fromView(attribute.name), fromView(attribute.value)));
            }
            // Attribute order means nothing in XML, so a difference in it must not fail a row.
            attributes.sort();
            reading.events.append(QStringLiteral("S:{%1}%2 %3").arg(fromView(reader.namespaceUri()), fromView(reader.name()), attributes.join(QLatin1Char(' '))));
            break;
        }
        case XmlPullReader::EndElement:
            reading.events.append(QStringLiteral("E:{%1}%2").arg(fromView(reader.namespaceUri()), fromView(reader.name())));
            break;
        case XmlPullReader::Characters:
            appendText(reading.events, fromView(reader.text()));
            break;
        // Comments, instructions and document types leave no event, so the text on both sides of
        // them is joined: t<?p?>u becomes "T:tu".
        default:
            break;
        }
    }
    reading.error = reader.hasError();
    return reading;
}

Reading readWithQt(const QByteArray &document)
{
    Reading reading;
    QXmlStreamReader reader(document);
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), QStringLiteral("DAV:")));
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            QStringList attributes;
            // The const copy keeps the attributes alive through the loop and spares the list a
            // detach.
            const auto elementAttributes = reader.attributes();
            for (const auto &attribute : elementAttributes) {
                attributes.append(QStringLiteral("{%1}%2=%3").arg(attribute.namespaceUri().toString(), attribute.name().toString(), attribute.value().toString()));
            }
            attributes.sort();
            reading.events.append(QStringLiteral("S:{%1}%2 %3").arg(reader.namespaceUri().toString(), reader.name().toString(), attributes.join(QLatin1Char(' '))));
            break;
        }
        case QXmlStreamReader::EndElement:
            reading.events.append(QStringLiteral("E:{%1}%2").arg(reader.namespaceUri().toString(), reader.name().toString()));
            break;
        case QXmlStreamReader::Characters:
            appendText(reading.events, reader.text().toString());
            break;
        default:
            break;
        }
    }
    reading.error = reader.hasError();
    return reading;
}

} // namespace

// The reader must read what Qt's own reader reads and refuse what it refuses:
// each document is read by both and the results compared.
class TestXmlPullReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows give no expected events, only the document and whether it is well-formed; the events to
    // match come from Qt's reader.
    void readsAsQtDoes_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("wellFormed");

        const QByteArray decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
        QTest::newRow("a listing with prefixes bound on the root")
            << QByteArray(decl + "<d:multistatus xmlns:d=\"DAV:\" xmlns:fh=\"http://fernhold.org/ns\"><d:response><d:href>/a/b%20c</d:href>"
                                 "<d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype><fh:size>12</fh:size></d:prop>"
                                 "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>")
            << true;
        QTest::newRow("the undeclared prefix d means DAV:") << QByteArray("<d:multistatus><d:response/></d:multistatus>") << true;
        // The namespaces in order are urn:one, urn:two, none for c, and urn:one again for the last
        // b.
        QTest::newRow("a default namespace, redeclared and undone below")
            << QByteArray("<a xmlns=\"urn:one\"><b xmlns=\"urn:two\"><c xmlns=\"\"/></b><b/></a>") << true;
        // End events carry the namespace too, so the end of p:b must still resolve to urn:two
        // before the old binding returns for p:c.
        QTest::newRow("a prefix rebound in a child and restored after it")
            << QByteArray("<p:a xmlns:p=\"urn:one\"><p:b xmlns:p=\"urn:two\"/><p:c/></p:a>") << true;
        // The attribute reads <&AB" and the last reference is a C despite its leading zeros, so
        // digits can't simply be limited in number. U+1F600 lies beyond 16 bits.
        QTest::newRow("references in text and attributes")
            << QByteArray("<a x=\"&lt;&amp;&#65;&#x42;&quot;\">1 &lt; 2 &amp;&amp; &apos;&#233;&#x1F600;&gt;&#0000000000067;</a>") << true;
        // The pair \r\n counts as one line end and yields one space: "one two three four".
        QTest::newRow("blanks in attribute values become spaces") << QByteArray("<a x=\"one\ttwo\nthree\r\nfour\"/>") << true;
        QTest::newRow("line ends in text become line feeds") << QByteArray("<a>one\r\ntwo\rthree</a>") << true;
        // Gives the single event "T:before<not> &markup;after"; the empty section adds nothing.
        QTest::newRow("CDATA text is read as it stands")
            << QByteArray("<a>before<![CDATA[<not> &markup;]]>after<![CDATA[]]></a>") << true;
        QTest::newRow("comments, instructions and a document type are skipped")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE a [<!ELEMENT a ANY>]><!-- c --><?pi data?><a><!--x-->t<?p?>u</a><!-- end -->\n")
            << true;
        QTest::newRow("blank text between elements is text") << QByteArray("<a>\n  <b> </b>\n</a>") << true;
        QTest::newRow("single quotes and blanks around the equals sign") << QByteArray("<a x = 'it\"s' y='2' />") << true;
        QTest::newRow("a byte order mark") << QByteArray("\xEF\xBB\xBF<a>x</a>") << true;
        QTest::newRow("names and text in other scripts") << QByteArray("<日本 属性=\"値\">é ü 💡</日本>") << true;
        QTest::newRow("the xml prefix needs no declaration") << QByteArray("<a xml:lang=\"en\"/>") << true;
        QTest::newRow("a prefixed attribute") << QByteArray("<a xmlns:p=\"urn:p\" p:x=\"1\" x=\"2\"/>") << true;
        // The byte E9 before "<" is not valid UTF-8, so this reads only if the declared encoding
        // is honoured.
        QTest::newRow("a Latin-1 document") << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>") << true;
        QTest::newRow("a deep tree") << QByteArray("<a><b><c><d><e><f>x</f></e></d></c></b></a>") << true;

        QTest::newRow("mismatched tags") << QByteArray("<a><b></a></b>") << false;
        QTest::newRow("an unclosed root") << QByteArray("<a><b/>") << false;
        QTest::newRow("a document cut inside a tag") << QByteArray("<a><b x=\"1") << false;
        QTest::newRow("two roots") << QByteArray("<a/><b/>") << false;
        QTest::newRow("text after the root") << QByteArray("<a/>junk") << false;
        QTest::newRow("text before the root") << QByteArray("junk<a/>") << false;
        QTest::newRow("an empty document") << QByteArray() << false;
        QTest::newRow("only blanks") << QByteArray(" \n ") << false;
        QTest::newRow("an undeclared prefix") << QByteArray("<x:a/>") << false;
        QTest::newRow("an undeclared attribute prefix") << QByteArray("<a x:y=\"1\"/>") << false;
        QTest::newRow("a repeated attribute") << QByteArray("<a x=\"1\" x=\"2\"/>") << false;
        // The names differ as written and collide only once both prefixes are resolved to urn:p,
        // unlike p:x beside a plain x above.
        QTest::newRow("the same attribute through two prefixes")
            << QByteArray("<a xmlns:p=\"urn:p\" xmlns:q=\"urn:p\" p:x=\"1\" q:x=\"2\"/>") << false;
        QTest::newRow("an unquoted attribute") << QByteArray("<a x=1/>") << false;
        QTest::newRow("an attribute without value") << QByteArray("<a x/>") << false;
        QTest::newRow("a less-than sign in an attribute") << QByteArray("<a x=\"<\"/>") << false;
        QTest::newRow("an unknown entity") << QByteArray("<a>&nbsp;</a>") << false;
        QTest::newRow("an unterminated reference") << QByteArray("<a>&amp</a>") << false;
        QTest::newRow("a reference to a forbidden character") << QByteArray("<a>&#0;</a>") << false;
        QTest::newRow("a reference to a surrogate") << QByteArray("<a>&#xD800;</a>") << false;
        QTest::newRow("a reference without digits") << QByteArray("<a>&#x;</a>") << false;
        QTest::newRow("a control character") << QByteArray("<a>\x01</a>") << false;
        QTest::newRow("the CDATA end in text") << QByteArray("<a>]]></a>") << false;
        QTest::newRow("two dashes in a comment") << QByteArray("<a><!-- a -- b --></a>") << false;
        QTest::newRow("a declaration that is not first") << QByteArray("<a/><?xml version=\"1.0\"?>") << false;
        QTest::newRow("CDATA outside the root") << QByteArray("<![CDATA[x]]><a/>") << false;
        QTest::newRow("a name that starts with a digit") << QByteArray("<1a/>") << false;
        QTest::newRow("an end tag without start") << QByteArray("</a>") << false;
        // Only the default namespace may be undone with an empty value; for a prefix it is an
        // error.
        QTest::newRow("an empty prefix declaration") << QByteArray("<p:a xmlns:p=\"\"/>") << false;
    }

    void readsAsQtDoes()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, wellFormed);

        const Reading expected = readWithQt(document);
        const Reading actual = readWithFastReader(document);
        // Checking Qt's result first tells a wrong flag in the row from a fault of the reader
        // under test.
        QCOMPARE(expected.error, !wellFormed);
        QCOMPARE(actual.error, !wellFormed);
        if (wellFormed) {
            // Two empty lists would compare equal and prove nothing.
            QVERIFY(!expected.events.isEmpty());
            QCOMPARE(actual.events, expected.events);
        }
    }

    void elementTextRefusesChildElements()
    {
        XmlPullReader reader("<a><b>x<c/></b></a>");
        // The root's start is the very first token here, where Qt's reader reports a start of
        // document before it.
        QCOMPARE(reader.readNext(), XmlPullReader::StartElement);
        QCOMPARE(reader.readNext(), XmlPullReader::StartElement);
        // Begins inside b, takes up "x" and then meets the start of c; the returned text doesn't
        // matter, only the error left behind.
        reader.readElementText();
        QVERIFY(reader.hasError());
        QCOMPARE(reader.errorString(), QStringLiteral("Expected character data."));
    }

    void errorsTellWhere()
    {
        XmlPullReader reader("<a>\n  <b>\n</a>");
        while (!reader.atEnd()) {
            reader.readNext();
        }
        QVERIFY(reader.hasError());
        QCOMPARE(reader.errorString(), QStringLiteral("Opening and ending tag mismatch."));
        // Two line feeds precede the faulty </a>, so lines count from 1, and the column falls
        // within that tag rather than at its opening.
        QCOMPARE(reader.lineNumber(), 3);
        QCOMPARE(reader.columnNumber(), 3);
    }
};

QTEST_GUILESS_MAIN(TestXmlPullReader)
#include "tst_xmlpullreader.moc"
