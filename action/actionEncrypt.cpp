#include "action/actionEncrypt.h"

#include <QPixmap>
#include <new>

#include "contract/Parameters.h"
#include "host/platform/HostUtils.h"

actionEncrypt::actionEncrypt(XMLNode node, GlobalParameters* parameters)
    : ActionItem(node, parameters), outputBuffer(0), scratchBuffer(0) {
    m_runMode = kRunModeRowAtATime;
    contract::readParameters(*this, node);
}

actionEncrypt::~actionEncrypt() = default;

const char* actionEncrypt::typeName() {
    return contract::kElementName;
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
    saveAI(stream, text, contract::kVersion);
    contract::writeAttributes(*this, [&stream](const char* name, const QString& value) {
        stream << ' ' << name << "='" << xmlTool.toXML(value) << '\'';
    });
    stream << ">\n";
    toXML(columnNames, stream);
    stream << "</" << contract::kElementName << ">\n";
    xmlTool.freeBuffer();
}

QVariantMap actionEncrypt::parameterValues() {
    return contract::parameterValues(*this);
}

bool actionEncrypt::setParameterValues(const QVariantMap& values) {
    contract::assignValues(*this, values);
    return true;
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
    // The cipher wipes its expanded key as it goes.
    keySchedule.reset();
    return 0;
}

ActionItem* actionEncrypt::newFromXML(XMLNode node, GlobalParameters* parameters) {
    return new (std::nothrow) actionEncrypt(node, parameters);
}
