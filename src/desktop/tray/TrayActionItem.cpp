/*
 * Carries a chosen menu row from click to command. The controller-side code makes an item with
 * make(), and entry() turns it into a row whose trigger calls activate(). That closes the menu and
 * schedules the command, and the account check runs just before the command, so a session change
 * in between cancels it.
 */
#include "desktop/tray/TrayActionItem.h"

#include "auth/recovery/AuthModel.h"
#include "auth/websession/WebSessionGeneration.h"
#include "core/Clock.h"
#include "core/Logger.h"
#include "core/Safely.h"

#include <optional>

namespace zelm {

namespace {
const Logger logger("menu-bar");
}

TrayActionItem::TrayActionItem(QString title, QString key, std::function<bool()> isCurrentAccount,
                                     std::function<void()> action, Context context)
    : m_title(std::move(title))
    , m_key(std::move(key))
    , m_command(std::move(action))
    , m_isCurrentAccount(std::move(isCurrentAccount))
    , m_context(std::move(context))
{
    // Needs both context pointers set when no check was given. The session is fixed here, at
    // construction, not at the click.
    if (!m_isCurrentAccount)
        m_isCurrentAccount = currentAccountCheck(*m_context.authModel, *m_context.webSession);
}

std::shared_ptr<TrayActionItem> TrayActionItem::make(QString title, QString key,
                                                           std::function<bool()> isCurrentAccount,
                                                           std::function<void()> action, Context context)
{
    return std::make_shared<TrayActionItem>(std::move(title), std::move(key), std::move(isCurrentAccount),
                                               std::move(action), std::move(context));
}

std::function<bool()> TrayActionItem::currentAccountCheck(const auth::AuthModel &authModel,
                                                             const auth::WebSessionGeneration &webSession)
{
    std::optional<auth::WebSessionGeneration::Value> expected;
    if (authModel.sessionPhase() == auth::SessionPhase::SignedIn)
        expected = webSession.current();
    // The models are held by reference and must outlive the returned function; `expected` is a
    // copy, empty when nobody was signed in.
    return [&authModel, &webSession, expected] {
        if (!expected)
            return true;
        return webSession.current() == *expected && authModel.sessionPhase() == auth::SessionPhase::SignedIn;
    };
}

QString TrayActionItem::shortcutText(const QString &key)
{
    if (key.isEmpty())
        return {};
    // For example "k" gives "Ctrl+K", and "," gives "Ctrl+,".
    return QStringLiteral("Ctrl+") + key.toUpper();
}

void TrayActionItem::activate()
{
    // Looked at only here; disabling the item after this point does not stop the scheduled
    // command.
    if (!m_enabled)
        return;
    if (m_context.closeMenu)
        m_context.closeMenu();
    // After the menu has closed, so the command's windows are not under it.
    m_context.scheduler->schedule(Duration::zero(), [self = shared_from_this()] {
        if (!self->m_isCurrentAccount())
            return;
        callSafely(logger, "menu-bar item", [&] { self->m_command(); });
    });
}

platform::StatusMenuEntry TrayActionItem::entry()
{
    platform::StatusMenuEntry row;
    row.title = m_title;
    row.shortcut = shortcutText(m_key);
    row.symbol = m_symbol;
    row.enabled = m_enabled;
    // The row keeps the item alive, so callers may drop their pointer. Title, symbol and enabled
    // state are copies: a later setEnabled() does not reach a row already made.
    row.trigger = [self = shared_from_this()] { self->activate(); };
    return row;
}

} // namespace zelm
