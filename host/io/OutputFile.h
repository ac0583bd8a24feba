// The file a run writes its table to. Standard output and devices or pipes
// are written as they come; a regular file is written to a temporary file in
// its folder, made durable and renamed over the old one only by commit(), so
// that a failed run leaves the old file as it was.
#pragma once

#include <memory>
#include <string>

#include "FileStreams.h"

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile(); // without commit(): the temporary file is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // path "" or "-": standard output. False with *error (the system's reason).
    bool open(const std::string& path, std::string* error);

    ByteSink& sink() { return *m_sink; }
    bool toStandardOutput() const { return m_stdout; }

    // Finishes the bytes, makes them durable and puts the file in place.
    // False with *error when any of it failed; the old file then stays.
    bool commit(std::string* error);
    // Drops what was written (a regular file keeps its old content).
    void discard();

private:
    std::string m_path;
    std::string m_temp; // set while a temporary file exists
    bool m_stdout = false;
    std::unique_ptr<FileSink> m_sink;
};
