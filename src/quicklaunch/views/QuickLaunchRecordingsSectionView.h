#pragma once

#include "quicklaunch/model/QuickLaunchRecording.h"
#include "quicklaunch/model/QuickLaunchRecordingsSection.h"
#include "quicklaunch/views/QuickLaunchPalette.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QVariantAnimation;

namespace zelm::quicklaunch {

// A small turning arc: an upload runs, for how long is unknown.
class QuickLaunchProgressIndicator final : public QWidget {
    Q_OBJECT
public:
    QuickLaunchProgressIndicator(const QColor &color, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }
    bool isTurning() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QColor m_color;
    QVariantAnimation *m_turn = nullptr;
};

// One recording of the section: its badge, title and subtitle, and at its
// end the way on (interrupted), Retry and Discard (pending, failed) or the
// upload's progress. A click on a row opens it in the player, except while
// its upload runs (on Retry and Discard they act instead).
class QuickLaunchRecordingRowView final : public QWidget {
    Q_OBJECT
public:
    QuickLaunchRecordingRowView(const QuickLaunchRecording &recording, bool focused, const QDateTime &now,
                                const QuickLaunchPalette &palette, QWidget *parent = nullptr);

    const QString &recordingId() const { return m_id; }
    QuickLaunchRecordingsSection::RowState state() const { return m_state; }
    const QString &title() const { return m_title; }
    const QString &subtitle() const { return m_subtitle; }
    bool isFocused() const { return m_focused; }
    bool opensRecovery() const { return m_state != QuickLaunchRecordingsSection::RowState::Uploading; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void openRecovery();
    void retry();
    void discard();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString m_id;
    QuickLaunchRecordingsSection::RowState m_state;
    QString m_icon;
    QString m_title;
    QString m_subtitle;
    bool m_focused = false;
    QuickLaunchPalette m_palette;
    QWidget *m_trailing = nullptr;
};

// The "Recordings" header and one row per listed recording, in the
// section's order. Holds no state: rebuilt from the store's entries.
class QuickLaunchRecordingsSectionView final : public QWidget {
    Q_OBJECT
public:
    QuickLaunchRecordingsSectionView(const std::vector<QuickLaunchRecording> &storeOrder,
                                     const std::optional<QString> &focusedId, const QDateTime &now,
                                     const QuickLaunchPalette &palette, QWidget *parent = nullptr);

    const std::vector<QuickLaunchRecordingRowView *> &rows() const { return m_rows; }

Q_SIGNALS:
    void openRecovery(const QString &id);
    void retry(const QString &id);
    void discard(const QString &id);

private:
    std::vector<QuickLaunchRecordingRowView *> m_rows;
};

} // namespace zelm::quicklaunch
