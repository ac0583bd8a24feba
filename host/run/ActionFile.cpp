/*
 * Turns an action file into a live plug-in action, writes an action back to a file, and reads and
 * judges the key of a run. Loading goes plug-in, probe action, XML element, warnings, real action,
 * and leaves its results in a LoadedAction, whose destructor undoes them in a fixed order. The key
 * functions work from contract::Parameters and a folder, so they serve loaded, edited and not yet
 * made actions alike. Before a run, prepareRunKey reads the key once, judges those bytes and hands
 * the same bytes to the action. Failures come back as one line of text in *error or in a returned
 * refusal.
 */
#include "host/run/ActionFile.h"

#include <QFile>
#include <QFileInfo>

#include "contract/KeyMaterial.h"
#include "contract/NewAction.h"
#include "host/base/AtomicFile.h"
#include "host/base/FileStreams.h"
#include "host/base/OutputPlace.h"
#include "host/platform/ActionItem.h"
#include "host/platform/PeloriumPluginInterface.h"
#include "host/platform/Utf8Text.h"
#include "host/run/Suggest.h"

// Members are destroyed after this body, so the parameters object that newFromXML was given is
// still there while the action is deleted.
LoadedAction::~LoadedAction() {
    // The action's code lives in the plug-in: delete it before unloading, and
    // the texts it told, which may be the plug-in's own constant data.
    delete action;
    action = nullptr;
    // Assigning an empty object lets go of the strings now; left to the member's own destruction,
    // they would be released after the reset below.
    values = contract::Parameters();
    // Gives up this action's share: the loader object stays as long as another LoadedAction holds
    // it.
    loader.reset();
}

bool loadPlugin(const QString& pluginPath, LoadedAction& out, QString* error) {
    // An out that was given a shared loader beforehand keeps it, and pluginPath is then not looked
    // at.
    if (out.loader) return true;
    out.loader = std::make_shared<PluginLoader>();
    return out.loader->load(pluginPath, error);
}

QString shownPath(const QString& path) {
    if (!contract::isKeyTextNotFile(path)) return path;
    return QStringLiteral("(a name that reads as a key's Base64 text, not shown)");
}

