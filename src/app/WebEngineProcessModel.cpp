/*
 * Edits the Chromium flags in the environment so that pages of one site share a renderer, unless a
 * flag there already picks a process model.
 */
#include "app/WebEngineProcessModel.h"

#include <QList>
#include <QtGlobal>

#include <array>

namespace zelm {

namespace {

// Chromium's switches that choose how pages map to renderer processes.
constexpr std::array<const char *, 5> processModelSwitches = {
    "process-per-site", "process-per-tab", "single-process", "site-per-process", "renderer-process-limit",
};

// "--switch", "-switch", with or without "=value".
bool choosesProcessModel(QByteArray token)
{
    // Cuts the value first: "--renderer-process-limit=4" is compared as "renderer-process-limit".
    if (const qsizetype equals = token.indexOf('='); equals >= 0)
        token.truncate(equals);
    if (token.startsWith("--"))
        token.remove(0, 2);
    else if (token.startsWith('-'))
        token.remove(0, 1);
    else
        return false;
    for (const char *name : processModelSwitches) {
        if (token == name)
            return true;
    }
    return false;
}

} // namespace

QByteArray WebEngineProcessModel::withOneRendererPerSite(const QByteArray &flags)
{
    // Runs of whitespace collapse first, so doubled spaces or tabs give no empty tokens between
    // switches.
    const QList<QByteArray> tokens = flags.simplified().split(' ');
    for (const QByteArray &token : tokens) {
        if (choosesProcessModel(token))
            return flags;
    }
    const QByteArray trimmed = flags.trimmed();
    // "--foo" becomes "--foo --process-per-site"; blank flags become the switch alone, without a
    // leading space.
    return trimmed.isEmpty() ? QByteArray(processPerSite) : trimmed + ' ' + processPerSite;
}

void WebEngineProcessModel::apply()
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", withOneRendererPerSite(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")));
}

} // namespace zelm
