#pragma once

#include "webview/policy/InjectedScripts.h"

#include <QList>
#include <QString>

class QWebEngineScript;
class QWebEngineScriptCollection;

namespace zelm::webview {

// Document-start script that makes navigator.userAgent report `userAgent`
// (the one the request interceptor sends), so the page and the server see
// the same shell tokens.
QString userAgentOverrideScript(const QString &userAgent);

// The native session token as a read-only window property, defined only in
// documents whose origin is `webAppOrigin`: the page can neither overwrite
// nor delete it, so later page code cannot be handed another value.
QString readOnlySessionTokenScript(const QString &token, const QString &webAppOrigin);

// The tab's scripts: the user-agent override first, then the injected
// scripts in their order, with the token script made read-only.
QList<UserScript> engineUserScripts(const InjectedScriptInputs &inputs, const QString &userAgent);

// Main world, main frame only; start scripts at document creation, end
// scripts when the document is ready.
QWebEngineScript toEngineScript(const UserScript &script);
void installScripts(QWebEngineScriptCollection &collection, const QList<UserScript> &scripts);

} // namespace zelm::webview
