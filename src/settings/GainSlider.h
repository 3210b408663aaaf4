#pragma once

#include <QSlider>

namespace zelm::settings {

// The microphone gain's slider: it counts tenths (10 to 40) and tells
// assistive technology the factor itself, 1.0 to 4.0 in steps of 0.1, with
// "2.5 times" as its spoken value, not the tenths it counts.
class GainSlider final : public QSlider {
    Q_OBJECT
public:
    static constexpr int minimumTenths = 10;
    static constexpr int maximumTenths = 40;

    explicit GainSlider(QWidget *parent = nullptr);

    double factor() const { return value() / 10.0; }
    // "2.5 times", in the user's locale.
    static QString spokenFactor(double factor);
};

} // namespace zelm::settings
