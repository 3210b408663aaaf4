/*
 * Shows the appearance, taskbar icon and tray preferences and writes the user's changes straight
 * to the stored defaults. refresh() goes the other way, from the defaults to the controls, at
 * construction and whenever one of the four keys changes, so a change made elsewhere shows here
 * too. The m_refreshing flag keeps such updates from being written back as if the user had made
 * them. Launch at login is not among the defaults: its state is read and set through the supplied
 * functions.
 */
#include "settings/GeneralSettingsPage.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/UserDefaults.h"
#include "settings/SettingsControls.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QVBoxLayout>

namespace zelm::settings {

namespace {

const Logger logger("settings");

const QString themeKey = QStringLiteral("appTheme");
const QString iconStyleKey = QStringLiteral("dockIconStyle");
const QString tintFillKey = QStringLiteral("dockIconTintFill");
const QString hideIconKey = QStringLiteral("hideDockIcon");

// The raw value is stored as each item's data and the label is only shown, so the defaults do not
// depend on the wording.
QComboBox *picker(const std::vector<std::pair<QString, QString>> &options, const QString &name)
{
    auto *box = new QComboBox;
    box->setAccessibleName(name);
    for (const auto &[raw, label] : options)
        box->addItem(label, raw);
    return box;
}

// findData() gives -1 for an unknown value; the first item is then chosen, so the box is not left
// blank.
void selectRaw(QComboBox &box, const QString &raw)
{
    const int index = box.findData(raw);
    box.setCurrentIndex(index >= 0 ? index : 0);
}

} // namespace

GeneralSettingsPage::GeneralSettingsPage(Dependencies dependencies, QWidget *parent)
    : QWidget(parent), m_deps(std::move(dependencies))
{
    setObjectName(QStringLiteral("settings.general"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);

    auto *appearance = new SettingsSection(QStringLiteral("Appearance"), {}, this);
    m_theme = picker(m_deps.themes, QStringLiteral("Theme"));
    m_theme->setObjectName(QStringLiteral("settings.general.theme"));
    appearance->addRow(new SettingsFormRow(QStringLiteral("Theme"), m_theme));
    layout->addWidget(appearance);

    m_iconSection = new SettingsSection(QStringLiteral("Taskbar icon"),
                                        QStringLiteral("Use your Nimbet’s avatar for the taskbar icon. If no avatar "
                                                       "is available, the standard Zelm icon is shown."),
                                        this);
    m_iconStyle = picker(m_deps.iconStyles, QStringLiteral("Icon style"));
    m_iconStyle->setObjectName(QStringLiteral("settings.general.iconStyle"));
    m_iconSection->addRow(new SettingsFormRow(QStringLiteral("Icon style"), m_iconStyle));
    m_tintFill = new SettingsSwitch(QStringLiteral("Use your Nimbet’s tint fill"));
    m_tintFill->setObjectName(QStringLiteral("settings.general.tintFill"));
    m_iconSection->addRow(new SettingsFormRow(m_tintFill));
    // Hidden until setMessaging() says otherwise; its controls are kept up to date all the same.
    m_iconSection->setVisible(false);
    layout->addWidget(m_iconSection);

    auto *tray = new SettingsSection(QStringLiteral("Tray"),
                                     QStringLiteral("With the taskbar icon hidden, closing the window leaves Zelm in "
                                                    "its tray icon only, out of the taskbar and the window switcher. "
                                                    "With it shown, closing the window minimises it to the taskbar."),
                                     this);
    m_hideIcon = new SettingsSwitch(QStringLiteral("Hide taskbar icon"));
    m_hideIcon->setObjectName(QStringLiteral("settings.general.hideTaskbarIcon"));
    tray->addRow(new SettingsFormRow(m_hideIcon));
    m_launchAtLogin = new SettingsSwitch(QStringLiteral("Launch at login"));
    m_launchAtLogin->setObjectName(QStringLiteral("settings.general.launchAtLogin"));
    tray->addRow(new SettingsFormRow(m_launchAtLogin));
    layout->addWidget(tray);

    // Without an update source there is no such section, and setHasInternalAccess() then does
    // nothing.
    if (m_deps.updates) {
        m_updates = new UpdateChannelSettingsSection(*m_deps.updates, this);
        layout->addWidget(m_updates);
    }

    // `activated` is sent for the user's own choice and not for setCurrentIndex(), so refresh()
    // cannot set it off and the two pickers need no m_refreshing test.
    connectGuarded(m_theme, &QComboBox::activated, this, logger, "GeneralSettingsPage::theme", [this](int index) {
        m_deps.defaults->set(themeKey, m_theme->itemData(index).toString());
    });
    connectGuarded(m_iconStyle, &QComboBox::activated, this, logger, "GeneralSettingsPage::iconStyle",
                   [this](int index) {
                       const QString raw = m_iconStyle->itemData(index).toString();
                       // `activated` also comes when the user picks the item already selected; the
                       // icon is not applied again for that.
                       if (m_deps.defaults->stringValue(iconStyleKey) == raw)
                           return;
                       m_deps.defaults->set(iconStyleKey, raw);
                       if (m_deps.applyTaskbarIcon)
                           m_deps.applyTaskbarIcon();
                   });
    connectGuarded(m_tintFill, &QAbstractButton::toggled, this, logger, "GeneralSettingsPage::tintFill",
                   [this](bool on) {
                       if (m_refreshing)
                           return;
                       // Stored before the callback runs, so that code reading the defaults there
                       // finds the new value. The handlers for the icon style and the hidden icon
                       // keep the same order.
                       m_deps.defaults->set(tintFillKey, on);
                       if (m_deps.applyTaskbarIcon)
                           m_deps.applyTaskbarIcon();
                   });
    connectGuarded(m_hideIcon, &QAbstractButton::toggled, this, logger, "GeneralSettingsPage::hideIcon",
                   [this](bool on) {
                       if (m_refreshing)
                           return;
                       m_deps.defaults->set(hideIconKey, on);
                       if (m_deps.refreshTaskbarVisibility)
                           m_deps.refreshTaskbarVisibility();
                   });
    connectGuarded(m_launchAtLogin, &QAbstractButton::toggled, this, logger, "GeneralSettingsPage::launchAtLogin",
                   [this](bool on) {
                       // `toggled` is also sent when setChecked() changes the state. Without this
                       // test, showing the login item's state would set it again.
                       if (m_refreshing)
                           return;
                       if (m_deps.setLaunchAtLogin)
                           m_deps.setLaunchAtLogin(on);
                   });
    connectGuarded(m_deps.defaults, &UserDefaults::changed, this, logger, "GeneralSettingsPage::defaults",
                   [this](const QString &key) {
                       // Changing the icon style thereby also updates whether the tint switch can
                       // be used, as refresh() works that out. Other keys are ignored.
                       if (key == themeKey || key == iconStyleKey || key == tintFillKey || key == hideIconKey)
                           refresh();
                   });
    // The login item may change outside the app: read it again whenever the
    // app comes back to the front while this page is open.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connectGuarded(application, &QGuiApplication::applicationStateChanged, this, logger,
                       "GeneralSettingsPage::activated", [this](Qt::ApplicationState state) {
                           if (state == Qt::ApplicationActive && m_deps.refreshLaunchAtLogin)
                               m_deps.refreshLaunchAtLogin();
                       });
    }
    // Fills the controls from the defaults, which must therefore not be null. The login item is
    // shown as last known, and then a fresh reading is asked for.
    refresh();
    if (m_deps.refreshLaunchAtLogin)
        m_deps.refreshLaunchAtLogin();
}

