#pragma once

#include <QtGlobal>

namespace zelm::searchpanel {

// The search page's document state. Readiness is reset only when a
// main-frame load starts: an in-page route change, a commit of the same
// load, a finished load or a sub-frame load leaves it. Main thread.
class SearchPageReadiness {
public:
    enum class Event {
        mainFrameLoadStarted,
        urlChanged,
        loadFinished,
        pageReady,
        filesReady,
        fileRefused,
    };

    // Applies one event; true when it started a new document.
    bool apply(Event event)
    {
        switch (event) {
        case Event::mainFrameLoadStarted:
            ++m_document;
            m_ready = false;
            m_filesReady = false;
            return true;
        case Event::pageReady:
            m_ready = true;
            return false;
        case Event::filesReady:
            m_filesReady = true;
            return false;
        case Event::fileRefused:
            m_filesReady = false;
            return false;
        case Event::urlChanged:
        case Event::loadFinished:
            return false;
        }
        return false;
    }
    void reset()
    {
        m_ready = false;
        m_filesReady = false;
    }

    bool ready() const { return m_ready; }
    bool filesReady() const { return m_filesReady; }
    qint64 document() const { return m_document; }

private:
    qint64 m_document = 0;
    bool m_ready = false;
    bool m_filesReady = false;
};

} // namespace zelm::searchpanel
