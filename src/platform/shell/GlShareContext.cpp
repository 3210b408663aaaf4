#include "platform/shell/GlShareContext.h"

#include "core/Logger.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

// Qt's own hooks for the shared context (what its web engine uses too).
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT QOpenGLContext *qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
QT_END_NAMESPACE

namespace zelm::platform {

namespace {

const Logger logger("gl-share-context");

// Process-wide, as Qt's own pointer to it is.
QOpenGLContext *deferred = nullptr;
bool createAttempted = false;

// Runs from the application object's destructor, after the web engine's
// own clean-up and while the display connection is still open.
void destroyDeferred()
{
    if (qt_gl_global_share_context() == deferred)
        qt_gl_set_global_share_context(nullptr);
    delete deferred;
    deferred = nullptr;
    createAttempted = false;
}

} // namespace

void deferGlShareContext()
{
    if (deferred || qt_gl_global_share_context())
        return;
    // Qt's start-up and the web engine's both make a context only when
    // there is none: an empty one keeps them from it.
    deferred = new QOpenGLContext;
    qt_gl_set_global_share_context(deferred);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qAddPostRoutine(destroyDeferred);
}

void createGlShareContext()
{
    if (!deferred || createAttempted)
        return;
    createAttempted = true;
    deferred->setScreen(QGuiApplication::primaryScreen());
    deferred->setFormat(QSurfaceFormat::defaultFormat());
    if (!deferred->create())
        logger.warning(QStringLiteral("no shared GL context: web pages are drawn without the GPU"));
}

} // namespace zelm::platform
