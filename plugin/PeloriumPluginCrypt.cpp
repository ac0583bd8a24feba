#include "plugin/PeloriumPluginCrypt.h"

#include <new>

#include "action/actionEncrypt.h"

PeloriumPluginCrypt::~PeloriumPluginCrypt() = default;

ActionItem* PeloriumPluginCrypt::createAction(int index, int flags) {
    if (!(flags & PluginCreateEditable)) return nullptr;
    if (flags & PluginCreateProbe) return nullptr;
    if (index != 0) return nullptr;
    return new (std::nothrow) actionEncrypt(XMLNode::emptyNode(), nullptr);
}

void PeloriumPluginCrypt::reservedHook() {}

double PeloriumPluginCrypt::interfaceVersion() {
    return 3.03;
}

void* PeloriumPluginCrypt::reservedQueryA() {
    return nullptr;
}

void* PeloriumPluginCrypt::reservedQueryB() {
    return nullptr;
}

void* PeloriumPluginCrypt::actionFromXML(XMLNode node) {
    node = XMLNode::emptyNode();
    return nullptr;
}
