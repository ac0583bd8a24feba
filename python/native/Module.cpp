// pelorium._native: what the package (python/pelorium) builds its API on.
// Errors of the action and of its files come back as values; the package
// raises them as its own exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <QDir>
#include <QVariantMap>
#include <tbb/info.h>

#include "contract/Cipher.h"
#include "contract/KeyMaterial.h"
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

QString qstr(const py::handle& text) {
    const std::string utf8 = py::cast<std::string>(text);
    return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
}

// A str's UTF-8 where the str keeps it (for an ASCII str, its own bytes).
struct Utf8View {
    const char* data;
    size_t size;
};
Utf8View utf8Of(const py::handle& text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!data) throw py::error_already_set();
    return {data, static_cast<size_t>(size)};
}

py::str pystr(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return py::str(utf8.constData(), static_cast<size_t>(utf8.size()));
}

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

QVariant qvalue(const py::handle& v) {
    if (py::isinstance<py::bool_>(v)) return v.cast<bool>();
    if (py::isinstance<py::int_>(v)) return v.cast<int>();
    if (py::isinstance<py::str>(v)) return qstr(v);
    if (v.is_none()) return QString();
    QStringList list;
    for (const py::handle& s : v) list << qstr(s);
    return list;
}

// The parameters by their attribute names, "columnNames" the columns.
py::dict pyvalues(const contract::Parameters& p) {
    contract::Parameters copy = p;
    py::dict values;
    const QVariantMap map = contract::parameterValues(copy);
    for (auto it = map.begin(); it != map.end(); ++it) values[pystr(it.key())] = pyvalue(it.value());
    return values;
}

