/*
 * Switches the login item on a worker and mirrors the answer in a property and in user defaults. A
 * toggle or a refresh takes a new generation number and passes a body to the shared call helper,
 * which waits for its turn before running it. The answer is published only if no later request has
 * taken a newer number, so a superseded request may still run but changes nothing here.
 */
#include "app/window/LaunchAtLogin.h"

#include "core/Logger.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "core/Worker.h"

namespace zelm {

namespace {
const Logger logger("preferences");
const QString key = QStringLiteral("launchAtLogin");
} // namespace

MainAppLaunchAtLoginService::MainAppLaunchAtLoginService(XdgAutostart autostart) : m_autostart(std::move(autostart)) {}

bool MainAppLaunchAtLoginService::isEnabled() const
{
    return m_autostart.isEnabled();
}

void MainAppLaunchAtLoginService::setEnabled(bool enabled)
{
    m_autostart.setEnabled(enabled);
}

LaunchAtLogin::LaunchAtLogin(std::shared_ptr<LaunchAtLoginService> service, UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_isEnabled(defaults.boolValue(key, false)), m_service(std::move(service)), m_defaults(defaults)
{
}

LaunchAtLogin::~LaunchAtLogin() = default;

LaunchAtLogin &LaunchAtLogin::shared()
{
    return ServiceRoot::current().instance<LaunchAtLogin>([] {
        return std::make_unique<LaunchAtLogin>(std::make_shared<MainAppLaunchAtLoginService>(),
                                               UserDefaults::standard());
    });
}

QCoro::Task<LaunchAtLogin::Answer> LaunchAtLogin::call(std::function<Answer()> body)
{
    auto life = m_guard.life();
    // One service call at a time, in request order.
    auto waiting = m_lastCall.waitForTurn();
    // Held in this frame until co_return, so the next request's body cannot start before this one
    // has answered.
    TurnGate::Turn turn = co_await waiting;
    life.check();
    auto work = onWorker(std::move(body));
    Answer answer = co_await work;
    life.check();
    co_return answer;
}

QCoro::Task<void> LaunchAtLogin::setEnabled(bool enabled)
{
    auto life = m_guard.life();
    // Example: switching on takes 1 and switching off right after takes 2. The first answer then
    // reaches publish with 1 against 2 and is dropped.
    const std::uint64_t mine = ++m_generation;
    // Only the property moves ahead of the answer; the stored preference waits for publish.
    setIsEnabled(enabled);
    // The body runs on a worker and keeps the service alive by itself.
    std::function<Answer()> body = [service = m_service, enabled]() -> Answer {
        try {
            service->setEnabled(enabled);
            return Answer{service->isEnabled(), std::nullopt};
        } catch (const std::exception &error) {
            // Asks for the state again after a failure, so a switch-on that failed typically
            // publishes false and the property moves back.
            return Answer{service->isEnabled(), QString::fromUtf8(error.what())};
        }
    };
    auto pending = call(std::move(body));
    const Answer answer = co_await std::move(pending);
    // The object may go while this is suspended, so the check stands before its members are
    // touched.
    life.check();
    if (answer.failure)
        logger.error(QStringLiteral("Launch-at-login toggle failed: %1").arg(*answer.failure));
    else
        logger.notice(QStringLiteral("Launch at login set to %1").arg(enabled ? 1 : 0));
    publish(answer.isEnabled, mine);
}

QCoro::Task<void> LaunchAtLogin::refresh()
{
    auto life = m_guard.life();
    const std::uint64_t mine = ++m_generation;
    std::function<Answer()> body = [service = m_service]() -> Answer { return Answer{service->isEnabled(), std::nullopt}; };
    auto pending = call(std::move(body));
    const Answer answer = co_await std::move(pending);
    life.check();
    publish(answer.isEnabled, mine);
}

void LaunchAtLogin::publish(bool value, std::uint64_t generation)
{
    if (generation != m_generation)
        return;
    setIsEnabled(value);
    m_defaults.set(key, DefaultsValue(value));
}

void LaunchAtLogin::setIsEnabled(bool value)
{
    // An answer that confirms the early change emits no second signal.
    if (value == m_isEnabled)
        return;
    m_isEnabled = value;
    Q_EMIT isEnabledChanged(value);
}

} // namespace zelm

#include "moc_LaunchAtLogin.cpp"
