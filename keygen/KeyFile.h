// Writing a key file: the raw key bytes, readable and writable by the owner
// only, replacing an older file only once the new one is complete.
#pragma once

#include <QByteArray>
#include <QString>

enum class KeyFileResult {
    Written,
    CannotOpen,  // the file (or its temporary twin) cannot be created
    CannotWrite, // the bytes could not be written, flushed or put in place
};

// On failure nothing is left behind and an existing file keeps its content.
KeyFileResult writeKeyFile(const QString& fileName, const QByteArray& bytes);
