#include <new>

#include "actionEncrypt.h"
#include "editor/interface_actionEncrypt.h"

UpdateClassWidget* actionEncrypt::createEditor(QWidget* parent) {
    return new (std::nothrow) interface_actionEncrypt(parent, this);
}
