#pragma once

#include <QString>

#include <functional>

namespace zelm {

// One logger per source file, with the application's subsystem and a
// category. Writes to the systemd journal when it is present, stderr
// otherwise. Every line passes redaction first; still, never pass tokens,
// sessions, cookies or URL queries.
class Logger {
public:
    enum class Level { Debug, Info, Notice, Warning, Error, Fault };

    static constexpr const char *subsystem = "com.zelm.ZelmAssistant";

    explicit Logger(const char *category) : m_category(category) {}

    const char *category() const { return m_category; }

    void debug(const QString &message) const { write(Level::Debug, message); }
    void info(const QString &message) const { write(Level::Info, message); }
    void notice(const QString &message) const { write(Level::Notice, message); }
    void warning(const QString &message) const { write(Level::Warning, message); }
    void error(const QString &message) const { write(Level::Error, message); }
    void fault(const QString &message) const { write(Level::Fault, message); }

    void write(Level level, const QString &message) const;

    // Tests capture what is logged; an empty function restores the default.
    // The sink sees the redacted line and is called outside the logger's
    // lock, so it may log or change the sink itself.
    using Sink = std::function<void(Level, const char *category, const QString &message)>;
    static void setSink(Sink sink);
    // Sees every redacted line whatever the sink (test executables use it to
    // fail a test whose log carries a secret).
    static void setAuditor(Sink auditor);
    // Lowest level written to stderr (the journal gets everything).
    static void setStderrLevel(Level level);

    static const char *levelName(Level level);

private:
    const char *m_category;
};

} // namespace zelm
