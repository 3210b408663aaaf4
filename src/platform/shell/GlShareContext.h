#pragma once

#include <QString>

namespace zelm::platform {

// The web views draw through one GL context that all of them share. Qt
// makes it while the application object is built, and with it loads the
// GL driver: with Mesa that is ~70 ms of start-up and ~30 MB of memory
// (llvmpipe brings LLVM), paid by an app that shows no web page yet.
//
// deferGlShareContext(), called before the application object, puts an
// empty context in its place; createGlShareContext(), called before the
// first web engine profile, makes it. Without the first call the second
// does nothing, so code that runs without main() (tests) keeps Qt's way.
//
// On a machine without a GPU, GL is Mesa's software emulation (llvmpipe):
// a signed-in app then carries ~60 MB more than when Chromium composites
// its pages in software itself. deferGlShareContext() then chooses Qt
// Quick's software scene graph for the web views, and createGlShareContext()
// makes no context. A scene graph the user chose (QT_QUICK_BACKEND,
// QSG_RHI_BACKEND) stands.
void deferGlShareContext();
void createGlShareContext();

// Whether a GPU the GL driver can use is there: a DRM render node
// (dri/renderD*) or NVIDIA's own device (nvidia0) under deviceRoot.
bool hasGpuDevice(const QString &deviceRoot = QStringLiteral("/dev"));

} // namespace zelm::platform
