#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QWebEnginePage;

namespace zelm::webview {

class PageObservers;

// Feeds a Qt WebEngine page's changes into the page observers: URL changes,
// the history flags (checked on every URL change, title change and finished
// load and change of the page's Back and Forward actions, passed on only
// when they change) and the application's appearance
// (palette changes). Must not outlive the observers.
class WebEnginePageFeed : public QObject {
    Q_OBJECT
public:
    WebEnginePageFeed(QWebEnginePage *page, PageObservers &observers, QObject *parent = nullptr);
    ~WebEnginePageFeed() override;

    // Dark when the application's window colour is dark (Qt 6.4 has no
    // colour-scheme hint).
    static bool applicationAppearanceDark();

    // Evaluates in the page's main world. `done` gets none when the script
    // threw, returned nothing Qt can carry, or the page went away.
    static void evaluate(QWebEnginePage *page, const QString &script,
                         std::function<void(std::optional<QVariant>)> done = {});

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void checkHistoryFlags();

    QPointer<QWebEnginePage> m_page;
    PageObservers &m_observers;
    bool m_canGoBack = false;
    bool m_canGoForward = false;
};

} // namespace zelm::webview
