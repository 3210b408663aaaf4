#pragma once

#include <QMap>
#include <QString>

namespace zelm::updates {

// A failure of the updater, in the form its reports and crash reports take.
struct UpdaterError {
    // Codes of our updater; the first four need no crash report.
    enum Code {
        noUpdate = 1001,
        feedUnreadable = 1002,
        refusedToStart = 1003,
        downloadFailed = 2001,
        signatureInvalid = 3001,
        // The feed points at a download that is not https.
        downloadRefused = 3002,
        installFailed = 4005,
        installCanceled = 4007,
    };

    static constexpr const char *domain = "com.zelm.updater";

    int code = 0;
    QString description;
    QMap<QString, QString> userInfo;

    // Errors that are part of normal life (no update, a refused start, a
    // failed download, a cancelled install) are not reported as crashes.
    bool needsCrashReport() const
    {
        return code != noUpdate && code != refusedToStart && code != downloadFailed && code != installCanceled;
    }
    // "{key: value, ...}" in key order.
    QString userInfoText() const;
};

} // namespace zelm::updates
