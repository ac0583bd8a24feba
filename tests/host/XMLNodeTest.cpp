#include <gtest/gtest.h>

#include "XMLNode.h"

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
