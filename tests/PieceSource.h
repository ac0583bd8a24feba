// A table's bytes given `step` at a time, as a pipe may, so that a read often
// ends inside a record (after a CR, inside quotes); counts what it gave.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "host/base/ByteStream.h"

class PieceSource : public ByteSource {
public:
    PieceSource(std::string bytes, size_t step) : m_bytes(std::move(bytes)), m_step(step) {}
    long read(char* buffer, size_t size) override {
        const size_t n = std::min({size, m_step, m_bytes.size() - m_at});
        std::memcpy(buffer, m_bytes.data() + m_at, n);
        m_at += n;
        return static_cast<long>(n);
    }
    size_t given() const { return m_at; }

private:
    std::string m_bytes;
    size_t m_step;
    size_t m_at = 0;
};
