#pragma once

#include <QString>

namespace zelm::recording {

// The finalised transcript as readable paragraphs: one space between words,
// a blank line after each sentence end ("." "!" "?" but not "..."), no space
// before punctuation, never more than one blank line. Pure.
namespace TranscriptFormatting {
QString formatForDisplay(const QString &text);
}

} // namespace zelm::recording
