// The one way this program writes a file: output tables, action files and
// key files all go through it.
//
// The bytes go to a temporary file in the target's folder (an anonymous one,
// O_TMPFILE, where the file system offers it), are made durable and renamed
// over the target only by commit(); anything else leaves the old file as it
// was and no temporary file behind. The target is found by WriteTarget (no
// other user's symbolic link in a shared folder). A new file gets its mode
// from FileMode and the umask; an existing one keeps its mode (and, where
// the system lets us, its owner and group).
//
// Named temporary files are ".NAME.pelorium-HOST-PID-XXXXXX". SIGINT,
// SIGTERM and SIGHUP remove them (Interrupt.h); after a SIGKILL or a crash,
// the next write of NAME in that folder removes those of this host whose
// process is gone (or that are older than the host's last boot).
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

#include "host/base/FileStreams.h"
#include "host/base/WriteTarget.h"

struct FileMode {
    // A new file's permission bits, before the umask takes its part.
    mode_t bits = 0666;
    // Key material in clear: never more than read and write for the owner;
    // an existing file's narrower mode stays.
    bool ownerOnly = false;
};

class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile(); // without commit(): as discard()
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // False with *error, the text after "PATH: " in a message.
    bool open(const std::string& path, const FileMode& mode, std::string* error);
    bool open(WriteTarget target, const FileMode& mode, std::string* error);

    // Valid after a successful open().
    FileSink& sink() { return *m_sink; }

    // Puts the file in place. False with *error; the old file then stays.
    bool commit(std::string* error);
    // The system's errno of the last open or commit that failed (EEXIST: a
    // file came meanwhile under setNoReplace), 0 for a failure without one.
    int failedErrno() const { return m_errno; }
    // Drops what was written.
    void discard();

    // A named temporary file even where an anonymous one would do (tests).
    void setNamedTemporary(bool named) { m_forceNamed = named; }
    // commit() puts the file in place only where none is: a file that came
    // meanwhile stays, and commit() fails with EEXIST's reason.
    void setNoReplace(bool noReplace) { m_noReplace = noReplace; }

private:
    bool fail(const std::string& what, std::string* error, int code = 0);
    bool linkTemporary(std::string* error);
    int putInPlace(); // rename(2)'s result and errno

    WriteTarget m_target;
    std::unique_ptr<FileSink> m_sink;
    int m_fd = -1;
    std::string m_temp; // the temporary file's name while it has one
    int m_slot = -1;    // its registration with the signal handler
    mode_t m_mode = 0600;
    bool m_existed = false;
    uid_t m_owner = 0;
    gid_t m_group = 0;
    bool m_forceNamed = false;
    bool m_noReplace = false;
    int m_errno = 0;
};

// Writes size bytes as the file path, as above.
bool writeFileAtomically(const std::string& path, const char* data, size_t size, const FileMode& mode,
                         std::string* error);

// ".NAME.pelorium-": what the temporary files of NAME start with.
std::string temporaryNamePrefix(const std::string& name);
// Removes the temporary files of NAME (in folder, a descriptor) left by
// processes of this host that are gone.
void removeStaleTemporaries(int folder, const std::string& name);
// The umask, read without changing it (other threads may create files).
mode_t currentUmask();
