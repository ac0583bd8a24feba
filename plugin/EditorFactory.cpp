// The action's panel is made here, where the plug-in is put together: the
// action knows no editor, so action/, keygen/ and editor/ depend on each
// other in one direction only (editor -> keygen -> action).
#include <new>

#include "action/actionEncrypt.h"
#include "editor/interface_actionEncrypt.h"

UpdateClassWidget* actionEncrypt::createEditor(QWidget* parent) {
    return new (std::nothrow) interface_actionEncrypt(parent, this);
}