void GeneralSettingsPage::setMessaging(bool messaging)
{
    m_iconSection->setVisible(messaging);
}

// Shows a state that came from outside. It moves the switch without calling the dependency of the
// same name, which is kept for the user's own clicks.
void GeneralSettingsPage::setLaunchAtLogin(bool enabled)
{
    m_refreshing = true;
    m_launchAtLogin->setChecked(enabled);
    m_refreshing = false;
}

void GeneralSettingsPage::setHasInternalAccess(bool hasAccess)
{
    if (m_updates)
        m_updates->setHasInternalAccess(hasAccess);
}

// Copies the stored values into the controls, with the flag raised throughout so that the
// switches' handlers return at once.
void GeneralSettingsPage::refresh()
{
    m_refreshing = true;
    const UserDefaults &defaults = *m_deps.defaults;
    selectRaw(*m_theme, defaults.stringValue(themeKey, QStringLiteral("system")));
    const QString style = defaults.stringValue(iconStyleKey, QStringLiteral("nimbet"));
    // An unknown stored style falls back to "nimbet" wherever that stands in the list; selectRaw()
    // alone would take the first item. The stored value is not corrected.
    selectRaw(*m_iconStyle, m_iconStyle->findData(style) >= 0 ? style : QStringLiteral("nimbet"));
    m_tintFill->setChecked(defaults.boolValue(tintFillKey, true));
    // Reads the picker, so it must follow the selection above. The tint applies to the "nimbet"
    // style alone; with another style the switch keeps its state but cannot be used.
    m_tintFill->setEnabled(m_iconStyle->currentData().toString() == QLatin1String("nimbet"));
    // With nothing stored, the taskbar icon counts as hidden.
    m_hideIcon->setChecked(defaults.boolValue(hideIconKey, true));
    // Without a function to ask, the switch shows off.
    m_launchAtLogin->setChecked(m_deps.launchAtLoginEnabled && m_deps.launchAtLoginEnabled());
    m_refreshing = false;
}

} // namespace zelm::settings

#include "moc_GeneralSettingsPage.cpp"
