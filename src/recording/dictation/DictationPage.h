#pragma once

#include <QObject>
#include <QString>

namespace zelm::recording {

// The document that asked for a dictation, as the web view owner sees it:
// events go only there, and only while it is still that document of the web
// app's origin. Main thread.
class DictationPage : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The web view the document lives in (to tell tabs apart).
    virtual QObject *view() const = 0;
    // Still the document that asked, showing the web app's origin.
    virtual bool isCurrent() const = 0;
    // Runs `script` in that document's main frame.
    virtual void runScript(const QString &script) = 0;

Q_SIGNALS:
    // The document navigated away or its view went.
    void left();
};

} // namespace zelm::recording
