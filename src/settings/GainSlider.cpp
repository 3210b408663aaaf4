/*
 * A slider that counts in tenths, with an accessible interface that reports and accepts the factor
 * instead. Creating the first slider installs a factory, through which Qt then gets that interface
 * for objects of this class.
 */
#include "settings/GainSlider.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLocale>

#include <cmath>
#include <mutex>

namespace zelm::settings {

namespace {

class GainSliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit GainSliderAccessible(GainSlider *slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    GainSlider *slider() const { return static_cast<GainSlider *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: with two base classes the value interface lies at another address than
        // the object's start, and a void pointer cannot be adjusted later.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return GainSlider::spokenFactor(slider()->factor());
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return slider()->factor(); }
    void setCurrentValue(const QVariant &value) override
    {
        // Rounds to the nearest tenth: 2.46 becomes 25. The slider's range then bounds it, so 5.0
        // ends at 40.
        slider()->setValue(int(std::lround(value.toDouble() * 10)));
    }
    QVariant maximumValue() const override { return GainSlider::maximumTenths / 10.0; }
    QVariant minimumValue() const override { return GainSlider::minimumTenths / 10.0; }
    QVariant minimumStepSize() const override { return 0.1; }
};

QAccessibleInterface *gainSliderFactory(const QString &, QObject *object)
{
    if (auto *slider = qobject_cast<GainSlider *>(object))
        return new GainSliderAccessible(slider);
    // Null lets Qt go on to other factories.
    return nullptr;
}

} // namespace

GainSlider::GainSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    static std::once_flag accessibility;
    std::call_once(accessibility, [] { QAccessible::installFactory(&gainSliderFactory); });
    setRange(minimumTenths, maximumTenths);
    setSingleStep(1);
    // A page step moves the factor by 0.5.
    setPageStep(5);
}

QString GainSlider::spokenFactor(double factor)
{
    return QLocale().toString(factor, 'f', 1) + QStringLiteral(" times");
}

} // namespace zelm::settings

#include "moc_GainSlider.cpp"
