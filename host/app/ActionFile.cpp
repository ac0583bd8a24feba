/*
 * Turns an action file and a plug-in library into a live action, and writes saved action text back
 * to disk. Loading takes the plug-in first, asks a throwaway default action for its type name,
 * finds the XML element of that name and has the plug-in build the real action from it. Where the
 * key file is and whether key text is in clear are both read from the XML that save writes, not
 * from the action's fields. Loading and writing failures leave one line in *error.
 */
#include "ActionFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "ActionItem.h"
#include "AtomicFile.h"
#include "FileStreams.h"
#include "PeloriumPluginInterface.h"

// The parameters are freed after this body, as a member, so they outlive the action that was given
// a pointer to them. Resetting the loader only drops this holder's share; the last one unloads the
// library.
LoadedAction::~LoadedAction() {
    // The action's code lives in the plug-in: delete it before unloading.
    delete action;
    action = nullptr;
    loader.reset();
}

bool loadPlugin(const QString& pluginPath, LoadedAction& out, QString* error) {
    out.loader.reset(new PluginLoader);
    return out.loader->load(pluginPath, error);
}

namespace {

// Opened and read as a table is: a FIFO that has no writer waits until one
// comes or a signal ends the wait.
bool readWhole(const QString& path, QByteArray* bytes, QString* error) {
    std::string reason;
    const int fd = openForReading(QFile::encodeName(path).constData(), &reason);
    if (fd < 0) {
        *error = QStringLiteral("%1: cannot open the action file: %2").arg(path, QString::fromLocal8Bit(reason.c_str()));
        return false;
    }
    FileSource source(fd, true);
    char buffer[64 * 1024];
    long n;
    while ((n = source.read(buffer, sizeof buffer)) > 0) bytes->append(buffer, static_cast<int>(n));
    // A failure midway leaves the part already read in *bytes; readActionElement returns without
    // parsing it.
    if (n < 0) {
        *error = QStringLiteral("%1: cannot read the action file: %2")
                     .arg(path, QString::fromLocal8Bit(source.error().c_str()));
        return false;
    }
    return true;
}

} // namespace

XMLNode readActionElement(const QString& path, const QString& elementName, QString* error) {
    QByteArray bytes;
    if (!readWhole(path, &bytes, error)) return XMLNode();
    QString parseError;
    const XMLNode root = XMLNode::parseString(QString::fromUtf8(bytes), &parseError);
    if (root.isEmpty()) {
        *error = QStringLiteral("%1: not well-formed XML: %2").arg(path, parseError);
        return XMLNode();
    }
    const XMLNode element = root.findElement(elementName);
    if (element.isEmpty()) {
        *error = QStringLiteral("%1: no %2 element (the root element is <%3>)").arg(path, elementName, root.name());
        return XMLNode();
    }
    return element;
}

// Needs a loader whose load has succeeded. The caller owns the result and must delete it while the
// plug-in is still loaded.
ActionItem* createDefaultAction(LoadedAction& loaded, QString* error) {
    ActionItem* action = loaded.loader->plugin()->createAction(0, PluginCreateEditable);
    if (!action) *error = QStringLiteral("%1: the plug-in made no action").arg(loaded.loader->path());
    return action;
}

bool loadActionFile(const QString& path, const QString& pluginPath, LoadedAction& out, QString* error) {
    if (!loadPlugin(pluginPath, out, error)) return false;
    // The plug-in's own type name says which element holds its action.
    ActionItem* probe = createDefaultAction(out, error);
    if (!probe) return false;
    const QString type = QString::fromUtf8(probe->typeName());
    const XMLNode element = readActionElement(path, type, error);
    if (element.isEmpty()) {
        delete probe;
        return false;
    }
    // Made before newFromXML, which takes the raw pointer. For /data/a.xml the base folder is
    // /data.
    out.parameters.reset(new GlobalParameters(QFileInfo(path).absolutePath()));
    out.action = probe->newFromXML(element, out.parameters.get());
    delete probe;
    if (!out.action) {
        *error = QStringLiteral("%1: the plug-in could not make the action").arg(path);
        return false;
    }
    return true;
}

QString savedText(ActionItem* action) {
    QString text;
    XMLOutputStream stream(&text);
    action->save(stream, QString());
    // The text is returned while the stream still exists, so whatever it buffers has to reach the
    // text here.
    stream.flush();
    return text;
}

QString keyFilePath(const LoadedAction& loaded) {
    QString parseError;
    const XMLNode saved = XMLNode::parseString(savedText(loaded.action), &parseError);
    const QString keyName = saved.getAttribute("fileNameKey");
    // A name counts only while keyStorage is 0; beside any other value it is ignored and the path
    // is empty.
    if (saved.isEmpty() || xmltoi(saved.getAttribute("keyStorage"), 0) != 0 || keyName.isEmpty()) return QString();
    return loaded.parameters->expandFile(keyName);
}

// "${KEY}" leaves nothing once the variable is removed, so the result is false; "${KEY}QUJD"
// leaves "QUJD" and gives true. "${9A}" is no variable, as its name starts with a digit, so its
// characters count as literal. A lone "=" does not count.
bool keyTextHasLiteralPart(const QString& keyText) {
    // What the run decodes: Base64 digits outside the variables. Blanks and
    // other characters are skipped and carry nothing of a key.
    static const QRegularExpression variable(QStringLiteral("\\$\\{[A-Za-z_][A-Za-z0-9_]*\\}"));
    QString literal = keyText;
    literal.remove(variable);
    for (const QChar c : literal) {
        const ushort u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/')
            return true;
    }
    return false;
}

bool holdsKeyInClear(const QString& savedText) {
    QString parseError;
    const XMLNode root = XMLNode::parseString(savedText, &parseError);
    // Text that does not parse is judged the safe way.
    if (root.isEmpty()) return true;
    // keyStorage is not consulted: key text left in stringKey counts even when the action names a
    // key file.
    return keyTextHasLiteralPart(root.getAttribute("stringKey"));
}

bool writeActionFile(const QString& path, const QString& savedText, QString* error) {
    const QByteArray bytes = savedText.toUtf8();
    FileMode mode;
    // Judged on the very text being written, so the file's mode matches its content.
    mode.ownerOnly = holdsKeyInClear(savedText);
    std::string reason;
    if (!writeFileAtomically(QFile::encodeName(path).toStdString(), bytes.constData(), static_cast<size_t>(bytes.size()),
                             mode, &reason)) {
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(reason.c_str()));
        return false;
    }
    return true;
}
