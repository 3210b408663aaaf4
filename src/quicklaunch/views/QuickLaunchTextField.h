#pragma once

#include <QImage>
#include <QPlainTextEdit>

#include <vector>

namespace zelm::quicklaunch {

// The launcher's input: grows to five lines (wrapped lines count), hands
// Return and Escape to the launcher, and Up and Down while the text is one
// paragraph; Shift+Return breaks the line, and an image on the clipboard (or,
// without one, copied picture files) is pasted as attachments. Drops are
// never taken as text.
class QuickLaunchTextField final : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int maxLines = 5;

    explicit QuickLaunchTextField(QWidget *parent = nullptr);

    void setPlaceholder(const QString &text) { setPlaceholderText(text); }
    void setTextColor(const QColor &text, const QColor &placeholder);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Lines as laid out at the field's width.
    int lineCount() const;

Q_SIGNALS:
    void moveRequested(int delta);
    void confirmRequested();
    void escapeRequested();
    void imagesPasted(const std::vector<QImage> &images);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    void followLines();
};

} // namespace zelm::quicklaunch
