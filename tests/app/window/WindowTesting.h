#pragma once

#include "core/Logger.h"

#include <QString>

#include <vector>

namespace zelm::test {

// Captures the lines one logger category writes while it lives.
class CapturedLog {
public:
    explicit CapturedLog(const char *category);
    ~CapturedLog();
    CapturedLog(const CapturedLog &) = delete;
    CapturedLog &operator=(const CapturedLog &) = delete;

    struct Line {
        Logger::Level level;
        QString message;
    };
    std::vector<Line> lines;
};

} // namespace zelm::test
