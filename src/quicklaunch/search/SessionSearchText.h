#pragma once

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

namespace zelm::quicklaunch {

// Text in stretches, some highlighted (the server's search matches).
struct SessionSearchText {
    struct Segment {
        QString text;
        bool isHighlighted = false;
        bool operator==(const Segment &) const = default;
    };
    std::vector<Segment> segments;

    bool operator==(const SessionSearchText &) const = default;
    QString plainText() const;
    // Rich text for a label: highlighted stretches on `highlight` in
    // `foreground`, everything HTML-escaped.
    QString html(const QColor &highlight, const QColor &foreground) const;
};

// Reads the server's "<mark>" markup and decides whether a snippet only
// repeats a title.
namespace SessionSearchPresentation {

// None exactly when `marked` is none.
std::optional<SessionSearchText> highlightedText(const std::optional<QString> &marked);
bool snippetRestatesTitle(const std::optional<QString> &snippet, const std::optional<QString> &title);
// Lower-cased words of more than two characters, split at anything that is
// not a letter, mark or number.
std::vector<QString> words(const QString &text);

} // namespace SessionSearchPresentation
} // namespace zelm::quicklaunch
