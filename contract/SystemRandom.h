// Bytes from the operating system's random generator, for key material.
#pragma once

#include <cstddef>

// Fills out with n bytes from getrandom(2), which waits until the kernel's
// generator is seeded. Returns false when the system gives none; there is
// deliberately no weaker fallback.
bool systemRandomBytes(unsigned char* out, std::size_t n);
