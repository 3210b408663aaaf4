#pragma once

#include <cstdio>
#include <string>

#include <unistd.h>

namespace zelm::test {

// Sends the process's standard output to a temporary file while alive, so a
// test can read what was printed so far without ending the capture.
class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        m_file = std::tmpfile();
        m_saved = ::dup(STDOUT_FILENO);
        if (m_file && m_saved >= 0)
            ::dup2(::fileno(m_file), STDOUT_FILENO);
    }
    ~StdoutCapture()
    {
        std::fflush(stdout);
        if (m_saved >= 0) {
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
        }
        if (m_file)
            std::fclose(m_file);
    }
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    std::string text() const
    {
        std::fflush(stdout);
        std::string out;
        if (!m_file)
            return out;
        char buffer[4096];
        off_t offset = 0;
        for (;;) {
            const ssize_t n = ::pread(::fileno(m_file), buffer, sizeof buffer, offset);
            if (n <= 0)
                break;
            out.append(buffer, std::size_t(n));
            offset += n;
        }
        return out;
    }

private:
    std::FILE *m_file = nullptr;
    int m_saved = -1;
};

} // namespace zelm::test
