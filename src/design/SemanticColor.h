#pragma once

#include <QString>

#include <utility>

namespace zelm {

// A palette entry as colour text ("#RRGGBB") for the light and the dark appearance.
struct SemanticColor {
    QString light;
    QString dark;

    SemanticColor(QString lightHex, QString darkHex) : light(std::move(lightHex)), dark(std::move(darkHex)) {}
    // The same text in both appearances.
    static SemanticColor universal(const QString &hex) { return SemanticColor(hex, hex); }

    friend bool operator==(const SemanticColor &, const SemanticColor &) = default;
};

} // namespace zelm
