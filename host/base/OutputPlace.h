// Where an output's name leads, before anything is opened: one of this
// process's descriptors (written as standard output is, at its offset and
// with its flags, appending where it was opened to append), a device, FIFO
// or socket (opened and written in place), or a file that is replaced
// through a temporary one. Never is a file behind a descriptor renamed over.
#pragma once

#include <string>

struct OutputPlace {
    enum Kind { Descriptor, InPlace, Replaced };
    Kind kind = Replaced;
    int fd = -1; // of a Descriptor
};

// "" and "-" are standard output; /dev/stdout, /dev/stderr, /dev/stdin and
// /dev/fd/N by their names (as the shell takes them); /proc/self/fd/N and
// links to any of these through /proc. False with *error (the text after
// "PATH: ") only for a link refused on the way (WriteTarget).
bool findOutputPlace(const std::string& path, OutputPlace* place, std::string* error);

// True when writing the output (named as above) would write into the
// regular file that other names ("-": standard input): the same device and
// inode, whatever the names; for two files that are not there yet, the same
// name in the same folder.
bool outputWritesInto(const std::string& output, const std::string& other);
