#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

class QWebEnginePage;

namespace zelm::webview {

// Script in the page's main world, awaited. None when the page is gone, the
// script throws or gives no value; the engine answers pending scripts with
// no value when the page goes away, so the wait always ends.
QCoro::Task<std::optional<QVariant>> evaluateInPage(QWebEnginePage *page, QString script);

namespace detail {
class ScriptAnswer : public QObject {
    Q_OBJECT
public:
    QVariant value;
    bool received = false;
Q_SIGNALS:
    void answered();
};
} // namespace detail

} // namespace zelm::webview
