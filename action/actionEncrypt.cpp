#include "actionEncrypt.h"

#include <QPixmap>
#include <new>

#include "HostUtils.h"

namespace {

const char kDefaultPrefixName[] = "Prefix_";
const char kDefaultLengthName[] = "Length_";

} // namespace

actionEncrypt::actionEncrypt(XMLNode node, GlobalParameters* parameters)
    : ActionItem(node, parameters), outputBuffer(0), scratchBuffer(0) {
    m_runMode = 2;
    keyStorage = xmltoi(node.getAttribute("keyStorage", nullptr), 0);
    jobIsToEncrypt = xmltob(node.getAttribute("jobIsToEncrypt", nullptr), 1) != 0;
    toFromBase64 = xmltob(node.getAttribute("toFromBase64", nullptr), 1) != 0;
    fileNameKey = node.getAttribute("fileNameKey", nullptr);
    stringKey = node.getAttribute("stringKey", nullptr);
    extractPrefix = xmltob(node.getAttribute("extractPrefix", nullptr), 0) != 0;
    extractLength = xmltob(node.getAttribute("extractLength", nullptr), 0) != 0;
    colNameForPrefix = xmltoa(node.getAttribute("colNameForPrefix", nullptr), QLatin1String(kDefaultPrefixName));
    colNameForLength = xmltoa(node.getAttribute("colNameForLength", nullptr), QLatin1String(kDefaultLengthName));
    prefixLength = xmltoi(node.getAttribute("prefixLength", nullptr), 3);
    columnNames = fromXMLSL(node);
    for (uint32_t& w : keySchedule.words) w = 0;
}

actionEncrypt::~actionEncrypt() = default;

const char* actionEncrypt::typeName() {
    return "Encrypt";
}

QPixmap* actionEncrypt::icon(double size) {
    static QPixmap source(QStringLiteral(":/Crypt/chest.png"));
    static QPixmap cache;
    return resizeIcon(size, &source, &cache);
}

QString actionEncrypt::description() {
    return QStringLiteral("Encrypt/Decrypt a column (for anonymization)");
}

void actionEncrypt::showHelp() {
    openHelp(QStringLiteral("5_25_1_encrypt_high_speed_act"), QString());
}

QStringList actionEncrypt::categories() {
    return QStringList(QStringLiteral("800_Other"));
}

QStringList actionEncrypt::keywords() {
    static const QStringList words = [] {
        QStringList list;
        list.append(QStringLiteral("encrypt"));
        list.append(QStringLiteral("decrypt"));
        list.append(QStringLiteral("crypt"));
        list.append(QStringLiteral("anonym"));
        return list;
    }();
    return words;
}

QStringList actionEncrypt::classIds() {
    return QStringList(QStringLiteral("PeloriumPluginCDR.Encrypt"));
}

void actionEncrypt::save(XMLOutputStream& stream, QString text) {
    saveAI(stream, text, 2.51);
    stream << " jobIsToEncrypt='" << (jobIsToEncrypt ? 1 : 0) << "'";
    if (keyStorage != 0) stream << " keyStorage='" << keyStorage << "'";
    if (!toFromBase64) stream << " base64='0'";
    if (fileNameKey.length() != 0) stream << " fileNameKey='" << xmlTool.toXML(fileNameKey) << "'";
    if (stringKey.length() != 0 && keyStorage != 0) stream << " stringKey='" << xmlTool.toXML(stringKey) << "'";
    if (extractPrefix) stream << " extractPrefix='1'";
    if (extractLength) stream << " extractLength='1'";
    if (colNameForPrefix != QLatin1String(kDefaultPrefixName))
        stream << " colNameForPrefix='" << xmlTool.toXML(colNameForPrefix) << "'";
    if (colNameForLength != QLatin1String(kDefaultLengthName))
        stream << " colNameForLength='" << xmlTool.toXML(colNameForLength) << "'";
    if (prefixLength != 3) stream << " prefixLength='" << prefixLength << "'";
    stream << ">\n";
    toXML(columnNames, stream);
    stream << "</Encrypt>\n";
    xmlTool.freeBuffer();
}

char actionEncrypt::init() {
    ActionItem::init();
    rowCounter = 0;
    warningCount = 0;
    m_errorFlag = 0;
    return 0;
}

char actionEncrypt::close() {
    ActionItem::close();
    outputBuffer.deepReset(0);
    scratchBuffer.deepReset(0);
    selectedColumns.clear();
    return 0;
}

ActionItem* actionEncrypt::newFromXML(XMLNode node, GlobalParameters* parameters) {
    return new (std::nothrow) actionEncrypt(node, parameters);
}
