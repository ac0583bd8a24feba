// Writing a key file: the raw key bytes, readable and writable by the owner
// only, replacing an older file only once the new one is complete. Written as
// every file of this program is (host/base/AtomicFile.h): never through another
// user's symbolic link in a shared folder.
#pragma once

#include <QString>

#include "contract/KeyMaterial.h"

enum class KeyFileResult {
    Written,
    CannotOpen,  // the file (or its temporary twin) cannot be created
    CannotWrite, // the bytes could not be written, flushed or put in place
    Exists,      // noReplace, and a file of that name is there
};

// On failure nothing is left behind, an existing file keeps its content and
// *reason (when given) says why: the system's reason, or the refused link.
// With noReplace, a file of that name, even one that comes while the key is
// written, stays as it is and the write fails (Exists).
KeyFileResult writeKeyFile(const QString& fileName, const contract::SecretBytes& key, QString* reason = nullptr,
                           bool noReplace = false);
