#pragma once

#include <QString>

#include <functional>

namespace zelm::recording {

// A diagnostic line for the console: to `sink` when given, else stdout.
// Safe from any thread.
void writeSpeechConsole(const std::function<void(const QString &)> &sink, const QString &line);

} // namespace zelm::recording
