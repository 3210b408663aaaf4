#pragma once

#include "core/Clock.h"
#include "design/ColorScheme.h"
#include "permissions/onboarding/OnboardingProgressSidebar.h"
#include "permissions/onboarding/OnboardingStepText.h"

#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <vector>

class QAbstractButton;
class QLabel;
class QScrollArea;

namespace zelm {
class AccessibleAnnouncer;
class ZelmSpinner;
} // namespace zelm

namespace zelm::permissions {

class OnboardingButton;

// One page of the permissions onboarding: the progress sidebar, the step's
// heading and explanation, a card with the permission's live status (itself
// the call to action while the permission is missing), a footnote, and the
// back, skip and primary buttons. Everything comes from its inputs; every
// control calls one of the three actions. Main thread.
class PermissionsOnboardingContent final : public QWidget {
    Q_OBJECT
public:
    static constexpr int pageWidth = 760;
    static constexpr int pageHeight = 600;
    // The fade between two steps, when motion is allowed.
    static constexpr Duration stepFade = std::chrono::milliseconds(160);

    struct Inputs {
        PermissionCapability capability = PermissionCapability::accessibility;
        StatusMap statuses;
        std::set<PermissionCapability> skipped;
        std::optional<PermissionCapability> requestInFlight;
        bool needsRestart = false;
        bool didTryShortcut = false;
        QString shortcutDisplay;
        // Why the app's own shortcuts work only inside it; empty when fine.
        QString shortcutProblem;
        std::optional<QString> agentName;
        std::optional<QUrl> artworkURL;
        std::optional<QImage> cachedAvatar;
        std::vector<PermissionCapability> capabilities;
    };
    // What the buttons do; each optional: an empty one does nothing.
    struct Actions {
        // Optional: "Back".
        std::function<void()> onBack;
        // Optional: "Skip".
        std::function<void()> onSkip;
        // Optional: the step's main button.
        std::function<void()> onPrimary;
    };

    PermissionsOnboardingContent(Inputs inputs, Actions actions, ArtworkLoader loader = {},
                                 Scheduler &scheduler = Scheduler::system(), QWidget *parent = nullptr);
    ~PermissionsOnboardingContent() override;

    void setInputs(Inputs inputs);
    const Inputs &inputs() const { return m_inputs; }
    void setColorScheme(ColorScheme scheme);
    void setReduceMotion(bool reduce);

    // Derived from the inputs.
    platform::PermissionStatus status() const { return statusIn(m_inputs.statuses, m_inputs.capability); }
    // The step's position; 0 for a step not in the list.
    int stepIndex() const;
    bool requestIsInFlight() const { return m_inputs.requestInFlight.has_value(); }
    bool isWaiting() const { return m_inputs.requestInFlight == m_inputs.capability; }
    StepStatusPresentation presentation() const;
    // The card takes clicks (and performs the primary action).
    bool cardIsButton() const;

    // The parts, for tests and accessibility.
    OnboardingProgressSidebar *sidebar() const { return m_sidebar; }
    QLabel *heading() const { return m_heading; }
    QLabel *explanation() const { return m_explanation; }
    QAbstractButton *statusCard() const { return m_card; }
    QLabel *statusTitle() const { return m_statusTitle; }
    QLabel *statusDetail() const { return m_statusDetail; }
    QWidget *shortcutRow() const { return m_shortcutRow; }
    QLabel *shortcutTitle() const { return m_shortcutTitle; }
    QLabel *shortcutSubtitle() const { return m_shortcutSubtitle; }
    QLabel *keyCap() const { return m_keyCap; }
    QAbstractButton *backButton() const;
    QAbstractButton *skipButton() const;
    QAbstractButton *primaryButton() const;
    QScrollArea *stepScrollArea() const { return m_scroll; }
    ZelmSpinner *progressIndicator() const { return m_spinner; }
    // What a screen reader was last told; empty before the first change.
    QString spokenAnnouncement() const;
    QWidget *statusGlyph() const { return m_glyph; }
    double stepOpacity() const { return m_fade->opacity(); }

Q_SIGNALS:
    // The status title changed while the page was up (a step change too):
    // assistive technology reads it out.
    void statusAnnounced(const QString &text);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void apply(bool first);
    void applyColors();
    void startFade();
    void onFadeFrame();
    void call(const std::function<void()> &action) const;

    Inputs m_inputs;
    Actions m_actions;
    Scheduler &m_scheduler;
    ColorScheme m_scheme = ColorScheme::light;
    bool m_reduceMotion = false;
    QString m_lastStatusTitle;
    ScopedTimer m_fadeFrame;
    MonotonicTime m_fadeStart{};

    OnboardingProgressSidebar *m_sidebar = nullptr;
    QScrollArea *m_scroll = nullptr;
    QGraphicsOpacityEffect *m_fade = nullptr;
    QLabel *m_heading = nullptr;
    AccessibleAnnouncer *m_announcer = nullptr;
    QLabel *m_explanation = nullptr;
    QAbstractButton *m_card = nullptr;
    QWidget *m_glyph = nullptr;
    ZelmSpinner *m_spinner = nullptr;
    QLabel *m_statusTitle = nullptr;
    QLabel *m_statusDetail = nullptr;
    QWidget *m_shortcutDivider = nullptr;
    QWidget *m_shortcutRow = nullptr;
    QWidget *m_shortcutGlyph = nullptr;
    QLabel *m_shortcutTitle = nullptr;
    QLabel *m_shortcutSubtitle = nullptr;
    QLabel *m_keyCap = nullptr;
    QLabel *m_footnote = nullptr;
    OnboardingButton *m_back = nullptr;
    OnboardingButton *m_skip = nullptr;
    OnboardingButton *m_primary = nullptr;
    QList<QWidget *> m_dividers;
};

} // namespace zelm::permissions
