#include "platform/shell/GlShareContext.h"

#include "core/Logger.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

// Qt's own setter for the shared context (its web engine uses it too); the
// getter is public as QOpenGLContext::globalShareContext().
QT_BEGIN_NAMESPACE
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
    if (QOpenGLContext::globalShareContext() == deferred)
        qt_gl_set_global_share_context(nullptr);
    delete deferred;
    deferred = nullptr;
}

} // namespace

void deferGlShareContext()
{
    if (deferred || QOpenGLContext::globalShareContext())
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
