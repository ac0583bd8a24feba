#include <gtest/gtest.h>

#include <QDomDocument>

#include "host/platform/XMLNode.h"

namespace {

XMLNode parse(const QString& text) {
    QString error;
    XMLNode node = XMLNode::parseString(text, &error);
    EXPECT_FALSE(node.isEmpty()) << error.toStdString();
    return node;
}

} // namespace

TEST(XmlConverters, IntegersTakeTheDefaultUnlessTheWholeTextIsANumber) {
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {nullptr, 7}, {"12", 12}, {"-4", -4}, {" 5 ", 5}, {"", 7}, {"abc", 7}, {"3x", 7}, {"1.5", 7},
        {"99999999999", 7},
    };
    for (const Case& c : cases) {
        const QString text = c.text ? QString::fromUtf8(c.text) : QString();
        EXPECT_EQ(xmltoi(text, 7), c.expected) << (c.text ? c.text : "(null)");
    }
}

TEST(XmlConverters, FlagsAcceptCommonWordsAndOtherwiseTakeTheDefault) {
    struct Case {
        const char* text;
        char expected;
    } cases[] = {
        {nullptr, 9}, {"1", 1}, {"0", 0}, {"true", 1}, {"FALSE", 0}, {"Yes", 1}, {"no", 0}, {"on", 1},
        {"off", 0}, {"", 9}, {"2", 9}, {"maybe", 9},
    };
    for (const Case& c : cases) {
        const QString text = c.text ? QString::fromUtf8(c.text) : QString();
        EXPECT_EQ(xmltob(text, 9), c.expected) << (c.text ? c.text : "(null)");
    }
}

TEST(XmlConverters, TextKeepsAnEmptyValueAndDefaultsOnlyWhenAbsent) {
    EXPECT_EQ(xmltoa(QString(), QStringLiteral("d")), QStringLiteral("d"));
    const QString empty = xmltoa(QLatin1String(""), QStringLiteral("d"));
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isNull());
}

TEST(XmlNode, AbsentAttributeIsNullAndPresentOneIsItsText) {
    const XMLNode node = parse(QStringLiteral("<A x='1' e=''/>"));
    EXPECT_TRUE(node.getAttribute("missing").isNull());
    EXPECT_EQ(node.getAttribute("missing", "dflt"), QStringLiteral("dflt"));
    EXPECT_EQ(node.getAttribute("x"), QStringLiteral("1"));
    EXPECT_FALSE(node.getAttribute("e").isNull());
    EXPECT_TRUE(XMLNode::emptyNode().getAttribute("x").isNull());
}

TEST(XmlNode, ParseErrorsGiveTheLine) {
    QString error;
    const XMLNode node = XMLNode::parseString(QStringLiteral("<A>\n<B>\n</A>"), &error);
    EXPECT_TRUE(node.isEmpty());
    EXPECT_TRUE(error.startsWith(QStringLiteral("line 3"))) << error.toStdString();
}

TEST(XmlNode, FindsTheElementAtTheRootOrBelowIt) {
    EXPECT_EQ(parse(QStringLiteral("<Encrypt/>")).findElement(QStringLiteral("Encrypt")).name(),
              QStringLiteral("Encrypt"));
    const XMLNode deep = parse(QStringLiteral("<Graph><x/><Encrypt k='2'/></Graph>")).findElement(QStringLiteral("Encrypt"));
    EXPECT_EQ(deep.getAttribute("k"), QStringLiteral("2"));
    EXPECT_TRUE(parse(QStringLiteral("<Graph/>")).findElement(QStringLiteral("Encrypt")).isEmpty());
}

