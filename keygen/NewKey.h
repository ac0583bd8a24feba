// A new key handed back to the panel in the form its action keeps keys: as
// Base64 text, or as a new key file that the user names. The key dialog ends
// its run with it; an AES-SIV key, which comes from the system's generator
// at once, goes the same way.
#pragma once

#include <QString>

#include "contract/KeyMaterial.h"

class ActionItem;
class QWidget;
class actionEncrypt;

// What handing a key back reads of its action: how the action keeps its key,
// its key file's name as stored, and the action whose parameters expand and
// contract file names (a borrowed pointer).
struct KeyDestination {
    bool inFile = false;
    QString fileNameKey;
    const ActionItem* owner = nullptr;
};
KeyDestination keyDestinationOf(const actionEncrypt& action);

// The key's Base64 text into *resultText when the action keeps its key in a
// text; otherwise the key file the save chooser names, written with the key
// bytes (owner-only), and its stored name into *resultText. False when the
// chooser was cancelled or the file could not be written (said to the user
// in a box over parent).
bool handBackKey(QWidget* parent, const KeyDestination& to, const contract::SecretBytes& key, QString* resultText);

// A new key of `bytes` bytes from the system's generator (AES-SIV's, which
// the mouse dialog does not make), handed back as above; false when the
// system gives no bytes (said in a box) or the hand back fails.
bool createSystemKey(QWidget* parent, const KeyDestination& to, int bytes, QString* resultText);
