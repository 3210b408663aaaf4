#pragma once

#include <QStringList>

#include <optional>

namespace zelm {

// What the command line asks before anything starts: --help and --version
// are answered on standard output without a display, a window or the
// running instance. Other arguments are addresses and files to open.
class CommandLine {
public:
    // The text to print and exit with status 0, or none to start the app.
    static std::optional<QString> informationalAnswer(const QStringList &arguments);
    static QString helpText();
    static QString versionText();
    // The arguments without Qt's GUI options and their values (-platform
    // offscreen, -display :1, ...), as QApplication would leave them: for
    // reading the arguments before it exists.
    static QStringList withoutQtOptions(const QStringList &arguments);
};

} // namespace zelm
