#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace zelm {

class Scheduler;

// The single place that answers which top-level windows are main windows
// and brings one forward, recreating it through the captured opener when
// none exists. No instances (its state belongs to the service root); main
// thread only.
//
// A main window is a top-level widget that can become the active main
// window (a normal window, not a tool window, popup or other panel) whose
// object name is "main" or begins with "main-".
class MainWindowManager {
public:
    MainWindowManager() = delete;

    using Opener = std::function<void()>;

    // Opens a new main window (the "main" scene). Set by whoever creates
    // the first main window's content and replaced by each later one; empty
    // until then.
    static const Opener &openMainWindow();
    static void setOpenMainWindow(Opener opener);

    // The main windows, in the application's top-level window order.
    static QList<QWidget *> mainWindows();
    // The first of mainWindows(), or nullptr.
    static QWidget *existingMainWindow();

    // True for "main" and anything beginning with "main-"; false for none
    // and everything else ("mainframe" included). The tab host uses it too.
    static bool isMainWindowIdentifier(const std::optional<QString> &identifier);
    // The window rule above applied to one widget.
    static bool isMainWindow(const QWidget *widget);

    // Brings the main window to the front, collapsing duplicates, or asks the
    // opener for a new one. True when a main window was brought forward or
    // its recreation is under way; false when none exists and none can be
    // opened. Callers may ignore the answer. Duplicates are closed and
    // deleted: whoever keeps a main window holds it in a QPointer.
    static bool showOrRecreate();

    // Where the delayed reset of the recreation flag is scheduled; the
    // system scheduler when never set (tests pass a virtual one). The
    // opener, the recreation flag and the scheduler belong to the service
    // root: a nested root starts without them.
    static void setScheduler(Scheduler *scheduler);
};

} // namespace zelm
