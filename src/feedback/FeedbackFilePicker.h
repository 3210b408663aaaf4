#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

namespace zelm::feedback {

// Shows a picker for attachments; `done` gets the chosen files in order (none
// when cancelled) or the picker's failure.
class FeedbackFilePicker {
public:
    using Done = std::function<void(QList<QUrl> urls, std::optional<QString> error)>;
    using Show = std::function<void(QWidget *parent, Done done)>;

    // The system's file dialog, window-modal over `parent`.
    static Show system();
};

} // namespace zelm::feedback
