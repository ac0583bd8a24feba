#include "XMLNode.h"

#include <QXmlStreamReader>

namespace {

// Action files nest a few levels; the tree builder recurses once per level
// and a file of some 40,000 levels would overflow the stack.
constexpr int kMaxDepth = 256;

// The checks before the tree is built, by a reader that keeps its own stack:
// well-formed, no deeper than kMaxDepth, and no document type declaration
// (whose entities could expand into more than the file shows). An empty
// text when the tree may be built.
QString precheck(const QString& text) {
    QXmlStreamReader reader(text);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > kMaxDepth)
                return QStringLiteral("line %1, column %2: elements nested more than %3 levels deep")
                    .arg(reader.lineNumber())
                    .arg(reader.columnNumber())
                    .arg(kMaxDepth);
            break;
        case QXmlStreamReader::EndElement: --depth; break;
        case QXmlStreamReader::DTD:
            return QStringLiteral("line %1, column %2: a document type declaration is not allowed here")
                .arg(reader.lineNumber())
                .arg(reader.columnNumber());
        default: break;
        }
    }
    if (reader.hasError())
        return QStringLiteral("line %1, column %2: %3")
            .arg(reader.lineNumber())
            .arg(reader.columnNumber())
            .arg(reader.errorString());
    return QString();
}

} // namespace

QString XMLNode::getAttribute(const char* name, const char* defaultValue) const {
    const QString key = QString::fromUtf8(name);
    if (!m_element.isNull() && m_element.hasAttribute(key)) return m_element.attribute(key);
    return defaultValue ? QString::fromUtf8(defaultValue) : QString();
}

int XMLNode::nChildNode(const char* name) const {
    int n = 0;
    const QString key = QString::fromUtf8(name);
    for (QDomElement e = m_element.firstChildElement(key); !e.isNull(); e = e.nextSiblingElement(key)) ++n;
    return n;
}

XMLNode XMLNode::getChildNode(const char* name, int i) const {
    const QString key = QString::fromUtf8(name);
    for (QDomElement e = m_element.firstChildElement(key); !e.isNull(); e = e.nextSiblingElement(key))
        if (i-- == 0) {
            XMLNode child(e);
            child.m_document = m_document;
            return child;
        }
    return XMLNode();
}

XMLNode XMLNode::parseString(const QString& text, QString* error) {
    XMLNode node;
    QString message;
    int line = 0;
    int column = 0;
    const QString refused = precheck(text);
    if (!refused.isEmpty()) {
        if (error) *error = refused;
        return XMLNode();
    }
    if (!node.m_document.setContent(text, false, &message, &line, &column)) {
        if (error) *error = QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(message);
        return XMLNode();
    }
    node.m_element = node.m_document.documentElement();
    return node;
}

XMLNode XMLNode::findElement(const QString& name) const {
    if (m_element.isNull()) return XMLNode();
    XMLNode found;
    found.m_document = m_document;
    if (m_element.tagName() == name) {
        found.m_element = m_element;
        return found;
    }
    const QDomNodeList list = m_element.elementsByTagName(name);
    if (list.isEmpty()) return XMLNode();
    found.m_element = list.at(0).toElement();
    return found;
}

int xmltoi(const QString& text, int defaultValue) {
    if (text.isNull()) return defaultValue;
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : defaultValue;
}

char xmltob(const QString& text, char defaultValue) {
    if (text.isNull()) return defaultValue;
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("on"))
        return 1;
    if (t == QLatin1String("0") || t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("off"))
        return 0;
    return defaultValue;
}

QString xmltoa(const QString& text, const QString& defaultValue) {
    return text.isNull() ? defaultValue : text;
}

QStringList fromXMLSL(XMLNode node) {
    QStringList list;
    const QString key = QStringLiteral("column");
    for (QDomElement e = node.element().firstChildElement(key); !e.isNull(); e = e.nextSiblingElement(key))
        list.append(e.attribute(QStringLiteral("name")));
    return list;
}

void toXML(QStringList list, XMLOutputStream& stream) {
    ToXMLStringTool tool;
    for (const QString& s : list) stream << "  <column name='" << tool.toXML(s) << "'/>\n";
}

const QString& ToXMLStringTool::toXML(const QString& text) {
    m_buffer.clear();
    m_buffer.reserve(text.size() + text.size() / 8 + 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': m_buffer += QLatin1String("&amp;"); break;
        case '<': m_buffer += QLatin1String("&lt;"); break;
        case '>': m_buffer += QLatin1String("&gt;"); break;
        case '\'': m_buffer += QLatin1String("&apos;"); break;
        case '"': m_buffer += QLatin1String("&quot;"); break;
        case '\t': m_buffer += QLatin1String("&#9;"); break;
        case '\n': m_buffer += QLatin1String("&#10;"); break;
        case '\r': m_buffer += QLatin1String("&#13;"); break;
        default: m_buffer += c;
        }
    }
    return m_buffer;
}

void ToXMLStringTool::freeBuffer() {
    m_buffer = QString();
}
