#include "app/FeedbackWindowHost.h"

#include "app/FeedbackWindowState.h"

#include <QPointer>
#include <QVBoxLayout>

namespace zelm {

FeedbackWindowHost::FeedbackWindowHost(FeedbackWindowState &state, QWidget *parent)
    : QWidget(parent, Qt::Window), m_state(state)
{
    setObjectName(QString::fromLatin1(identifier));
    setWindowTitle(QString::fromLatin1(FeedbackWindowState::windowTitle));
    setFixedSize(contentSide, contentSide);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&m_state, &FeedbackWindowState::openCountChanged, this, [this] { rebuild(); });
}

void FeedbackWindowHost::setContentFactory(ContentFactory factory)
{
    m_factory = std::move(factory);
    rebuild();
}

void FeedbackWindowHost::showEvent(QShowEvent *event)
{
    if (!m_content || m_generation != m_state.openCount())
        rebuild();
    QWidget::showEvent(event);
}

void FeedbackWindowHost::rebuild()
{
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
        m_content = nullptr;
    }
    m_generation = m_state.openCount();
    // A hidden window makes its form when it is shown: nothing runs before.
    if (!m_factory || !isVisible())
        return;
    QPointer<FeedbackWindowHost> self(this);
    m_content = m_factory(
        [self] {
            if (self)
                self->close();
        },
        this);
    if (m_content)
        layout()->addWidget(m_content);
}

} // namespace zelm
