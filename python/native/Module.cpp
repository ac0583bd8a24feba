// pelorium._native: what the package (python/pelorium) builds its API on.
// Errors of the action and of its files come back as values; the package
// raises them as its own exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <QDir>
#include <QVariantMap>
#include <limits>
#include <tbb/info.h>

#include "contract/Cipher.h"
#include "contract/KeyMaterial.h"
#include "contract/NewAction.h"
#include "contract/Parameters.h"
#include "contract/RunMessages.h"
#include "host/engine/ThreadBudget.h"
#include "host/platform/ActionItem.h"
#include "host/platform/GlobalParameters.h"
#include "python/native/ActionHandle.h"
#include "python/native/ArenaPool.h"
#include "python/native/ColumnRun.h"

namespace py = pybind11;

namespace {

// How a Python user chooses a cipher, in a message.
const char kChooseCipher[] = "add cipher='{text}'";

// Goes through a UTF-8 copy whose size is passed along, so a NUL inside the text does not end it.
// An object that is not text, an int for example, makes the cast throw, which Python sees as an
// exception.
QString qstr(const py::handle& text) {
    const std::string utf8 = py::cast<std::string>(text);
    return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
}

// A str's UTF-8 where the str keeps it (for an ASCII str, its own bytes).
struct Utf8View {
    // Points into the str object itself, so it is valid only while that str is alive; whoever
    // takes a view must hold the str for as long as the view is used.
    const char* data;
    size_t size;
};
Utf8View utf8Of(const py::handle& text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    // Python has already set its error here, for example for a str with a lone surrogate, which
    // has no UTF-8 form; the exception carries that error on.
    if (!data) throw py::error_already_set();
    return {data, static_cast<size_t>(size)};
}

py::str pystr(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return py::str(utf8.constData(), static_cast<size_t>(utf8.size()));
}

// The way back from qvalue. Bool, int and string list keep their type and anything else goes out
// as its text. A null string becomes None while an empty one that is not null stays '', so None
// given to qvalue comes back as None.
py::object pyvalue(const QVariant& v) {
    switch (static_cast<QMetaType::Type>(v.type())) {
    case QMetaType::Bool: return py::bool_(v.toBool());
    case QMetaType::Int: return py::int_(v.toInt());
    case QMetaType::QStringList: {
        py::list list;
        for (const QString& s : v.toStringList()) list.append(pystr(s));
        return std::move(list);
    }
    default: return v.toString().isNull() ? py::object(py::none()) : py::object(pystr(v.toString()));
    }
}

// A Python int wider than an int is taken as the nearest int: a prefix
// length of 10**10 is refused as one of 999999999 + 1 is.
int nearestInt(const py::handle& v) {
    // Two ranges are checked, since the value may not fit a long long either. 10**10 fits one, so
    // overflow stays 0 and n itself is above the int maximum; 10**30 sets overflow to 1 and n to
    // -1, so n alone would give the wrong answer. Both end as 2147483647.
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow > 0 || n > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (overflow < 0 || n < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(n);
}

QVariant qvalue(const py::handle& v) {
    // Must come before the int test: Python's bool is a subclass of int, so True would otherwise
    // be stored as the number 1.
    if (py::isinstance<py::bool_>(v)) return v.cast<bool>();
    if (py::isinstance<py::int_>(v)) return nearestInt(v);
    // Must come before the loop below, as a str can be iterated too: 'ab' would become the list
    // 'a', 'b'.
    if (py::isinstance<py::str>(v)) return qstr(v);
    if (v.is_none()) return QString();
    QStringList list;
    // Whatever is left is taken as an iterable of texts, a list or a tuple alike; an object that
    // cannot be iterated raises.
    for (const py::handle& s : v) list << qstr(s);
    return list;
}

// The parameters by their attribute names, "columnNames" the columns.
py::dict pyvalues(const contract::Parameters& p) {
    // parameterValues is given a copy, so the caller's parameters stay untouched whatever it does
    // with its argument.
    contract::Parameters copy = p;
    py::dict values;
    const QVariantMap map = contract::parameterValues(copy);
    for (auto it = map.begin(); it != map.end(); ++it) values[pystr(it.key())] = pyvalue(it.value());
    return values;
}

// What a message names: (row, column, path), None where it names none.
py::tuple subjects(const RunMessageOut& m) {
    using contract::Message;
    // Row 0 is a real row, so only a negative number means none.
    py::object row = m.row >= 0 ? py::object(py::int_(m.row)) : py::object(py::none());
    py::object column = py::none(), path = py::none();
    // A message has one subject text, and only its kind tells whether that is a column or a path.
    // A new kind that names either must be added here, or its subject is dropped and both come out
    // as None.
    switch (static_cast<Message>(m.kind)) {
    case Message::ColumnNotFound:
    case Message::UnsupportedType:
    case Message::NotBase64:
    case Message::EncryptTooLong:
    case Message::DecryptTooLong:
    case Message::NotAuthentic:
    case Message::CipherFailed: column = pystr(m.subject); break;
    case Message::KeyFileCannotOpen:
    case Message::KeyFileCannotRead:
    case Message::KeyFileWrongSize: path = pystr(m.subject); break;
    default: break;
    }
    return py::make_tuple(row, column, path);
}

// The first item tells the package how to read the rest. An unchanged column travels as its index
// among the input columns, without data; a text column has no mask, since its missing values are
// objects in the array itself.
py::object pycolumn(OutputColumn& c) {
    switch (c.kind) {
    case OutputColumn::Kind::Input: return py::make_tuple("input", c.input);
    case OutputColumn::Kind::Text: return py::make_tuple("text", c.values);
    case OutputColumn::Kind::Int: return py::make_tuple("int", c.values, c.mask);
    case OutputColumn::Kind::Float: return py::make_tuple("float", c.values, c.mask);
    }
    // Reached only by a value outside the enum, as each kind returns above.
    return py::none();
}

// (handle or None, error text or None, messages)
template <class Make>
py::tuple withLog(Make&& make) {
    // Runs make with the GIL released, so make must touch no Python object: callers turn their str
    // arguments into QString first. The error text, the handle and the warnings become Python
    // objects only after the block, when the GIL is held again.
    QString error;
    std::unique_ptr<ActionHandle> handle;
    {
        py::gil_scoped_release release;
        // Taken after the GIL is let go, so waiting for a turn does not hold up other Python
        // threads. Locals are destroyed in reverse order, so the turn ends before the GIL is taken
        // back.
        const auto turn = platformTurn();
        handle = make(&error);
    }
    // The missing handle is the sign of failure, not the error text, so make must return null
    // whenever it fails.
    if (!handle) return py::make_tuple(py::none(), pystr(error), py::list());
    py::list told;
    for (const QString& w : handle->warnings()) told.append(py::make_tuple(contract::kLevelWarning, pystr(w)));
    // The warnings are read above because the move empties handle: from here on the Python object
    // owns the action.
    return py::make_tuple(py::cast(std::move(handle)), py::none(), told);
}

// Keeps "not given" apart from "given but empty": None gives no value, '' gives an empty text,
// which the checks can then refuse by its own message.
std::optional<QString> optionalText(const py::object& text) {
    return text.is_none() ? std::nullopt : std::optional<QString>(qstr(text));
}

// The new action that Action(...) asks for, in the contract's terms: the
// parameters, the key file as given, the key text, the check value given.
contract::NewAction requestOf(const contract::Parameters& p, const QString& folder, const py::object& keyFile,
                              const py::object& keyText, const py::object& keyCheck) {
    contract::NewAction a;
    a.cipher = p.cipher;
    a.sivContext = p.sivContext;
    a.prefixLength = p.prefixLength;
    a.columns = p.columnNames;
    a.keyFile = optionalText(keyFile);
    a.keyText = optionalText(keyText);
    a.keyCheck = optionalText(keyCheck);
    // This is what a given key_check is held against; said() shows it as the key's check value
    // when the two differ.
    a.currentCheckValue = readableCheckValue(p, GlobalParameters(folder));
    return a;
}

// Needs a problem that carries its cipher, as the pointer is followed without a test; said() calls
// it only for a key of the wrong size or of another cipher.
QString keyProblemWords(const contract::NewActionProblem& problem) {
    return contract::newKeyProblem(*problem.cipher, problem.keyBytes, kChooseCipher);
}

// A problem of a new action in the words of Action's parameters.
QString said(const contract::NewActionProblem& problem, const contract::NewAction& a) {
    using Kind = contract::NewActionProblem::Kind;
    switch (problem.kind) {
    case Kind::PrefixLength:
        return QStringLiteral("prefix_length: a whole number from %1 to %2")
            .arg(contract::kMinPrefixLength).arg(contract::kMaxPrefixLength);
    // Both texts go into one arg call, which fills the places in a single pass. With two calls in
    // a row, a cipher typed as 'x%2' would have its own %2 replaced as well.
    case Kind::UnknownCipher: return QStringLiteral("cipher '%1': %2").arg(a.cipher, contract::cipherTexts());
    case Kind::ContextWithoutCipher: return QStringLiteral("siv_context goes with cipher='aes-siv'");
    case Kind::UnknownContext: return QStringLiteral("siv_context '%1': the context is column").arg(a.sivContext);
    case Kind::EmptyKeyFile: return QStringLiteral("key_file needs a path");
    case Kind::NoKey: return QStringLiteral("a key is needed: key_file or key_string");
    case Kind::TwoKeys: return QStringLiteral("key_file and key_string exclude each other");
    case Kind::KeyFileIsKeyText:
        return QStringLiteral("key_file: no such key file, and the name reads as a key's Base64 text (a key text goes "
                              "to key_string, better as '${NAME}')");
    case Kind::KeyFileSize: return QStringLiteral("key_file %1: %2").arg(a.keyFile.value_or(QString()), keyProblemWords(problem));
    case Kind::KeyTextNotKey: return QStringLiteral("key_string: ") + contract::notKeyTextWords(*problem.cipher);
    case Kind::KeyTextOtherCipher: return QStringLiteral("key_string: ") + keyProblemWords(problem);
    case Kind::NoColumn: return QStringLiteral("columns: no column to process");
    case Kind::KeyCheckNotHex:
        return QStringLiteral("key_check '%1': 6 hex digits, as `pelorium key check` prints them")
            .arg(a.keyCheck.value_or(QString()));
    case Kind::KeyCheckOther:
        return QStringLiteral("key_check %1: the key's check value is %2").arg(contract::newKeyCheck(a), a.currentCheckValue);
    }
    return QString();
}

// (text, is it about the key text, is the key another cipher's): the
// package raises ActionError for another cipher's key (a run would use it
// with the wrong cipher), ValueError for the rest.
py::tuple pyproblem(const contract::NewActionProblem& problem, const contract::NewAction& a) {
    using Kind = contract::NewActionProblem::Kind;
    // Only these two kinds speak of the key text itself. A missing key or two keys given at once
    // counts as a problem of the arguments, so the flag is false for them.
    const bool keyText = problem.kind == Kind::KeyTextNotKey || problem.kind == Kind::KeyTextOtherCipher;
    return py::make_tuple(pystr(said(problem, a)), keyText, problem.other != nullptr);
}

// The reverse of pyvalues: the dict's keys are the attribute names, and each value takes its type
// from the Python object, not from the parameter it is meant for.
contract::Parameters parametersFrom(const py::dict& values) {
    QVariantMap map;
    for (const auto& kv : values) map.insert(qstr(kv.first), qvalue(kv.second));
    return contract::Parameters::fromValues(map);
}

// The four lists run in parallel, item j of each describing column j. The request holds bare
// pointers to the missing values, which stay valid because the arguments hold those objects until
// the call returns.
py::tuple run(ActionHandle& handle, const py::list& names, const py::list& kinds, const py::list& arrays,
              const py::list& missing, const py::object& na, const py::object& extraMissing, size_t rows,
              int threads, const py::list& decrypted, bool strict) {
    ColumnRunRequest request;
    request.rows = rows;
    // Zero or a negative number asks for TBB's default, the number that default_threads reports.
    request.threads = threads > 0 ? threads : tbb::info::default_concurrency();
    request.na = na.ptr();
    request.extraMissing = extraMissing.ptr();
    // Holds a reference to each text array, since the columns keep only a raw address into its
    // data; it must outlive runColumns.
    std::vector<py::array> kept;
    for (size_t j = 0; j < names.size(); ++j) {
        request.names << qstr(names[j]);
        InputColumn column;
        // The package sends the enum's position: 0 text, 1 int, 2 float, 3 other. Reordering
        // InputColumn::Kind would change what these numbers mean.
        column.kind = static_cast<InputColumn::Kind>(kinds[j].cast<int>());
        column.missing = missing[j].ptr();
        if (column.kind == InputColumn::Kind::Text) {
            py::array a = py::reinterpret_borrow<py::array>(arrays[j]);
            // The number of dimensions is tested first because shape(0) needs at least one. The
            // type must be object, as the run reads each item as a PyObject pointer, and the
            // length must be the table's, as it reads one item per row.
            if (a.ndim() != 1 || a.dtype().kind() != 'O' || static_cast<size_t>(a.shape(0)) != rows)
                throw py::value_error("a text column must be a 1-D object array of the table's rows");
            column.items = static_cast<const char*>(a.data());
            // Taken from the array rather than assumed, so views work without a copy: with 8-byte
            // pointers, a[::2] has a stride of 16 and a[::-1] one of -8, starting at its last
            // item.
            column.stride = a.strides(0);
            kept.push_back(a);
        }
        request.columns.push_back(column);
    }
    const contract::Parameters& p = handle.parameters();
    request.watch.columns = p.columnNames;
    request.watch.encrypting = p.jobIsToEncrypt;
    request.watch.prefixName = p.colNameForPrefix;
    request.watch.lengthName = p.colNameForLength;
    request.watch.cipher = &p.cipherTraits();
    // Present once prepare_key has handed a key to the action; without one the two fields keep
    // their defaults.
    if (const auto& key = handle.action()->runKey()) {
        request.watch.keyFileBytes = key->bytes.size();
        request.watch.keyFileReason = key->reason;
    }
    request.watch.strict = strict;
    // In a flow, what the actions before decrypted is clear text.
    for (const py::handle& name : decrypted) request.watch.decrypted.insert(qstr(name));
    // Called with the GIL held, as it requires. An error of the action comes back inside the
    // result with stopped set, while a Python error leaves as an exception and nothing below runs.
    ColumnRunResult result = runColumns(handle.action(), handle.globals(), request);
    py::list outNames, columns, messages, warnings;
    for (const QString& n : result.names) outNames.append(pystr(n));
    // Empty when the run stopped, so the package must look at stopped before it pairs names with
    // columns.
    for (OutputColumn& c : result.columns) columns.append(pycolumn(c));
    for (const RunMessageOut& m : result.messages) {
        // The three subjects are spread out, so a message is the flat tuple level, text, row,
        // column, path.
        const py::tuple s = subjects(m);
        messages.append(py::make_tuple(m.level, pystr(m.text), s[0], s[1], s[2]));
    }
    for (const auto& [text, row] : result.warnings)
        warnings.append(py::make_tuple(pystr(text), row >= 0 ? py::object(py::int_(row)) : py::object(py::none())));
    py::list notes;
    for (const QString& n : result.notes) notes.append(pystr(n));
    // The package gets these by position, so a change of order or count here has to be made there
    // too.
    return py::make_tuple(outNames, columns, messages, result.stopped, warnings, notes);
}

// The key of the action's next run: read once, or the bytes (a buffer) or
// Base64 text (a str) the caller holds, copied only into key memory.
py::tuple prepareKey(ActionHandle& h, const py::object& given) {
    KeyVerdict verdict;
    if (given.is_none()) {
        // Reading a key file may take long, so other Python threads go on meanwhile; the verdict
        // is plain C++ data and is turned into Python objects only further down.
        py::gil_scoped_release release;
        verdict = prepareRunKey(h.action(), h.parameters(), *h.globals());
    } else {
        auto key = std::make_shared<contract::RunKey>();
        contract::SecretBytes bytes;
        if (py::isinstance<py::str>(given)) {
            // The view points into given, which the argument keeps alive during the decoding, so
            // no ordinary string copy of the key text is made here.
            const Utf8View view = utf8Of(given);
            contract::decodeKeyTextLeniently(view.data, view.size, &bytes);
        } else {
            const py::buffer_info b = py::reinterpret_borrow<py::buffer>(given).request();
            // A buffer counts items, not bytes: eight 4-byte items are 32 bytes of key.
            bytes = contract::SecretBytes(b.ptr, static_cast<int>(b.size * b.itemsize));
        }
        const contract::Parameters& p = h.parameters();
        // The order matters: the bytes are moved into the run key, the key is judged, and only one
        // that is not refused goes to the action. After a refusal the action keeps whatever key it
        // had before.
        contract::giveRunKey(p.cipherTraits(), std::move(bytes), key.get());
        verdict = judgeRunKey(p, *key);
        if (verdict.refusal.isEmpty()) h.action()->setRunKey(std::move(key));
    }
    py::list warnings;
    for (const QString& w : verdict.warnings) warnings.append(pystr(w));
    return py::make_tuple(verdict.refusal.isEmpty() ? py::object(py::none()) : py::object(pystr(verdict.refusal)),
                          warnings);
}

py::object newActionProblem(const py::dict& values, const py::str& folder, const py::object& keyFile,
                            const py::object& keyText, const py::object& keyCheck) {
    const contract::NewAction a = requestOf(parametersFrom(values), qstr(folder), keyFile, keyText, keyCheck);
    const std::vector<contract::NewActionProblem> problems = contract::checkNewAction(a);
    // Only the first problem is reported, so the order in which checkNewAction lists them decides
    // what the user reads.
    return problems.empty() ? py::object(py::none()) : py::object(pyproblem(problems.front(), a));
}

// The key of encrypt_values and decrypt_values: a key text is read where the
// str keeps it, not copied.
py::object valuesKeyProblem(const py::object& cipher, const py::object& keyText) {
    contract::NewAction a;
    a.cipher = cipher.is_none() ? QString() : qstr(cipher);
    contract::NewActionProblem problem;
    // Checked before the key text because that check needs the cipher's traits, read below from
    // the same name. With no key text given, the cipher is all that is checked.
    if (!contract::checkCipher(a.cipher, QString(), &problem)) return pyproblem(problem, a);
    if (keyText.is_none()) return py::none();
    contract::CipherChoice choice;
    contract::readCipherChoice(a.cipher, QString(), &choice);
    const Utf8View view = utf8Of(keyText);
    if (contract::checkKeyText(view.data, view.size, choice.traits(), &problem)) return py::none();
    return pyproblem(problem, a);
}

py::object prefixWarning(const py::str& cipher, int prefixLength) {
    const contract::CipherTraits* traits = contract::findCipher(qstr(cipher));
    // An unknown cipher gives no warning here rather than an error; new_action_problem is what
    // reports it.
    const QString text = traits ? contract::prefixWarning(*traits, prefixLength) : QString();
    return text.isEmpty() ? py::object(py::none()) : py::object(pystr(text));
}

// Action.make: stored as `pelorium new` stores them, the key's check value
// (new_action_problem has checked one given), the key file relative to the
// folder when under it.
py::tuple makeAction(const py::dict& values, const py::str& folder, const py::str& plugin,
                     const py::object& keyCheck) {
    contract::Parameters p = parametersFrom(values);
    const QString f = qstr(folder), pl = qstr(plugin);
    // Filled only with what the check value needs: the one given or, failing that, the one read
    // from the key. The other fields stay at their defaults, so this must not be passed to
    // checkNewAction.
    contract::NewAction a;
    a.keyCheck = optionalText(keyCheck);
    if (!a.keyCheck) a.currentCheckValue = readableCheckValue(p, GlobalParameters(f));
    p.keyCheck = contract::newKeyCheck(a);
    // A relative path is kept as the user wrote it; only an absolute one is rewritten against the
    // folder.
    if (p.keyInFile() && QDir::isAbsolutePath(p.fileNameKey))
        p.fileNameKey = GlobalParameters(f).contractFile(p.fileNameKey);
    // Capturing by reference is fine because withLog calls the lambda before it returns. It uses
    // only C++ values, as the GIL is released while it runs.
    return withLog([&](QString* error) { return ActionHandle::make(p, f, pl, error); });
}

} // namespace

PYBIND11_MODULE(_native, m) {
    m.doc() = "The pelorium package's native part: the plug-in's action on columns (see pelorium).";
    // Runs at import, before Python can call any function of the module and so before a run can
    // start.
    arenaPool::install();
    m.attr("version") = PELORIUM_VERSION;
    m.attr("MAX_WARNINGS") = contract::kMaxWarnings;
    m.attr("FLOW_LABEL_TWICE") = contract::kFlowLabelTwice;
    m.attr("MAX_THREADS") = kMaxThreads;
    m.attr("KEY_IN_FILE") = contract::kKeyInFile;
    m.attr("KEY_IN_TEXT") = contract::kKeyInText;
    m.def("defaults", [] { return pyvalues(contract::Parameters()); },
          "The action's parameters as a new action has them, by attribute name.");
    m.def("new_action_problem", &newActionProblem,
          "Why Action(...) of these values cannot be made, as (text, about key_string, another cipher's key), or None.");
    m.def("values_key_problem", &valuesKeyProblem,
          "Why the cipher or the key text (a str) of encrypt_values cannot be used, as new_action_problem, or None.");
    m.def("prefix_warning", &prefixWarning,
          "The warning for prefix columns beside a cipher that keeps values secret, or None.");
    // What run uses when it is given no positive thread count.
    m.def("default_threads", [] { return tbb::info::default_concurrency(); });

    // No constructor is bound, so Python gets an Action only from load or make. The class is held
    // by a unique_ptr, pybind11's default holder, which is what withLog hands over.
    py::class_<ActionHandle>(m, "Action")
        .def_static("load",
                    [](const py::str& path, const py::str& plugin) {
                        // Both texts are converted here, while the GIL is still held, because the
                        // inner lambda runs without it.
                        const QString p = qstr(path), pl = qstr(plugin);
                        return withLog([&](QString* error) { return ActionHandle::load(p, pl, error); });
                    })
        .def_static("make", &makeAction)
        .def("save",
             [](ActionHandle& h, const py::str& path) {
                 const QString p = qstr(path);
                 QString error;
                 // Declared outside the block so that the result outlives it: the Python objects
                 // are made only once the turn is over and the GIL is back.
                 bool ok;
                 {
                     py::gil_scoped_release release;
                     const auto turn = platformTurn();
                     ok = h.save(p, &error);
                 }
                 return ok ? py::object(py::none()) : py::object(pystr(error));
             })
        .def("values", [](const ActionHandle& h) { return pyvalues(h.parameters()); })
        .def("prepare_key", &prepareKey,
             "Reads the key of the next run once (or takes the given bytes or Base64 text) and hands it to the "
             "action: (why it is refused, or None; the warnings before any row).")
        .def("run", &run);
}
