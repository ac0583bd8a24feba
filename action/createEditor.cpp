#include "actionEncrypt.h"

// The parameter panel arrives with the editor.
UpdateClassWidget* actionEncrypt::createEditor(QWidget*) {
    return nullptr;
}