// What a message names: (row, column, path), None where it names none.
py::tuple subjects(const RunMessageOut& m) {
    using contract::Message;
    py::object row = m.row >= 0 ? py::object(py::int_(m.row)) : py::object(py::none());
    py::object column = py::none(), path = py::none();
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

py::object pycolumn(OutputColumn& c) {
    switch (c.kind) {
    case OutputColumn::Kind::Input: return py::make_tuple("input", c.input);
    case OutputColumn::Kind::Text: return py::make_tuple("text", c.values);
    case OutputColumn::Kind::Int: return py::make_tuple("int", c.values, c.mask);
    case OutputColumn::Kind::Float: return py::make_tuple("float", c.values, c.mask);
    }
    return py::none();
}

// (handle or None, error text or None, messages)
template <class Make>
py::tuple withLog(Make&& make) {
    QString error;
    std::unique_ptr<ActionHandle> handle;
    {
        py::gil_scoped_release release;
        const auto turn = platformTurn();
        handle = make(&error);
    }
    if (!handle) return py::make_tuple(py::none(), pystr(error), py::list());
    py::list told;
    for (const QString& w : handle->warnings()) told.append(py::make_tuple(contract::kLevelWarning, pystr(w)));
    return py::make_tuple(py::cast(std::move(handle)), py::none(), told);
}

// The check value a new action stores, as `pelorium new` stores it: the one
// given (6 hex digits, refused when the key's is another), else that of the
// key when it can be read now. Why one given is refused, or an empty text.
QString storeKeyCheck(contract::Parameters* p, const QString& folder, const py::object& given) {
    const KnownKey known = knownKey(*p, GlobalParameters(folder));
    const QString current = known.unsetVariables.isEmpty() ? known.checkValue : QString();
    if (given.is_none()) {
        p->keyCheck = current;
        return QString();
    }
    const QString text = qstr(given);
    p->keyCheck = contract::checkValueOf(text);
    if (p->keyCheck.isNull())
        return QStringLiteral("key_check '%1': 6 hex digits, as `pelorium key check` prints them").arg(text);
    if (!current.isEmpty() && current != p->keyCheck)
        return QStringLiteral("key_check %1: the key's check value is %2").arg(p->keyCheck, current);
    return QString();
}

py::tuple run(ActionHandle& handle, const py::list& names, const py::list& kinds, const py::list& arrays,
              const py::list& missing, const py::object& na, const py::object& extraMissing, size_t rows,
              int threads, const py::list& decrypted, bool strict) {
    ColumnRunRequest request;
    request.rows = rows;
    request.threads = threads > 0 ? threads : tbb::info::default_concurrency();
    request.na = na.ptr();
    request.extraMissing = extraMissing.ptr();
    std::vector<py::array> kept;
    for (size_t j = 0; j < names.size(); ++j) {
        request.names << qstr(names[j]);
        InputColumn column;
        column.kind = static_cast<InputColumn::Kind>(kinds[j].cast<int>());
        column.missing = missing[j].ptr();
        if (column.kind == InputColumn::Kind::Text) {
            py::array a = py::reinterpret_borrow<py::array>(arrays[j]);
            if (a.ndim() != 1 || a.dtype().kind() != 'O' || static_cast<size_t>(a.shape(0)) != rows)
                throw py::value_error("a text column must be a 1-D object array of the table's rows");
            column.items = static_cast<const char*>(a.data());
            column.stride = a.strides(0);
            kept.push_back(a);
        }
        request.columns.push_back(column);
    }
    const contract::Parameters p = handle.parameters();
    request.watch.columns = p.columnNames;
    request.watch.encrypting = p.jobIsToEncrypt;
    request.watch.prefixName = p.colNameForPrefix;
    request.watch.lengthName = p.colNameForLength;
    request.watch.cipher = &p.cipherSpec();
    if (const auto& key = handle.action()->runKey()) {
        request.watch.keyFileBytes = key->bytes.size();
        request.watch.keyFileReason = key->reason;
    }
    request.watch.strict = strict;
    // In a flow, what the actions before decrypted is clear text.
    for (const py::handle& name : decrypted) request.watch.decrypted.insert(qstr(name));
    ColumnRunResult result = runColumns(handle.action(), handle.globals(), request);
    py::list outNames, columns, messages, warnings;
    for (const QString& n : result.names) outNames.append(pystr(n));
    for (OutputColumn& c : result.columns) columns.append(pycolumn(c));
    for (const RunMessageOut& m : result.messages) {
        const py::tuple s = subjects(m);
        messages.append(py::make_tuple(m.level, pystr(m.text), s[0], s[1], s[2]));
    }
    for (const auto& [text, row] : result.warnings)
        warnings.append(py::make_tuple(pystr(text), row >= 0 ? py::object(py::int_(row)) : py::object(py::none())));
    py::list notes;
    for (const QString& n : result.notes) notes.append(pystr(n));
    return py::make_tuple(outNames, columns, messages, result.stopped, warnings, notes);
}

// The key of the action's next run: read once, or the bytes (a buffer) or
// Base64 text (a str) the caller holds, copied only into key memory.
py::tuple prepareKey(ActionHandle& h, const py::object& given) {
    KeyVerdict verdict;
    if (given.is_none()) {
        py::gil_scoped_release release;
        verdict = prepareRunKey(h.action(), *h.globals());
    } else {
        auto key = std::make_shared<contract::RunKey>();
        contract::SecretBytes bytes;
        if (py::isinstance<py::str>(given)) {
            const Utf8View view = utf8Of(given);
            contract::decodeKeyTextLeniently(view.data, view.size, &bytes);
        } else {
            const py::buffer_info b = py::reinterpret_borrow<py::buffer>(given).request();
            bytes = contract::SecretBytes(b.ptr, static_cast<int>(b.size * b.itemsize));
        }
        const contract::Parameters p = h.parameters();
        contract::giveRunKey(p.cipherSpec(), std::move(bytes), key.get());
        verdict = judgeRunKey(p, *key);
        if (verdict.refusal.isEmpty()) h.action()->setRunKey(std::move(key));
    }
    py::list warnings;
    for (const QString& w : verdict.warnings) warnings.append(pystr(w));
    return py::make_tuple(verdict.refusal.isEmpty() ? py::object(py::none()) : py::object(pystr(verdict.refusal)),
                          warnings);
}

} // namespace

