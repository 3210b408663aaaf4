// Dictation end to end in real Chromium pages (offscreen): espeak-ng speech
// played into the virtual microphone of a private PulseAudio server reaches
// the web app's page as "zelm:dictation" events; a page of another origin
// is refused and hears nothing; a page that navigates away ends it.
#include "ForeignSite.h"
#include "OffscreenPage.h"
#include "PrivatePulseServer.h"
#include "StandInBackend.h"

#include "app/recording/WebEngineDictationPage.h"
#include "platform/audio/AudioCapture.h"
#include "recording/dictation/ComposerDictation.h"
#include "recording/speech/SpeechTranscriber.h"
#include "webview/policy/WebAppOrigin.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <chrono>

namespace zelm::app::test {
namespace {

using recording::ComposerDictation;
using webview::test::evaluateAndWait;
using webview::test::loadAndWait;
using webview::test::pumpUntil;

const QByteArray composerPage = "<!doctype html><html><body><p>composer</p><script>"
                                "window.__dictation = [];"
                                "window.addEventListener('zelm:dictation', function (e) {"
                                "  window.__dictation.push(e.detail); });"
                                "</script></body></html>";

class DictationPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        server = recording::test::PrivatePulseServer::get(&why);
        if (!server)
            GTEST_SKIP() << "no private PulseAudio server: " << why.toStdString();
        if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
            GTEST_SKIP() << "espeak-ng is not installed";
        ASSERT_TRUE(backend.listen());
        for (const char *path : {"/composer", "/elsewhere"})
            backend.addRoute("GET", path, [](const standin::HttpRequest &) {
                standin::StandInHttpReply reply;
                reply.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
                reply.body = composerPage;
                return reply;
            });
        ASSERT_TRUE(foreign.isListening());
        foreign.setPage("/composer", composerPage);
        origin = std::make_unique<webview::WebAppOrigin>(backend.deploymentUrl().toString());

        transcriber = std::make_unique<recording::SpeechTranscriber>();
        if (!transcriber->isAvailable())
            GTEST_SKIP() << "the en-us speech model is not installed";
        ComposerDictation::Dependencies deps;
        deps.transcriber = transcriber.get();
        dictation = std::make_unique<ComposerDictation>(deps);

        for (auto *view : {&appView, &foreignView})
            view->resize(400, 300);
        ASSERT_TRUE(loadAndWait(*appView.page(), webAppUrl(QStringLiteral("/composer"))));
        ASSERT_TRUE(loadAndWait(*foreignView.page(), foreign.url(QStringLiteral("/composer"))));

        speech = dir.path() + QStringLiteral("/speech.wav");
        // The capture starts at no fixed point of the recogniser's 10 ms
        // frames, and what PocketSphinx hears in a synthetic voice depends on
        // that offset: with this voice and pace it reads "world" at every one.
        ASSERT_EQ(QProcess::execute(QStringLiteral("espeak-ng"),
                                    {QStringLiteral("-v"), QStringLiteral("en-us+m1"), QStringLiteral("-s"),
                                     QStringLiteral("140"), QStringLiteral("-w"), speech,
                                     QStringLiteral("hello world this is a test")}),
                  0);
        server->wake(QStringLiteral("micsink"));
    }

    void TearDown() override
    {
        if (dictation && dictation->state() != ComposerDictation::State::idle) {
            dictation->cancel();
            pumpUntil([&] { return dictation->state() == ComposerDictation::State::idle; });
        }
        dictation.reset();
        transcriber.reset();
    }

    QUrl webAppUrl(const QString &path) const
    {
        QUrl url = backend.deploymentUrl();
        url.setPath(path);
        return url;
    }

    QJsonArray eventsIn(QWebEngineView &view)
    {
        const auto value = evaluateAndWait(*view.page(), QStringLiteral("JSON.stringify(window.__dictation || [])"));
        if (!value)
            return {};
        return QJsonDocument::fromJson(value->toString().toUtf8()).array();
    }

    static QString joined(const QJsonArray &events, const QString &type)
    {
        QString text;
        for (const QJsonValue &event : events)
            if (event[QStringLiteral("type")].toString() == type)
                text += event[QStringLiteral("text")].toString() + QLatin1Char('|');
        return text;
    }

