#pragma once

#include <QWidget>

#include <functional>

namespace zelm {

class FeedbackWindowState;

// The "send-feedback" window: 460 × 460, the size of its fixed content. The
// form is made afresh whenever FeedbackWindowState's open count moves, so a
// freshly opened window starts empty and an open one keeps its text.
class FeedbackWindowHost final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *identifier = "send-feedback";
    static constexpr int contentSide = 460;

    // Makes the form; `dismiss` closes this window while the form is the
    // current one. A form whose dynamic property "busy" is true (a Send in
    // flight) is not destroyed when a fresh form replaces it: it stays,
    // hidden, until "busy" turns false, so the feedback still goes out.
    using ContentFactory = std::function<QWidget *(std::function<void()> dismiss, QWidget *parent)>;

    explicit FeedbackWindowHost(FeedbackWindowState &state, QWidget *parent = nullptr);

    // Replaces the form maker; the next open count builds with it.
    void setContentFactory(ContentFactory factory);
    QWidget *content() const { return m_content; }
    // The open count the current form was made for.
    int contentGeneration() const { return m_generation; }

    // Replaced forms still finishing their work.
    int parkedCount() const;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();

    FeedbackWindowState &m_state;
    ContentFactory m_factory;
    QWidget *m_content = nullptr;
    int m_generation = -1;
};

} // namespace zelm