namespace {

// Opened and read as a table is: a FIFO that has no writer waits until one
// comes or a signal ends the wait.
bool readWhole(const QString& path, QByteArray* bytes, QString* error) {
    std::string reason;
    const int fd = openForReading(QFile::encodeName(path).constData(), &reason);
    if (fd < 0) {
        *error = QStringLiteral("%1: cannot open the action file: %2").arg(shownPath(path), QString::fromLocal8Bit(reason.c_str()));
        return false;
    }
    FileSource source(fd, true);
    char buffer[64 * 1024];
    long n;
    while ((n = source.read(buffer, sizeof buffer)) > 0) bytes->append(buffer, static_cast<int>(n));
    // The loop ends on 0 at the end of the file and on a negative count for a failure. What was
    // read before a failure stays in *bytes, so the caller must go by the result.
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
    // With its size: a U+0000 in a value is text, not the end (as a
    // QByteArray alone it would be).
    const XMLNode root = XMLNode::parseString(QString::fromUtf8(bytes.constData(), bytes.size()), &parseError);
    // parseError also carries the refusals made before the tree is built: a document type
    // declaration, or elements nested more than 256 levels deep.
    if (root.isEmpty()) {
        *error = QStringLiteral("%1: not well-formed XML: %2").arg(path, parseError);
        return XMLNode();
    }
    // The element may be the root or lie anywhere below it, so an action wrapped in another
    // element is found too; of several, the first in document order is taken.
    const XMLNode element = root.findElement(elementName);
    if (element.isEmpty()) {
        *error = QStringLiteral("%1: no %2 element (the root element is <%3>)").arg(path, elementName, root.name());
        return XMLNode();
    }
    return element;
}

namespace {

// The attributes the element may hold: the base's and the parameters'.
QStringList knownAttributes() {
    QStringList names{QStringLiteral("version"), QStringLiteral("name")};
    contract::Parameters p;
    // Goes through the attribute descriptions for their names; the values of p play no part. The
    // contains test keeps a name already listed from being entered twice.
    contract::forEachAttribute(p, [&names](const auto& a, auto&) {
        const QString name = QString::fromLatin1(a.name);
        if (!names.contains(name)) names << name;
    });
    return names;
}

// Why a present value is not what the attribute takes, or an empty text.
QString unreadable(const contract::Attribute<bool>& a, const QString& text) {
    // A converter returns its default for text it cannot read, so two different defaults expose
    // the failure: "maybe" gives 0 and then 1, while "yes" gives 1 both times.
    if (xmltob(text, 0) == xmltob(text, 1))
        return QString();
    return QStringLiteral("%1 '%2' is not a flag (1 or 0): %3 is used")
        .arg(QLatin1String(a.name), text, contract::attributeText(a.fallback));
}
QString unreadable(const contract::Attribute<int>& a, const QString& text) {
    // The same test with two defaults: "12x" gives 0 and 1 and is reported, "12" gives 12 twice. A
    // real "0" or "1" passes as well, since the default is not used for it.
    if (xmltoi(text, 0) == xmltoi(text, 1)) return QString();
    return QStringLiteral("%1 '%2' is not a number: %3 is used")
        .arg(QLatin1String(a.name), text, contract::attributeText(a.fallback));
}
QString unreadable(const contract::Attribute<QString>& a, const QString& text) {
    // Of the text attributes keyCheck alone has a form to keep; other texts are taken as they are.
    if (QLatin1String(a.name) != QLatin1String("keyCheck") || !contract::checkValueOf(text).isNull()) return QString();
    return QStringLiteral("keyCheck '%1' is not 6 hex digits: the key is not compared before a run").arg(text);
}

} // namespace

// Warnings come in three groups: unknown attributes by name, then known attributes with unreadable
// values, then child elements in document order.
QStringList elementWarnings(const XMLNode& element) {
    QStringList warnings;
    const QDomElement& e = element.element();
    const QStringList known = knownAttributes();
    const QDomNamedNodeMap attributes = e.attributes();
    // In the order of their names: the parser keeps none.
    QStringList unknown;
    for (int i = 0; i < attributes.count(); ++i)
        if (!known.contains(attributes.item(i).nodeName())) unknown << attributes.item(i).nodeName();
    unknown.sort();
    for (const QString& name : unknown)
        warnings << QStringLiteral("unknown attribute '%1'%2").arg(name, didYouMean(name, known));
    contract::Parameters p;
    contract::forEachAttribute(p, [&](const auto& a, auto&) {
        const QString name = QString::fromLatin1(a.name);
        // An absent attribute is no fault of the file, and one whose description is not marked as
        // read gets no check of its value.
        if (!a.read || !e.hasAttribute(name)) return;
        const QString why = unreadable(a, e.attribute(name));
        if (!why.isEmpty()) warnings << why;
    });
    const QString entry = QStringLiteral("column");
    for (QDomElement child = e.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        // closestName has a single candidate here, so a non-null answer can mean nothing but
        // "column", and the hint is a fixed text.
        if (child.tagName() != entry)
            warnings << QStringLiteral("unknown element <%1>%2")
                            .arg(child.tagName(), closestName(child.tagName(), {entry}).isNull()
                                                      ? QString()
                                                      : QStringLiteral(" (did you mean <column>?)"));
        else if (!child.hasAttribute(QStringLiteral("name")))
            warnings << QStringLiteral("a <column> without a name attribute: the column named '' is looked for");
    }
    return warnings;
}

// The caller owns the action returned and must delete it before the plug-in is unloaded.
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
    // A copy of the type name, which is still needed for reading the file whatever becomes of the
    // probe.
    const QString type = QString::fromUtf8(probe->typeName());
    const XMLNode element = readActionElement(path, type, error);
    if (element.isEmpty()) {
        delete probe;
        return false;
    }
    // Made before the action, which is handed the bare pointer; out keeps the ownership.
    out.parameters.reset(new GlobalParameters(QFileInfo(path).absolutePath()));
    out.warnings = elementWarnings(element);
    // The probe serves a second time, as the maker of the real action, and so is deleted after
    // this call.
    out.action = probe->newFromXML(element, out.parameters.get());
    delete probe;
    if (!out.action) {
        *error = QStringLiteral("%1: the plug-in could not make the action").arg(path);
        return false;
    }
    out.values = parametersOf(out.action);
    // With an unknown cipher the result is false although out.action is set; the destructor of out
    // deletes it.
    return knownCipher(out.values, path, error);
}

