#pragma once

#include <csignal>

#include <sys/resource.h>

namespace zelm::recording::test {

// While it lives, this process can make no file larger than `bytes`: a write
// past it fails (EFBIG) as a full disk refuses one, and SIGXFSZ is ignored
// meanwhile so the failure is the writer's to handle. Any user may lower the
// limit and raise it back; a child started meanwhile inherits it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_saved = ::getrlimit(RLIMIT_FSIZE, &m_previous) == 0;
        if (!m_saved || bytes > m_previous.rlim_max)
            return;
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_previous;
        lowered.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_set)
            ::setrlimit(RLIMIT_FSIZE, &m_previous);
        if (m_saved && m_previousHandler != SIG_ERR)
            std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isSet() const { return m_set; }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = SIG_ERR;
    bool m_saved = false;
    bool m_set = false;
};

} // namespace zelm::recording::test
