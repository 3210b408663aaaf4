#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace zelm::webview {

enum class InjectionPoint { DocumentStart, DocumentEnd };

// A user script of a main tab; every one runs in the main frame only.
struct UserScript {
    QString name;
    QString source;
    InjectionPoint injection = InjectionPoint::DocumentStart;
    bool operator==(const UserScript &) const = default;
};

// What the web view builder reads once, when the tab is created.
struct InjectedScriptInputs {
    bool usesDesktopShell = false;
    bool dictationAvailable = false;
    QString foregroundSessionScript; // supplied by engagement analytics
    QString theme = QStringLiteral("system");
    std::optional<QString> sessionToken;
    std::optional<QString> webAppOrigin;
};

// The application name appended to the engine's user agent, e.g.
// "ZelmAssistantMac/1.4.2 (build 311) NavAuth/1 ZelmDesktopShell/1".
// Empty version and build read as "0.0" and "0".
QString userAgentApplicationName(const QString &version, const QString &buildNumber, bool usesDesktopShell);

QString capabilitiesScript(bool dictationAvailable);
QString desktopShellScript();
QString continuityScript();
QString titleObserverScript();
QString notificationShimScript();
QString themeSeedScript(const QString &theme);
QString sessionTokenScript(const QString &token, const QString &webAppOrigin);
QString quickLaunchShortcutScript();
QString noDocumentScrollScript();

// The scripts of a tab in the order they are added.
QList<UserScript> userScripts(const InjectedScriptInputs &inputs);

} // namespace zelm::webview