bool knownCipher(const contract::Parameters& p, const QString& path, QString* error) {
    contract::CipherChoice cipher;
    QString unknown;
    if (p.cipherChoice(&cipher, &unknown)) return true;
    *error = QStringLiteral("%1: %2").arg(path, unknown);
    return false;
}

QString savedText(ActionItem* action) {
    QString text;
    XMLOutputStream stream(&text);
    action->save(stream, QString());
    stream.flush();
    return text;
}

// Values are set on the tree unescaped, since no XML text is written or parsed on this way. The
// node returned holds its own document.
XMLNode elementOf(const contract::Parameters& p) {
    XMLNode element = XMLNode::newElement(QLatin1String(contract::kElementName));
    contract::writeAttributes(
        p, [&element](const char* name, const QString& value) { element.setAttribute(QLatin1String(name), value); });
    element.setStringList(p.columnNames);
    return element;
}

// Needs the parameters object that loadActionFile sets up; a LoadedAction holding just a plug-in
// has none to dereference.
QString keyFilePath(const LoadedAction& loaded) {
    return keyFilePath(loaded.values, *loaded.parameters);
}

// Asks the action anew at each call, so a key file name changed in editing is followed.
QString keyFilePath(ActionItem* action, const GlobalParameters& parameters) {
    return keyFilePath(parametersOf(action), parameters);
}

QString keyFilePath(const contract::Parameters& p, const GlobalParameters& folder) {
    if (!p.keyInFile() || p.fileNameKey.isEmpty()) return QString();
    // Expanded as the run will, without its warnings.
    return folder.expandFile(ActionItem::expandVariables(p.fileNameKey));
}

QString ownKeyFileRefusal(const QString& path, const QString& keyFile) {
    const std::string target = QFile::encodeName(path).toStdString();
    // An empty keyFile means there is no key file to protect, so the comparison is not made. Both
    // names are compared in the file system's encoding.
    if (keyFile.isEmpty() || !outputWritesInto(target, QFile::encodeName(keyFile).toStdString())) return QString();
    return QStringLiteral("%1: the action file would overwrite its own key file %2").arg(path, keyFile);
}

// Has no error result: a key that cannot be read is told by key->problem, which the callers must
// look at before they use the bytes.
std::shared_ptr<contract::RunKey> readRunKey(const contract::Parameters& p, const GlobalParameters& folder,
                                             QStringList* unset) {
    auto key = std::make_shared<contract::RunKey>();
    // One variable holds either the file's name or the key text, whichever applies; the call below
    // passes on the one and leaves the other empty.
    QString text = ActionItem::expandVariables(p.keyInFile() ? p.fileNameKey : p.stringKey, unset);
    const QString path = p.keyInFile() ? folder.expandFile(text) : QString();
    contract::readRunKey(p.cipherTraits(), p.keyInFile(), path, p.keyInFile() ? QString() : text, key.get());
    // The expanded text may be the key itself, so it is wiped as soon as it has been read into
    // key.
    contract::wipe(text);
    return key;
}

KnownKey knownKey(const contract::Parameters& p, const GlobalParameters& folder) {
    KnownKey known;
    // A key file without a name leaves nothing to read: the result has no path, no key and no
    // check value.
    if (p.keyInFile() && p.fileNameKey.isEmpty()) return known;
    if (p.keyInFile()) {
        known.path = folder.expandFile(ActionItem::expandVariables(p.fileNameKey, &known.unsetVariables));
        const QFileInfo file(known.path);
        // A missing file does not count as irregular: it goes on to readRunKey, whose problem
        // tells of it. A directory does count, and is not read.
        known.notRegularFile = file.exists() && !file.isFile();
        if (known.notRegularFile) return known;
    }
    known.key = readRunKey(p, folder, &known.unsetVariables);
    // With a problem the key is still returned, so that the caller can tell why there is no check
    // value.
    if (known.key->problem == contract::Message::None)
        known.checkValue = contract::checkValue(p.cipherTraits(), known.key->bytes);
    return known;
}

