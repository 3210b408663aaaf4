// The X11 fallback for real: a probe process on its own Xvfb captures the
// screen (whole, and a dragged-out selection) and the picture is read back.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Starts a fresh 640x480 Xvfb for the test, runs a separate probe program against it and checks
// the PNG the probe leaves in a temporary folder. The display number comes from Xvfb itself and
// reaches the probe through its environment, so SetUp has to finish before probe() runs. The test
// asks for one picture of the whole screen and one of a selection, and judges each by its size and
// its middle pixel.
class X11ScreenCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_xvfb.setProgram(QStringLiteral(ZELM_XVFB));
        // With -displayfd 1 Xvfb picks a free display number and prints it on standard output, so
        // no fixed number can clash with another X server.
        m_xvfb.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                             QStringLiteral("0"), QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp")});
        m_xvfb.start();
        ASSERT_TRUE(m_xvfb.waitForStarted(10000)) << "Xvfb did not start";
        ASSERT_TRUE(m_xvfb.waitForReadyRead(10000));
        display = QStringLiteral(":") + QString::fromLatin1(m_xvfb.readLine()).trimmed();
    }
    void TearDown() override
    {
        m_xvfb.terminate();
        m_xvfb.waitForFinished(10000);
    }

    QImage probe(const QString &mode, QString *out)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The probe's home and runtime folders are temporary, which keeps the user's own settings
        // out of the result.
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        process.setProcessEnvironment(env);
        const QString file = dir.filePath(mode + QStringLiteral(".png"));
        process.start(QStringLiteral(ZELM_X11_PROBE), {mode, file});
        // The probe quits by itself with code 5 after 20 seconds, so this longer wait still gets
        // its exit code and output when a capture hangs.
        EXPECT_TRUE(process.waitForFinished(30000));
        *out = QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), 0) << out->toStdString();
        // A missing or unreadable file gives a null image, which the caller checks for.
        return QImage(file);
    }

    QString display;
    QTemporaryDir dir;

private:
    QProcess m_xvfb;
};

TEST_F(X11ScreenCaptureTest, GrabsTheWholeScreenAndADraggedOutArea)
{
    QString output;
    const QImage whole = probe(QStringLiteral("full"), &output);
    ASSERT_FALSE(whole.isNull()) << output.toStdString();
    EXPECT_EQ(whole.size(), QSize(640, 480));
    EXPECT_EQ(whole.pixelColor(320, 240), QColor(20, 160, 90)) << "the window on screen is in the picture";

    const QImage area = probe(QStringLiteral("selection"), &output);
    ASSERT_FALSE(area.isNull()) << output.toStdString();
    // The probe drags from (10, 20) to (110, 70): 110 - 10 = 100 wide and 70 - 20 = 50 high.
    EXPECT_EQ(area.size(), QSize(100, 50));
    EXPECT_EQ(area.pixelColor(50, 25), QColor(20, 160, 90)) << "the picker's dimming is not in the picture";
}

} // namespace