TEST(XmlStringTool, EscapesEverythingThatCouldEndAnAttributeOrElement) {
    ToXMLStringTool tool;
    EXPECT_EQ(tool.toXML(QStringLiteral("a&b<c>d'e\"f")), QStringLiteral("a&amp;b&lt;c&gt;d&apos;e&quot;f"));
    EXPECT_EQ(tool.toXML(QStringLiteral("\t\n\r")), QStringLiteral("&#9;&#10;&#13;"));
    EXPECT_EQ(tool.toXML(QStringLiteral("plain \u00e9\U0001F600")), QStringLiteral("plain \u00e9\U0001F600"));
    tool.freeBuffer();
    EXPECT_EQ(tool.toXML(QString()), QString());
}

TEST(XmlStringList, SurvivesSaveAndLoadWhateverTheNames) {
    const QStringList names = {QStringLiteral("plain"), QStringLiteral("it's <x> & \"y\""), QStringLiteral(""),
                               QStringLiteral("  two  blanks\tand tab\nnewline"), QStringLiteral("Ärger 日本 \U0001F600"),
                               QStringLiteral("plain")};
    QString text;
    {
        XMLOutputStream stream(&text);
        stream << "<Encrypt>\n";
        toXML(names, stream);
        stream << "</Encrypt>\n";
    }
    EXPECT_EQ(fromXMLSL(parse(text)), names) << text.toStdString();
    EXPECT_TRUE(fromXMLSL(XMLNode::emptyNode()).isEmpty());
}

// --- The check before the tree is built -------------------------------------

// A character of each kind a text can hold, as its code point.
const uint kEveryKind[] = {
    0x0,    0x1,    0x8,    0x9,    0xA,    0xB,     0xC,     0xD,     0x1B,     0x1F,   0x20, 0x26, 0x3C, 0x3E,
    0x7F,   0x85,   0x9F,   0xA0,   0xE9,   0x300,   0x2028,  0xD7FF,  0xE000,   0xFDD0, 0xFDEF, 0xFEFF, 0xFFFD,
    0xFFFE, 0xFFFF, 0x10000, 0x1F600, 0x1FFFE, 0x10FFFF,
};

QString character(uint cp) {
    // Not QString::fromUcs4, which takes a U+FEFF for a byte-order mark.
    if (cp < 0x10000) return QString(QChar(static_cast<ushort>(cp)));
    return QString(QChar(QChar::highSurrogate(cp))) + QChar(QChar::lowSurrogate(cp));
}

// Whether QDom, the loader, takes the text.
bool qdomLoads(const QString& text) {
    QDomDocument document;
    return document.setContent(text, false);
}

TEST(XmlPrecheck, AcceptsEveryDocumentTheLoaderAccepts) {
    // Wherever a character may stand, and markup that QDom takes though a
    // strict XML reader would not.
    const char* places[] = {
        "<E a='x@y'>\n  <column name='@'/>\n</E>\n", "<E>x@y</E>", "<E@/>", "<@E/>", "<E a@='1'/>",
        "<E a='1'@b='2'/>", "<E><!-- @ --></E>", "<E><![CDATA[@]]></E>", "<E><?pi @?></E>", "<E/>@", "@<E/>",
        "<?xml version='1.0'?>@<E/>", "<E a=\"@\" b='@'/>", "<E>&#x@;</E>",
    };
    int loaded = 0;
    for (const char* place : places)
        for (uint cp : kEveryKind) {
            const QString text = QString::fromLatin1(place).replace(QLatin1Char('@'), character(cp));
            if (!qdomLoads(text)) continue;
            ++loaded;
            QString error;
            EXPECT_FALSE(XMLNode::parseString(text, &error).isEmpty())
                << "U+" << QString::number(cp, 16).toStdString() << " in " << place << ": " << error.toStdString();
        }
    const char* markup[] = {
        "<E a='1' a='2'/>", "<a:b/>", "<E a:b='1'/>", "<E>&undeclared;</E>", "<E a='&undeclared;'/>",
        "<?xml version='1.1'?><E/>", "<:E/>", "<E:/>", "<E a='1'b='2'/>", "<E>&#1;&#0;&#xFFFF;&#xD800;</E>",
        "<E a='&#x1B;'/>", "<E/>\xEF\xBF\xBE<junk", "<E a='>'><x/></E>", "<E><!-- <x> --></E>", "<E><![CDATA[<x>]]></E>",
        "<E><?pi <x>?></E>", "<E a=\"'<x>'\"/>", "<E>]]</E>",
    };
    for (const char* m : markup) {
        const QString text = QString::fromUtf8(m);
        if (!qdomLoads(text)) continue;
        ++loaded;
        QString error;
        EXPECT_FALSE(XMLNode::parseString(text, &error).isEmpty()) << m << ": " << error.toStdString();
    }
    EXPECT_GT(loaded, 200); // the table above is what QDom loads, not what it refuses
}

