// The host's XML layer: a node of a parsed document, the attribute converters
// and the escaping tool that save uses. Parsing is Qt's (QDom).
#pragma once

#include <QDomElement>
#include <QString>
#include <QStringList>
#include <QTextStream>

// The save stream: text of 16-bit code units.
typedef QTextStream XMLOutputStream;

class XMLNode {
public:
    XMLNode() = default;
    explicit XMLNode(const QDomElement& element) : m_element(element) {}

    static XMLNode emptyNode() { return XMLNode(); }
    bool isEmpty() const { return m_element.isNull(); }

    QString name() const { return m_element.tagName(); }

    // The attribute's text; when it is absent, defaultValue (a null string
    // when that is null).
    QString getAttribute(const char* name, const char* defaultValue = nullptr) const;

    // The attribute read as the converters below read it: fallback when it
    // is absent or does not read as such.
    bool attribute(const char* name, bool fallback) const;
    int attribute(const char* name, int fallback) const;
    QString attribute(const char* name, const QString& fallback) const;
    // The element's string list (fromXMLSL).
    QStringList stringList() const;

    // A new element of its own document, to be filled before a plug-in reads
    // it: the host's way to build a saved action without writing its text.
    static XMLNode newElement(const QString& name);
    void setAttribute(const QString& name, const QString& value);
    // Child elements as toXML writes them and fromXMLSL reads them.
    void setStringList(const QStringList& list);

    int nChildNode(const char* name) const;
    XMLNode getChildNode(const char* name, int i = 0) const;

    const QDomElement& element() const { return m_element; }

    // Parses text and returns its root element. On failure returns an empty
    // node and stores "line L, column C: reason" in *error.
    static XMLNode parseString(const QString& text, QString* error);

    // The first element named `name` of the document: the root itself or the
    // first such element below it, in document order.
    XMLNode findElement(const QString& name) const;

private:
    QDomElement m_element;
    QDomDocument m_document; // keeps a parsed document alive
};

// Attribute converters: a null text gives the default; so does a text that
// does not parse as the expected kind (after trimming blanks).
int xmltoi(const QString& text, int defaultValue = 0);
// 1 for "1", "true", "yes", "on"; 0 for "0", "false", "no", "off" (any case).
char xmltob(const QString& text, char defaultValue = 0);
QString xmltoa(const QString& text, const QString& defaultValue = QString());

// A string list as child elements <column name='...'/>, one per entry.
QStringList fromXMLSL(XMLNode node);
void toXML(QStringList list, XMLOutputStream& stream);

// Escapes text for an attribute value or element content: & < > ' " and the
// white-space characters that attribute normalisation would turn into blanks,
// and U+FFFE and U+FFFF, which the parser cannot read as they stand. Other
// characters stay as they are (control characters included: QDom reads
// them back). The result lives in the tool's buffer until the next call or freeBuffer.
class ToXMLStringTool {
public:
    const QString& toXML(const QString& text);
    void freeBuffer();

private:
    QString m_buffer;
};
