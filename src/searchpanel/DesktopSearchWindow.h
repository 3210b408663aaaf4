#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace zelm::searchpanel {

// The floating, frameless tool window of the search panel: the page fills
// it, a loading stack ("Opening search…", "Try again", "Open Zelm") lies
// over it until the page is ready. Ctrl+K hides it; losing activation is
// reported to the panel.
class DesktopSearchWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int initialWidth = 720;
    static constexpr int initialHeight = 560;
    static constexpr int cornerRadius = 14;

    explicit DesktopSearchWindow(QWidget *parent = nullptr);

    void setContent(QWidget *webView);
    QWidget *content() const { return m_content; }

    void showLoading(const QString &text);
    void setLoadingText(const QString &text);
    void hideLoading();
    bool isLoadingShown() const;
    QString loadingText() const;
    void setDark(bool dark);

    QPushButton *retryButton() const { return m_retry; }
    QPushButton *openMainButton() const { return m_openMain; }

Q_SIGNALS:
    void closeRequested();
    // The shown panel lost the activation it had: not a deactivation left
    // over from before it was last shown.
    void deactivated();
    void retryRequested();
    void openMainRequested();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutChildren();

    QPointer<QWidget> m_content;
    QWidget *m_loading = nullptr;
    QLabel *m_label = nullptr;
    QPushButton *m_retry = nullptr;
    QPushButton *m_openMain = nullptr;
    bool m_dark = false;
    bool m_activatedSinceShown = false;
};

} // namespace zelm::searchpanel
