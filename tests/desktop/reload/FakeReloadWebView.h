#pragma once

#include "desktop/reload/DesktopReloadCoordinator.h"
#include "desktop/reload/DesktopReloadWebView.h"

#include <QMap>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace zelm::desktop::test {

// A web view whose page knows its continuity identity and a set of page
// functions with fixed results. Scripts are answered at once unless the
// test holds them (`holdAnswers`), and every script is recorded.
class FakeReloadWebView final : public DesktopReloadWebView {
public:
    QUrl pageUrl = QUrl(QStringLiteral("https://app.zelm.test/desktop"));
    bool loading = false;
    bool visible = false;
    QSize viewSize = QSize(800, 600);
    QString documentID;
    // Name -> result; a missing name is a missing function.
    QMap<QString, QVariant> functions;
    // Answers nothing at all (the page hangs).
    bool silent = false;
    bool holdAnswers = false;
    std::optional<QImage> snapshotImage = QImage(8, 8, QImage::Format_ARGB32);

    QStringList scripts;
    int snapshots = 0;
    std::vector<std::function<void()>> heldAnswers;
    std::function<void(const QString &)> onScript;

    QUrl url() const override { return pageUrl; }
    bool isLoading() const override { return loading; }
    bool isDocumentVisible() const override { return visible; }
    QSize size() const override { return viewSize; }

    void evaluateJavaScript(const QString &script, std::function<void(std::optional<QVariant>)> done) override
    {
        scripts << script;
        if (onScript)
            onScript(script);
        if (silent)
            return;
        std::optional<QVariant> answer = QVariant(false);
        for (auto it = functions.cbegin(); it != functions.cend(); ++it) {
            if (script == DesktopReloadCoordinator::script(documentID, it.key()))
                answer = it.value().isValid() ? std::optional<QVariant>(it.value()) : std::nullopt;
        }
        if (holdAnswers)
            heldAnswers.push_back([done, answer] { done(answer); });
        else
            done(answer);
    }

    void takeSnapshot(std::function<void(std::optional<QImage>)> done) override
    {
        ++snapshots;
        done(snapshotImage);
    }

    // The page functions the coordinator called (in order).
    QStringList calledFunctions() const
    {
        static const QStringList names = {QStringLiteral("__zelmDesktopCanReload"),
                                          QStringLiteral("__zelmDesktopPrepareReload"),
                                          QStringLiteral("__zelmDesktopCommitReload"),
                                          QStringLiteral("__zelmDesktopCancelPreparedReload")};
        QStringList called;
        for (const QString &script : scripts) {
            for (const QString &name : names) {
                if (script.contains(QStringLiteral("window.") + name + QStringLiteral("()")))
                    called << name;
            }
        }
        return called;
    }
};

} // namespace zelm::desktop::test
