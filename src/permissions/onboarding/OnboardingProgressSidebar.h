#pragma once

#include "design/ColorScheme.h"
#include "permissions/onboarding/OnboardingStepText.h"

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace zelm {
class DesktopNimbetAvatarTile;
}

namespace zelm::permissions {

class ElidedLabel;

// Loads a picture from an address; calls `done` once on the main thread
// with the picture or none, unless `context` is gone by then.
using ArtworkLoader =
    std::function<void(const QUrl &url, QObject *context, std::function<void(std::optional<QImage>)> done)>;

// The left column of every onboarding page: the setup's name, one row per
// step (the current one highlighted, a mark for granted and skipped steps),
// and the agent's tile at the bottom. Drawn from its inputs only; nothing in
// it takes clicks. Main thread.
class OnboardingProgressSidebar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int columnWidth = 224;

    struct Inputs {
        std::vector<PermissionCapability> capabilities;
        PermissionCapability capability = PermissionCapability::accessibility;
        StatusMap statuses;
        std::set<PermissionCapability> skipped;
        std::optional<QString> agentName;
        std::optional<QUrl> artworkURL;
        std::optional<QImage> cachedAvatar;
    };

    // What the tile's picture is.
    enum class AvatarShown { artwork, cachedAvatar, fallback };

    explicit OnboardingProgressSidebar(ArtworkLoader loader = {}, QWidget *parent = nullptr);
    ~OnboardingProgressSidebar() override;

    void setInputs(Inputs inputs);
    const Inputs &inputs() const { return m_inputs; }
    void setColorScheme(ColorScheme scheme);

    // For tests and accessibility: the rows in order, and the tile.
    QList<QWidget *> rows() const { return m_rows; }
    QWidget *identityTile() const { return m_tile; }
    ElidedLabel *nameLabel() const { return m_name; }
    AvatarShown avatarShown() const;
    QScrollArea *scrollArea() const { return m_scroll; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildRows();
    void applyIdentity();
    void applyColors();

    ArtworkLoader m_loader;
    Inputs m_inputs;
    ColorScheme m_scheme = ColorScheme::light;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QVBoxLayout *m_rowList = nullptr;
    QList<QWidget *> m_rows;
    QWidget *m_tile = nullptr;
    DesktopNimbetAvatarTile *m_avatarTile = nullptr;
    QLabel *m_artwork = nullptr;
    ElidedLabel *m_name = nullptr;
    // The address being loaded or shown, and its picture once loaded.
    std::optional<QUrl> m_artworkURL;
    std::optional<QImage> m_artworkImage;
};

} // namespace zelm::permissions
