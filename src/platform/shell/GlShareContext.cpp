#include "platform/shell/GlShareContext.h"

#include "core/Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSurfaceFormat>

#include <algorithm>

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
bool drawsInSoftware = false;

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
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND") && !qEnvironmentVariableIsSet("QSG_RHI_BACKEND")
        && !hasGpuDevice()) {
        // The web engine then composites in software and asks for no GL.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // The web engine still asks whether GL may be used from threads, and
        // Qt's GLX layer answers with a throw-away context that starts
        // llvmpipe (LLVM, a rasteriser thread per core) for nothing.
        if (!qEnvironmentVariableIsSet("QT_OPENGL_NO_SANITY_CHECK"))
            qputenv("QT_OPENGL_NO_SANITY_CHECK", "1");
        drawsInSoftware = true;
        logger.info(QStringLiteral("no GPU: web pages are drawn in software"));
    }
    // Qt's start-up and the web engine's both make a context only when
    // there is none: an empty one keeps them from it.
    deferred = new QOpenGLContext;
    qt_gl_set_global_share_context(deferred);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qAddPostRoutine(destroyDeferred);
}

void createGlShareContext()
{
    if (!deferred || createAttempted || drawsInSoftware)
        return;
    createAttempted = true;
    deferred->setScreen(QGuiApplication::primaryScreen());
    deferred->setFormat(QSurfaceFormat::defaultFormat());
    if (!deferred->create())
        logger.warning(QStringLiteral("no shared GL context: web pages are drawn without the GPU"));
}

bool hasGpuDevice(const QString &deviceRoot)
{
    // The driver opens the node for reading and writing; one the user may
    // not open (not in the "render" group) leaves GL to llvmpipe.
    const auto usable = [](const QFileInfo &node) { return node.isReadable() && node.isWritable(); };
    const QDir root(deviceRoot);
    if (usable(QFileInfo(root.filePath(QStringLiteral("nvidia0")))))
        return true;
    const QFileInfoList nodes = QDir(root.filePath(QStringLiteral("dri")))
                                    .entryInfoList({QStringLiteral("renderD*")}, QDir::System | QDir::Files);
    return std::any_of(nodes.begin(), nodes.end(), usable);
}

} // namespace zelm::platform
