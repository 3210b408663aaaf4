#pragma once

#include "settings/SettingsPageHistory.h"
#include "settings/SettingsPageId.h"

#include <QWidget>

#include <functional>
#include <map>

class QLabel;
class QListWidget;
class QScrollArea;
class QAbstractButton;

namespace zelm::settings {

// The settings window: a fixed-size window with a sidebar of pages and the
// selected page beside it, a history of visited pages with Back and Forward,
// and the keyboard's Back and Forward (Ctrl+[ / Ctrl+], Alt+Left / Alt+Right)
// acting on that history while a shortcut recorder is not capturing keys.
class SettingsWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int windowWidth = 860;
    static constexpr int windowHeight = 600;
    static constexpr int sidebarWidth = 220;

    // Makes a page, afresh each time it is shown. Pages without a factory
    // are not listed.
    using PageFactory = std::function<QWidget *(QWidget *parent)>;

    explicit SettingsWindow(std::map<SettingsPageId, PageFactory> pages, QWidget *parent = nullptr);
    ~SettingsWindow() override;

    const SettingsPageHistory &history() const { return m_history; }
    SettingsPageId currentPage() const { return m_history.selection(); }
    QWidget *currentPageWidget() const { return m_page; }
    bool hasPage(SettingsPageId page) const { return m_pages.contains(page); }

    void select(SettingsPageId page);
    void goBack();
    void goForward();

    // While it answers true, the keyboard's Back and Forward do nothing.
    void setCapturingKeys(std::function<bool()> isCapturing) { m_isCapturing = std::move(isCapturing); }

    QListWidget *sidebar() const { return m_sidebar; }
    QAbstractButton *backButton() const { return m_back; }
    QAbstractButton *forwardButton() const { return m_forward; }
    QLabel *pageTitle() const { return m_title; }

Q_SIGNALS:
    void pageShown(zelm::settings::SettingsPageId page);

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showPage(SettingsPageId page);
    void syncChrome();
    void restyle();
    void keyboardNavigate(bool back);

    std::map<SettingsPageId, PageFactory> m_pages;
    SettingsPageHistory m_history;
    QListWidget *m_sidebar = nullptr;
    QAbstractButton *m_back = nullptr;
    QAbstractButton *m_forward = nullptr;
    QLabel *m_title = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_page = nullptr;
    std::function<bool()> m_isCapturing;
    bool m_syncing = false;
};

} // namespace zelm::settings
