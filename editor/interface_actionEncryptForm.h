// The widgets of the Encrypt panel: the form interface_actionEncrypt.ui,
// which uic (CMake's AUTOUIC) turns into Ui_interface_actionEncrypt, one
// member per object in creation order. The panel sets it up once.
#pragma once

#include "ui_interface_actionEncrypt.h"
