// The library's static data that must be torn down in a fixed order. Statics
// of one file are built in the order they are defined and destroyed in
// reverse; those made on first use (the action's keyword list and icon
// pixmaps, the instance guard) are destroyed before them, latest first.
#include "action/actionEncrypt.h"

// First: the escaping tool that every save uses (destroyed last).
ToXMLStringTool actionEncrypt::xmlTool;

// Second: the icon resource (":/Crypt/chest.png"), registered by the code that
// rcc generated, unregistered before the tool goes.
#include "qrc_chest.cpp"
