#pragma once

#include <QByteArray>
#include <QString>

namespace zelm::feedback {

// What a diagnostics capture hands to Send: the bundle, or the text log.
struct PreparedDiagnostics {
    QByteArray data;
    QString contentType; // "application/zip" or "text/plain"
};

} // namespace zelm::feedback