TEST(XmlPrecheck, CountsLevelsOfMarkupOnly) {
    const QString open = QStringLiteral("<x>").repeated(256), close = QStringLiteral("</x>").repeated(256);
    QString error;
    EXPECT_FALSE(XMLNode::parseString(QStringLiteral("<E>") + open.left(3 * 255) + close.left(4 * 255) +
                                          QStringLiteral("</E>"),
                                      &error)
                     .isEmpty())
        << error.toStdString();
    // Tags inside comments, sections and instructions are text; so is a '>'
    // in a value.
    const QString hidden = QStringLiteral("<E a='>'><!--") + open + QStringLiteral("--><![CDATA[") +
                           open + QStringLiteral("]]><?pi ") + open + QStringLiteral("?></E>");
    EXPECT_FALSE(XMLNode::parseString(hidden, &error).isEmpty()) << error.toStdString();
    // Empty elements at the deepest level count as a level, closed ones do not add up.
    EXPECT_TRUE(XMLNode::parseString(open + QStringLiteral("<y/>") + close, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("line 1, column 772: elements nested more than 256 levels deep"));
    const QString wide = QStringLiteral("<E>") + QStringLiteral("<x><y/></x>").repeated(5000) + QStringLiteral("</E>");
    EXPECT_FALSE(XMLNode::parseString(wide, &error).isEmpty()) << error.toStdString();
    // Deep and unclosed: refused before the tree builder recurses.
    EXPECT_TRUE(XMLNode::parseString(QStringLiteral("\n<x>").repeated(40000), &error).isEmpty());
    EXPECT_TRUE(error.startsWith(QStringLiteral("line 258, column 3: elements nested"))) << error.toStdString();
}

TEST(XmlPrecheck, RefusesDocumentTypeDeclarationsWhereverTheyStand) {
    QString error;
    EXPECT_TRUE(XMLNode::parseString(QStringLiteral("<!DOCTYPE E [<!ENTITY k 'v>'>]>\n<E a='&k;'/>"), &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("line 1, column 31: a document type declaration is not allowed here"));
    EXPECT_TRUE(XMLNode::parseString(QStringLiteral("<E/>\n<!DOCTYPE E>"), &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("line 2, column 12: a document type declaration is not allowed here"));
    // Not a declaration: text of a comment or a section.
    EXPECT_FALSE(XMLNode::parseString(QStringLiteral("<E><!-- <!DOCTYPE E> --><![CDATA[<!DOCTYPE E>]]></E>"), &error).isEmpty())
        << error.toStdString();
}

TEST(XmlStringTool, EveryCharacterComesBackFromAnAttribute) {
    ToXMLStringTool tool;
    for (uint cp : kEveryKind) {
        const QString value = QStringLiteral("a") + character(cp) + QStringLiteral("b");
        const QString text = QStringLiteral("<E v='") + tool.toXML(value) + QStringLiteral("'/>");
        QString error;
        const XMLNode node = XMLNode::parseString(text, &error);
        EXPECT_EQ(node.getAttribute("v"), value) << "U+" << QString::number(cp, 16).toStdString() << " " << error.toStdString();
    }
}
