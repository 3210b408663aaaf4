#pragma once

#include "platform/tray/StatusMenu.h"

#include <QString>

#include <functional>
#include <memory>

namespace zelm {

class Scheduler;
namespace auth {
class AuthModel;
class WebSessionGeneration;
} // namespace auth

// A chosen row of the status menu: closes the menu, then runs its command
// on the next turn of the event loop, but only while the session it was
// built for is still the current one.
class TrayActionItem : public std::enable_shared_from_this<TrayActionItem> {
public:
    struct Context {
        auth::AuthModel *authModel = nullptr;
        auth::WebSessionGeneration *webSession = nullptr;
        Scheduler *scheduler = nullptr;
        // Optional: cancels the tracking of the item's menu; empty, no menu
        // is tracked.
        std::function<void()> closeMenu;
    };

    // `key` is the key equivalent ("o"), empty for none. Without
    // `isCurrentAccount` the item checks the session current now.
    static std::shared_ptr<TrayActionItem> make(QString title, QString key,
                                                   std::function<bool()> isCurrentAccount,
                                                   std::function<void()> action, Context context);

    // Signed in now: true only while the web session stays this one and
    // the user stays signed in. Signed out now: always true.
    static std::function<bool()> currentAccountCheck(const auth::AuthModel &authModel,
                                                     const auth::WebSessionGeneration &webSession);

    void activate();

    const QString &title() const { return m_title; }
    const QString &key() const { return m_key; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    void setSymbol(QString symbol) { m_symbol = std::move(symbol); }
    bool isCurrentAccount() const { return m_isCurrentAccount(); }

    // The row that shows the item; choosing it calls activate().
    platform::StatusMenuEntry entry();

    // The portable shortcut text for a key equivalent: "o" → "Ctrl+O".
    static QString shortcutText(const QString &key);

    TrayActionItem(QString title, QString key, std::function<bool()> isCurrentAccount,
                      std::function<void()> action, Context context);

private:
    QString m_title;
    QString m_key;
    QString m_symbol;
    bool m_enabled = true;
    std::function<void()> m_command;
    std::function<bool()> m_isCurrentAccount;
    Context m_context;
};

} // namespace zelm
