// Arbitrary text as an action file: loading never fails hard, and what save
// writes loads back to the same parameters. The base64 flag is written under
// another name than it is read, so the text settles from the second save on.
#include <QString>
#include <memory>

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

    // Through newFromXML, as the host rebuilds a saved action.
    actionEncrypt factory(XMLNode::emptyNode(), nullptr);
    std::unique_ptr<ActionItem> made(factory.newFromXML(element, nullptr));
    FUZZ_CHECK(made != nullptr);
    auto& first = static_cast<actionEncrypt&>(*made);
    const QString once = saved(first);
    const XMLNode again = XMLNode::parseString(once, &error);
    FUZZ_CHECK(!again.isEmpty());
    FUZZ_CHECK(again.name() == QLatin1String("Encrypt"));
    actionEncrypt second(again, nullptr);
    FUZZ_CHECK(second.columnNames == first.columnNames);
    FUZZ_CHECK(second.fileNameKey == first.fileNameKey || (second.fileNameKey.isEmpty() && first.fileNameKey.isEmpty()));
    FUZZ_CHECK(second.prefixLength == first.prefixLength);
    FUZZ_CHECK(second.keyStorage == first.keyStorage);
    FUZZ_CHECK(second.jobIsToEncrypt == first.jobIsToEncrypt);
    FUZZ_CHECK(second.extractPrefix == first.extractPrefix);
    FUZZ_CHECK(second.extractLength == first.extractLength);
    FUZZ_CHECK(second.colNameForPrefix == first.colNameForPrefix);
    FUZZ_CHECK(second.colNameForLength == first.colNameForLength);
    // The cipher always; its context only with AES-SIV, which alone takes one.
    FUZZ_CHECK(second.cipher == first.cipher);
    if (first.cipher == QLatin1String("aes-siv"))
        FUZZ_CHECK(second.sivContext == first.sivContext || (second.sivContext.isEmpty() && first.sivContext.isEmpty()));
    else
        FUZZ_CHECK(second.sivContext.isNull());
    // The key text is kept only where the key is taken from it.
    if (first.keyStorage != 0 && !first.stringKey.isEmpty()) FUZZ_CHECK(second.stringKey == first.stringKey);
    const QString twice = saved(second);
    actionEncrypt third(XMLNode::parseString(twice, &error), nullptr);
    FUZZ_CHECK(saved(third) == twice);
    return 0;
}
