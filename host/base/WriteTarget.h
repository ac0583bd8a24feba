// Where a file that is written or replaced goes: the folder, held open so
// that what was checked is what is written to, and the file's name in it,
// which is never a symbolic link.
//
// Symbolic links on the way are followed as the kernel's
// fs.protected_symlinks follows them, whether or not it is switched on: a link
// in a sticky, world-writable folder (/tmp) is followed only when it belongs to
// the caller (effective user) or to the folder's owner. Anyone may put a link
// there, and a writer that followed another user's link would replace
// whatever the link names. Links of one's own lead to their target, which is
// then what gets replaced.
#pragma once

#include <string>

class WriteTarget {
public:
    WriteTarget() = default;
    ~WriteTarget();
    WriteTarget(WriteTarget&& other) noexcept;
    WriteTarget& operator=(WriteTarget&& other) noexcept;
    WriteTarget(const WriteTarget&) = delete;
    WriteTarget& operator=(const WriteTarget&) = delete;

    // False with *error: the text after "PATH: " in a message ("refusing to
    // follow ...", or "cannot write: " and the system's reason). A path that
    // leads to one of this process's descriptors names no file to replace
    // and is refused.
    bool resolve(const std::string& path, std::string* error);

    // The same rule for a device, FIFO or socket that is written in place: no
    // file is named, so only the links on the way are checked, up to a link
    // of /proc (/dev/stdout leads to "pipe:[...]", which names no file).
    // False only for a refused link. *descriptor (when given): the
    // descriptor of this process the path leads to through /proc
    // (/dev/stdout, /dev/fd/N, /proc/self/fd/N, a link to one), else -1.
    static bool linksAllowed(const std::string& path, std::string* error, int* descriptor = nullptr);

    // An O_PATH descriptor of the folder, -1 before resolve().
    int folder() const { return m_folder; }
    const std::string& name() const { return m_name; }
    // The folder as the path and its links reach it, for messages (".").
    const std::string& folderName() const { return m_folderName; }

private:
    bool walk(const std::string& path, bool checkOnly, std::string* error);

    int m_folder = -1;
    std::string m_name;
    std::string m_folderName;
    int m_descriptor = -1; // met on the walk
};

// The message part of a refused link (for tests and callers that explain).
extern const char kForeignLinkRefusal[];
