// Arbitrary text as an action file: loading never fails hard, and what save
// writes loads back to the same parameters. The base64 flag is written under
// another name than it is read, so the text settles from the second save on.
#include <QString>

#include "action/actionEncrypt.h"
#include "check.h"

namespace {

QString saved(actionEncrypt& a) {
    QString text;
    XMLOutputStream s(&text);
    a.save(s, QString());
    s.flush();
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QString error;
    const XMLNode root = XMLNode::parseString(text, &error);
    FUZZ_CHECK(!root.isEmpty() || !error.isEmpty());
    const XMLNode element = root.findElement(QStringLiteral("Encrypt"));

    actionEncrypt first(element, nullptr);
    const QString once = saved(first);
    const XMLNode again = XMLNode::parseString(once, &error);
    FUZZ_CHECK(!again.isEmpty());
    actionEncrypt second(again, nullptr);
    FUZZ_CHECK(second.columnNames == first.columnNames);
    FUZZ_CHECK(second.fileNameKey == first.fileNameKey || (second.fileNameKey.isEmpty() && first.fileNameKey.isEmpty()));
    FUZZ_CHECK(second.prefixLength == first.prefixLength);
    FUZZ_CHECK(second.keyStorage == first.keyStorage);
    const QString twice = saved(second);
    actionEncrypt third(XMLNode::parseString(twice, &error), nullptr);
    FUZZ_CHECK(saved(third) == twice);
    return 0;
}
