#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace zelm {

// Lengths and cuts in user-perceived characters (extended grapheme
// clusters), so an emoji sequence or a letter with its accents is never
// split or counted twice.
class GraphemeText {
public:
    static qsizetype count(const QString &text);
    static qsizetype count(std::string_view utf8);
    // The first / last `n` characters (the whole text when it is shorter).
    static QString left(const QString &text, qsizetype n);
    static QString right(const QString &text, qsizetype n);
    static std::string left(std::string_view utf8, qsizetype n);
    static std::string right(std::string_view utf8, qsizetype n);
};

} // namespace zelm
