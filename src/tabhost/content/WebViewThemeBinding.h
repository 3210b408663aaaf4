#pragma once

#include "webview/tab/ThemeBridge.h"

#include <QObject>
#include <QString>

#include <optional>

namespace zelm {
class UserDefaults;
}

namespace zelm::tabhost {

class WebViewTabHost;

// The stored theme ("appTheme": "system", "light" or "dark") and the web
// views, both ways: every change of the stored theme (the View menu, a
// page, anything that stores it) reaches every tab of the host; a page's
// own choice (the bridge's "setTheme") is stored; and the tabs' pages read
// the stored theme, so a change of the desktop's palette never overrides an
// explicit Light or Dark and a new tab takes the stored theme on its first
// load. It is the tabs' theme bridge once the root hands it to them. Main
// thread.
class WebViewThemeBinding final : public QObject, public webview::ThemeBridge {
    Q_OBJECT
public:
    // `host` and `defaults` outlive the binding.
    WebViewThemeBinding(WebViewTabHost &host, UserDefaults &defaults, QObject *parent = nullptr);
    ~WebViewThemeBinding() override;

    // The live tab host and the standard user defaults (a ServiceRoot instance).
    static WebViewThemeBinding &shared();

    // One of the three theme words, else none.
    static std::optional<QString> validTheme(const QString &raw);
    // The stored theme word; "system" when absent or not one of the three.
    QString storedTheme() const;

    // The page's choice, stored when it is one of the three words.
    void store(const QString &theme) override;
    // The stored text as it is, checked or not.
    std::optional<QString> stored() const override;

private:
    void storedThemeChanged();

    WebViewTabHost &m_host;
    UserDefaults &m_defaults;
    QString m_applied;
};

} // namespace zelm::tabhost
