#pragma once

#include "core/json/AnyCodable.h"
#include "devicetools/LocalToolResult.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>

namespace zelm::devicetools {

// Hands coding work to an outside coding agent through a shared folder: a
// request file per request id, a reply file written back by the agent's
// receiver, and a deep link that wakes the receiver. The folder is the only
// state; it also records which account owns the receiver, so one account
// never reads or writes another's hand-offs. Synchronous; main thread.
class NimbetCodexBridge {
public:
    using OpenUrl = std::function<bool(const QUrl &url)>;

    static constexpr qsizetype maxMessageCharacters = 32000;
    // Request and reply files are small; a larger one is not ours.
    static constexpr qint64 maxFileBytes = 1024 * 1024;

    // `root` is the hand-off folder; `openUrl` opens the receiver's deep link.
    NimbetCodexBridge(QString root, OpenUrl openUrl);

    // "~/Library/Application Support/NimbetCodexDesktop" of the current user.
    static QString defaultRoot();
    // The default folder; links open through the desktop's URL handler.
    static NimbetCodexBridge &shared();

    const QString &root() const { return m_root; }
    // A receiver is configured: "enabled" exists in the folder.
    bool isConfigured() const;
    // Hand-offs for `owner` can go through this machine.
    bool isAvailable(const std::optional<std::string> &owner) const;
    // "send_codex_message" or "read_codex_reply".
    LocalToolResult execute(const std::string &tool, const AnyCodable::Object &input, const std::string &owner) const;

    static QUrl deepLink(const std::string &requestId);

private:
    QString m_root;
    OpenUrl m_openUrl;
};

} // namespace zelm::devicetools