QString readableCheckValue(const contract::Parameters& p, const GlobalParameters& folder) {
    const KnownKey known = knownKey(p, folder);
    // With a variable unset the bytes read may not be those of the intended key, and storing their
    // check value would make a later run refuse the right one.
    return known.unsetVariables.isEmpty() ? known.checkValue : QString();
}

KeyVerdict judgeRunKey(const contract::Parameters& p, const contract::RunKey& key) {
    KeyVerdict verdict;
    if (key.problem != contract::Message::None) return verdict;
    const contract::CipherTraits& cipher = p.cipherTraits();
    const QString size = contract::keySizeWarning(cipher, key);
    if (!size.isEmpty()) verdict.warnings << size;
    const QString expected = contract::checkValueOf(p.keyCheck);
    // Empty when keyCheck holds no usable value: the key then goes uncompared, and at most the
    // size warning is returned.
    if (expected.isEmpty()) return verdict;
    const QString actual = contract::checkValue(cipher, key.bytes);
    switch (contract::compareCheckValue(cipher, key.bytes, expected)) {
    case contract::CheckMatch::Same: break;
    // A match by the older rule is still a match: the run goes on, with a warning that names the
    // value to store.
    case contract::CheckMatch::Earlier:
        verdict.warnings << QStringLiteral("the action's keyCheck %1 is the check value an earlier version made of "
                                           "%2, which covers only half of the key; store its check value %3 instead "
                                           "(keyCheck='%3', which Save in `pelorium edit` writes)")
                                .arg(expected, QLatin1String(cipher.aKey), actual);
        break;
    case contract::CheckMatch::Other:
        verdict.refusal = QStringLiteral("the key's check value is %1, the action expects %2: this is not the key the "
                                         "action was made with")
                              .arg(actual, expected);
        break;
    }
    return verdict;
}

KeyVerdict prepareRunKey(ActionItem* action, const contract::Parameters& p, const GlobalParameters& folder) {
    std::shared_ptr<contract::RunKey> key = readRunKey(p, folder);
    KeyVerdict verdict = judgeRunKey(p, *key);
    // Judged before the move, which empties key. After a refusal the action is given null instead
    // of the key, and the caller must look at the refusal before running it.
    action->setRunKey(verdict.refusal.isEmpty() ? std::move(key) : nullptr);
    return verdict;
}

const GlobalParameters* globalParametersOf(ActionItem* action) {
    // One object for the whole program, shared by the actions without a folder of their own;
    // callers must not delete the pointer returned.
    static const GlobalParameters workingFolder;
    return action->globalParameters() ? action->globalParameters() : &workingFolder;
}

contract::Parameters parametersOf(ActionItem* action) {
    return contract::Parameters::fromValues(action->parameterValues());
}

bool holdsKeyInClear(ActionItem* action) {
    const QVariantMap values = action->parameterValues();
    // An empty map counts as holding a key, so writeActionFile then makes the file readable by its
    // owner only.
    return values.isEmpty() || contract::holdsKeyInClear(contract::Parameters::fromValues(values));
}

bool writeActionFile(const QString& path, ActionItem* action, QString* error, QString* written) {
    // Checked before anything is saved or written, with the key file name the action has at this
    // moment.
    const QString refusal = ownKeyFileRefusal(path, keyFilePath(action, *globalParametersOf(action)));
    if (!refusal.isEmpty()) {
        *error = refusal;
        return false;
    }
    const QString text = savedText(action);
    const QByteArray bytes = utf8FromText(text);
    FileMode mode;
    mode.ownerOnly = holdsKeyInClear(action);
    std::string reason;
    if (!writeFileAtomically(QFile::encodeName(path).toStdString(), bytes.constData(), static_cast<size_t>(bytes.size()),
                             mode, &reason)) {
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(reason.c_str()));
        return false;
    }
    // Set after the write has succeeded; on failure the caller's text stays as it was.
    if (written) *written = text;
    return true;
}
