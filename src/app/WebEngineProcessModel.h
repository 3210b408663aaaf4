#pragma once

#include <QByteArray>

namespace zelm {

// The app's web pages all come from the web app's one site: its main tab,
// the search panel's page and the voice page. With Chromium's default model
// each page gets a renderer process of its own, about 35 MB each, though
// only the main tab does anything while the panels are hidden. One renderer
// per site keeps them in one process. Set before the web engine starts.
class WebEngineProcessModel {
public:
    static constexpr const char *processPerSite = "--process-per-site";

    // QTWEBENGINE_CHROMIUM_FLAGS with one renderer per site added, unless the
    // flags already choose a process model (the user's choice stands).
    static QByteArray withOneRendererPerSite(const QByteArray &flags);
    // Applies it to this process's environment.
    static void apply();
};

} // namespace zelm
