#pragma once

#include "core/MissingDependencies.h"

#include <QUrl>
#include <QWidget>

#include <functional>

namespace zelm::settings {

// The About page: the application's name, version and build, the build's
// update channel and the product site.
class AboutSettingsPage final : public QWidget {
    Q_OBJECT
public:
    struct Facts {
        QString version;
        QString build;
        QString channel;
        QUrl productSite;
        // Opens the product site in the browser.
        std::function<void(const QUrl &)> openUrl;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("AboutSettingsPage")).require("openUrl", openUrl).names();
        }
    };
    explicit AboutSettingsPage(Facts facts, QWidget *parent = nullptr);

private:
    Facts m_facts;
};

} // namespace zelm::settings
