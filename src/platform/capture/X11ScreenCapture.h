#pragma once

#include "platform/capture/ScreenCapture.h"

#include <QRect>
#include <QImage>
#include <QWidget>

namespace zelm::platform {

// Grabs the X11 root window of the screen under the pointer. A selection
// shows the frozen screen full-size; the user drags out an area (Escape or
// the right button cancels).
class X11ScreenCapture final : public ScreenCapture {
public:
    bool isAvailable() const override;
    QCoro::Task<CaptureOutcome> capture(CaptureMode mode) override;
    QString backendName() const override { return QStringLiteral("x11"); }

    // The screen under the pointer as an image, null when there is none.
    static QImage grabScreenUnderPointer();
};

// The area picker over a frozen screen image. Emits `finished` once: the
// chosen area in image pixels, or an empty rectangle when cancelled.
class CaptureSelectionOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *objectNameText = "zelm-capture-selection";

    CaptureSelectionOverlay(QImage frozen, const QRect &screenGeometry);

    bool isDone() const { return m_done; }
    // The chosen area once done (empty: cancelled).
    QRect result() const { return m_result; }

Q_SIGNALS:
    void finished(QRect area);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void finish(const QRect &area);
    QRect selectionInImage() const;

    QImage m_frozen;
    QPoint m_start;
    QPoint m_end;
    bool m_dragging = false;
    bool m_done = false;
    QRect m_result;
};

} // namespace zelm::platform
