// A desktop-shell tab's page is transparent, so the web-app background the
// window paints shows through it; a plain tab's page paints its own.
#include "EngineFixture.h"

#include "design/WebAppBackground.h"

#include <QDir>
#include <QImage>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>

namespace zelm::webview {

using namespace std::chrono_literals;
namespace {

using test::EngineFixture;
using test::htmlReply;
using test::pumpUntil;

class WebAppBackgroundPageTest : public EngineFixture {};

TEST_F(WebAppBackgroundPageTest, DesktopShellPageShowsTheWindowBackground)
{
    // A page without a background of its own, with one opaque box.
    app.addRoute("GET", "/bare", [](const standin::HttpRequest &) {
        return htmlReply("<!doctype html><html><body style=\"margin:0\">"
                         "<div style=\"width:100px;height:100px;background:rgb(200,0,0)\"></div></body></html>");
    });
    struct Case {
        bool desktopShell;
        QColor expected;
    };
    WebAppBackground background;
    const QColor window = background.color(true, ColorScheme::dark);
    for (const Case &c : {Case{true, window}, Case{false, QColor(Qt::white)}}) {
        SCOPED_TRACE(c.desktopShell);
        QWidget host;
        host.resize(400, 300);
        host.setAutoFillBackground(true);
        QPalette palette = host.palette();
        palette.setColor(QPalette::Window, window);
        host.setPalette(palette);
        auto *layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        PromiseDropWebView *view = makeWebView(config(c.desktopShell, std::nullopt), &host);
        layout->addWidget(view);
        host.show();
        ASSERT_TRUE(loadAuthenticated(*view->page(), appUrl(QStringLiteral("/bare")), std::nullopt));

        // The compositor delivers frames some time after the load.
        QImage shot;
        const bool painted = pumpUntil(
            [&] {
                shot = host.grab().toImage();
                return shot.pixelColor(50, 50) == QColor(200, 0, 0) && shot.pixelColor(300, 200) == c.expected;
            },
            15s);
        const QString file = QDir::temp().filePath(
            QStringLiteral("engine-background-%1.png").arg(c.desktopShell ? u"shell" : u"plain"));
        shot.save(file);
        EXPECT_TRUE(painted) << "see " << file.toStdString() << ": box " << shot.pixelColor(50, 50).name().toStdString()
                             << ", page " << shot.pixelColor(300, 200).name().toStdString();
        host.hide();
        delete view;
        test::runDeferredDeletes();
    }
}

} // namespace
} // namespace zelm::webview
