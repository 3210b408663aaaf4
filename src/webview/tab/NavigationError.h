#pragma once

#include <QString>
#include <QWebEngineLoadingInfo>

namespace zelm::webview {

// How a main-frame navigation failed, mapped once from what Qt WebEngine
// reports (QWebEngineLoadingInfo: status, error domain and Chromium net
// error code). A page with an HTTP error status is a page, not a failure,
// and a renderer that ends takes its own path (the renderer watch), so
// neither appears here.
struct NavigationError {
    enum class Outcome {
        // LoadStoppedStatus or net::ERR_ABORTED: stopped, replaced by a newer
        // navigation, or taken over by a download.
        cancelled,
        // Refused by a policy before it loaded: our request interceptor, an
        // administrator's policy, the response's own headers or CSP.
        blockedByPolicy,
        // No usable connection: DNS, refused, reset, timed out, offline
        // (ConnectionErrorDomain, DnsErrorDomain, net::ERR_TIMED_OUT, ...).
        networkFailure,
        // The server's certificate was refused (CertificateErrorDomain).
        certificateError,
        // The server answered with something unusable (HttpErrorDomain).
        invalidResponse,
        // Anything else Qt reports (InternalErrorDomain, FtpErrorDomain).
        failed,
    };

    Outcome outcome = Outcome::failed;
    // The Chromium net error code Qt reports (negative), 0 when none.
    int code = 0;
    QString description;

    static Outcome outcomeOf(QWebEngineLoadingInfo::LoadStatus status, QWebEngineLoadingInfo::ErrorDomain domain,
                             int code);
    static NavigationError fromLoadingInfo(const QWebEngineLoadingInfo &info);
    // A navigation the engine dropped for a newer one.
    static NavigationError replaced();
    static QString outcomeName(Outcome outcome);

    bool isPolicyInterruption() const { return outcome == Outcome::blockedByPolicy; }
    bool isCancellation() const { return outcome == Outcome::cancelled; }
    // The failure is one of Chromium's net errors (the crash reports keep it
    // as such, so their filter knows the transient ones).
    bool isNetError() const { return code < 0; }
    // "networkFailure/-106": for logs and reports.
    QString summary() const;
};

} // namespace zelm::webview
