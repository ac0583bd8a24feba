// The file a run writes its table to. Standard output and the other
// descriptors named as outputs, devices and FIFOs are written as the bytes
// come (OutputPlace.h); a regular file goes through AtomicFile (a temporary
// file put in place only by commit()), so that a failed run leaves the old
// file as it was. A name ending in ".gz" or ".zst" gets the table compressed.
// The bytes reach all of these through a QueuedSink: written (and compressed)
// on a thread of their own, in large writes.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

#include "host/base/AtomicFile.h"
#include "host/base/FileStreams.h"
#include "host/base/QueuedSink.h"

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile(); // without commit(): the temporary file is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // path "" or "-": standard output. A descriptor that was closed when the
    // program started, or that takes no writes, fails here. A new file gets newBits less the umask
    // (the input's bits, as cp gives them). False with *error, the text after
    // "PATH: " in a message ("cannot write: REASON", or a refused link).
    bool open(const std::string& path, mode_t newBits, std::string* error);
    bool open(const std::string& path, std::string* error) { return open(path, 0666, error); }

    ByteSink& sink() { return *m_sink; }
    // Standard output that is a regular file has its writeback started as it
    // is written, as a new file's is (for a caller that syncs it at the end).
    void startWriteBack();
    bool toStandardOutput() const { return m_stdout; }

    // Finishes the bytes (the compressed stream's end too), makes them durable
    // and puts the file in place. False with *error as for open(); the old
    // file then stays.
    bool commit(std::string* error);
    // Drops what was written (a regular file keeps its old content).
    void discard();

private:
    bool m_stdout = false;
    bool m_descriptor = false;          // one of ours, standard output among them
    std::unique_ptr<FileSink> m_direct; // a descriptor, a device, a FIFO
    AtomicFile m_file;                  // or a regular file
    std::unique_ptr<ByteSink> m_compressor;
    std::unique_ptr<QueuedSink> m_queue; // in front of the rest
    ByteSink* m_sink = nullptr;
    bool m_open = false;
};