PYBIND11_MODULE(_native, m) {
    m.doc() = "The pelorium package's native part: the plug-in's action on columns (see pelorium).";
    arenaPool::install();
    m.attr("version") = PELORIUM_VERSION;
    m.attr("MAX_WARNINGS") = contract::kMaxWarnings;
    m.attr("FLOW_LABEL_TWICE") = contract::kFlowLabelTwice;
    m.attr("MAX_THREADS") = kMaxThreads;
    m.def("defaults", [] { return pyvalues(contract::Parameters()); },
          "The action's parameters as a new action has them, by attribute name.");
    // Why a literal key text cannot key a new action of the cipher: None;
    // ("", False) for text that is not Base64 of a key the cipher takes;
    // (why, True) for another cipher's key. The text is read where the str
    // keeps it, not copied.
    m.def("key_text_problem", [](const py::str& text, const py::str& cipher) -> py::object {
        const contract::CipherSpec* spec = contract::findCipher(qstr(cipher));
        contract::SecretBytes key;
        const Utf8View view = utf8Of(text);
        if (!spec || !contract::decodeKeyTextStrictly(view.data, view.size, &key) || !spec->keys.fits(key.size()))
            return py::make_tuple("", false);
        const contract::CipherSpec* other = nullptr;
        const QString problem = contract::newKeyProblem(*spec, key.size(), kChooseCipher, &other);
        if (!other) return py::none();
        return py::make_tuple(pystr(problem), true);
    });
    m.def("cipher_problem", [](const py::object& cipher, const py::object& context) -> py::object {
        const QString c = cipher.is_none() ? QString() : qstr(cipher);
        const QString x = context.is_none() ? QString() : qstr(context);
        contract::CipherChoice choice;
        if (contract::readCipherChoice(c, x, &choice)) return py::none();
        if (!contract::readCipherChoice(c, QString(), &choice))
            return pystr(QStringLiteral("cipher '%1': des or aes-siv").arg(c));
        if (choice.cipher != contract::Cipher::AesSiv) return pystr(QStringLiteral("siv_context goes with cipher='aes-siv'"));
        return pystr(QStringLiteral("siv_context '%1': the context is column").arg(x));
    }, "Why the cipher and its context are refused, or None.");
    // A key file of another size than the cipher's keys: said when the
    // action is made, as `pelorium new` says it.
    m.def("key_file_problem", [](const py::str& path, const py::str& cipher) -> py::object {
        const QString p = qstr(path);
        const contract::CipherSpec* spec = contract::findCipher(qstr(cipher));
        const contract::CipherSpec* other = nullptr;
        const QString problem = spec ? newKeyFileProblem(p, *spec, kChooseCipher, &other) : QString();
        if (problem.isEmpty()) return py::none();
        return py::make_tuple(pystr(QStringLiteral("key_file %1: %2").arg(p, problem)), other != nullptr);
    });
    m.def("prefix_warning", [](const py::str& cipher, int prefixLength) -> py::object {
        const contract::CipherSpec* spec = contract::findCipher(qstr(cipher));
        const QString text = spec ? contract::prefixWarning(*spec, prefixLength) : QString();
        return text.isEmpty() ? py::object(py::none()) : py::object(pystr(text));
    }, "The warning for prefix columns beside a cipher that keeps values secret, or None.");
    m.def("default_threads", [] { return tbb::info::default_concurrency(); });

    py::class_<ActionHandle>(m, "Action")
        .def_static("load",
                    [](const py::str& path, const py::str& plugin) {
                        const QString p = qstr(path), pl = qstr(plugin);
                        return withLog([&](QString* error) { return ActionHandle::load(p, pl, error); });
                    })
        .def_static("make",
                    [](const py::dict& values, const py::str& folder, const py::str& plugin,
                       const py::object& keyCheck) {
                        QVariantMap map;
                        for (const auto& kv : values) map.insert(qstr(kv.first), qvalue(kv.second));
                        contract::Parameters p = contract::Parameters::fromValues(map);
                        const QString f = qstr(folder), pl = qstr(plugin);
                        // As `pelorium new` stores it: relative to the folder when under it.
                        if (p.keyInFile() && QDir::isAbsolutePath(p.fileNameKey))
                            p.fileNameKey = GlobalParameters(f).contractFile(p.fileNameKey);
                        const QString refused = storeKeyCheck(&p, f, keyCheck);
                        if (!refused.isEmpty()) throw py::value_error(refused.toStdString());
                        return withLog([&](QString* error) { return ActionHandle::make(p, f, pl, error); });
                    })
        .def("save",
             [](ActionHandle& h, const py::str& path) {
                 const QString p = qstr(path);
                 QString error;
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
