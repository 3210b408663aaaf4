#pragma once

#include <QAbstractButton>
#include <QPointer>

#include <QFrame>
class QLabel;
class QPushButton;

namespace zelm::updates {
class UpdaterController;
}

namespace zelm::settings {

// A small button that appears once an update has been downloaded; it opens
// a popover with "Restart", which installs the update.
class UpdateIndicatorView final : public QAbstractButton {
    Q_OBJECT
public:
    explicit UpdateIndicatorView(updates::UpdaterController &updater, QWidget *parent = nullptr);
    ~UpdateIndicatorView() override;

    QSize sizeHint() const override { return {24, 28}; }
    QFrame *popover() const { return m_popover; }
    QPushButton *restartButton() const { return m_restart; }
    bool isPopoverShown() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();
    void togglePopover();

    updates::UpdaterController &m_updater;
    QPointer<QFrame> m_popover;
    QPushButton *m_restart = nullptr;
    QLabel *m_message = nullptr;
};

} // namespace zelm::settings
