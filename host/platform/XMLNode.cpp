#include "host/platform/XMLNode.h"

#include <cstring>

namespace {

// Action files nest a few levels; the tree builder recurses once per level
// and a file of some 40,000 levels would overflow the stack.
constexpr int kMaxDepth = 256;

// A string list's entries: <column name='...'/>.
constexpr char kEntry[] = "column";
constexpr char kEntryName[] = "name";

// The checks before the tree is built: no deeper than kMaxDepth and no
// document type declaration (whose entities could expand into more than
// the file shows). Whether the text is well-formed is QDom's to say: a check
// stricter than QDom (QXmlStreamReader refuses control characters, undeclared
// entities, repeated attributes, ...) would refuse files that load. So this
// is a scan of the markup only, with a stack of one counter.
class Precheck {
public:
    explicit Precheck(const QString& text) : m_p(text.constData()), m_n(readable(text)) {}

    // An empty text when the tree may be built.
    QString refusal() {
        int depth = 0;
        for (int i = 0; i < m_n;) {
            if (m_p[i] != QLatin1Char('<')) {
                ++i;
            } else if (at(i, "<!--")) {
                i = after(i + 4, "-->");
            } else if (at(i, "<![CDATA[")) {
                i = after(i + 9, "]]>");
            } else if (at(i, "<?")) {
                i = after(i + 2, "?>");
            } else if (at(i, "<!DOCTYPE")) {
                return message(endOfMarkup(i, true), QStringLiteral("a document type declaration is not allowed here"));
            } else if (at(i, "</")) {
                i = endOfMarkup(i, false);
                --depth;
            } else {
                const int end = endOfMarkup(i, false);
                // As a stream reader counts: an empty element is entered too.
                if (++depth > kMaxDepth)
                    return message(end, QStringLiteral("elements nested more than %1 levels deep").arg(kMaxDepth));
                if (end >= 2 && m_p[end - 1] == QLatin1Char('>') && m_p[end - 2] == QLatin1Char('/')) --depth;
                i = end;
            }
        }
        return QString();
    }

private:
    // QDom's input ends at the first U+FFFE or U+FFFF (its own end marks);
    // what follows is never read, so it is not looked at here either.
    static int readable(const QString& text) {
        for (int i = 0; i < text.size(); ++i)
            if (text[i].unicode() >= 0xFFFE) return i;
        return text.size();
    }

    bool at(int i, const char* s) const {
        for (int k = 0; s[k]; ++k)
            if (i + k >= m_n || m_p[i + k] != QLatin1Char(s[k])) return false;
        return true;
    }

    // Just after the first `end` from i on, or the end of the text.
    int after(int i, const char* end) const {
        for (; i < m_n; ++i)
            if (at(i, end)) return i + static_cast<int>(std::strlen(end));
        return m_n;
    }

    // Just after the '>' that closes the markup at i: a quoted value may hold
    // one, and so may a declaration's internal subset ("[...]").
    int endOfMarkup(int i, bool declaration) const {
        QChar quote;
        bool subset = false;
        for (++i; i < m_n; ++i) {
            const QChar c = m_p[i];
            if (!quote.isNull()) {
                if (c == quote) quote = QChar();
            } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
                quote = c;
            } else if (declaration && (c == QLatin1Char('[') || c == QLatin1Char(']'))) {
                subset = c == QLatin1Char('[');
            } else if (c == QLatin1Char('>') && !subset) {
                return i + 1;
            }
        }
        return m_n;
    }

    // "line L, column C: what", the place given as a stream reader gives it:
    // lines from 1, the characters of the line read so far.
    QString message(int end, const QString& what) const {
        int line = 1;
        int lineStart = 0;
        for (int i = 0; i < end; ++i)
            if (m_p[i] == QLatin1Char('\n')) {
                ++line;
                lineStart = i + 1;
            }
        return QStringLiteral("line %1, column %2: %3").arg(line).arg(end - lineStart).arg(what);
    }

    const QChar* m_p;
    int m_n;
};

} // namespace

QString XMLNode::getAttribute(const char* name, const char* defaultValue) const {
    const QString key = QString::fromUtf8(name);
    if (!m_element.isNull() && m_element.hasAttribute(key)) return m_element.attribute(key);
    return defaultValue ? QString::fromUtf8(defaultValue) : QString();
}

bool XMLNode::attribute(const char* name, bool fallback) const {
    return xmltob(getAttribute(name), fallback ? 1 : 0) != 0;
}

int XMLNode::attribute(const char* name, int fallback) const {
    return xmltoi(getAttribute(name), fallback);
}

QString XMLNode::attribute(const char* name, const QString& fallback) const {
    return xmltoa(getAttribute(name), fallback);
}

QStringList XMLNode::stringList() const {
    return fromXMLSL(*this);
}

XMLNode XMLNode::newElement(const QString& name) {
    XMLNode node;
    node.m_element = node.m_document.createElement(name);
    node.m_document.appendChild(node.m_element);
    return node;
}

void XMLNode::setAttribute(const QString& name, const QString& value) {
    m_element.setAttribute(name, value);
}

void XMLNode::setStringList(const QStringList& list) {
    for (const QString& entry : list) {
        QDomElement child = m_element.ownerDocument().createElement(QLatin1String(kEntry));
        child.setAttribute(QLatin1String(kEntryName), entry);
        m_element.appendChild(child);
    }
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
    const QString refused = Precheck(text).refusal();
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
    const QString key = QLatin1String(kEntry);
    for (QDomElement e = node.element().firstChildElement(key); !e.isNull(); e = e.nextSiblingElement(key))
        list.append(e.attribute(QLatin1String(kEntryName)));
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
        // The two characters QDom takes for the end of its input: a reference
        // brings them back whole.
        case 0xFFFE: m_buffer += QLatin1String("&#xFFFE;"); break;
        case 0xFFFF: m_buffer += QLatin1String("&#xFFFF;"); break;
        default: m_buffer += c;
        }
    }
    return m_buffer;
}

void ToXMLStringTool::freeBuffer() {
    m_buffer = QString();
}
