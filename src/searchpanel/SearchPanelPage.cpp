/*
 * Builds the scripts put into the search page and answers its navigation requests. The two script
 * texts are plain strings; script() wraps such a text with the settings under which it is
 * injected. The seed script does nothing on a document whose origin differs from the seed's.
 */
#include "searchpanel/SearchPanelPage.h"

namespace zelm::searchpanel {

QWebEngineScript SearchPanelPage::script(const QString &name, const QString &source)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    // At document creation the script runs before the page's own, so these find the marks already
    // set.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

QString SearchPanelPage::continuityScript()
{
    // The ID is drawn when the script runs, so each document gets its own, a reload of the same
    // address included.
    return QStringLiteral("window.__zelmDesktopContinuity = true;\n"
                          "window.__zelmDesktopContinuityDocumentID = crypto.randomUUID();");
}

// The seed is pasted in as a JavaScript expression, so it must be valid JSON. It needs origin and
// theme; without a token, none is set. The key listener runs in the capture phase and stops the
// event, which keeps Ctrl+K from listeners further down.
QString SearchPanelPage::seedScript(const QString &seedJson)
{
    // Ctrl+K here is the desktop's Command-K: Control alone, no Alt, Shift or Meta.
    return QStringLiteral("(() => {\n  const seed = ") + seedJson + QStringLiteral(R"(;
  if (location.origin !== seed.origin) return;
  window.__zelmIsWebView = true;
  window.__zelmDesktopSearchPanel = true;
  window.__zelmDesktopVoice = true;
  window.__zelmDesktopSearchVisible = false;
  window.__zelmDocumentHidden = true;
  window.__zelmDesktopCapabilities = Object.freeze({ desktopSearchPanel: true });
  if (seed.token) window.__zelmNativeSessionToken = seed.token;
  try { localStorage.setItem('theme', seed.theme); } catch (_) {}
  document.addEventListener('keydown', (event) => {
    if (event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey
        && String(event.key).toLowerCase() === 'k') {
      event.preventDefault();
      event.stopImmediatePropagation();
      try { window.webkit.messageHandlers.callNative.postMessage({ action: 'desktopSearchClose' }); } catch (_) {}
    }
  }, true);
})();)");
}

bool SearchPanelPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame)
{
    // While decide is unset every navigation is refused, so it must be assigned before the first
    // load.
    return decide && decide(url, isMainFrame);
}

QWebEnginePage *SearchPanelPage::createWindow(WebWindowType) { return nullptr; }

} // namespace zelm::searchpanel

#include "moc_SearchPanelPage.cpp"
