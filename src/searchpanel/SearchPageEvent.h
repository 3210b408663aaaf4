#pragma once

#include <QString>

namespace zelm::searchpanel {

// The events the app pushes into the search page. The names are fixed:
// nothing the page sends becomes an event name.
enum class SearchPageEvent { context, result, shortcut, deliveryFailed, focus, recordingState };

inline QString eventName(SearchPageEvent event)
{
    switch (event) {
    case SearchPageEvent::context:
        return QStringLiteral("zelm:desktop-search-context");
    case SearchPageEvent::result:
        return QStringLiteral("zelm:desktop-search-result");
    case SearchPageEvent::shortcut:
        return QStringLiteral("zelm:desktop-search-shortcut");
    case SearchPageEvent::deliveryFailed:
        return QStringLiteral("zelm:desktop-search-delivery-failed");
    case SearchPageEvent::focus:
        return QStringLiteral("zelm:desktop-search-focus");
    case SearchPageEvent::recordingState:
        return QStringLiteral("zelm:native-recording-state");
    }
    return {};
}

// Context and recording state are states: a newer one replaces one still
// waiting for a frozen page.
inline bool isStateEvent(SearchPageEvent event)
{
    return event == SearchPageEvent::context || event == SearchPageEvent::recordingState;
}

} // namespace zelm::searchpanel