    static QStringList types(const QJsonArray &events)
    {
        QStringList out;
        for (const QJsonValue &event : events)
            out << event[QStringLiteral("type")].toString();
        return out;
    }

    bool waitForState(ComposerDictation::State state, int ms = 30'000)
    {
        return pumpUntil([&] { return dictation->state() == state; }, std::chrono::milliseconds(ms));
    }

    QTemporaryDir dir;
    recording::test::PrivatePulseServer *server = nullptr;
    standin::StandInBackend backend;
    webview::test::ForeignSite foreign;
    std::unique_ptr<webview::WebAppOrigin> origin;
    std::unique_ptr<recording::SpeechTranscriber> transcriber;
    std::unique_ptr<ComposerDictation> dictation;
    QWebEngineView appView;
    QWebEngineView foreignView;
    QString speech;
};

TEST_F(DictationPageTest, SpokenWordsReachTheAskingPageOnly)
{
    ASSERT_TRUE(platform::AudioDevices::system().hasInput()) << "the virtual microphone is there";
    EXPECT_EQ(WebEngineDictationPage::of(&foreignView, *origin), nullptr) << "another origin may not dictate";
    dictation->start(WebEngineDictationPage::of(&foreignView, *origin));
    EXPECT_EQ(dictation->state(), ComposerDictation::State::idle);

    dictation->start(WebEngineDictationPage::of(&appView, *origin));
    ASSERT_TRUE(waitForState(ComposerDictation::State::listening));
    EXPECT_EQ(dictation->view(), &appView);
    ASSERT_TRUE(server->play(QStringLiteral("micsink"), speech));
    // The recogniser has heard the speech once the page shows it.
    ASSERT_TRUE(pumpUntil([&] { return joined(eventsIn(appView), QStringLiteral("partial")).contains(QStringLiteral("world")); },
                          std::chrono::seconds(60)));
    dictation->stop();
    ASSERT_TRUE(waitForState(ComposerDictation::State::idle, 60'000));

    ASSERT_TRUE(pumpUntil([&] { return types(eventsIn(appView)).contains(QStringLiteral("stopped")); }));
    const QJsonArray events = eventsIn(appView);
    EXPECT_EQ(types(events).first(), QStringLiteral("started"));
    EXPECT_EQ(types(events).last(), QStringLiteral("stopped"));
    // Through the sound server the recogniser hears "world" of the sentence
    // as it goes; the words around it vary with where the capture began.
    const QString partial = joined(events, QStringLiteral("partial"));
    const QString final = joined(events, QStringLiteral("final"));
    EXPECT_TRUE((partial + final).contains(QStringLiteral("world"))) << partial.toStdString() << " / " << final.toStdString();
    EXPECT_FALSE(QString(final).remove(QLatin1Char('|')).trimmed().isEmpty()) << "the final text arrives";
    EXPECT_TRUE(eventsIn(foreignView).isEmpty()) << "a page of another origin receives nothing";
}

TEST_F(DictationPageTest, NavigatingAwayEndsTheDictationAndTheNewDocumentHearsNothing)
{
    dictation->start(WebEngineDictationPage::of(&appView, *origin));
    ASSERT_TRUE(waitForState(ComposerDictation::State::listening));
    // The web app's own route changes keep the document, and the dictation.
    ASSERT_TRUE(evaluateAndWait(*appView.page(), QStringLiteral("history.pushState({}, '', '/threads/1'); true")));
    // A round trip through the page: what the route change reported has arrived.
    ASSERT_TRUE(evaluateAndWait(*appView.page(), QStringLiteral("0")));
    EXPECT_EQ(dictation->state(), ComposerDictation::State::listening);
    ASSERT_TRUE(loadAndWait(*appView.page(), webAppUrl(QStringLiteral("/elsewhere"))));
    ASSERT_TRUE(waitForState(ComposerDictation::State::idle));
    ASSERT_TRUE(server->play(QStringLiteral("micsink"), speech));
    // Played to its end; a round trip through the page lets anything sent on arrive.
    ASSERT_TRUE(evaluateAndWait(*appView.page(), QStringLiteral("0")));
    EXPECT_TRUE(eventsIn(appView).isEmpty()) << "the new document is not the one that asked";
    EXPECT_EQ(dictation->view(), nullptr);
}

} // namespace
} // namespace zelm::app::test
